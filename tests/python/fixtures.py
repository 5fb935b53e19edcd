"""Small files built for the Python checks, and how the checks are run."""

import os
import struct
import sys
import unittest
import zlib

# ctest's code for a check that cannot run here.
SKIP = 77


def bmp(width, height, bits, pixels, palette=b"", compression=0, header_size=40, masks=b""):
    """A bitmap file; header_size 40, 52, 56 or 108 (the extra fields are masks and zeros)."""
    colours = len(palette) // 4
    header = struct.pack("<IiiHHIIiiII", header_size, width, height, 1, bits, compression,
                         len(pixels), 2835, 2835, colours, 0)
    header = (header + masks).ljust(header_size, b"\0")[:header_size]
    offset = 14 + len(header) + len(palette)
    return (b"BM" + struct.pack("<IHHI", offset + len(pixels), 0, 0, offset) + header
            + palette + pixels)


def grey_palette(count):
    return b"".join(bytes((v, v, v, 0)) for v in (i * 255 // max(count - 1, 1) for i in range(count)))


def classic_icon_image(width, height, bits, rows, mask_rows, palette):
    """The image of a classic icon page: header of double height, palette,
    the XOR rows and the AND mask rows, each bottom row first."""
    header = struct.pack("<IiiHHIIiiII", 40, width, 2 * height, 1, bits, 0, 0, 0, 0, 0, 0)
    return header + palette + b"".join(rows) + b"".join(mask_rows)


def icon(pages, kind=1):
    """pages: (width, height, planes or hotspot x, bit count or hotspot y, data)."""
    out = struct.pack("<HHH", 0, kind, len(pages))
    offset = 6 + 16 * len(pages)
    for width, height, field4, field6, data in pages:
        out += struct.pack("<BBBBHHII", width & 0xFF, height & 0xFF, 0, 0, field4, field6,
                           len(data), offset)
        offset += len(data)
    return out + b"".join(page[4] for page in pages)


def _chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png(width, height, rgba_rows):
    """An RGBA PNG of the given rows (width x 4 bytes each)."""
    raw = b"".join(b"\0" + row for row in rgba_rows)
    return png_header(width, height) + _chunk(b"IDAT", zlib.compress(raw)) + _chunk(b"IEND", b"")


def png_header(width, height):
    """A PNG signature and a sound IHDR claiming any size: with a little data, a bomb."""
    ihdr = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + _chunk(b"IHDR", ihdr)


def main(corpus_needed=None):
    """Runs the module's tests; exits SKIP when a needed folder is absent."""
    if corpus_needed is not None and not os.path.isdir(corpus_needed):
        print(f"SKIPPED: {corpus_needed} is absent")
        sys.exit(SKIP)
    program = unittest.main(exit=False, verbosity=2)
    sys.exit(0 if program.result.wasSuccessful() else 1)
