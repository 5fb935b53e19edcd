"""bmptool convert from icons and to cursors: the largest page by default,
--page all (one file a page), a PNG page copied out unchanged, and a
cursor's hotspot set with --hotspot and kept from a source cursor."""

import io
import json
import os
import struct
import zlib

from PIL import Image

from checklib import Tally, icon, parse_args, run_tool, write_file

args = parse_args(__doc__, fresh=True)
tally = Tally("icon_convert_check")
work = args.work


def write(name, data):
    return write_file(work, name, data)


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


def with_image_data(png, change):
    """png with its one IDAT's body changed, every CRC made to match."""
    at, out = 8, bytearray(png[:8])
    while at < len(png):
        length, kind = struct.unpack(">I4s", png[at:at + 8])
        body = png[at + 8:at + 8 + length]
        if kind == b"IDAT":
            body = change(body)
        out += struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
        at += 12 + length
    return bytes(out)


# Whole chunks do not make a page sound: a stream that does not inflate is
# refused; one a decoder still takes (a byte past the stream's end) is copied.
damaged = with_image_data(data[0], lambda body: body[:20] + bytes(b ^ 0x5A for b in body[20:40]) + body[40:])
lenient = with_image_data(data[0], lambda body: body + b"\0")
for name, page, decodes in [("damaged", damaged, False), ("lenient", lenient, True)]:
    out = os.path.join(work, f"{name}.png")
    run = run_tool(args.tool, ["convert", write(f"{name}-page.ico", icon([(16, 16, 32, page)])), out])
    if decodes:
        tally.check(run.returncode == 0 and open(out, "rb").read() == page,
                    "a PNG page the decoder takes, past the end of its stream, is copied", run.describe())
    else:
        tally.check(run.returncode == 1 and "does not decode" in run.stderr and not os.path.exists(out),
                    "a PNG page with whole chunks and broken image data is refused", run.describe())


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
for target in (["x.png"], ["--to", "ico", "x.cur"]):
    run = run_tool(args.tool, ["convert", "--hotspot", "1,1", src] + target[:-1] + [os.path.join(work, target[-1])])
    tally.check(run.returncode == 2 and "--hotspot is for a cursor" in run.stderr and
                not os.path.exists(os.path.join(work, target[-1])),
                f"--hotspot for a file that is no cursor ({' '.join(target)}) is a usage error", run.describe())

