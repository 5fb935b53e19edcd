"""bmptool edits of one icon started at once take turns: twenty adds give
twenty more pages, mixed adds, replaces, deletes and a convert onto the icon
end in a valid file whose pages add up, and a command that cannot get its
turn in time fails clearly and changes nothing.

Run by ctest: edit_concurrency_check.py --tool BMPTOOL --corpus DIR --work DIR
"""
import fcntl
import json
import os
import subprocess
import sys

from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import checklib  # noqa: E402

args = checklib.parse_args(__doc__, fresh=True)
tally = checklib.Tally("edit_concurrency_check")
tool = args.tool
work = args.work
env = dict(os.environ)
env.update(checklib.SANITIZER_ENV)


def picture(width, height):
    """A picture whose size names it, with a transparent corner."""
    path = os.path.join(work, "p-%dx%d.png" % (width, height))
    image = Image.new("RGBA", (width, height), (width * 9 % 256, height * 5 % 256, 90, 255))
    image.putpixel((0, 0), (0, 0, 0, 0))
    image.save(path)
    return path


def start(*command):
    return subprocess.Popen([tool] + [str(c) for c in command], stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, text=True, env=env)


def finish(processes):
    """The processes' failures, as messages."""
    failures = []
    for process in processes:
        _, stderr = process.communicate()
        if process.returncode != 0:
            failures.append(f"exit {process.returncode}: {stderr.strip()}")
    return failures


def pages_of(path):
    """(width, height) of every page, or None when any page does not read."""
    done = checklib.run_tool(tool, ["pages", "list", path, "--json"])
    if done.returncode != 0:
        return None
    return [(p["width"], p["height"]) for p in map(json.loads, done.stdout.splitlines())]


def pil_reads_every_page(path):
    try:
        with Image.open(path) as opened:
            for size in opened.ico.sizes():
                opened.ico.getimage(size).load()
        return True
    except Exception:
        return False


def fresh_icon(name, sizes):
    path = os.path.join(work, name)
    for width, height in sizes:
        done = checklib.run_tool(tool, ["pages", "add", path, picture(width, height)])
        tally.check(done.returncode == 0, f"fixture {name}: page {width}x{height}", done.describe())
    return path


# Twenty adds at once, each page a size of its own: every one arrives.
base = [(16, 16), (24, 24), (32, 32)]
icon = fresh_icon("twenty.ico", base)
added = [(8 + i, 40 - i) for i in range(20)]
failures = finish([start("pages", "add", icon, picture(w, h)) for w, h in added])
pages = pages_of(icon)
tally.check(not failures and pages is not None and sorted(pages) == sorted(base + added)
            and pil_reads_every_page(icon), "twenty concurrent adds give twenty more pages",
            f"failures {failures[:3]}, pages {pages}")

# Inserts at page 1, replaces of page 1 and deletes of the last page at
# once: each runs on what the one before left, so the count adds up and
# every page reads.
icon = fresh_icon("mixed.ico", base + [(48, 48), (20, 10)])
processes = []
for i in range(6):
    processes.append(start("pages", "add", icon, picture(30 + i, 12), "--at", 1))
    processes.append(start("pages", "replace", icon, 1, picture(12, 30 + i), "--depth", 8))
    if i < 4:
        processes.append(start("pages", "delete", icon, 2))
failures = finish(processes)
pages = pages_of(icon)
tally.check(not failures and pages is not None and len(pages) == 5 + 6 - 4 and pil_reads_every_page(icon),
            "concurrent inserts, replaces and deletes: the count adds up and every page reads",
            f"failures {failures[:3]}, pages {pages}")

# A convert onto the icon takes its turn too: the file ends as the convert's
# one page plus the adds that came after it, never a mix.
icon = fresh_icon("converted.ico", base)
processes = [start("pages", "add", icon, picture(10 + i, 10 + i)) for i in range(8)]
processes.insert(4, start("convert", picture(64, 64), icon))
failures = finish(processes)
pages = pages_of(icon)
expected_sizes = set(base + [(10 + i, 10 + i) for i in range(8)] + [(64, 64)])
tally.check(not failures and pages is not None and 1 <= len(pages) <= 11 and set(pages) <= expected_sizes
            and pil_reads_every_page(icon), "adds with a convert onto the icon: a valid file",
            f"failures {failures[:3]}, pages {pages}")

# A command that cannot get its turn in time fails with exit 1, names the
# process that holds the lock, and changes nothing. The lock of an existing
# file is the file itself, open for writing.
icon = fresh_icon("waiting.ico", base)
before = open(icon, "rb").read()
held = os.open(icon, os.O_WRONLY)
fcntl.flock(held, fcntl.LOCK_EX)
done = checklib.run_tool(tool, ["--lock-wait", "0.2", "pages", "add", icon, picture(5, 5)])
fcntl.flock(held, fcntl.LOCK_UN)
os.close(held)
left = [name for name in os.listdir(work) if name.startswith(".bmptool-")]
tally.check(done.returncode == 1 and f"process {os.getpid()}" in done.stderr and icon in done.stderr
            and open(icon, "rb").read() == before and not left,
            "an edit that waits past --lock-wait fails, names the holder and changes nothing",
            f"{done.describe()}, temporaries {left}")

# Whoever can merely open the folder holds no edit of an existing file up;
# a new file's makers take turns on the folder.
folder = os.open(work, os.O_RDONLY)
fcntl.flock(folder, fcntl.LOCK_EX)
done = checklib.run_tool(tool, ["--lock-wait", "0.2", "pages", "add", icon, picture(5, 5)])
tally.check(done.returncode == 0 and len(pages_of(icon) or []) == len(base) + 1,
            "a lock on the folder does not hold up an edit of an existing file", done.describe())
fresh = os.path.join(work, "fresh-while-locked.ico")
done = checklib.run_tool(tool, ["--lock-wait", "0.2", "pages", "add", fresh, picture(5, 5)])
tally.check(done.returncode == 1 and f"process {os.getpid()}" in done.stderr and not os.path.exists(fresh),
            "a new file waits for the folder's lock and names its holder", done.describe())
fcntl.flock(folder, fcntl.LOCK_UN)
os.close(folder)
done = checklib.run_tool(tool, ["--lock-wait", "soon", "pages", "list", icon])
tally.check(done.returncode == 2, "--lock-wait takes seconds", done.describe())

tally.finish()
