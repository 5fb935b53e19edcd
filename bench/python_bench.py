"""Decoding speed from Python: bmpfilter.load and the Pillow plugin beside
Pillow's own BMP decoder, in one run, on the 6000 x 4500 photo-like picture
as a 24-bit and as an RLE8 bitmap.

    PYTHONPATH=python BMPFILTER_KIT_LIBRARY=build/bench/libbmpkit.so \\
        /usr/bin/python3 bench/python_bench.py [--repetitions N]

Prints the median wall time of each decoder, the floors (a fresh block of
each output's size, written) and the ratios the goals are stated in
(Pillow's time / ours), each of ours beside Pillow's decode into the same
form: "RGB" and "P" as Pillow opens the files, RGBA through its convert.
Every decoder's picture is checked against the source before anything is
timed."""

import argparse
import io
import os
import statistics
import tempfile
import time

import numpy as np
from PIL import BmpImagePlugin, Image

import bmpfilter
import bmpfilter.pillow

WIDTH, HEIGHT = 6000, 4500
Image.MAX_IMAGE_PIXELS = None


def photo():
    """Smooth gradients, grain noise of +-8 a channel, hard-edged rectangles."""
    y, x = np.mgrid[0:HEIGHT, 0:WIDTH].astype(np.float32)
    rng = np.random.default_rng(7)
    channels = []
    for k, phase in enumerate((0.0, 2.1, 4.2)):
        base = 128 + 90 * np.sin(x / (700 + 90 * k) + phase) * np.cos(y / (500 + 60 * k))
        channels.append(base + rng.integers(-8, 9, size=(HEIGHT, WIDTH)))
    picture = np.clip(np.dstack(channels), 0, 255).astype(np.uint8)
    for i in range(14):
        top, left = (i * 311) % (HEIGHT - 600), (i * 977) % (WIDTH - 900)
        picture[top:top + 400 + 13 * i, left:left + 700 - 17 * i] = ((i * 53) % 256, (i * 97) % 256, (i * 31) % 256)
    return picture


