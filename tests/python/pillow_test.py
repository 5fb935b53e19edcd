"""The Pillow plugin: files Pillow's own decoders get wrong come out right,
an icon's pages are its frames, and the writers Pillow lacks."""

import io
import os
import struct
import tempfile
import unittest

import numpy as np
from PIL import Image

import bmpfilter
import bmpfilter.pillow
import fixtures

CORPUS = os.environ.get("BMPFILTER_CORPUS", "")
PALETTE4 = bytes((0, 0, 0, 0, 255, 255, 255, 0, 128, 128, 128, 0, 60, 60, 60, 0))


def grey(rows):
    """An RGBA picture of grey levels, top row first."""
    levels = np.array(rows, np.uint8)
    return np.dstack([levels, levels, levels, np.full(levels.shape, 255, np.uint8)])


def masked_icon(trailing):
    """A 2 x 2 4-bit icon whose mask hides the top-left pixel; trailing bytes
    of 0xFF after the mask still count in the entry's size, so a reader that
    takes the mask from the end of the entry hides everything."""
    rows = [b"\x10\0\0\0", b"\x01\0\0\0"]  # bottom: white, black; top: black, white
    mask = [b"\0\0\0\0", b"\x80\0\0\0"]
    image = fixtures.classic_icon_image(2, 2, 4, rows, mask, PALETTE4 + b"\0" * 48)
    return fixtures.icon([(2, 2, 1, 4, image + b"\xff" * trailing)])


def bitfields(header_size, alpha):
    """A 2 x 1 32-bit bitfields bitmap with a 52- or 56-byte header: red, then half-transparent green."""
    masks = struct.pack("<IIII", 0xFF0000, 0xFF00, 0xFF, 0xFF000000 if alpha else 0)
    pixels = struct.pack("<II", 0xFFFF0000, 0x8000FF00)
    return fixtures.bmp(2, 1, 32, pixels, compression=3, header_size=header_size,
                        masks=masks[: header_size - 40])


# (fault of Pillow's own decoder, file, the right picture as RGBA)
PILLOW_FAULTS = [
    ("RLE4 absolute run of odd length",
     fixtures.bmp(5, 2, 4, bytes([5, 0x12, 0, 0, 0, 3, 0x31, 0x20, 0, 0, 0, 1]), PALETTE4,
                  compression=2),
     grey([[60, 255, 128, 0, 0], [255, 128, 255, 128, 255]])),
    ("RLE8 codes after a delta",
     fixtures.bmp(4, 3, 8, bytes([2, 1, 0, 2, 1, 1, 1, 2, 0, 0, 4, 1, 0, 1]), PALETTE4[:12],
                  compression=1),
     grey([[255, 255, 255, 255], [0, 0, 0, 128], [255, 255, 0, 0]])),
    ("icon AND mask read from the end of the entry", masked_icon(8),
     np.array([[[0, 0, 0, 0], [255, 255, 255, 255]], [[255, 255, 255, 255], [0, 0, 0, 255]]],
              np.uint8)),
    ("52-byte header", bitfields(52, False),
     np.array([[[255, 0, 0, 255], [0, 255, 0, 255]]], np.uint8)),
    ("56-byte header", bitfields(56, True),
     np.array([[[255, 0, 0, 255], [0, 255, 0, 255]]], np.uint8)),
]


def rgba(im):
    return np.asarray(im.convert("RGBA"))


class PillowFaults(unittest.TestCase):
    def test_the_plugin_gives_the_right_picture(self):
        for what, data, want in PILLOW_FAULTS:
            with self.subTest(what):
                with Image.open(io.BytesIO(data)) as im:
                    self.assertEqual(type(im).__module__, "bmpfilter.pillow")
                    got = rgba(im)
                # Only the colour channels: whether a bitmap's alpha is read is
                # the module's choice, not the fault shown here.
                np.testing.assert_array_equal(got[..., :3], want[..., :3])
                if im.format in ("ICO", "CUR"):
                    np.testing.assert_array_equal(got[..., 3], want[..., 3])

    def test_corpus_files_pillow_misreads(self):
        path = os.path.join(CORPUS, "bmpsuite", "g", "pal4rle.bmp")
        if not os.path.exists(path):
            self.skipTest("the public corpus is absent")
        reference = os.path.join(CORPUS, "bmpsuite", "g", "pal4.bmp")
        with Image.open(path) as im, Image.open(reference) as same_picture:
            np.testing.assert_array_equal(rgba(im), rgba(same_picture))


