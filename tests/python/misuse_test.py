"""Wrong arguments to the bmpfilter package raise the documented TypeError
or ValueError before anything is read or written; unknown values the kit
refuses come back as BmpFilterError naming them."""

import os
import tempfile
import unittest

import numpy as np

import bmpfilter


class Misuse(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory(prefix="bmpfilter-misuse-")
        self.icon = os.path.join(self.folder.name, "a.ico")
        self.picture = np.full((4, 4, 4), 200, np.uint8)
        bmpfilter.add_page(self.icon, self.picture)

    def tearDown(self):
        self.folder.cleanup()

    def test_arguments_refused_before_the_call(self):
        text = open(self.icon, "r", encoding="utf-8", errors="strict")
        self.addCleanup(text.close)
        cases = [
            ("a NUL inside a path", lambda: bmpfilter.load(self.icon + "\0x"), ValueError),
            ("a NUL inside a saved path",
             lambda: bmpfilter.save(self.icon + "\0x.bmp", self.picture), ValueError),
            ("a NUL inside an edited path",
             lambda: bmpfilter.delete_page(self.icon + "\0x", 1), ValueError),
            ("a page as a string", lambda: bmpfilter.load(self.icon, page="1"), TypeError),
            ("a page as a float", lambda: bmpfilter.info(self.icon, page=1.0), TypeError),
            ("an edited page as a string",
             lambda: bmpfilter.replace_page(self.icon, "1", self.picture), TypeError),
            ("a text-mode file object", lambda: bmpfilter.load(text), TypeError),
        ]
        before = open(self.icon, "rb").read()
        for name, call, kind in cases:
            with self.subTest(name):
                with self.assertRaises(kind):
                    call()
        self.assertEqual(open(self.icon, "rb").read(), before)
        self.assertEqual(sorted(os.listdir(self.folder.name)), ["a.ico"])

    def test_an_index_beyond_the_palette_is_refused(self):
        indices = np.array([[0, 1], [1, 5]], np.uint8)
        path = os.path.join(self.folder.name, "i.bmp")
        with self.assertRaises(bmpfilter.BmpFilterError) as caught:
            bmpfilter.save(path, indices, palette=[(0, 0, 0), (255, 255, 255)], depth=8)
        self.assertIn("index 5 has no palette entry", str(caught.exception))
        self.assertFalse(os.path.exists(path))


if __name__ == "__main__":
    unittest.main()
