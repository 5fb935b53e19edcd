"""Page edits that stop at any instant leave the old file or the new one.

- The stop loop: imgcore's fault plan (its testing library, preloaded)
  ends bmptool at its Nth core call (IMGCORE_STOP_AT=N, exit 86), for every N until the edit completes, for
  pages add, add --at 1, replace and delete on a multi-page icon; after each
  stop the icon is byte for byte the old file or the new one.
- Real SIGKILLs at random instants during edits of a large icon.
- SIGINT, SIGTERM and SIGHUP during an edit and during a convert: exit
  128 + the signal, no temporary file left, the path as it was.

Run by ctest: edit_crash_check.py --tool BMPTOOL --corpus DIR --work DIR
"""
import concurrent.futures
import os
import random
import shutil
import signal
import subprocess
import sys
import time

from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import checklib  # noqa: E402

STOP_STATUS = 86  # IMG_STOP_EXIT_STATUS
BATCH = os.cpu_count() or 4

args = checklib.parse_args(__doc__, fresh=True)
tally = checklib.Tally("edit_crash_check")
tool = args.tool
work = args.work


def environment(**extra):
    env = dict(os.environ)
    env.update(checklib.SANITIZER_ENV)
    # The stop plan is imgcore's testing library's, loaded into bmptool
    # (after a sanitizer runtime that must come first).
    if os.environ.get("IMGCORE_TESTING_PRELOAD"):
        env["LD_PRELOAD"] = os.environ["IMGCORE_TESTING_PRELOAD"]
    env.update(extra)
    return env


def read(path):
    with open(path, "rb") as f:
        return f.read()


def temporaries(folder):
    return [name for name in os.listdir(folder) if name.startswith(".bmptool-")]


def sanitizer_report(stderr):
    # The sanitizers' exit status is 86 as well: their report tells them apart.
    return "Sanitizer" in stderr or "runtime error:" in stderr


# --- fixtures ----------------------------------------------------------------

def save_png(name, size, colour):
    path = os.path.join(work, name)
    image = Image.new("RGBA", size, colour)
    image.putpixel((0, 0), (1, 2, 3, 0))
    image.save(path)
    return path


page_a = save_png("a.png", (16, 16), (200, 10, 10, 255))
page_b = save_png("b.png", (24, 20), (10, 200, 10, 255))
page_c = save_png("c.png", (32, 32), (10, 10, 200, 255))
page_new = save_png("new.png", (20, 12), (240, 240, 10, 255))

icon = os.path.join(work, "multi.ico")
for extra in (["pages", "add", icon, page_a], ["pages", "add", icon, page_b, "--depth", "8"],
              ["pages", "add", icon, page_c, "--png"]):
    run = checklib.run_tool(tool, extra)
    tally.check(run.returncode == 0, "fixture: " + " ".join(extra[:2]), run.describe())
old = read(icon)

EDITS = [
    ("pages add", ["pages", "add", "ICON", page_new]),
    ("pages add --at 1", ["pages", "add", "ICON", page_new, "--at", "1"]),
    ("pages replace", ["pages", "replace", "ICON", "2", page_new, "--depth", "4"]),
    ("pages delete", ["pages", "delete", "ICON", "2"]),
]


def command(edit, path):
    return [tool] + [path if a == "ICON" else a for a in edit]


def edited(what, edit):
    """The new file: the edit run to its end on a copy of the old one."""
    folder = os.path.join(work, "whole-" + what.replace(" ", "_"))
    os.makedirs(folder)
    path = os.path.join(folder, "multi.ico")
    shutil.copyfile(icon, path)
    done = subprocess.run(command(edit, path), capture_output=True, text=True, env=environment())
    tally.check(done.returncode == 0, f"{what}: the whole edit", done.stderr.strip())
    return read(path)


# --- the stop loop -------------------------------------------------------------

def stopped_at(what, edit, nth, new):
    """One run stopped at the nth core call: None when fine, else the fault;
    and whether the edit ran to its end."""
    folder = os.path.join(work, "stop-%s-%d" % (what.replace(" ", "_"), nth))
    os.makedirs(folder)
    path = os.path.join(folder, "multi.ico")
    shutil.copyfile(icon, path)
    done = subprocess.run(command(edit, path), capture_output=True, text=True, timeout=120,
                          env=environment(IMGCORE_STOP_AT=str(nth)))
    data = read(path)
    shutil.rmtree(folder)
    if sanitizer_report(done.stderr):
        return "sanitizer report: " + done.stderr[-400:], True
    if done.returncode == 0:
        return (None if data == new else "completed, but the file is not the new one"), True
    if done.returncode != STOP_STATUS:
        return f"exit {done.returncode}: {done.stderr.strip()}", True
    if data != old and data != new:
        return "the file is neither the old nor the new one", False
    return None, False


