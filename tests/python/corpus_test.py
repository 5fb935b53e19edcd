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

from PIL import Image as _Image  # noqa: E402

_Image.init()
_PLAIN = (dict(_Image.OPEN), list(_Image.ID))
import bmpfilter  # noqa: E402
import bmpfilter.pillow  # noqa: E402
_OURS = (dict(_Image.OPEN), list(_Image.ID))

# Corpus files the plugin reads other than Pillow 9.4 on purpose (docs/python.md).
DIFFERENT = {
    "bmpsuite/b/badrle.bmp": "RLE codes past the row: the module's reading",
    "bmpsuite/b/pal8badindex.bmp": "indices past the colours: black, 256 palette entries",
    "bmpsuite/g/pal4rle.bmp": "Pillow misreads odd absolute runs",
    "bmpsuite/q/pal4rletrns.bmp": "Pillow misreads deltas and odd runs",
    "bmpsuite/q/pal8rletrns.bmp": "Pillow misreads codes after a delta",
    "bmpsuite/g/rgb16.bmp": "16-bit channels rounded (Pillow truncates: 3 of 31 gives 24, not 25)",
    "bmpsuite/g/rgb16-565.bmp": "16-bit channels rounded",
    "bmpsuite/g/rgb16-565pal.bmp": "16-bit channels rounded",
    "bmpsuite/q/pal8os2sp.bmp": "a short OS/2 colour table: entries past it black (Pillow reads pixel bytes)",
    "icons/deerstalker.cur": "cursors open as icons",
    "icons/mask_1.cur": "cursors open as icons",
    "icons/mask_L.cur": "cursors open as icons",
}


def _registry(registry):
    _Image.OPEN.clear()
    _Image.OPEN.update(registry[0])
    _Image.ID[:] = registry[1]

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

    def test_files_pillow_reads_read_as_pillow_reads_them(self):
        """Mode, size, info, pixels and palette as plain Pillow's, but for the
        files listed in DIFFERENT."""
        compared = 0
        # Pillow's own picture limit: the bombs of the corpus are refused by both.
        self.addCleanup(setattr, Image, "MAX_IMAGE_PIXELS", Image.MAX_IMAGE_PIXELS)
        Image.MAX_IMAGE_PIXELS = 1 << 24
        for path in corpus_files():
            name = os.path.relpath(path, CORPUS)
            _registry(_PLAIN)
            try:
                want = self.observe(path)
            except Exception:  # noqa: BLE001 - Pillow refuses it: the plugin may read it
                continue
            finally:
                _registry(_OURS)
            with self.subTest(file=name):
                if name in DIFFERENT:
                    self.assertNotEqual(self.observe(path), want, DIFFERENT[name] + ": now the same")
                else:
                    self.assertEqual(self.observe(path), want)
                    compared += 1
        print(f"{compared} files read as Pillow reads them")
        self.assertGreater(compared, 0)

    @staticmethod
    def observe(path):
        with Image.open(path) as im:
            im.load()
            info = {k: v for k, v in im.info.items() if k not in ("bmpfilter", "hotspot")}
            return (im.format, im.mode, im.size, info, im.tobytes(), im.getpalette())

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
