"""bmptool opens each input once, whatever the command does with it: every
description, load and page copy reads through the one opened input (traced
with strace), and standard input is read once for every page it gives."""

import os
import shutil
import subprocess

from PIL import Image

from checklib import SANITIZER_ENV, Tally, parse_args, run_tool, skip_all

args = parse_args(__doc__, fresh=True)
tally = Tally("open_once_check")
work = args.work
if shutil.which("strace") is None:
    skip_all("strace is not installed")


def picture(side, alpha):
    im = Image.new("RGBA", (side, side))
    im.putdata([((x * 37) % 256, (y * 23) % 256, (x * y) % 256, 120 if alpha and x < side // 2 else 255)
                for y in range(side) for x in range(side)])
    return im


sources = {}
for side, alpha in ((40, True), (20, False)):
    path = os.path.join(work, f"src{side}.png")
    picture(side, alpha).save(path)
    sources[side] = path
two_page_icon = os.path.join(work, "two.ico")
made = run_tool(args.tool, ["icon", two_page_icon, sources[40], "--sizes", "16,32"])
assert made.returncode == 0, made.describe()
png_page_icon = os.path.join(work, "big.ico")
made = run_tool(args.tool, ["icon", png_page_icon, sources[40], "--sizes", "32,256"])
assert made.returncode == 0, made.describe()
cursor = os.path.join(work, "arrow.cur")
made = run_tool(args.tool, ["icon", cursor, sources[20], "--hotspot", "3,4", "--sizes", "20"])
assert made.returncode == 0, made.describe()
bitmap = os.path.join(work, "plain.bmp")
Image.open(sources[20]).convert("RGB").save(bitmap)
absent = os.path.join(work, "absent.bmp")


def opens_of(path, command):
    """How often the command opens path, and the run."""
    trace = os.path.join(work, "trace.txt")
    env = dict(os.environ)
    env.update(SANITIZER_ENV)
    # The leak checker cannot run under ptrace.
    env["ASAN_OPTIONS"] = env["ASAN_OPTIONS"].replace("detect_leaks=1", "detect_leaks=0")
    done = subprocess.run(["strace", "-f", "-e", "trace=openat,open", "-o", trace, args.tool] + command,
                          capture_output=True, text=True, timeout=120, env=env, stdin=subprocess.DEVNULL)
    with open(trace) as f:
        count = sum(1 for line in f if f'"{path}"' in line)
    return count, done


out = os.path.join(work, "out")
# (what, the input traced, the command, its exit status)
cases = [
    ("convert of a bitmap to PNG", bitmap, ["convert", bitmap, out + ".png"], 0),
    ("convert of a bitmap to BMP", bitmap, ["convert", bitmap, out + ".bmp"], 0),
    ("convert of an icon's largest page", two_page_icon, ["convert", two_page_icon, out + ".bmp"], 0),
    ("convert --page all of a two-page icon", two_page_icon,
     ["convert", "--page", "all", two_page_icon, out + ".png"], 0),
    ("convert of a PNG page, copied out", png_page_icon, ["convert", png_page_icon, out + "-png.png"], 0),
    ("convert of a cursor to a cursor", cursor, ["convert", cursor, out + ".cur"], 0),
    ("convert of a PNG file", sources[40], ["convert", sources[40], out + "-from-png.bmp"], 0),
    ("info", two_page_icon, ["info", two_page_icon], 0),
    ("info --all-pages --json", two_page_icon, ["info", "--all-pages", "--json", two_page_icon], 0),
    ("info of a PNG file", sources[40], ["info", sources[40]], 0),
    ("pages list", two_page_icon, ["pages", "list", two_page_icon], 0),
    ("pages list --json of a cursor", cursor, ["pages", "list", "--json", cursor], 0),
    ("sheet", two_page_icon, ["sheet", two_page_icon, out + "-sheet.png"], 0),
    ("a missing input", absent, ["convert", absent, out + "-absent.png"], 1),
]
for what, traced, command, status in cases:
    count, done = opens_of(traced, command)
    tally.check(done.returncode == status, f"{what}: exit {status}", done.stderr.strip())
    tally.check(count == 1, f"{what}: the input opened once", f"opened {count} times")

# Standard input is read once and gives every page of an icon.
for name in os.listdir(work):
    if name.startswith("piped-"):
        os.remove(os.path.join(work, name))
with open(two_page_icon, "rb") as f:
    icon_bytes = f.read()
env = dict(os.environ)
env.update(SANITIZER_ENV)
piped = subprocess.run([args.tool, "convert", "--page", "all", "-", os.path.join(work, "piped.png")],
                       input=icon_bytes, capture_output=True, timeout=120, env=env)
written = sorted(name for name in os.listdir(work) if name.startswith("piped-"))
tally.check(piped.returncode == 0 and written == ["piped-1.png", "piped-2.png"],
            "convert --page all - writes every page of an icon on standard input",
            f"exit {piped.returncode}, wrote {written}: {piped.stderr.decode(errors='replace').strip()}")
sizes = [Image.open(os.path.join(work, name)).size for name in written]
tally.check(sizes == [(16, 16), (32, 32)], "each page from standard input is its own page", str(sizes))

# A FIFO is read once too: a writer feeds it once, and every page comes out.
fifo = os.path.join(work, "pages.fifo")
os.mkfifo(fifo)
feeder = subprocess.Popen(["sh", "-c", 'cat "$1" > "$2"', "sh", two_page_icon, fifo])
fed = subprocess.run([args.tool, "convert", "--page", "all", fifo, os.path.join(work, "fifo.png")],
                     capture_output=True, timeout=120, env=env)
feeder.wait(timeout=120)
written = sorted(name for name in os.listdir(work) if name.startswith("fifo-"))
tally.check(fed.returncode == 0 and written == ["fifo-1.png", "fifo-2.png"],
            "convert --page all of a FIFO writes every page", f"exit {fed.returncode}, wrote {written}")
tally.finish()