# bmptool icon: one page a size, each from the input that suits it, read back
# by Pillow: the sizes, exact pixels where no resizing was needed, and pixels
# close to Pillow's own resize elsewhere; alpha kept.
def round_logo(size):
    im = Image.new("RGBA", (size, size), (0, 0, 0, 0))
    c = size / 2
    im.putdata([((x * 255 // size), (y * 255 // size), 160, 255 if (x - c) ** 2 + (y - c) ** 2 < (0.4 * size) ** 2
                 else 90 if (x - c) ** 2 + (y - c) ** 2 < (0.45 * size) ** 2 else 0)
                for y in range(size) for x in range(size)])
    return im


big = round_logo(256)
small = round_logo(16)
big_path = write("logo256.png", png_bytes(big))
small_path = write("logo16.png", png_bytes(small))
ico = os.path.join(work, "set.ico")
run = run_tool(args.tool, ["icon", ico, big_path, small_path, "--sizes", "16,32,48,256"])
if run.returncode != 0:
    tally.fail("icon: a set of four sizes", run.describe())
else:
    with Image.open(ico) as im:
        sizes = sorted(im.info["sizes"])
        frames = {s: im.ico.getimage(s).convert("RGBA") for s in sizes}
    tally.check(sizes == [(16, 16), (32, 32), (48, 48), (256, 256)], "icon: Pillow reads the four sizes", str(sizes))
    tally.check(list(frames[(16, 16)].getdata()) == list(small.getdata()),
                "icon: the 16-pixel page is the 16-pixel input, exactly")
    tally.check(list(frames[(256, 256)].getdata()) == list(big.getdata()),
                "icon: the 256-pixel page is the 256-pixel input, exactly")
    for side in (32, 48):
        want = list(big.resize((side, side), Image.LANCZOS).getdata())
        got = list(frames[(side, side)].getdata())
        # Colours weighted by their alpha: a transparent pixel's colour shows nowhere.
        def weighted(px):
            return [c * px[3] / 255.0 for c in px[:3]] + [px[3]]
        error = sum(abs(a - b) for p, q in zip(got, want) for a, b in zip(weighted(p), weighted(q))) / (4.0 * len(got))
        tally.check(error < 6 and got[0][3] == 0, f"icon: the {side}-pixel page is the large input resized",
                    f"mean error {error:.2f}, corner {got[0]}")
    data = open(ico, "rb").read()
    depths = [struct.unpack_from("<H", data, 6 + 16 * k + 6)[0] for k in range(4)]
    pngs = [data[struct.unpack_from("<I", data, 6 + 16 * k + 12)[0]:][:4] == b"\x89PNG" for k in range(4)]
    tally.check(depths[:3] == [32, 32, 32] and pngs == [False, False, False, True],
                "icon: 32-bit pages up to 128, a PNG page at 256", f"{depths} {pngs}")

# A picture that is not square is fitted in and centred on transparency:
# wider than tall and taller than wide, copied (the longer side already the
# page's) or scaled, the picture's rows and columns each where they belong.
def rectangle(width, height):
    im = Image.new("RGBA", (width, height))
    im.putdata([((x * 23) % 256, (y * 41) % 256, (x * y + 7) % 256, 255) for y in range(height) for x in range(width)])
    return im


for width, height, side in [(32, 12, 32), (10, 32, 32), (64, 20, 32), (18, 48, 24)]:
    source = rectangle(width, height)
    path = write(f"rect-{width}x{height}.png", png_bytes(source))
    out = os.path.join(work, f"rect-{width}x{height}.ico")
    run = run_tool(args.tool, ["icon", out, path, "--sizes", str(side)])
    if run.returncode != 0:
        tally.fail(f"icon: a {width} x {height} picture on a {side}-pixel page", run.describe())
        continue
    with Image.open(out) as im:
        page = im.ico.getimage((side, side)).convert("RGBA")
    scale = side / max(width, height)
    w, h = max(1, int(width * scale + 0.5)), max(1, int(height * scale + 0.5))
    left, top = (side - w) // 2, (side - h) // 2
    placed = Image.new("RGBA", (side, side), (0, 0, 0, 0))
    placed.paste(source if (w, h) == (width, height) else Image.new("RGBA", (w, h), (0, 0, 0, 255)), (left, top))
    if (w, h) == (width, height):
        tally.check(list(page.getdata()) == list(placed.getdata()),
                    f"icon: a {width} x {height} picture copied centred onto a {side}-pixel page",
                    f"alpha box {page.getchannel('A').getbbox()}, want {placed.getchannel('A').getbbox()}")
    else:
        # Scaled: the opaque area is the picture's, centred; the rest clear.
        tally.check(list(page.getchannel("A").getdata()) == list(placed.getchannel("A").getdata()),
                    f"icon: a {width} x {height} picture scaled centred onto a {side}-pixel page",
                    f"alpha box {page.getchannel('A').getbbox()}, want {placed.getchannel('A').getbbox()}")

# The summary counts the pages in words that fit the count.
for sizes, said in [("16", "icon of 1 page:"), ("16,32", "icon of 2 pages:")]:
    run = run_tool(args.tool, ["icon", os.path.join(work, "count.ico"), small_path, "--sizes", sizes])
    tally.check(run.returncode == 0 and said in run.stdout, f"icon --sizes {sizes}: says '{said}'",
                run.describe() + run.stdout)

cur = os.path.join(work, "set.cur")
run = run_tool(args.tool, ["icon", "--sizes", "16,32", "--hotspot", "10,20", cur, big_path])
tally.check(run.returncode == 0 and hotspot(cur, 1) == (0, 1) and hotspot(cur, 2) == (1, 2),
            "icon --hotspot: a cursor, the source's point scaled to each page", run.describe())


# The hotspot is a point of the source, and every page has it where its
# picture puts it: x * w / width + left, y * h / height + top, rounded down,
# where the picture is scaled to w x h (its longer side the page's) and
# centred at left, top. Square and non-square sources, pages 16 to 255.
def placed_point(x, y, width, height, side):
    longest = max(width, height)
    w = max(1, (width * side * 2 + longest) // (2 * longest))
    h = max(1, (height * side * 2 + longest) // (2 * longest))
    return (side - w) // 2 + x * w // width, (side - h) // 2 + y * h // height


hotspot_sizes = [16, 24, 32, 48, 100, 128, 255]
for width, height, x, y in [(64, 64, 4, 2), (64, 64, 63, 63), (256, 256, 200, 17), (40, 40, 39, 0),
                            (64, 20, 50, 19), (20, 64, 3, 60), (300, 7, 299, 6)]:
    path = write(f"spot-{width}x{height}.png", png_bytes(rectangle(width, height)))
    out = os.path.join(work, f"spot-{width}x{height}.cur")
    run = run_tool(args.tool, ["icon", "--sizes", ",".join(map(str, hotspot_sizes)), "--hotspot", f"{x},{y}", out, path])
    got = [hotspot(out, p + 1) for p in range(len(hotspot_sizes))] if run.returncode == 0 else run.describe()
    want = [placed_point(x, y, width, height, side) for side in hotspot_sizes]
    tally.check(got == want, f"icon --hotspot {x},{y} of a {width} x {height} picture on pages {hotspot_sizes}",
                f"got {got}, want {want}")
# The example users gave: 4,2 of a 64-pixel arrow is 2,1 on a 32-pixel page.
arrow64 = write("arrow64.png", png_bytes(picture(64, 13)))
run = run_tool(args.tool, ["icon", "--hotspot", "4,2", os.path.join(work, "p.cur"), arrow64])
tally.check(run.returncode == 0 and hotspot(os.path.join(work, "p.cur")) == (2, 1),
            "icon --hotspot 4,2 of a 64-pixel picture: 2,1 on the 32-pixel page", run.describe())
# A point beyond the largest page but on the picture is taken; one off the
# picture is refused and nothing is written.
run = run_tool(args.tool, ["icon", "--sizes", "16,32", "--hotspot", "40,50", os.path.join(work, "far.cur"), arrow64])
tally.check(run.returncode == 0 and [hotspot(os.path.join(work, "far.cur"), p) for p in (1, 2)] == [(10, 12), (20, 25)],
            "icon --hotspot on the picture past the largest page is scaled, not refused", run.describe())
run = run_tool(args.tool, ["icon", "--hotspot", "64,0", os.path.join(work, "off.cur"), arrow64])
tally.check(run.returncode == 1 and "outside" in run.stderr and not os.path.exists(os.path.join(work, "off.cur")),
            "icon --hotspot off the picture is refused", run.describe())
# With several pictures the point is one of the largest; a page made from a
# smaller one has it where that picture shows it.
small16 = write("arrow16.png", png_bytes(picture(16, 13)))
run = run_tool(args.tool, ["icon", "--sizes", "16,32", "--hotspot", "8,60", os.path.join(work, "two.cur"), small16, arrow64])
tally.check(run.returncode == 0 and [hotspot(os.path.join(work, "two.cur"), p) for p in (1, 2)] == [(2, 15), (4, 30)],
            "icon --hotspot with two pictures: a point of the largest, on each page", run.describe())
for what, argv in [("a cursor page of 256", ["icon", "--sizes", "256", os.path.join(work, "c.cur"), big_path]),
                   ("a size of 0", ["icon", "--sizes", "0", os.path.join(work, "c.ico"), big_path]),
                   ("no input", ["icon", os.path.join(work, "c.ico")])]:
    run = run_tool(args.tool, argv)
    tally.check(run.returncode == 2, f"icon usage error: {what}", run.describe())

# Page edits of a cursor: a replaced page keeps its hotspot, an added one
# takes --hotspot, and the other pages keep theirs.
run = run_tool(args.tool, ["pages", "replace", cur, "2", small_path])
tally.check(run.returncode == 0 and hotspot(cur, 1) == (0, 1) and hotspot(cur, 2) == (1, 2),
            "pages replace keeps the cursor's hotspots", run.describe())
run = run_tool(args.tool, ["pages", "add", cur, small_path, "--hotspot", "3,7"])
tally.check(run.returncode == 0 and [hotspot(cur, p) for p in (1, 2, 3)] == [(0, 1), (1, 2), (3, 7)],
            "pages add --hotspot sets the new page's, the others kept", run.describe())


# A cursor as the page's source gives its hotspot, unless --hotspot is
# given; the edited file read back by info --json, every page.
def info_hotspots(path):
    run = run_tool(args.tool, ["info", "--json", "--all-pages", path])
    return [json.loads(line)["hotspot"] for line in run.stdout.splitlines()] if run.returncode == 0 else run.describe()


arrow = os.path.join(work, "arrow.cur")  # 32 x 32, hotspot 5,9
fresh = os.path.join(work, "fresh.cur")
for what, argv, want, said in [
        ("add from a cursor into a new cursor file", ["add", fresh, arrow], [[5, 9]], "hotspot 5,9"),
        ("add from a cursor", ["add", fresh, arrow, "--at", "1", "--hotspot", "2,3"], [[2, 3], [5, 9]], "hotspot 2,3"),
        ("add from a picture: 0,0", ["add", fresh, small_path], [[2, 3], [5, 9], [0, 0]], None),
        ("replace from a cursor: its hotspot, not the old page's", ["replace", fresh, "1", arrow],
         [[5, 9], [5, 9], [0, 0]], "hotspot 5,9"),
        ("replace from a cursor with --hotspot", ["replace", fresh, "3", arrow, "--hotspot", "7,1"],
         [[5, 9], [5, 9], [7, 1]], "hotspot 7,1"),
]:
    run = run_tool(args.tool, ["pages", *argv])
    tally.check(run.returncode == 0 and info_hotspots(fresh) == want
                and (f"{said})" in run.stdout if said else "hotspot" not in run.stdout),
                f"pages {what}", f"{run.describe()} {run.stdout.strip()} {info_hotspots(fresh)}")

tally.finish()
