"""An input replaced by rename while bmptool converts it, as edits replace a
file: every convert writes the old picture or the new one, or fails and
writes nothing, never a mix of the two, and --page all never finds a page
count of one file and the pages of the other. A FIFO and a pipe through
/dev/fd (bash's <(...)) convert as the file itself does."""

import os
import shutil
import subprocess
import sys
import threading

from PIL import Image

from checklib import SANITIZER_ENV, Tally, parse_args, run_tool

args = parse_args(__doc__, fresh=True)
tally = Tally("input_swap_check")
work = args.work

CONVERTS = 24  # converts of each kind while the input is swapped


def path(name):
    return os.path.join(work, name)


def picture(width, height, seed):
    im = Image.new("RGBA", (width, height))
    im.putdata([((x * seed) % 256, (y * 7 + seed) % 256, (x + y * seed) % 256, 255)
                for y in range(height) for x in range(width)])
    return im


def made(argv):
    run = run_tool(args.tool, argv)
    assert run.returncode == 0, run.describe()


def pixels(file):
    with Image.open(file) as im:
        return im.size, im.convert("RGBA").tobytes()


# Two versions of each input, unlike in every page: an icon of two pages and
# one of three (so a page count read from one and the pages of the other
# show), and two bitmaps of different sizes.
versions = {}
for kind, argvs in [("ico", [["--sizes", "16,32"], ["--sizes", "16,32,48"]]), ("bmp", [None, None])]:
    files = []
    for k, extra in enumerate(argvs):
        source = path(f"source-{kind}-{k}.png")
        picture(40 + 24 * k, 40 + 8 * k, 3 + 10 * k).save(source)
        file = path(f"version-{k}.{kind}")
        if extra is not None:
            made(["icon", file, source] + extra)
        else:
            Image.open(source).convert("RGB").save(file)
        files.append(file)
    versions[kind] = files


def expected(kind, argv_tail, name):
    """What each version gives: a list of (size, pixels) a page written."""
    wants = []
    for k, file in enumerate(versions[kind]):
        out = path(f"want-{k}-{name}.png")
        made(["convert"] + argv_tail + [file, out])
        wants.append(written(out))
    return wants


def written(out):
    """The pictures a convert to out wrote: out itself, else out-1.png, ..."""
    if os.path.exists(out):
        return [pixels(out)]
    stem = out[:-len(".png")]
    pages, p = [], 1
    while os.path.exists(f"{stem}-{p}.png"):
        pages.append(pixels(f"{stem}-{p}.png"))
        p += 1
    return pages


def remove_written(out):
    stem = out[:-len(".png")]
    for name in os.listdir(work):
        full = path(name)
        if full == out or (full.startswith(stem + "-") and full.endswith(".png")):
            os.remove(full)


# The writer: a process of its own that puts each version over the input in
# turn by rename (a fresh link to it, so the prepared files stay whole), as
# fast as it can, until told to stop.
WRITER = r"""
import os, sys
target, stop, first, second = sys.argv[1:5]
files = [first, second]
swaps = 0
while not os.path.exists(stop) and swaps < 2000000:
    temporary = target + ".swap"
    try:
        os.remove(temporary)
    except FileNotFoundError:
        pass
    os.link(files[swaps % 2], temporary)
    os.rename(temporary, target)
    swaps += 1
print(swaps)
"""


def swapped_converts(kind, argv_tail, name):
    target = path(f"input-{name}.{kind}")
    shutil.copyfile(versions[kind][0], target)
    stop = path(f"stop-{name}")
    wants = expected(kind, argv_tail, name)
    writer = subprocess.Popen([sys.executable, "-c", WRITER, target, stop] + versions[kind],
                              stdout=subprocess.PIPE, text=True)
    outcomes = {"old": 0, "new": 0, "failed": 0}
    bad = []
    try:
        for n in range(CONVERTS):
            out = path(f"out-{name}-{n}.png")
            run = run_tool(args.tool, ["convert"] + argv_tail + [target, out])
            got = written(out)
            if run.crashed() or "out of range" in run.stderr:
                bad.append(f"run {n}: {run.describe()}")
            elif run.returncode == 0 and got in wants:
                outcomes["old" if got == wants[0] else "new"] += 1
            elif run.returncode != 0 and got == []:
                outcomes["failed"] += 1
            else:
                bad.append(f"run {n}: exit {run.returncode}, {len(got)} pictures, neither version's: "
                           f"{run.stderr.strip()!r}")
            remove_written(out)
    finally:
        open(stop, "w").close()
        swaps, _ = writer.communicate(timeout=60)
    what = f"convert {' '.join(argv_tail + [kind.upper()])} while the input is swapped {swaps.strip()} times"
    tally.check(not bad and writer.returncode == 0, what + f": {outcomes}", "; ".join(bad[:5]))


swapped_converts("ico", [], "largest")
swapped_converts("ico", ["--page", "all"], "all")
swapped_converts("ico", ["--page", "2"], "second")
swapped_converts("bmp", [], "bitmap")


# A FIFO and a pipe through /dev/fd: read once, into memory, and converted
# as the file is, one page or every page.
env = dict(os.environ)
env.update(SANITIZER_ENV)
for kind, argv_tail, name in [("ico", [], "largest"), ("ico", ["--page", "all"], "all"), ("bmp", [], "bitmap")]:
    file = versions[kind][1]
    want = expected(kind, argv_tail, f"piped-{name}")[1]
    fifo = path(f"fifo-{name}")
    os.mkfifo(fifo)
    out = path(f"fifo-{name}.png")

    def feed(fifo=fifo, file=file):
        with open(fifo, "wb") as f, open(file, "rb") as source:
            f.write(source.read())

    feeder = threading.Thread(target=feed)
    feeder.start()
    run = run_tool(args.tool, ["convert"] + argv_tail + [fifo, out], timeout=60)
    if feeder.is_alive():
        # bmptool never opened the FIFO: let the feeder go.
        with open(fifo, "rb") as f:
            f.read()
    feeder.join()
    tally.check(run.returncode == 0 and written(out) == want,
                f"convert {' '.join(argv_tail + ['of a FIFO'])} ({kind})", run.describe())
    out = path(f"devfd-{name}.png")
    command = " ".join(["exec", "\"$0\""] + [f"'{a}'" for a in ["convert"] + argv_tail] +
                       [f"<(cat '{file}')", f"'{out}'"])
    done = subprocess.run(["bash", "-c", command, args.tool], capture_output=True, text=True, timeout=60, env=env)
    tally.check(done.returncode == 0 and written(out) == want,
                f"convert {' '.join(argv_tail + ['of <(cat FILE)'])} ({kind})", done.stderr.strip())

tally.finish()
