"""The bmpfilter package: round trips of every format and depth, the
descriptions, page edits, the ways of naming a file, and errors for bad
files that leave the interpreter standing."""

import io
import pickle
import os
import struct
import tempfile
import unittest

import numpy as np

import bmpfilter
import fixtures

# Every format and the depths it writes.
WRITES = {
    "bmp": (1, 4, 8, 16, 24, 32),
    "bmp-rle": (4, 8),
    "os2": (1, 4, 8, 24),
    "os2v2": (1, 4, 8, 24),
    "ico": (1, 4, 8, 24, 32),
    "cur": (1, 4, 8, 24, 32),
    "ico-png": (1, 4, 8, 24, 32),
}
WRITTEN_NAME = {"bmp": "BMP", "bmp-rle": "BMP-RLE", "os2": "OS2", "os2v2": "OS2v2", "ico": "ICO",
                "cur": "CUR", "ico-png": "ICO-PNG"}


def two_colours(height=3, width=5):
    """Red and blue in a checkerboard: exact at every depth (0 and 255 survive 16 bits)."""
    picture = np.zeros((height, width, 4), np.uint8)
    red = (np.add.outer(np.arange(height), np.arange(width)) % 2) == 0
    picture[red] = (255, 0, 0, 255)
    picture[~red] = (0, 0, 255, 255)
    return picture