class Modes(unittest.TestCase):
    def test_indexed_pages_open_with_their_palette(self):
        data = fixtures.bmp(2, 1, 8, b"\x01\x00\0\0", bytes((0, 0, 255, 0, 0, 255, 0, 0)))
        with Image.open(io.BytesIO(data)) as im:
            self.assertEqual((im.format, im.mode, im.size), ("BMP", "P", (2, 1)))
            self.assertEqual(list(im.getdata()), [1, 0])
            self.assertEqual(im.getpalette()[:6], [255, 0, 0, 0, 255, 0])
        data = fixtures.bmp(1, 1, 24, b"\x01\x02\x03\0")
        with Image.open(io.BytesIO(data)) as im:
            self.assertEqual(im.mode, "RGB")
            self.assertEqual(im.getpixel((0, 0)), (3, 2, 1))

    def test_each_kind_of_page_opens_in_its_mode_with_the_module_pixels(self):
        # Rows of an odd width and a picture with one transparent pixel: the
        # "RGB" images may lie over the module's own rows, so the fourth byte
        # Pillow keeps for each of their pixels must be 255, as in its own.
        rng = np.random.default_rng(5)
        picture = rng.integers(0, 256, (3, 7, 4), dtype=np.uint8)
        picture[..., 3] = 255
        picture[0, 0, 3] = 0
        indices = rng.integers(0, 4, (3, 7), dtype=np.uint8)
        palette = np.array([[0, 0, 0], [255, 0, 0], [0, 255, 0], [9, 8, 7]], np.uint8)
        png = io.BytesIO()
        bmpfilter.save(png, picture, "ico-png", 32)
        # A header saying 24 bits over PNG data with alpha: the PNG's own alpha
        # (the kit's has_alpha fact) makes it "RGBA".
        png_in_bmp = fixtures.bmp(7, 3, 24, png.getvalue()[22:], compression=5, header_size=124)
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        # (what, how it is saved, mode)
        cases = [("8 bits", lambda out: bmpfilter.save(out, indices, "bmp", 8, palette=palette), "P"),
                 ("RLE8", lambda out: bmpfilter.save(out, indices, "bmp-rle", 8, palette=palette), "P"),
                 ("4 bits", lambda out: bmpfilter.save(out, indices, "bmp", 4, palette=palette), "P"),
                 ("16 bits", lambda out: bmpfilter.save(out, picture, "bmp", 16), "RGB"),
                 ("24 bits", lambda out: bmpfilter.save(out, picture, "bmp", 24), "RGB"),
                 ("32 bits with alpha", lambda out: bmpfilter.save(out, picture, "bmp", 32), "RGBA"),
                 ("PNG in a bitmap", lambda out: out.write(png_in_bmp), "RGBA"),
                 ("icon", lambda out: bmpfilter.save(out, picture, "ico", 32), "RGBA")]
        for what, write, mode in cases:
            path = os.path.join(folder.name, what.replace(" ", "-"))
            with open(path, "wb") as out:
                write(out)
            want = bmpfilter.load(path)
            if mode == "RGB":
                want = np.dstack([want[..., :3], np.full((3, 7), 255, np.uint8)])
            with open(path, "rb") as f:
                data = f.read()
            for source in (path, io.BytesIO(data)):
                with self.subTest(what, source=type(source).__name__), Image.open(source) as im:
                    self.assertEqual((im.mode, im.size), (mode, (7, 3)))
                    if mode == "RGB":
                        got = np.frombuffer(im.tobytes("raw", "RGBX"), np.uint8).reshape(3, 7, 4)
                        np.testing.assert_array_equal(got, want)
                    np.testing.assert_array_equal(rgba(im), want)
                    if mode == "P":
                        np.testing.assert_array_equal(np.asarray(im), indices)

    def test_a_16_bit_alpha_mask_keeps_its_alpha(self):
        # 4-4-4-4 bitfields (BMP Suite q/rgba16-4444): Pillow refuses the layout.
        masks = struct.pack("<IIII", 0xF00, 0xF0, 0xF, 0xF000)
        data = fixtures.bmp(2, 1, 16, struct.pack("<HH", 0x8F00, 0xF0F0), compression=3,
                            header_size=56, masks=masks)
        with Image.open(io.BytesIO(data)) as im:
            self.assertEqual(im.mode, "RGBA")
            self.assertEqual(list(im.getdata()), [(255, 0, 0, 136), (0, 255, 0, 255)])

    def test_a_bitmap_without_its_file_header(self):
        dib = fixtures.bmp(1, 1, 24, b"\x01\x02\x03\0")[14:]
        with Image.open(io.BytesIO(dib), formats=["DIB"]) as im:
            self.assertEqual(im.format, "DIB")
            self.assertEqual(im.getpixel((0, 0)), (3, 2, 1))


