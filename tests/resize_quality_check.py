"""bmptool icon's pages from a photo-like picture against the box-filtered
picture (the mean of the source pixels each page pixel covers), for every
default size from 16 to 256: ours must be at least as close as Pillow's own
icon pages (Lanczos) and within 5% of Pillow's bicubic, size by size."""

import os

from PIL import Image, ImageChops, ImageDraw, ImageFilter

from checklib import Tally, parse_args, run_tool

args = parse_args(__doc__, fresh=True)
tally = Tally("resize_quality_check")
SIDE = 768  # every default page size divides it, so the box reference is exact
SIZES = (16, 24, 32, 48, 64, 128, 256)


def photo(n):
    """Fine detail, grain, soft gradients and hard-edged blocks, opaque."""
    detail = Image.effect_mandelbrot((n, n), (-2.0, -1.3, 0.7, 1.3), 120)
    slope = Image.linear_gradient("L").resize((n, n)).rotate(30)
    ring = Image.radial_gradient("L").resize((n, n))
    grain = Image.effect_noise((n, n), 24)
    im = Image.merge("RGB", (ImageChops.add(detail, grain, 1.0, -100), ImageChops.add(slope, grain, 1.0, -100), ring))
    im = im.filter(ImageFilter.GaussianBlur(1.2))
    draw = ImageDraw.Draw(im)
    for i in range(12):
        x, y = (i * 197) % (n - 200), (i * 131) % (n - 150)
        draw.rectangle([x, y, x + 60 + 11 * i, y + 40 + 7 * i], fill=((i * 53) % 256, (i * 97) % 256, (i * 31) % 256))
    return im.convert("RGBA")


def mean_error(a, b):
    pa, pb = a.convert("RGBA").tobytes(), b.convert("RGBA").tobytes()
    return sum(abs(x - y) for x, y in zip(pa, pb)) / len(pa)


source = photo(SIDE)
source_path = os.path.join(args.work, "photo.png")
source.save(source_path)
icon_path = os.path.join(args.work, "photo.ico")
done = run_tool(args.tool, ["icon", icon_path, source_path])
if not tally.check(done.returncode == 0 and not done.crashed(), "bmptool icon of the photo", done.describe()):
    tally.finish()

with Image.open(icon_path) as icon:
    pages = {size[0]: icon.ico.getimage(size).convert("RGBA") for size in icon.ico.sizes()}
for side in SIZES:
    box = source.reduce(SIDE // side)
    ours = pages.get(side)
    if not tally.check(ours is not None and ours.size == (side, side), "%d-pixel page" % side, "missing"):
        continue
    theirs_lanczos = mean_error(source.resize((side, side), Image.LANCZOS), box)
    theirs_bicubic = mean_error(source.resize((side, side), Image.BICUBIC), box)
    error = mean_error(ours, box)
    print("  %3d px: ours %.3f, Pillow Lanczos %.3f, bicubic %.3f" % (side, error, theirs_lanczos, theirs_bicubic))
    tally.check(error <= theirs_lanczos, "%d px at least as close as Pillow's icon page" % side,
                "mean error %.3f against %.3f" % (error, theirs_lanczos))
    tally.check(error <= theirs_bicubic * 1.05, "%d px within 5%% of Pillow's bicubic" % side,
                "mean error %.3f against %.3f" % (error, theirs_bicubic))
tally.finish()
