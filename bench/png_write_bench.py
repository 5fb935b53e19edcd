"""PNG files written three ways, in one run: bmptool's whole process, a host
calling the kit (bmpkit_load + bmpkit_save at FMT_PNG, through ctypes), and
the Python package (bmpfilter.load + bmpfilter.save(..., "png")), on the
photo-like picture (by default at 3000 x 2000 and 6000 x 4500), 24-bit BMP
in. Checks
that all three write the same bytes, and prints each one's median wall time
and its ratio to bmptool's (goal: kit and Python within 1.1 x).

    PYTHONPATH=python BMPFILTER_KIT_LIBRARY=build/bench/libbmpkit.so \\
        /usr/bin/python3 bench/png_write_bench.py --tool build/bench/bmptool [--repetitions N]
        [--sizes 1930x1448,1940x1448]"""

import argparse
import ctypes
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np

import bmpfilter
from bmpfilter import _kit


def photo(width, height):
    """Smooth gradients, grain noise of +-8 a channel, hard-edged rectangles
    (as bench/python_bench.py makes it)."""
    y, x = np.mgrid[0:height, 0:width].astype(np.float32)
    rng = np.random.default_rng(7)
    channels = []
    for k, phase in enumerate((0.0, 2.1, 4.2)):
        base = 128 + 90 * np.sin(x / (700 + 90 * k) + phase) * np.cos(y / (500 + 60 * k))
        channels.append(base + rng.integers(-8, 9, size=(height, width)))
    picture = np.clip(np.dstack(channels), 0, 255).astype(np.uint8)
    for i in range(14):
        top, left = (i * 311) % max(1, height - 600), (i * 977) % max(1, width - 900)
        picture[top:top + 400 + 13 * i, left:left + 700 - 17 * i] = ((i * 53) % 256, (i * 97) % 256, (i * 31) % 256)
    return picture


def median_time(function, repetitions):
    times = []
    for _ in range(repetitions):
        start = time.perf_counter()
        function()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def through_kit(source, out):
    """A host of the kit: the bitmap loaded as packed RGB, saved as PNG."""
    image = _kit.Image()
    src = _kit.Source(os.fsencode(source), None, 0, None)
    if _kit.load(ctypes.byref(src), 1, _kit.LOAD_RGB, None, ctypes.byref(image)) != _kit.FLT_SUCCESS:
        sys.exit("png_write_bench: bmpkit_load: " + _kit.last_error().decode())
    try:
        image.indexed = _kit.PIXELS_RGB
        save = _kit.Save(_kit.FMT_PNG, 0, _kit.NEW_FILE, 0)
        saved = _kit.Saved()
        if _kit.save(os.fsencode(out), ctypes.byref(image), ctypes.byref(save), ctypes.byref(saved)) != _kit.FLT_SUCCESS:
            sys.exit("png_write_bench: bmpkit_save: " + _kit.last_error().decode())
    finally:
        _kit.image_free(ctypes.byref(image))


def through_python(source, out):
    bmpfilter.save(out, bmpfilter.load(source, rgb=True), "png")


def read(path):
    with open(path, "rb") as f:
        return f.read()


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--tool", default="build/bench/bmptool")
    p.add_argument("--repetitions", type=int, default=7)
    p.add_argument("--sizes", default="3000x2000,6000x4500", help="comma-separated WxH of the pictures")
    p.add_argument("--scaled", action="store_true",
                   help="each size a scaled copy of the 6000 x 4500 photo (Pillow's Lanczos), as photographs are")
    p.add_argument("--pillow", action="store_true",
                   help="time Pillow's PNG save of the same picture too (its encode alone, in process)")
    args = p.parse_args()
    cache = {}
    work = tempfile.mkdtemp(prefix="png-write-bench.", dir=os.environ.get("TMPDIR") or "/tmp")
    try:
        for width, height in [tuple(int(v) for v in size.split("x")) for size in args.sizes.split(",")]:
            name = f"{width}x{height}"
            source = os.path.join(work, name + ".bmp")
            if args.scaled:
                from PIL import Image
                if "full" not in cache:
                    cache["full"] = Image.fromarray(photo(6000, 4500))
                pixels = np.asarray(cache["full"].resize((width, height), Image.LANCZOS))
            else:
                pixels = photo(width, height)
            bmpfilter.save(source, pixels, "bmp", 24)
            outs = {k: os.path.join(work, f"{name}-{k}.png") for k in ("bmptool", "kit", "python")}
            runs = {
                "bmptool": lambda: subprocess.run([args.tool, "convert", "--quiet", source, outs["bmptool"]],
                                                  check=True, stdout=subprocess.DEVNULL),
                "kit": lambda: through_kit(source, outs["kit"]),
                "python": lambda: through_python(source, outs["python"]),
            }
            if args.pillow:
                from PIL import Image
                picture = Image.fromarray(pixels)
                outs["Pillow"] = os.path.join(work, f"{name}-pillow.png")
                runs["Pillow"] = lambda: picture.save(outs["Pillow"], "PNG")
            for run in runs.values():
                run()  # warm: the file cache, the libraries
            same = read(outs["bmptool"]) == read(outs["kit"]) == read(outs["python"])
            # Interleaved rounds, so a busy moment of the machine falls on all three.
            times = {k: [] for k in runs}
            for _ in range(args.repetitions):
                for k, run in runs.items():
                    start = time.perf_counter()
                    run()
                    times[k].append(time.perf_counter() - start)
            medians = {k: statistics.median(v) for k, v in times.items()}
            print(f"{name}: {os.path.getsize(outs['bmptool'])} B, "
                  f"{'byte-identical' if same else 'BYTES DIFFER'} from all three")
            for k in runs:
                ratio = medians[k] / medians["bmptool"]
                goal = "" if k in ("bmptool", "Pillow") else f"   (goal <= 1.1: {'met' if ratio <= 1.1 else 'MISSED'})"
                print(f"  {k:<8} {medians[k] * 1000:8.1f} ms   {ratio:5.2f} x bmptool{goal}")
            if "Pillow" in runs:
                print(f"  Pillow's time / the kit's: {medians['Pillow'] / medians['kit']:.2f}")
                print(f"  Pillow's size / bmptool's: {os.path.getsize(outs['Pillow']) / os.path.getsize(outs['bmptool']):.4f}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
