"""bmptool ani, info, pages list, xcursor and convert on animated cursors:
an .ani made from pictures and a cursor plays in gdk-pixbuf with the same
frames, delays and pixels; its X11 cursor loads in libXcursor with the same
steps, hotspots and delays; its animated PNG plays in Pillow the same way,
and --page all gives each frame's picture; a damaged one is refused with one
line naming it."""

import ctypes
import ctypes.util
import io
import json
import os
import struct
import subprocess

from PIL import Image

from checklib import SANITIZER_ENV, Tally, parse_args, run_tool, write_file

args = parse_args(__doc__, fresh=True)
tally = Tally("ani_cli_check")
work = args.work


def picture(seed):
    im = Image.new("RGBA", (32, 32))
    im.putdata([((x * seed) % 256, (y * 5 + seed) % 256, 40 * seed % 256, 0 if (x + y) % 7 == 0 else 255)
                for y in range(32) for x in range(32)])
    return im


def png_file(name, im):
    out = io.BytesIO()
    im.save(out, "PNG")
    return write_file(work, name, out.getvalue())


def tool(*words):
    return run_tool(args.tool, list(words))


pictures = [picture(s) for s in (1, 2, 3)]
inputs = [png_file(f"f{i}.png", im) for i, im in enumerate(pictures)]
cursor = os.path.join(work, "c.cur")
made = tool("icon", cursor, inputs[0], "--sizes", "32", "--hotspot", "9,11")
tally.check(made.returncode == 0, "a cursor to take as a frame", made.describe())
frames = pictures + [pictures[0]]
sequence = [1, 2, 3, 4, 2]
rates = [50, 100, 200, 1000, 17]
ani = os.path.join(work, "out.ani")
made = tool("ani", ani, *inputs, cursor, "--hotspot", "3,4", "--sequence", ",".join(map(str, sequence)),
            "--rates", ",".join(map(str, rates)), "--title", "Busy", "--author", "Someone")
tally.check(made.returncode == 0, "bmptool ani", made.describe())

