"""bmptool convert --colors, --no-dither and --resize, each a row of a
table, the outputs read by Pillow: colour counts, black and white at 1 bit,
no dithering, sizes, kept alpha through the resize, a cursor's hotspot moved
with it; misuse refused as a usage error before anything is written."""

import os
import struct

from PIL import Image

from checklib import Tally, parse_args, run_tool

args = parse_args(__doc__, fresh=True)
tally = Tally("convert_options_check")
work = args.work

ramp = Image.new("RGBA", (64, 32))
ramp.putdata([(40 + x * 2, 30 + x * 3, 200 - x * 2, 255) for y in range(32) for x in range(64)])
ramp_path = os.path.join(work, "ramp.png")
ramp.save(ramp_path)
glass = Image.new("RGBA", (40, 20), (0, 0, 0, 0))
for y in range(20):
    for x in range(20, 40):
        glass.putpixel((x, y), (0, 0, 255, 255))
glass_path = os.path.join(work, "glass.png")
glass.save(glass_path)
# 7 x 14 to a longer side of 61: 30.5 wide, which the kit's whole-number
# rule (as icon pages take it) makes 31.
tall_path = os.path.join(work, "tall.png")
ramp.resize((7, 14)).save(tall_path)


def changes(im):
    rgb = im.convert("RGB")
    return max(sum(rgb.getpixel((x, y)) != rgb.getpixel((x - 1, y)) for x in range(1, rgb.width))
               for y in range(rgb.height))


def colours(im):
    return set(c for _, c in im.convert("RGB").getcolors(1 << 16))


# (name, options, source, OUT, check of the decoded picture)
rows = [
    ("--colors 5 at 4 bits", ["--depth", "4", "--colors", "5"], ramp_path, "c5.bmp",
     lambda im: len(colours(im)) <= 5),
    ("--colors 16 picks 4 bits", ["--colors", "16"], ramp_path, "c16.bmp",
     lambda im: im.mode == "P" and len(colours(im)) <= 16),
    ("--depth 1: black and white", ["--depth", "1"], ramp_path, "bw.bmp",
     lambda im: colours(im) == {(0, 0, 0), (255, 255, 255)}),
    ("--depth 1 --colors 2: the picture's own two", ["--depth", "1", "--colors", "2"], ramp_path, "two.bmp",
     lambda im: len(colours(im)) == 2 and (0, 0, 0) not in colours(im)),
    ("--no-dither: one edge a row at 1 bit", ["--depth", "1", "--no-dither"], ramp_path, "nd.bmp",
     lambda im: changes(im) == 1),
    ("--colors 4 --no-dither: three edges a row", ["--depth", "8", "--colors", "4", "--no-dither"], ramp_path,
     "nd4.bmp", lambda im: changes(im) <= 3),
    ("--resize WxH", ["--resize", "16x8"], ramp_path, "r.png", lambda im: im.size == (16, 8)),
    ("--resize N, the longer side", ["--resize", "20"], ramp_path, "n.png", lambda im: im.size == (20, 10)),
    ("--resize up", ["--resize", "128x64"], ramp_path, "up.bmp", lambda im: im.size == (128, 64)),
    ("--resize N rounds a half up, as icon pages do", ["--resize", "61"], tall_path, "t.png",
     lambda im: im.size == (31, 61)),
    ("--resize keeps alpha, no colour bleeds", ["--resize", "10x5"], glass_path, "g.png",
     lambda im: im.mode == "RGBA" and all(p[0] == 0 and (p[3] == 0 or p[2] == 255) for p in im.getdata())),
    ("--resize with a palette", ["--resize", "32", "--colors", "8"], ramp_path, "rp.bmp",
     lambda im: im.size == (32, 16) and len(colours(im)) <= 8),
]
for name, options, source, out, good in rows:
    path = os.path.join(work, out)
    done = run_tool(args.tool, ["convert"] + options + [source, path])
    if not tally.check(done.returncode == 0 and not done.crashed(), name + ": converted", done.describe()):
        continue
    with Image.open(path) as im:
        im.load()
        tally.check(good(im), name, "%s %s" % (im.size, sorted(colours(im))[:6]))

# A cursor's hotspot moves with the picture: 8,4 on 64 x 32 becomes 2,1 on 16 x 8.
cursor = os.path.join(work, "ramp.cur")
run_tool(args.tool, ["convert", "--hotspot", "8,4", ramp_path, cursor])
small = os.path.join(work, "small.cur")
done = run_tool(args.tool, ["convert", "--resize", "16x8", cursor, small])
if tally.check(done.returncode == 0, "a cursor resized", done.describe()):
    with open(small, "rb") as f:
        entry = f.read(22)[6:]
    tally.check(struct.unpack("<HH", entry[4:8]) == (2, 1), "its hotspot scaled", repr(struct.unpack("<HH", entry[4:8])))
# A hotspot given is a point of the source picture, as icon's is, scaled as
# the picture is: taken past the resized page, refused off the picture.
for given, resize, want in [("8,4", "16x8", (2, 1)), ("40,20", "16", (10, 5)), ("63,31", "32x32", (31, 31)),
                            ("64,0", "16", None)]:
    spot = os.path.join(work, f"spot-{resize}-{given.replace(',', '-')}.cur")
    done = run_tool(args.tool, ["convert", "--resize", resize, "--hotspot", given, ramp_path, spot])
    if want is None:
        tally.check(done.returncode == 1 and "outside the 64 x 32" in done.stderr and not os.path.exists(spot),
                    f"--resize {resize} --hotspot {given}: off the picture, refused", done.describe())
        continue
    got = struct.unpack("<HH", open(spot, "rb").read(22)[10:14]) if done.returncode == 0 else done.describe()
    tally.check(got == want, f"--resize {resize} --hotspot {given}: {want} on the page", repr(got))

for name, options, out in [
        ("--colors to PNG", ["--colors", "8"], "x.png"),
        ("--no-dither to an ICO-PNG", ["--no-dither", "--to", "ico-png"], "x.ico"),
        ("--colors past the depth", ["--depth", "4", "--colors", "17"], "x.bmp"),
        ("--colors at 24 bits", ["--depth", "24", "--colors", "8"], "x.bmp"),
        ("--colors 1", ["--colors", "1"], "x.bmp"),
        ("--resize 0", ["--resize", "0"], "x.bmp"),
        ("--resize 10x", ["--resize", "10x"], "x.bmp"),
        ("--resize x10", ["--resize", "x10"], "x.bmp")]:
    path = os.path.join(work, "refused-" + out)
    done = run_tool(args.tool, ["convert"] + options + [ramp_path, path])
    tally.check(done.returncode == 2 and not os.path.exists(path) and done.stderr.strip() != "",
                name + " refused", done.describe())
tally.finish()