def stop_loop(what, edit):
    new = edited(what, edit)
    if new == old:
        tally.fail(what, "the edit changed nothing")
        return
    faults, nth, completed_at = [], 1, None
    with concurrent.futures.ThreadPoolExecutor(max_workers=BATCH) as pool:
        while completed_at is None and nth < 5000:
            batch = list(range(nth, nth + BATCH))
            for n, (fault, completed) in zip(batch, pool.map(lambda n: stopped_at(what, edit, n, new), batch)):
                if fault:
                    faults.append(f"N={n}: {fault}")
                if completed and completed_at is None:
                    completed_at = n
            nth += BATCH
    tally.check(completed_at is not None and completed_at > 1 and not faults,
                f"{what}: old or new after a stop at each of the first {completed_at} core calls",
                "; ".join(faults[:5]) or "the edit never completed")


for what, edit in EDITS:
    stop_loop(what, edit)


# --- real signals during edits of a large icon ----------------------------------

def large_icon(path, pages):
    """pages classic 128 x 128 32-bit pages (about 68 KB each)."""
    data = [(128, 128, 32, checklib.classic_image(128, 128, 32)) for _ in range(pages)]
    with open(path, "wb") as f:
        f.write(checklib.icon(data))


def wait_for_temporary(process, folder, limit=30.0):
    """True once the edit's temporary file exists (the edit is under way)."""
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline and process.poll() is None:
        if temporaries(folder):
            return True
        time.sleep(0.0005)
    return False


big_folder = os.path.join(work, "large")
os.makedirs(big_folder)
big = os.path.join(big_folder, "large.ico")
large_icon(big, 300)
big_old = read(big)
big_edits = [("add --at 1", ["pages", "add", "ICON", page_new, "--at", "1"]),
             ("delete 1", ["pages", "delete", "ICON", "1"])]
big_new = {}
for what, edit in big_edits:
    shutil.copyfile(big, big + ".whole")
    started = time.monotonic()
    done = subprocess.run(command(edit, big + ".whole"), capture_output=True, text=True, env=environment())
    big_new[what] = (read(big + ".whole"), time.monotonic() - started)
    os.remove(big + ".whole")
    tally.check(done.returncode == 0, f"large icon: whole {what}", done.stderr.strip())

rng = random.Random(12)
for what, edit in big_edits:
    new, duration = big_new[what]
    for attempt in range(3):
        with open(big, "wb") as f:
            f.write(big_old)
        process = subprocess.Popen(command(edit, big), stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                   env=environment())
        started = wait_for_temporary(process, big_folder)
        time.sleep(rng.uniform(0, duration))
        process.kill()
        process.wait()
        process.stderr.close()
        data = read(big)
        tally.check(started and data in (big_old, new),
                    f"large icon: SIGKILL during {what} (run {attempt + 1}) leaves the old or the new file",
                    "the edit never began" if not started else "the file is neither")
        for name in temporaries(big_folder):
            os.remove(os.path.join(big_folder, name))

for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
    what, edit = big_edits[number % 2]
    new, _ = big_new[what]
    with open(big, "wb") as f:
        f.write(big_old)
    process = subprocess.Popen(command(edit, big), stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                               env=environment())
    started = wait_for_temporary(process, big_folder)
    process.send_signal(number)
    _, stderr = process.communicate()
    data = read(big)
    left = temporaries(big_folder)
    name = signal.Signals(number).name
    # An edit that finished before the signal came is done; one that did not exits 128 + it.
    tally.check(started and not left and ((process.returncode == 128 + number and data == big_old)
                                          or (process.returncode == 0 and data == new)),
                f"{name} during {what}: exit 128 + {int(number)}, the old file, no temporary left",
                f"exit {process.returncode}, temporaries {left}, old file kept: {data == big_old}, "
                f"stderr {stderr.decode(errors='replace')[-300:]!r}")

# A convert stopped while it writes keeps the older output and leaves no temporary.
photo = os.path.join(work, "photo.png")
Image.effect_noise((3000, 2000), 60).convert("RGB").save(photo)
convert_folder = os.path.join(work, "convert")
os.makedirs(convert_folder)
output = os.path.join(convert_folder, "out.bmp")
with open(output, "wb") as f:
    f.write(b"an older file the user keeps\n")
for number in (signal.SIGINT, signal.SIGTERM):
    process = subprocess.Popen([tool, "convert", photo, output], stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE, env=environment())
    started = wait_for_temporary(process, convert_folder)
    process.send_signal(number)
    process.communicate()
    kept = read(output) == b"an older file the user keeps\n"
    left = temporaries(convert_folder)
    name = signal.Signals(number).name
    tally.check(started and not left and process.returncode in (128 + number, 0)
                and (kept or process.returncode == 0),
                f"{name} during a convert: exit 128 + {int(number)}, the older output kept, no temporary left",
                f"exit {process.returncode}, temporaries {left}, older output kept: {kept}")

tally.finish()
