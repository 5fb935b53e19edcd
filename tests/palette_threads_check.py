"""bmptool convert to a palette depth: the quantizer's threads share the run's
budget and sleep when idle. The CPU time of a conversion (the child's own
rusage) against its one-thread run, and -j 1 held to one thread at a time:
ratios with wide margins, not speeds. The output never depends on the
number of threads."""

import os
import subprocess
import time

import numpy as np
from PIL import Image

from checklib import SANITIZER_ENV, Tally, parse_args

args = parse_args(__doc__, fresh=True)
tally = Tally("palette_threads_check")
work = args.work


def photo(width, height, seed):
    """Smooth gradients under grain: far more colours than a palette holds."""
    y, x = np.mgrid[0:height, 0:width].astype(np.float32)
    rng = np.random.default_rng(seed)
    channels = [128 + 90 * np.sin(x / (90 + 20 * k) + 2.1 * k) * np.cos(y / (70 + 15 * k))
                + rng.integers(-8, 9, size=(height, width)) for k in range(3)]
    return Image.fromarray(np.clip(np.dstack(channels), 0, 255).astype(np.uint8))


def convert(argv, extra_env=None):
    """Runs bmptool; its exit status, CPU seconds (user and system) and wall seconds."""
    env = dict(os.environ)
    env.update(SANITIZER_ENV)
    # The run's own choices, not ones this process was started with.
    for name in ("OMP_NUM_THREADS", "OMP_WAIT_POLICY", "GOMP_SPINCOUNT", "OMP_THREAD_LIMIT"):
        env.pop(name, None)
    env.update(extra_env or {})
    start = time.monotonic()
    child = subprocess.Popen([args.tool] + argv, env=env, stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.monotonic() - start
    child.returncode = os.waitstatus_to_exitcode(status)
    child.stderr.close()
    return child.returncode, usage.ru_utime + usage.ru_stime, wall


source = os.path.join(work, "photo.png")
photo(800, 600, 7).save(source)
out = {name: os.path.join(work, name + ".bmp") for name in ("one", "default", "j1")}

status, one_cpu, one_wall = convert(["convert", "-q", "--depth", "8", source, out["one"]], {"OMP_NUM_THREADS": "1"})
tally.check(status == 0, "an 8-bit conversion on one thread", f"exit {status}")
status, cpu, wall = convert(["convert", "-q", "--depth", "8", source, out["default"]])
# Spinning idle threads cost several times the one-thread run's CPU time.
tally.check(status == 0 and cpu <= 2.5 * one_cpu + 0.25,
            "all cores: the quantizer's idle threads sleep (CPU time within 2.5 x the one-thread run's)",
            f"exit {status}, {cpu:.2f} s of CPU against {one_cpu:.2f} s on one thread")
status, cpu, wall = convert(["convert", "-q", "-j", "1", "--depth", "8", source, out["j1"]])
tally.check(status == 0 and cpu <= 1.3 * wall + 0.1 and cpu <= 1.5 * one_cpu + 0.25,
            "-j 1: one thread at a time (CPU time within the wall time)",
            f"exit {status}, {cpu:.2f} s of CPU in {wall:.2f} s, {one_cpu:.2f} s on one thread")

# A batch of two at -j 1: one conversion at a time, each on one thread.
batch = os.path.join(work, "batch")
os.makedirs(batch)
second = os.path.join(work, "second.png")
photo(800, 600, 9).save(second)
status, cpu, wall = convert(["convert", "-q", "-j", "1", "--depth", "8", "--to", "bmp", "-o", batch, source, second])
tally.check(status == 0 and cpu <= 1.3 * wall + 0.1, "a batch at -j 1: one thread at a time",
            f"exit {status}, {cpu:.2f} s of CPU in {wall:.2f} s")

files = {name: open(path, "rb").read() if os.path.exists(path) else b"" for name, path in out.items()}
batched = os.path.join(batch, "photo.bmp")
files["batch"] = open(batched, "rb").read() if os.path.exists(batched) else b""
tally.check(len(files["one"]) > 0 and all(data == files["one"] for data in files.values()),
            "the same file on one thread, on all cores, at -j 1 and in a batch",
            str({name: len(data) for name, data in files.items()}))

tally.finish()