# What players wait: whole milliseconds of the stored jiffies.
want_ms = [(round(r * 60 / 1000) or 1) * 1000 // 60 for r in rates]


def gdk_steps(path, count):
    import gi
    gi.require_version("GdkPixbuf", "2.0")
    from gi.repository import GdkPixbuf, GLib
    animation = GdkPixbuf.PixbufAnimation.new_from_file(path)
    now = GLib.TimeVal()
    now.tv_sec = 1000
    steps = []
    it = animation.get_iter(now)
    for _ in range(count):
        pixbuf = it.get_pixbuf()
        delay = it.get_delay_time()
        pixels = pixbuf.get_pixels()
        stride = pixbuf.get_rowstride()
        rgba = [tuple(pixels[y * stride + x * 4:y * stride + x * 4 + 4])
                for y in range(pixbuf.get_height()) for x in range(pixbuf.get_width())]
        steps.append((delay, rgba))
        micro = now.tv_sec * 1000000 + now.tv_usec + delay * 1000
        now.tv_sec, now.tv_usec = divmod(micro, 1000000)
        it.advance(now)
    return steps


try:
    played = gdk_steps(ani, len(sequence))
    tally.check([d for d, _ in played] == want_ms, "gdk-pixbuf: the delays", str([d for d, _ in played]))
    for k, (frame, (_, rgba)) in enumerate(zip(sequence, played)):
        want = list(frames[frame - 1].getdata())
        # Transparent pixels carry no colour to compare.
        same = all(a == b or (a[3] == 0 and b[3] == 0) for a, b in zip(rgba, want))
        tally.check(same and len(rgba) == len(want), f"gdk-pixbuf: step {k + 1} shows frame {frame}")
except (ImportError, ValueError) as e:
    tally.skip("gdk-pixbuf", f"python3-gi or its GdkPixbuf typelib is missing: {e}")

info = tool("info", "--json", ani)
described = json.loads(info.stdout) if info.returncode == 0 else {}
tally.check(described.get("frames") == 4 and described.get("steps") == 5, "info --json: frames and steps", info.stdout)
tally.check([s["frame"] for s in described.get("step", [])] == sequence, "info --json: the sequence")
tally.check([s["milliseconds"] for s in described.get("step", [])] == want_ms, "info --json: the rates")
tally.check(described.get("title") == "Busy" and described.get("author") == "Someone", "info --json: the names")
hotspots = [f["hotspot"] for f in described.get("frame", [])]
tally.check(hotspots == [[3, 4], [3, 4], [3, 4], [9, 11]], "info --json: hotspots of pictures and of the cursor", str(hotspots))
listed = tool("pages", "list", ani)
tally.check(listed.returncode == 0 and listed.stdout.count("32x32  32 bits  cursor") == 4 and "step 5: frame 2" in listed.stdout,
            "pages list: frames and steps", listed.stdout)


class XcursorImage(ctypes.Structure):
    _fields_ = [("version", ctypes.c_uint), ("size", ctypes.c_uint), ("width", ctypes.c_uint),
                ("height", ctypes.c_uint), ("xhot", ctypes.c_uint), ("yhot", ctypes.c_uint),
                ("delay", ctypes.c_uint), ("pixels", ctypes.POINTER(ctypes.c_uint))]


class XcursorImages(ctypes.Structure):
    _fields_ = [("nimage", ctypes.c_int), ("images", ctypes.POINTER(ctypes.POINTER(XcursorImage))),
                ("name", ctypes.c_char_p)]


xcursor = os.path.join(work, "out.xcursor")
made = tool("xcursor", xcursor, ani)
tally.check(made.returncode == 0, "bmptool xcursor", made.describe())
library = ctypes.util.find_library("Xcursor")
if library is None:
    tally.skip("libXcursor", "libxcursor is not installed")
else:
    lib = ctypes.CDLL(library)
    lib.XcursorFilenameLoadImages.restype = ctypes.POINTER(XcursorImages)
    lib.XcursorFilenameLoadImages.argtypes = [ctypes.c_char_p, ctypes.c_int]
    loaded = lib.XcursorFilenameLoadImages(xcursor.encode(), 32)
    tally.check(bool(loaded) and loaded.contents.nimage == len(sequence), "libXcursor: an image per step")
    if loaded:
        for k in range(min(loaded.contents.nimage, len(sequence))):
            image = loaded.contents.images[k].contents
            frame = sequence[k]
            hot = (9, 11) if frame == 4 else (3, 4)
            tally.check((image.width, image.height, image.xhot, image.yhot, image.delay) == (32, 32) + hot + (want_ms[k],),
                        f"libXcursor: step {k + 1}'s size, hotspot and delay",
                        str((image.width, image.height, image.xhot, image.yhot, image.delay)))
            r, g, b, a = frames[frame - 1].getpixel((1, 0))
            premultiplied = (a << 24) | ((r * a + 127) // 255 << 16) | ((g * a + 127) // 255 << 8) | (b * a + 127) // 255
            tally.check(image.pixels[1] == premultiplied, f"libXcursor: step {k + 1}'s pixels")
        lib.XcursorImagesDestroy.argtypes = [ctypes.POINTER(XcursorImages)]
        lib.XcursorImagesDestroy(loaded)

apng = os.path.join(work, "out.png")
made = tool("convert", ani, apng)
tally.check(made.returncode == 0, "convert to an animated PNG", made.describe())
if made.returncode == 0:
    with Image.open(apng) as im:
        tally.check(getattr(im, "n_frames", 1) == len(sequence), "Pillow: a frame per step", str(getattr(im, "n_frames", 1)))
        durations = []
        for k, frame in enumerate(sequence):
            im.seek(k)
            durations.append(int(im.info.get("duration", -1)))
            got = list(im.convert("RGBA").getdata())
            want = list(frames[frame - 1].getdata())
            same = all(a == b or (a[3] == 0 and b[3] == 0) for a, b in zip(got, want))
            tally.check(same and len(got) == len(want), f"Pillow: step {k + 1} shows frame {frame}")
        tally.check(durations == want_ms, "Pillow: the durations", str(durations))
made = tool("convert", "--page", "all", ani, os.path.join(work, "frame.png"))
tally.check(made.returncode == 0, "convert --page all", made.describe())
for f in range(1, 5):
    path = os.path.join(work, f"frame-{f}.png")
    if tally.check(os.path.exists(path), f"frame {f} as its own PNG"):
        with Image.open(path) as im:
            got = list(im.convert("RGBA").getdata())
        want = list(frames[f - 1].getdata())
        tally.check(all(a == b or (a[3] == 0 and b[3] == 0) for a, b in zip(got, want)), f"frame {f}'s pixels")

# The same through a batch (-o DIR) and to standard output.
batch = os.path.join(work, "batch")
os.makedirs(batch, exist_ok=True)
made = tool("convert", ani, "-o", batch, "--to", "png")
tally.check(made.returncode == 0 and os.path.exists(os.path.join(batch, "out.png")), "a batch: the animated PNG",
            made.describe())
made = tool("convert", "--page", "all", ani, "-o", batch, "--to", "png")
tally.check(made.returncode == 0 and all(os.path.exists(os.path.join(batch, f"out-{f}.png")) for f in range(1, 5)),
            "a batch with --page all: a PNG a frame", made.describe())
piped = subprocess.run([args.tool, "convert", "--to", "png", ani, "-"], capture_output=True, env=dict(os.environ, **SANITIZER_ENV))
tally.check(piped.returncode == 0 and piped.stderr.startswith(b"(standard output): animated PNG"),
            "standard output: the animated PNG, the summary on stderr", piped.stderr.decode(errors="replace"))
if piped.returncode == 0:
    with open(apng, "rb") as f:
        tally.check(piped.stdout == f.read(), "standard output: the bytes of the file convert writes")

# --sizes: a page for each size of every frame made from a picture.
sized = os.path.join(work, "sized.ani")
wide = png_file("wide.png", Image.new("RGBA", (64, 48), (10, 200, 30, 255)))
made = tool("ani", sized, wide, inputs[1], "--sizes", "32,16", "--hotspot", "8,6")
tally.check(made.returncode == 0, "ani --sizes", made.describe())
info = tool("info", "--json", sized)
frames_info = json.loads(info.stdout).get("frame", []) if info.returncode == 0 else []
tally.check([(f["pages"], f["width"], f["height"]) for f in frames_info] == [(2, 32, 24), (2, 32, 32)],
            "ani --sizes: two pages a frame, the larger side at each size", info.stdout)
if library is not None:
    small = tool("xcursor", os.path.join(work, "sized.xcursor"), sized)
    loaded = lib.XcursorFilenameLoadImages(os.path.join(work, "sized.xcursor").encode(), 16)
    sizes = [(loaded.contents.images[k].contents.width, loaded.contents.images[k].contents.xhot)
             for k in range(loaded.contents.nimage)] if loaded else []
    # 8,6 of the 64 x 48 picture and of the 32 x 32 one, scaled to 16 wide.
    tally.check(small.returncode == 0 and sizes == [(16, 2), (16, 4)], "ani --sizes: the small pages, the hotspot scaled", str(sizes))
    if loaded:
        lib.XcursorImagesDestroy(loaded)


def page_hotspots(path, sides):
    """Each page's hotspot of a one-frame .ani: the largest page's from info,
    the others' from its X11 cursor."""
    info = tool("info", "--json", path)
    frames = json.loads(info.stdout).get("frame", []) if info.returncode == 0 else []
    got = [tuple(frames[0]["hotspot"])] if frames else []
    if library is None:
        return got
    x11 = path + ".xcursor"
    if tool("xcursor", x11, path).returncode != 0:
        return got
    for side in sides[1:]:
        loaded = lib.XcursorFilenameLoadImages(x11.encode(), side)
        if loaded:
            image = loaded.contents.images[0].contents
            got.append((image.xhot, image.yhot))
            lib.XcursorImagesDestroy(loaded)
    return got


# --hotspot is a point of each picture, placed on every page as bmptool icon
# places it: x * w / width and y * h / height, rounded down.
tall = png_file("tall.png", Image.new("RGBA", (20, 40), (200, 30, 30, 255)))
HOTSPOTS = [
    # (picture, sides, hotspot, each page's hotspot, largest first)
    (wide, [32, 16], "63,47", [(31, 23), (15, 11)]),  # off the largest page, on the picture
    (wide, [32, 16], "8,6", [(4, 3), (2, 1)]),
    (inputs[1], [32, 16], "8,6", [(8, 6), (4, 3)]),
    (tall, [32, 16], "10,39", [(8, 31), (4, 15)]),
    (tall, [], "19,39", [(19, 39)]),  # no --sizes: the picture is the page
]
for k, (source, sides, hotspot, want) in enumerate(HOTSPOTS):
    made_path = os.path.join(work, f"hotspot{k}.ani")
    words = ["ani", made_path, source, "--hotspot", hotspot]
    if sides:
        words += ["--sizes", ",".join(map(str, sides))]
    made = tool(*words)
    got = page_hotspots(made_path, sides or [0]) if made.returncode == 0 else made.describe()
    if library is None:
        want = want[:1]
    tally.check(got == want, f"ani --hotspot {hotspot} of {os.path.basename(source)} at sizes {sides}", str(got))
off = tool("ani", os.path.join(work, "off.ani"), wide, "--sizes", "32,16", "--hotspot", "64,0")
tally.check(off.returncode == 1 and "outside the picture" in off.stderr and not off.crashed(),
            "ani --hotspot off the picture is refused", off.describe())
tally.check(not os.path.exists(os.path.join(work, "off.ani")), "ani: nothing written for a hotspot off the picture")


def chunk(kind, data):
    return kind + struct.pack("<I", len(data)) + data + (b"\0" if len(data) % 2 else b"")


# A sequence naming a fourth frame of three.
with open(ani, "rb") as f:
    sound = f.read()
damaged = bytearray(sound)
at = damaged.find(b"seq ") + 8
damaged[at:at + 4] = struct.pack("<I", 7)
bad = write_file(work, "bad.ani", bytes(damaged))
for words in (["info", bad], ["pages", "list", bad], ["xcursor", os.path.join(work, "bad.xcursor"), bad],
              ["convert", bad, os.path.join(work, "bad.png")]):
    refused = tool(*words)
    lines = [line for line in refused.stderr.splitlines() if line.strip()]
    tally.check(refused.returncode == 1 and len(lines) == 1 and "bad.ani" in lines[0] and not refused.crashed()
                and "names a frame that is not there" in lines[0],
                f"{words[0]}: a damaged .ani is refused in one line", refused.describe())
usage = tool("ani", os.path.join(work, "x.ani"), inputs[0], "--sequence", "1,2")
tally.check(usage.returncode == 2 and "frame 2" in usage.stderr, "ani: a sequence beyond the frames is a usage error", usage.describe())
tally.check(not os.path.exists(os.path.join(work, "x.ani")), "ani: nothing written on a usage error")
tally.finish()
