"""bmptool keeps alpha: a picture with alpha becomes a 32-bit BMP with a V5
header and an alpha mask, or 32-bit classic icon and cursor pages with the
AND mask from the alpha; Pillow reads back the exact pixels, and so does
bmptool from the icon. A V5 bitmap with an alpha mask keeps its semi-transparent
alpha through PNG, ICO and BMP. Opaque pictures keep the files they always got."""

import os
import struct

from PIL import Image

from checklib import Tally, parse_args, run_tool

args = parse_args(__doc__)
tally = Tally("alpha_cli_check")
work = args.work

ALPHAS = [0, 1, 77, 128, 200, 255]
alpha = Image.new("RGBA", (37, 21))
alpha.putdata([((x * 7) % 256, (y * 11) % 256, (x * y) % 256, ALPHAS[(x + 2 * y) % 6])
               for y in range(21) for x in range(37)])
src = os.path.join(work, "alpha.png")
alpha.save(src)
opaque_src = os.path.join(work, "opaque.png")
alpha.convert("RGB").save(opaque_src)


def rgba(path):
    with Image.open(path) as im:
        return im.size, list(im.convert("RGBA").getdata())


def convert(source, out, *options):
    run = run_tool(args.tool, ["convert", *options, source, out])
    if run.returncode != 0:
        tally.fail(f"convert {os.path.basename(source)} to {os.path.basename(out)}", run.describe())
        return None
    return run


for ext in ("bmp", "ico", "cur"):
    out = os.path.join(work, f"alpha.{ext}")
    run = convert(src, out)
    if run is None:
        continue
    tally.check("32 bits with alpha" in run.stdout, f"{ext}: says it kept the alpha", run.stdout.strip())
    tally.check(rgba(out) == rgba(src), f"{ext}: Pillow reads back the exact pixels and alpha")
    data = open(out, "rb").read()
    if ext == "bmp":
        size, compression = struct.unpack_from("<I", data, 14)[0], struct.unpack_from("<I", data, 30)[0]
        masks = struct.unpack_from("<4I", data, 54)
        tally.check(size == 124 and compression == 3 and masks == (0xFF0000, 0xFF00, 0xFF, 0xFF000000),
                    "bmp: V5 header, BI_BITFIELDS, alpha mask", f"{size} {compression} {masks}")
    else:
        # The AND mask is set exactly where the alpha is 0.
        offset = struct.unpack_from("<I", data, 18)[0]
        width, height = 37, 21
        mask_row = (width + 31) // 32 * 4
        mask_at = offset + 40 + 4 * width * height
        wanted = True
        for k in range(height):
            y = height - 1 - k
            row = data[mask_at + k * mask_row: mask_at + (k + 1) * mask_row]
            for x in range(width):
                bit = (row[x // 8] >> (7 - x % 8)) & 1
                wanted = wanted and bit == (ALPHAS[(x + 2 * y) % 6] == 0)
        tally.check(wanted, f"{ext}: AND mask set where alpha is 0")
    if ext != "bmp":
        back = os.path.join(work, f"alpha-{ext}.png")
        if convert(out, back) is not None:
            tally.check(rgba(back) == rgba(src), f"{ext} back to PNG through bmptool keeps every pixel")

# A V5 bitmap of 32 bits with an alpha mask, built here byte by byte, in
# two mask layouts: semi-transparent alpha survives bmptool's load into a
# PNG, an icon and the V5 alpha bitmap bmptool writes, each read back by
# Pillow with the exact alpha of every pixel.
def v5_alpha_bitmap(width, height, pixels, masks):
    """pixels: (r, g, b, a) rows, top row first; masks: red, green, blue, alpha."""
    shifts = [(m & -m).bit_length() - 1 for m in masks]
    header = struct.pack("<IiiHHIIiiII4I", 124, width, height, 1, 32, 3, 4 * width * height,
                         2835, 2835, 0, 0, *masks)
    header += b"sRGB" + b"\x00" * (124 - len(header) - 4)
    rows = b""
    for y in reversed(range(height)):
        rows += b"".join(struct.pack("<I", sum(c << s for c, s in zip(pixels[y * width + x], shifts)))
                         for x in range(width))
    offset = 14 + len(header)
    return b"BM" + struct.pack("<IHHI", offset + len(rows), 0, 0, offset) + header + rows


V5_ALPHAS = [1, 37, 128, 254, 255, 0, 200]
v5_pixels = [((x * 29) % 256, (y * 53) % 256, (x * 7 + y * 3) % 256, V5_ALPHAS[(x + 3 * y) % 7])
             for y in range(9) for x in range(13)]
for layout, masks in [("alpha on top", (0xFF0000, 0xFF00, 0xFF, 0xFF000000)),
                      ("alpha at the bottom", (0xFF000000, 0xFF0000, 0xFF00, 0xFF))]:
    v5 = os.path.join(work, "v5-" + layout.replace(" ", "-") + ".bmp")
    with open(v5, "wb") as f:
        f.write(v5_alpha_bitmap(13, 9, v5_pixels, masks))
    for ext in ("png", "ico", "bmp"):
        out = os.path.join(work, "v5-" + layout.replace(" ", "-") + "-out." + ext)
        run = convert(v5, out)
        if run is None:
            continue
        tally.check(rgba(out) == ((13, 9), v5_pixels),
                    f"V5 bitmap, {layout}, to {ext}: Pillow reads back every pixel and its alpha",
                    str(rgba(out)[1][:8]))
        if ext == "bmp":
            data = open(out, "rb").read()
            tally.check(struct.unpack_from("<I", data, 14)[0] == 124 and
                        struct.unpack_from("<4I", data, 54)[3] == 0xFF000000 and "with alpha" in run.stdout,
                        f"V5 bitmap, {layout}, to bmp: written as a V5 bitmap with an alpha mask", run.stdout)

# Opaque pictures: the 24-bit files as before; an icon asked for at 32 bits
# is written (the alpha all opaque) instead of refused.
out = os.path.join(work, "opaque.bmp")
run = convert(opaque_src, out)
if run is not None:
    data = open(out, "rb").read()
    tally.check(struct.unpack_from("<IH", data, 14)[0] == 40 and struct.unpack_from("<H", data, 28)[0] == 24
                and "with alpha" not in run.stdout, "opaque picture: a 24-bit BMP with the 40-byte header")
out = os.path.join(work, "opaque32.ico")
run = convert(opaque_src, out, "--depth", "32")
if run is not None:
    tally.check(rgba(out) == rgba(opaque_src), "opaque picture as a 32-bit icon page")

tally.finish()
