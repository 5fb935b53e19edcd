"""bmptool's PNG files and PNG pages come from one writer: a picture written
as a .png, and the same picture as an icon's PNG page copied out, are the
same bytes at every depth, and Pillow decodes them to the source pixels."""

import os

from PIL import Image

from checklib import Tally, parse_args, run_tool

args = parse_args(__doc__, fresh=True)
tally = Tally("png_output_check")
work = args.work


def picture(width, height, translucent):
    im = Image.new("RGBA", (width, height))
    im.putdata([((x * 13 + y) % 256, (y * 7 + x // 3) % 256, (x ^ y) % 256,
                 (255 - (x + y) % 190) if translucent else 255)
                for y in range(height) for x in range(width)])
    return im


def pixels(path):
    with Image.open(path) as im:
        return im.size, list(im.convert("RGBA").getdata())


def read(path):
    with open(path, "rb") as f:
        return f.read()


for size, translucent in [((64, 48), True), ((256, 256), False), ((37, 5), True)]:
    source = picture(*size, translucent)
    name = f"{size[0]}x{size[1]}"
    # An opaque picture as a 24-bit BMP, one with alpha as an RGBA PNG.
    src = os.path.join(work, name + (".png" if translucent else ".bmp"))
    (source if translucent else source.convert("RGB")).save(src)
    for depth in (None, 32, 24):
        label = f"{name} at {depth or 'the chosen depth'}"
        flags = [] if depth is None else ["--depth", str(depth)]
        direct = os.path.join(work, f"{name}-{depth}.png")
        run = run_tool(args.tool, ["convert", *flags, src, direct])
        if not tally.check(run.returncode == 0, label + ": written as PNG", run.describe()):
            continue
        want = list(source.getdata()) if depth != 24 else [p[:3] + (255,) for p in source.getdata()]
        tally.check(pixels(direct) == (size, want), label + ": Pillow decodes the PNG to the source")
        ico = os.path.join(work, f"{name}-{depth}.ico")
        page = os.path.join(work, f"{name}-{depth}-page.png")
        run = run_tool(args.tool, ["convert", "--to", "ico-png", *flags, src, ico])
        if not tally.check(run.returncode == 0, label + ": written as an icon's PNG page", run.describe()):
            continue
        run = run_tool(args.tool, ["convert", ico, page])
        tally.check(run.returncode == 0 and read(page) == read(direct),
                    label + ": the icon's PNG page is the .png's bytes", run.describe())

tally.finish()