class Folder(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.folder.cleanup()

    def path(self, name):
        return os.path.join(self.folder.name, name)


class RoundTrips(Folder):
    def test_every_format_and_depth_gives_the_picture_back(self):
        picture = two_colours()
        for format, depths in WRITES.items():
            for depth in depths:
                with self.subTest(format=format, depth=depth):
                    path = self.path(f"{format}-{depth}")
                    self.assertEqual(bmpfilter.save(path, picture, format, depth),
                                     (WRITTEN_NAME[format], depth))
                    np.testing.assert_array_equal(bmpfilter.load(path), picture)
                    page = bmpfilter.info(path, 1)
                    self.assertEqual((page.format, page.depth, page.width, page.height),
                                     (WRITTEN_NAME[format], depth, 5, 3))
                    # A file object receives the same bytes.
                    out = io.BytesIO()
                    bmpfilter.save(out, picture, format, depth)
                    with open(path, "rb") as f:
                        self.assertEqual(out.getvalue(), f.read())

    def test_rgb_saves_as_its_opaque_rgba(self):
        rgba = two_colours()
        rgba[0, 1] = (10, 200, 30, 255)
        for format, depths in WRITES.items():
            for depth in (None,) + depths:
                with self.subTest(format=format, depth=depth):
                    want, got = io.BytesIO(), io.BytesIO()
                    self.assertEqual(bmpfilter.save(got, rgba[:, :, :3], format, depth),
                                     bmpfilter.save(want, rgba, format, depth))
                    self.assertEqual(got.getvalue(), want.getvalue())

    def test_rle_at_a_depth_it_cannot_compress_is_written_plain(self):
        self.assertEqual(bmpfilter.save(self.path("x.bmp"), two_colours(), "bmp-rle", 24),
                         ("BMP", 24))

    def test_transparency_is_kept_through_the_mask_or_alpha(self):
        picture = two_colours()
        picture[0, 0, 3] = 0
        # Without a depth a picture with alpha is saved at 32 bits where the format keeps it.
        self.assertEqual(bmpfilter.save(self.path("default.bmp"), picture, "bmp"), ("BMP", 32))
        for format, depth in (("ico", 4), ("cur", 24), ("ico", 32), ("ico-png", 32), ("ico-png", 8),
                              ("bmp", 32)):
            with self.subTest(format=format, depth=depth):
                path = self.path(f"alpha-{format}-{depth}")
                bmpfilter.save(path, picture, format, depth)
                loaded = bmpfilter.load(path)
                self.assertEqual(loaded[0, 0, 3], 0)
                np.testing.assert_array_equal(loaded[1:], picture[1:])

    def test_indices_and_palette_go_through_unchanged(self):
        indices = np.array([[2, 0, 1], [1, 2, 0]], np.uint8)
        palette = np.array([[10, 20, 30], [200, 100, 0], [1, 2, 3]], np.uint8)
        path = self.path("indexed.bmp")
        self.assertEqual(bmpfilter.save(path, indices, "bmp", 4, palette=palette), ("BMP", 4))
        got_indices, got_palette = bmpfilter.load(path, indexed=True)
        np.testing.assert_array_equal(got_indices, indices)
        np.testing.assert_array_equal(got_palette[:3, :3], palette)
        self.assertEqual(got_palette.shape, (16, 4))
        # The default depth of indices is 8, of RGB 24.
        self.assertEqual(bmpfilter.save(path, indices, palette=palette), ("BMP", 8))
        self.assertEqual(bmpfilter.save(path, two_colours()[:, :, :3]), ("BMP", 24))

    def test_png_decodes_with_pillow_to_the_picture(self):
        from PIL import Image
        grain = (np.arange(40 * 30 * 4).reshape(30, 40, 4) * 7919 % 251).astype(np.uint8)
        translucent = grain.copy()
        opaque = grain.copy()
        opaque[:, :, 3] = 255
        indices = (np.arange(30 * 40).reshape(30, 40) % 3).astype(np.uint8)
        palette = np.array([[10, 20, 30], [200, 100, 0], [1, 2, 3]], np.uint8)
        cases = [("alpha, chosen depth", translucent, None, None, 32, "RGBA"),
                 ("opaque, chosen depth", opaque, None, None, 24, "RGB"),
                 ("RGB", opaque[:, :, :3], None, None, 24, "RGB"),
                 ("alpha at 32", translucent, None, 32, 32, "RGBA"),
                 ("indices keep their palette", indices, palette, None, 2, "P")]
        for name, array, pal, depth, written, mode in cases:
            with self.subTest(name):
                path = self.path("picture.png")
                self.assertEqual(bmpfilter.save(path, array, "png", depth, palette=pal), ("PNG", written))
                out = io.BytesIO()
                bmpfilter.save(out, array, "png", depth, palette=pal)
                with open(path, "rb") as f:
                    self.assertEqual(out.getvalue(), f.read())
                with Image.open(path) as im:
                    self.assertEqual((im.format, im.mode), ("PNG", mode))
                    got = np.asarray(im.convert("RGBA"))
                if pal is not None:
                    want = np.concatenate([pal[indices], np.full((30, 40, 1), 255, np.uint8)], axis=2)
                elif array.shape[2] == 3:
                    want = np.concatenate([array, np.full((30, 40, 1), 255, np.uint8)], axis=2)
                else:
                    want = array
                np.testing.assert_array_equal(got, want)

    def test_resolution_is_kept(self):
        path = self.path("dpi.bmp")
        bmpfilter.save(path, two_colours(), resolution=(300, 150))
        self.assertEqual(bmpfilter.info(path, 1).resolution, (300, 150))


class Descriptions(Folder):
    def test_pages_of_an_icon_and_a_cursor_hotspot(self):
        rows = [b"\x00" * 4] * 2
        mask = [b"\x00" * 4] * 2
        image = fixtures.classic_icon_image(2, 2, 1, rows, mask, fixtures.grey_palette(2))
        data = fixtures.icon([(2, 2, 5, 7, image), (2, 2, 1, 1, image)], kind=2)
        pages = bmpfilter.info(data)
        self.assertEqual([p.page for p in pages], [1, 2])
        self.assertEqual(pages[0].format, "CUR")
        self.assertEqual(pages[0].hotspot, (5, 7))
        self.assertEqual(pages[1].hotspot, (1, 1))
        self.assertEqual(pages[0].pages, 2)

    def test_a_hotspot_on_the_cursor_edge_is_a_hotspot(self):
        # 0 is a coordinate like any other, not "no hotspot".
        image = fixtures.classic_icon_image(2, 2, 1, [b"\x00" * 4] * 2, [b"\x00" * 4] * 2,
                                            fixtures.grey_palette(2))
        for spot in [(0, 1), (0, 0), (1, 0)]:
            data = fixtures.icon([(2, 2, spot[0], spot[1], image)], kind=2)
            self.assertEqual(bmpfilter.info(data, 1).hotspot, spot)

    def test_a_bitmap_says_its_order_compression_and_resolution(self):
        top_down = fixtures.bmp(2, -2, 24, b"\0" * 16)
        page = bmpfilter.info(top_down, 1)
        self.assertEqual((page.format, page.orientation, page.depth, page.resolution, page.hotspot),
                         ("BMP", "top-down", 24, (72, 72), None))
        rle = fixtures.bmp(2, 1, 8, b"\x02\x01\x00\x01", fixtures.grey_palette(2), compression=1)
        self.assertEqual(bmpfilter.info(rle, 1).format, "BMP-RLE")

    def test_paths_bytes_and_file_objects_name_the_same_file(self):
        path = self.path("same.bmp")
        bmpfilter.save(path, two_colours())
        with open(path, "rb") as f:
            data = f.read()
        for source in (path, os.fsencode(path).decode(), bytearray(data), memoryview(data),
                       io.BytesIO(data)):
            with self.subTest(source=type(source).__name__):
                np.testing.assert_array_equal(bmpfilter.load(source), two_colours())


class PageEdits(Folder):
    def test_add_replace_and_delete(self):
        path = self.path("edit.ico")
        small = two_colours(2, 2)
        bmpfilter.add_page(path, two_colours(4, 4))
        bmpfilter.add_page(path, small, before=1, depth=4)
        bmpfilter.add_page(path, two_colours(8, 8), png=True, depth=32)
        self.assertEqual([(p.width, p.png) for p in bmpfilter.info(path)],
                         [(2, False), (4, False), (8, True)])
        bmpfilter.replace_page(path, 2, small, png=True)
        np.testing.assert_array_equal(bmpfilter.load(path, 2), small)
        bmpfilter.delete_page(path, 3)
        bmpfilter.delete_page(path, 1)
        self.assertEqual(len(bmpfilter.info(path)), 1)
        with self.assertRaises(bmpfilter.BmpFilterError) as caught:
            bmpfilter.delete_page(path, 1)
        self.assertEqual(caught.exception.code, -311)
        self.assertIn("only page", caught.exception.meaning)

    # (what, the edit on a file of two pages, 4 x 4 classic then 8 x 8 PNG)
    EDITS = [
        ("add at the end", lambda f: bmpfilter.add_page(f, two_colours(2, 2))),
        ("add before page 1 as PNG", lambda f: bmpfilter.add_page(f, two_colours(2, 2),
                                                                  before=1, png=True)),
        ("replace page 2 classic", lambda f: bmpfilter.replace_page(f, 2, two_colours(2, 2),
                                                                    depth=4)),
        ("delete page 1", lambda f: bmpfilter.delete_page(f, 1)),
    ]

    def two_pages(self):
        path = self.path("two.ico")
        bmpfilter.add_page(path, two_colours(4, 4))
        bmpfilter.add_page(path, two_colours(8, 8), png=True, depth=32)
        with open(path, "rb") as f:
            return path, f.read()

    def test_bytes_and_file_objects_edit_as_a_path_does(self):
        for what, edit in self.EDITS:
            with self.subTest(what):
                path, before = self.two_pages()
                self.assertIsNone(edit(path))
                with open(path, "rb") as f:
                    expected = f.read()
                self.assertNotEqual(expected, before)
                self.assertEqual(edit(before), expected)
                self.assertEqual(edit(bytearray(before)), expected)
                # A file object is rewritten from its position on, and what
                # lies before it stays.
                stream = io.BytesIO(b"head" + before + b"tail")
                stream.seek(4)
                stream.truncate(4 + len(before))
                self.assertIsNone(edit(stream))
                self.assertEqual(stream.getvalue(), b"head" + expected)
                with open(path, "wb") as f:
                    f.write(before)
                with open(path, "r+b") as f:
                    edit(f)
                with open(path, "rb") as f:
                    self.assertEqual(f.read(), expected)

    def test_a_failed_edit_of_bytes_or_a_file_object_leaves_it_as_it_was(self):
        path, before = self.two_pages()
        stream = io.BytesIO(before)
        for target in (before, stream):
            with self.subTest(type(target).__name__):
                with self.assertRaises(bmpfilter.BmpFilterError) as caught:
                    bmpfilter.delete_page(target, 3)
                self.assertEqual(caught.exception.code, -310)
        self.assertEqual((stream.getvalue(), stream.tell()), (before, 0))
        with open(path, "rb") as f, self.assertRaises(TypeError):
            bmpfilter.delete_page(f, 1)  # not open for update
        with open(path, "rb") as f:
            self.assertEqual(f.read(), before)
        # A new file from empty bytes, and from an empty file object named .cur.
        self.assertEqual(bmpfilter.info(bmpfilter.add_page(b"", two_colours()), 1).format, "ICO")
        with open(self.path("empty.cur"), "w+b") as f:
            bmpfilter.add_page(f, two_colours())
            f.seek(0)
            self.assertEqual(bmpfilter.info(f, 1).format, "CUR")

    def test_a_new_cursor_by_its_name_and_no_png_page_in_it(self):
        path = self.path("new.cur")
        bmpfilter.add_page(path, two_colours())
        self.assertEqual(bmpfilter.info(path, 1).format, "CUR")
        with self.assertRaises(bmpfilter.BmpFilterError):
            bmpfilter.add_page(path, two_colours(), png=True)
        self.assertEqual(len(bmpfilter.info(path)), 1)


def cut(data, length):
    return data[:length]


GOOD = fixtures.bmp(4, 2, 24, b"\x10" * 24)


class BadFiles(unittest.TestCase):
    # (what, bytes, an error is the only sound answer)
    CASES = [
        ("empty", b"", True),
        ("two bytes", b"BM", True),
        ("13 bytes", GOOD[:13], True),
        ("cut in the pixels", GOOD[:60], True),
        ("row size overflow", fixtures.bmp(32768, 32769, 32, b""), True),
        ("negative width", fixtures.bmp(-4, 2, 24, b"\0" * 24), True),
        ("height INT32_MIN", fixtures.bmp(4, -2 ** 31, 24, b"\0" * 24), True),
        ("zero width", fixtures.bmp(0, 2, 24, b""), True),
        ("header size that lies", GOOD[:14] + struct.pack("<I", 0xFFFFFFF0) + GOOD[18:], True),
        ("pixel offset past the end", GOOD[:10] + struct.pack("<I", 0xFFFFFFFF) + GOOD[14:], True),
        ("bit depth 7", fixtures.bmp(4, 2, 7, b"\0" * 16), True),
        ("RLE runs past the row and the image",
         fixtures.bmp(2, 2, 8, b"\xff\x01\x00\x02\x10\x10\xff\x01\x00\x01", fixtures.grey_palette(2),
                      compression=1), False),
        ("icon of 65535 pages", struct.pack("<HHH", 0, 1, 65535) + b"\0" * 32, True),
        ("icon page beyond the file",
         fixtures.icon([(16, 16, 1, 32, b"")])[:14] + struct.pack("<II", 4096, 1 << 30), True),
        ("PNG page bomb",
         fixtures.icon([(0, 0, 1, 32, fixtures.png_header(65535, 65535) + b"\0" * 64)]), True),
        # Read since the package asks for every layout: the missing mask rows are opaque.
        ("icon mask cut short",
         fixtures.icon([(2, 2, 1, 1, fixtures.classic_icon_image(2, 2, 1, [b"\0" * 4] * 2, [],
                                                                  fixtures.grey_palette(2)))]),
         False),
    ]

    def test_bad_files_raise_and_the_interpreter_stays(self):
        for what, data, must_fail in self.CASES:
            with self.subTest(what):
                try:
                    picture = bmpfilter.load(data)
                except bmpfilter.BmpFilterError as error:
                    self.assertLess(error.code, 0)
                    self.assertTrue(error.meaning)
                    self.assertIn(f"(code {error.code})", str(error))
                    continue
                self.assertFalse(must_fail, "loaded")
                self.assertEqual(picture.ndim, 3)

    def test_errors_name_the_file_and_the_code(self):
        with tempfile.TemporaryDirectory() as folder:
            missing = os.path.join(folder, "missing.bmp")
            with self.assertRaises(bmpfilter.BmpFilterError) as caught:
                bmpfilter.load(missing)
            self.assertEqual(caught.exception.code, -10)
            self.assertEqual(caught.exception.filename, missing)
            self.assertIsInstance(caught.exception, OSError)
            with self.assertRaises(bmpfilter.BmpFilterError) as caught:
                bmpfilter.load(GOOD, page=2)
            self.assertEqual(caught.exception.code, -310)
            with self.assertRaises(bmpfilter.BmpFilterError) as caught:
                bmpfilter.load(GOOD, indexed=True)
            self.assertIn("24 bits", caught.exception.reason)

    def test_errors_are_of_their_kind_and_codes_are_named(self):
        # (what, call, error class, result code)
        cases = [("missing file", lambda: bmpfilter.load(os.path.join("no", "such.bmp")),
                  bmpfilter.FileAccessError, bmpfilter.ResultCode.OPEN),
                 ("page out of range", lambda: bmpfilter.load(GOOD, page=2),
                  bmpfilter.BadRequestError, bmpfilter.ResultCode.PAGE_RANGE),
                 ("cut in the pixels", lambda: bmpfilter.load(GOOD[:60]),
                  bmpfilter.DamagedError, bmpfilter.ResultCode.READ),
                 ("not a bitmap", lambda: bmpfilter.load(b"\0" * 60),
                  bmpfilter.UnrecognisedError, bmpfilter.ResultCode.FORMAT),
                 ("JPEG inside a bitmap",
                  lambda: bmpfilter.load(fixtures.bmp(1, 1, 24, b"\xff\xd8\xff\0", compression=4)),
                  bmpfilter.UnsupportedError, None),
                 ("a picture over the limit", lambda: bmpfilter.load(fixtures.bmp(20000, 20000, 24, b"")),
                  bmpfilter.TooLargeError, bmpfilter.ResultCode.TOO_LARGE)]
        for what, call, kind, code in cases:
            with self.subTest(what):
                with self.assertRaises(kind) as caught:
                    call()
                error = caught.exception
                self.assertIsInstance(error, bmpfilter.BmpFilterError)
                self.assertIsInstance(error, OSError)
                self.assertEqual(error.kind, bmpfilter.FailureKind[kind.__name__[:-5].upper()
                                                                   .replace("FILEACCESS", "IO")
                                                                   .replace("BADREQUEST", "BAD_REQUEST")
                                                                   .replace("TOOLARGE", "TOO_LARGE")])
                if code is not None:
                    self.assertIs(error.code, code)
                # Errors cross process boundaries (multiprocessing) whole.
                back = pickle.loads(pickle.dumps(error))
                self.assertEqual((type(back), back.code, str(back)), (kind, error.code, str(error)))

    def test_version_and_typing(self):
        self.assertRegex(bmpfilter.__version__, r"^\d+\.\d+\.\d+")
        folder = os.path.dirname(bmpfilter.__file__)
        self.assertTrue(os.path.exists(os.path.join(folder, "py.typed")))
        self.assertEqual(bmpfilter.FORMATS["bmp-rle"], 84)

    def test_arguments_of_the_wrong_kind(self):
        with self.assertRaises(TypeError):
            bmpfilter.load(12)
        with self.assertRaises(TypeError):
            bmpfilter.load(io.StringIO("BM"))
        with self.assertRaises(ValueError):
            bmpfilter.save(io.BytesIO(), two_colours(), "gif")
        with self.assertRaises(ValueError):
            bmpfilter.save(io.BytesIO(), np.zeros((2, 2, 2), np.uint8))
        with self.assertRaises(TypeError):
            bmpfilter.save(io.BytesIO(), np.zeros((2, 2, 4), np.float32) + 0.5)


if __name__ == "__main__":
    fixtures.main()
