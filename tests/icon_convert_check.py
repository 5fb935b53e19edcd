"""bmptool convert from icons and to cursors: the largest page by default,
--page all (one file a page), a PNG page copied out unchanged, and a
cursor's hotspot set with --hotspot and kept from a source cursor."""

import io
import os
import struct

from PIL import Image

from checklib import Tally, icon, parse_args, run_tool

args = parse_args(__doc__, fresh=True)
tally = Tally("icon_convert_check")
work = args.work


def write(name, data):
    path = os.path.join(work, name)
    with open(path, "wb") as f:
        f.write(data)
    return path


def picture(size, seed):
    im = Image.new("RGBA", (size, size))
    im.putdata([((x * seed) % 256, (y * 7 + seed) % 256, (x + y) % 256, 255) for y in range(size) for x in range(size)])
    return im


def png_bytes(im):
    out = io.BytesIO()
    im.save(out, "PNG")
    return out.getvalue()


def pixels(path):
    with Image.open(path) as im:
        return im.size, list(im.convert("RGBA").getdata())


# An icon of three PNG pages, the largest in the middle.
pages = [picture(16, 3), picture(48, 5), picture(32, 9)]
data = [png_bytes(im) for im in pages]
ico = write("three.ico", icon([(im.width, im.height, 32, d) for im, d in zip(pages, data)]))

out = os.path.join(work, "largest.png")
run = run_tool(args.tool, ["convert", ico, out])
tally.check(run.returncode == 0 and open(out, "rb").read() == data[1] and "page 2" in run.stdout,
            "no --page: the largest page, a PNG page copied out unchanged", run.describe() + run.stdout)
out = os.path.join(work, "first.bmp")
run = run_tool(args.tool, ["convert", "--page", "1", ico, out])
tally.check(run.returncode == 0 and pixels(out) == (pages[0].size, list(pages[0].getdata())),
            "--page 1 still reads page 1", run.describe())

run = run_tool(args.tool, ["convert", "--page", "all", ico, os.path.join(work, "each.png")])
names = [os.path.join(work, f"each-{p}.png") for p in (1, 2, 3)]
tally.check(run.returncode == 0 and all(os.path.exists(n) and open(n, "rb").read() == d for n, d in zip(names, data)),
            "--page all: one file a page, each the page's own PNG", run.describe())

# A PNG page that does not decode is refused, not copied.
broken = write("broken-page.ico", icon([(16, 16, 32, data[0][:60])]))
run = run_tool(args.tool, ["convert", broken, os.path.join(work, "broken.png")])
tally.check(run.returncode == 1 and "does not decode" in run.stderr and not os.path.exists(os.path.join(work, "broken.png")),
            "a PNG page that does not decode is refused", run.describe())


def hotspot(path, page=1):
    return struct.unpack_from("<HH", open(path, "rb").read(), 6 + 16 * (page - 1) + 4)


src = write("arrow.png", png_bytes(picture(32, 11)))
cur = os.path.join(work, "arrow.cur")
run = run_tool(args.tool, ["convert", "--hotspot", "5,9", src, cur])
tally.check(run.returncode == 0 and hotspot(cur) == (5, 9) and "hotspot 5,9" in run.stdout,
            "--hotspot sets a cursor's hotspot and says so", run.describe() + run.stdout)
again = os.path.join(work, "again.cur")
run = run_tool(args.tool, ["convert", cur, again])
tally.check(run.returncode == 0 and hotspot(again) == (5, 9), "cursor to cursor keeps the hotspot", run.describe())
run = run_tool(args.tool, ["convert", "--hotspot", "32,0", src, os.path.join(work, "outside.cur")])
tally.check(run.returncode == 1 and "outside" in run.stderr and not os.path.exists(os.path.join(work, "outside.cur")),
            "a hotspot outside the cursor is refused", run.describe())
run = run_tool(args.tool, ["convert", "--hotspot", "1,x", src, os.path.join(work, "bad.cur")])
tally.check(run.returncode == 2, "--hotspot that is not X,Y is a usage error", run.describe())

tally.finish()