def indexed(picture, dither=True):
    """The picture on a 6 x 6 x 6 colour cube, with 8 x 8 ordered dither or
    posterized (rounded to the nearest level: longer runs, many more RLE codes)."""
    bayer = np.array([[0, 32, 8, 40, 2, 34, 10, 42], [48, 16, 56, 24, 50, 18, 58, 26],
                      [12, 44, 4, 36, 14, 46, 6, 38], [60, 28, 52, 20, 62, 30, 54, 22],
                      [3, 35, 11, 43, 1, 33, 9, 41], [51, 19, 59, 27, 49, 17, 57, 25],
                      [15, 47, 7, 39, 13, 45, 5, 37], [63, 31, 55, 23, 61, 29, 53, 21]])
    threshold = (np.tile(bayer, (HEIGHT // 8 + 1, WIDTH // 8 + 1))[:HEIGHT, :WIDTH] + 0.5) / 64
    if not dither:
        threshold = np.full((HEIGHT, WIDTH), 0.5)
    levels = np.floor(picture.astype(np.float32) * 5 / 255 + threshold[..., None]).clip(0, 5)
    levels = levels.astype(np.uint8)
    indices = levels[..., 0] * 36 + levels[..., 1] * 6 + levels[..., 2]
    cube = np.array([(r * 51, g * 51, b * 51) for r in range(6) for g in range(6) for b in range(6)],
                    np.uint8)
    palette = np.zeros((256, 3), np.uint8)
    palette[:216] = cube
    return indices.astype(np.uint8), palette


def pillow_own(path):
    """Pillow's own BMP decoder, whatever plugin is registered: the picture in Pillow's own form."""
    with open(path, "rb") as f:
        im = BmpImagePlugin.BmpImageFile(f)
        im.load()
    return im


def pillow_own_rgba(path):
    return pillow_own(path).convert("RGBA")


def package(path):
    return bmpfilter.load(path)


def package_rgb(path):
    return bmpfilter.load(path, rgb=True)


def package_indexed(path):
    return bmpfilter.load(path, indexed=True)


def plugin(path):
    im = Image.open(path)
    im.load()
    return im


def fresh(shape):
    """The floor of any decoder: a fresh block of the output's size, every page written."""
    out = np.empty(shape, np.uint8)
    out.fill(0)
    return out


def timed(function, data, repetitions):
    times = []
    for _ in range(repetitions):
        start = time.perf_counter()
        result = function(data)
        times.append(time.perf_counter() - start)
        del result
    return statistics.median(times)


# Each file's decoders, in the form each gives: (label, function). Pillow
# opens a 24-bit file as "RGB" and an 8-bit one as "P" (indices and palette);
# each of ours is set beside the Pillow decode of the same form.
PILLOW_NATIVE = "Pillow's own decoder"
PILLOW_RGBA = "Pillow's own + .convert('RGBA')"
DECODERS = {
    "bmp24": [(PILLOW_NATIVE, pillow_own), (PILLOW_RGBA, pillow_own_rgba),
              ("bmpfilter.load (RGBA)", package), ("bmpfilter.load(rgb=True)", package_rgb),
              ("plugin, Image.open + load (RGB)", plugin)],
    "rle8": [(PILLOW_NATIVE, pillow_own), (PILLOW_RGBA, pillow_own_rgba),
             ("bmpfilter.load(indexed=True)", package_indexed), ("bmpfilter.load (RGBA)", package),
             ("plugin, Image.open + load (P)", plugin)],
}
# (file kind, ours, Pillow's decode of the same form, goal)
GOALS = [
    ("bmp24", "bmpfilter.load(rgb=True)", PILLOW_NATIVE, 3),
    ("bmp24", "plugin, Image.open + load (RGB)", PILLOW_NATIVE, 4),
    ("bmp24", "bmpfilter.load (RGBA)", PILLOW_RGBA, 3),
    ("rle8", "bmpfilter.load(indexed=True)", PILLOW_NATIVE, 100),
    ("rle8", "plugin, Image.open + load (P)", PILLOW_NATIVE, 30),
    ("rle8", "bmpfilter.load (RGBA)", PILLOW_RGBA, 100),
]


def import_cost(runs=21):
    """Median wall time of `import PIL.Image`, and of it with the plugin, each
    in a fresh interpreter, the package's bytecode compiled as an install
    compiles it (a copy of the package, so the source tree is left alone)."""
    import compileall
    import shutil
    import subprocess
    import sys

    folder = tempfile.TemporaryDirectory()
    shutil.copytree(os.path.dirname(bmpfilter.__file__), os.path.join(folder.name, "bmpfilter"),
                    ignore=shutil.ignore_patterns("__pycache__"))
    compileall.compile_dir(folder.name, quiet=1)
    environment = dict(os.environ, PYTHONPATH=folder.name)

    def median(code):
        program = f"import time; t = time.perf_counter(); {code}; print(time.perf_counter() - t)"
        times = [float(subprocess.run([sys.executable, "-c", program], capture_output=True,
                                      text=True, check=True, env=environment).stdout)
                 for _ in range(runs)]
        return statistics.median(times)

    try:
        return median("import PIL.Image"), median("import PIL.Image, bmpfilter.pillow")
    finally:
        folder.cleanup()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repetitions", type=int, default=5)
    repetitions = parser.parse_args().repetitions

    picture = photo()
    rgba = np.dstack([picture, np.full((HEIGHT, WIDTH), 255, np.uint8)])
    out = io.BytesIO()
    bmpfilter.save(out, picture, "bmp", 24)
    bmp24 = out.getvalue()
    folder = tempfile.TemporaryDirectory()
    files = {"bmp24": os.path.join(folder.name, "bmp24.bmp")}
    with open(files["bmp24"], "wb") as f:
        f.write(bmp24)
    print(f"picture {WIDTH} x {HEIGHT}: bmp24 {len(bmp24):,} B")
    del bmp24
    kinds = {"bmp24": "bmp24"}
    wants = {"bmp24": (rgba, None)}
    for name, dither in (("rle8", True), ("rle8 posterized", False)):
        indices, palette = indexed(picture, dither)
        files[name] = os.path.join(folder.name, name.replace(" ", "-") + ".bmp")
        assert bmpfilter.save(files[name], indices, "bmp-rle", 8, palette=palette) == ("BMP-RLE", 8)
        kinds[name] = "rle8"
        wants[name] = (np.dstack([palette[indices], np.full((HEIGHT, WIDTH), 255, np.uint8)]), indices)
        size = os.path.getsize(files[name])
        print(f"{name}: {size:,} B ({size / (WIDTH * HEIGHT):.2f} of the 8-bit pixels)")

    # Each decoder gives the picture before it is timed.
    for name, (want, want_indices) in wants.items():
        for label, function in DECODERS[kinds[name]]:
            got = function(files[name])
            if isinstance(got, tuple):
                right = np.array_equal(got[0], want_indices)
            elif isinstance(got, Image.Image):
                right = np.array_equal(np.asarray(got.convert("RGBA")), want)
                if got.mode == "P":
                    right = right and np.array_equal(np.asarray(got), want_indices)
            else:
                right = np.array_equal(got, want[..., : got.shape[2]])
            if label.startswith("Pillow"):
                print(f"{name}: {label}: {'the picture' if right else 'WRONG PIXELS'}")
            else:
                assert right, f"{name}: {label} gives wrong pixels"
            del got

    floors = {}
    for label, shape in (("RGBA", (HEIGHT, WIDTH, 4)), ("RGB", (HEIGHT, WIDTH, 3)),
                         ("indices", (HEIGHT, WIDTH))):
        floors[f"fresh {label} block written ({np.prod(shape) / 1e6:.0f} MB)"] = \
            timed(fresh, shape, repetitions)
    floors["copy of the decoded RGBA array"] = timed(lambda data: np.copy(data), rgba, repetitions)
    figures = {}
    for name, path in files.items():
        figures[name] = {label: timed(function, path, repetitions)
                         for label, function in DECODERS[kinds[name]]}
    folder.cleanup()
    load = os.getloadavg()
    print(f"\n== median wall time of a decode from the file on disk (page cache warm), "
          f"{repetitions} repetitions, load average {load[0]:.1f} {load[1]:.1f} {load[2]:.1f} "
          f"on {os.cpu_count()} CPUs")
    for label, seconds in floors.items():
        print(f"  {'floor: ' + label:<58} {seconds * 1000:9.1f} ms")
    for name, rows in figures.items():
        for label, seconds in rows.items():
            print(f"  {name + ': ' + label:<58} {seconds * 1000:9.1f} ms")
    print("\n== goals (Pillow's time / ours, each beside Pillow's decode of the same form)")
    for name, kind in kinds.items():
        for goal_kind, ours, theirs, goal in GOALS:
            if goal_kind != kind:
                continue
            value = figures[name][theirs] / figures[name][ours]
            verdict = "met" if value >= goal else "MISSED"
            print(f"  {name + ': ' + ours + ' vs ' + theirs:<78} {value:8.1f}   "
                  f"(goal >= {goal}: {verdict})")
    plain, with_plugin = import_cost()
    added = (with_plugin - plain) * 1000
    print(f"\n== import PIL.Image {plain * 1000:.1f} ms, with bmpfilter.pillow {with_plugin * 1000:.1f} ms: "
          f"{added:.1f} ms added (goal <= 10: {'met' if added <= 10 else 'MISSED'})")


if __name__ == "__main__":
    main()
