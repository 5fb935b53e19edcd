#!/usr/bin/env python3
"""Writes samples/landscape-rle8.bmp: a 96 x 64 picture (sky gradient, sun,
hills, a house) as an 8-bit RLE8 Windows bitmap. Standard library only, so
the sample can be remade anywhere: python3 scripts/make-sample.py [OUT]."""

import math
import os
import struct
import sys

WIDTH, HEIGHT = 96, 64

# Palette: 0..63 the sky from deep blue (top) to pale (horizon), then the
# named colours of the scene.
SKY = [(20 + i * 2, 60 + i * 2, 140 + i) for i in range(64)]
NAMED = {
    "sun": (255, 214, 40),
    "sun_rim": (255, 160, 30),
    "hill_far": (70, 140, 70),
    "hill_near": (40, 110, 40),
    "wall": (200, 60, 50),
    "roof": (90, 40, 30),
    "door": (60, 40, 20),
    "window": (250, 240, 170),
    "path": (180, 160, 110),
}
PALETTE = SKY + list(NAMED.values())
INDEX = {name: 64 + i for i, name in enumerate(NAMED)}


def pixel(x, y):
    """Palette index at column x, row y (row 0 at the top)."""
    # The house: walls, a door, two windows, a roof.
    if 58 <= x < 82 and 40 <= y < 56:
        if 67 <= x < 73 and 46 <= y < 56:
            return INDEX["door"]
        if (61 <= x < 65 or 75 <= x < 79) and 44 <= y < 48:
            return INDEX["window"]
        return INDEX["wall"]
    if 30 <= y < 40 and abs(x - 70) <= (y - 30) * 1.4 + 1:
        return INDEX["roof"]
    # A path from the door down to the bottom edge.
    if y >= 56 and abs(x - 70 + (y - 56) * 2) <= 3 + (y - 56) // 2:
        return INDEX["path"]
    # Two hills.
    near = 52 + 6 * math.cos((x - 20) / 14.0)
    far = 44 + 5 * math.cos((x - 70) / 11.0)
    if y >= near:
        return INDEX["hill_near"]
    if y >= far:
        return INDEX["hill_far"]
    # The sun with a rim.
    d = math.hypot(x - 22, y - 16)
    if d <= 8:
        return INDEX["sun"]
    if d <= 10:
        return INDEX["sun_rim"]
    return y  # the sky: one palette entry per row


def encode_row(row):
    """One row as RLE8 codes, ending with the end-of-line code."""
    out = bytearray()
    i, n = 0, len(row)
    while i < n:
        run = 1
        while i + run < n and run < 255 and row[i + run] == row[i]:
            run += 1
        if run >= 3 or n - i < 3:
            out += bytes((run, row[i]))
            i += run
            continue
        # An absolute run: pixels up to the next run of three equal ones.
        j = i
        while j < n and j - i < 255:
            if j + 2 < n and row[j] == row[j + 1] == row[j + 2]:
                break
            j += 1
        count = j - i
        if count < 3:
            for k in range(i, j):
                out += bytes((1, row[k]))
        else:
            out += bytes((0, count)) + bytes(row[i:j])
            if count % 2:
                out.append(0)  # absolute runs end on a 16-bit boundary
        i = j
    out += b"\x00\x00"
    return out


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    out_path = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "samples", "landscape-rle8.bmp")
    data = bytearray()
    for y in range(HEIGHT - 1, -1, -1):  # bottom row first
        data += encode_row([pixel(x, y) for x in range(WIDTH)])
    data += b"\x00\x01"  # end of bitmap
    palette = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in PALETTE)
    palette += b"\x00\x00\x00\x00" * (256 - len(PALETTE))
    offset = 14 + 40 + len(palette)
    pixels_per_metre = 2835  # 72 dpi
    info = struct.pack("<IiiHHIIiiII", 40, WIDTH, HEIGHT, 1, 8, 1, len(data),
                       pixels_per_metre, pixels_per_metre, 256, len(PALETTE))
    header = struct.pack("<2sIHHI", b"BM", offset + len(data), 0, 0, offset)
    os.makedirs(os.path.dirname(out_path) or ".", exist_ok=True)
    with open(out_path, "wb") as f:
        f.write(header + info + palette + data)
    print(f"wrote {out_path} ({offset + len(data)} bytes)")


if __name__ == "__main__":
    main()