class Pages(unittest.TestCase):
    def test_every_page_of_an_icon_through_size_and_ico(self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "three.ico")
            pictures = [np.full((size, size, 4), (value, value, value, 255), np.uint8)
                        for size, value in ((16, 40), (8, 255), (32, 90))]
            bmpfilter.add_page(path, pictures[0])
            bmpfilter.add_page(path, pictures[1], depth=4)
            bmpfilter.add_page(path, pictures[2], png=True, depth=32)
            with Image.open(path) as im:
                # One picture, as Pillow's own: the pages are its sizes.
                self.assertEqual((im.format, im.size, getattr(im, "n_frames", 1)), ("ICO", (32, 32), 1))
                for picture in pictures:
                    im.size = picture.shape[1::-1]
                    np.testing.assert_array_equal(rgba(im), picture)
                    index = im.ico.getentryindex(im.size)
                    np.testing.assert_array_equal(rgba(im.ico.frame(index)), picture)
                with self.assertRaises(EOFError):
                    im.seek(1)


class Writers(unittest.TestCase):
    def test_cursors_and_formats_pillow_cannot_write(self):
        picture = Image.fromarray(np.full((4, 4, 4), (10, 20, 30, 255), np.uint8))
        with tempfile.TemporaryDirectory() as folder:
            cursor = os.path.join(folder, "x.cur")
            picture.save(cursor)
            self.assertEqual(bmpfilter.info(cursor, 1).format, "CUR")
            # A hotspot goes into a file object as into a file on disk.
            picture.save(cursor, hotspot=(1, 2))
            memory = io.BytesIO()
            picture.save(memory, format="CUR", hotspot=(1, 2))
            with open(cursor, "rb") as f:
                self.assertEqual(memory.getvalue(), f.read())
            self.assertEqual(bmpfilter.info(io.BytesIO(memory.getvalue()), 1).hotspot, (1, 2))
            for format, bits, written in (("BMP-RLE", 8, "BMP-RLE"), ("OS2", 24, "OS2"),
                                          ("OS2V2", 4, "OS2v2")):
                with self.subTest(format):
                    path = os.path.join(folder, format)
                    picture.save(path, format=format, bits=bits)
                    page = bmpfilter.info(path, 1)
                    self.assertEqual((page.format, page.depth), (written, bits))
                    with Image.open(path) as back:
                        np.testing.assert_array_equal(rgba(back), np.asarray(picture))

    def test_a_palette_picture_keeps_its_palette(self):
        picture = Image.new("P", (3, 1))
        picture.putpalette([9, 8, 7, 200, 100, 50])
        picture.putdata([1, 0, 1])
        out = io.BytesIO()
        picture.save(out, format="BMP-RLE", bits=8)
        indices, palette = bmpfilter.load(out.getvalue(), indexed=True)
        np.testing.assert_array_equal(indices, [[1, 0, 1]])
        np.testing.assert_array_equal(palette[:2, :3], [[9, 8, 7], [200, 100, 50]])


class Errors(unittest.TestCase):
    def test_a_refused_file_of_ours_raises_its_kind(self):
        # JPEG data inside a bitmap: recognised, and refused.
        data = fixtures.bmp(1, 1, 24, b"\xff\xd8\xff\0", compression=4)
        with self.assertRaises(bmpfilter.UnsupportedError) as caught:
            Image.open(io.BytesIO(data)).load()
        self.assertLess(caught.exception.code, 0)
        self.assertIsInstance(caught.exception, OSError)


if __name__ == "__main__":
    fixtures.main()
