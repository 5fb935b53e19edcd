"""The package and the Pillow plugin against bmptool on the public corpus:
every page the same pixels, every refusal the same.

    corpus_test.py BMPTOOL CORPUS WORK"""

import os
import subprocess
import sys
import unittest
import warnings

import numpy as np
from PIL import Image

import fixtures

if len(sys.argv) != 4:
    sys.exit(__doc__)
TOOL, CORPUS, WORK = sys.argv[1:]
del sys.argv[1:]
if not os.path.isdir(CORPUS):
    print(f"SKIPPED: {CORPUS} is absent")
    sys.exit(fixtures.SKIP)

import bmpfilter  # noqa: E402
import bmpfilter.pillow  # noqa: E402

warnings.simplefilter("ignore")
Image.MAX_IMAGE_PIXELS = None


def corpus_files():
    for folder, _, names in sorted(os.walk(CORPUS)):
        for name in sorted(names):
            if name.lower().endswith((".bmp", ".ico", ".cur")):
                yield os.path.join(folder, name)


def tool_page(path, page, out):
    """bmptool's picture of the page as RGBA, or None when it refuses."""
    if os.path.exists(out):
        os.remove(out)
    done = subprocess.run([TOOL, "convert", "--page", str(page), path, out],
                          capture_output=True, text=True, timeout=120)
    if done.returncode not in (0, 1):
        raise AssertionError(f"bmptool crashed on {path}: {done.returncode} {done.stderr}")
    if done.returncode != 0:
        return None
    with Image.open(out) as im:
        return np.asarray(im.convert("RGBA"))


def package_page(path, page):
    try:
        return bmpfilter.load(path, page)
    except bmpfilter.BmpFilterError:
        return None


class Corpus(unittest.TestCase):
    def test_same_pixels_and_refusals_as_bmptool(self):
        os.makedirs(WORK, exist_ok=True)
        compared = 0
        for path in corpus_files():
            try:
                pages = len(bmpfilter.info(path))
            except bmpfilter.BmpFilterError:
                pages = 1
            for page in range(1, pages + 1):
                with self.subTest(file=os.path.relpath(path, CORPUS), page=page):
                    out = os.path.join(WORK, f"{os.path.basename(path)}-{page}.png")
                    want = tool_page(path, page, out)
                    got = package_page(path, page)
                    self.assertEqual(got is None, want is None,
                                     "refused by " + ("the package" if got is None else "bmptool"))
                    if got is not None:
                        np.testing.assert_array_equal(got, want)
                        compared += 1
                        self.assertPluginAgrees(path, page, got)
        print(f"{compared} pages compared")
        self.assertGreater(compared, 0)

    def assertPluginAgrees(self, path, page, want):
        with Image.open(path) as im:
            if im.format in ("ICO", "CUR"):
                # Pages are entries of im.ico, as in Pillow's own plugin.
                index = [entry["page"] for entry in im.ico.entry].index(page)
                got = np.asarray(im.ico.frame(index).convert("RGBA"))
            else:
                got = np.asarray(im.convert("RGBA"))
        np.testing.assert_array_equal(got[..., :3], want[..., :3])
        if im.format in ("ICO", "CUR") or im.mode == "RGBA":
            np.testing.assert_array_equal(got[..., 3], want[..., 3])


if __name__ == "__main__":
    fixtures.main()
