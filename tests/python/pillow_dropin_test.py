"""The Pillow plugin as a drop-in: each behaviour of Pillow's own BMP, DIB,
ICO and CUR plugins, observed with plain Pillow and with the plugin on the
same small file, must match; the few places where the plugin differs on
purpose say what it gives instead."""

import contextlib
import copy
import gzip
import io
import os
import pickle
import struct
import tempfile
import unittest
import warnings
import zipfile

from PIL import Image, ImageFile

import fixtures

Image.init()
_PLAIN = (dict(Image.OPEN), list(Image.ID), dict(Image.SAVE), dict(Image.EXTENSION))
import bmpfilter  # noqa: E402
import bmpfilter.pillow  # noqa: E402
_OURS = (dict(Image.OPEN), list(Image.ID), dict(Image.SAVE), dict(Image.EXTENSION))


def _install(registry):
    for target, value in zip((Image.OPEN, Image.ID, Image.SAVE, Image.EXTENSION), registry):
        target.clear()
        target.update(value) if isinstance(target, dict) else target.extend(value)


@contextlib.contextmanager
def plain_pillow():
    """Pillow's own readers and writers for the time of the block."""
    _install(_PLAIN)
    try:
        yield
    finally:
        _install(_OURS)


@contextlib.contextmanager
def truncated_images(allowed):
    before = ImageFile.LOAD_TRUNCATED_IMAGES
    ImageFile.LOAD_TRUNCATED_IMAGES = allowed
    try:
        yield
    finally:
        ImageFile.LOAD_TRUNCATED_IMAGES = before


@contextlib.contextmanager
def max_pixels(limit):
    before = Image.MAX_IMAGE_PIXELS
    Image.MAX_IMAGE_PIXELS = limit
    try:
        yield
    finally:
        Image.MAX_IMAGE_PIXELS = before


# --- fixtures --------------------------------------------------------------

def palette(colours):
    """BMP palette entries (blue, green, red, 0) of (r, g, b) colours."""
    return b"".join(bytes((b, g, r, 0)) for r, g, b in colours)


GREY_RAMP = [(i, i, i) for i in range(256)]
THREE = [(200, 10, 10), (10, 200, 10), (10, 10, 200)]


def bmp8(width, height, rows, colours, compression=0, ppm=2835):
    data = fixtures.bmp(width, height, 8, rows, palette(colours), compression)
    # The palette's count (ColorsUsed) and the resolution as given.
    return data[:46] + struct.pack("<I", len(colours)) + data[50:] if ppm == 2835 else data


def rows8(width, height, seed=1):
    stride = (width + 3) & ~3
    return bytes(((x * 7 + y * 13 + seed) % 3) if x < width else 0
                 for y in range(height) for x in range(stride))


def tga(width, height):
    """An uncompressed true-colour TGA: its first bytes (0, 0, 2, 0) look like a cursor directory."""
    header = struct.pack("<BBBHHBHHHHBB", 0, 0, 2, 0, 0, 0, 0, 0, width, height, 24, 0)
    return header + bytes((x * 40 % 256, y * 60 % 256, 90) [c]
                          for y in range(height) for x in range(width) for c in range(3))


def bits32(masks=None):
    """A 2 x 2 opaque 32-bit bitmap: BI_RGB, or bitfields with the masks (red, green, blue)."""
    pixels = struct.pack("<4I", 0x00FF0000, 0x0000FF00, 0x000000FF, 0x00808080)
    if masks is None:
        return fixtures.bmp(2, 2, 32, pixels)
    r, g, b = masks
    shift = lambda value, mask: (value & 0xFF) * (mask & -mask) if mask else 0  # noqa: E731
    swizzled = b"".join(struct.pack("<I", shift(p >> 16, r) | shift(p >> 8, g) | shift(p, b))
                        for p in struct.unpack("<4I", pixels))
    return _bitfields40(swizzled, (r, g, b))


def _bitfields40(pixels, masks):
    header = struct.pack("<IiiHHIIiiII", 40, 2, 2, 1, 32, 3, len(pixels), 2835, 2835, 0, 0)
    offset = 14 + 40 + 12
    return (b"BM" + struct.pack("<IHHI", offset + len(pixels), 0, 0, offset) + header
            + struct.pack("<III", *masks) + pixels)


def rle8_cut():
    codes = bytes([3, 1, 0, 0, 3, 2, 0, 0, 3, 0, 0, 0, 0, 1])
    return bmp8(3, 3, codes[:6], THREE, compression=1)


def plain_cut():
    return bmp8(3, 3, rows8(3, 3)[:6], THREE)


def multi_size_icon():
    """An icon of 16, 24, 32 and 48 pixel pages (4-bit, 8-bit, 32-bit, PNG)."""
    folder = tempfile.mkdtemp()
    path = os.path.join(folder, "many.ico")
    try:
        import numpy as np
    except ImportError:  # pragma: no cover
        raise unittest.SkipTest("NumPy is needed to make the icon")
    for size, depth, png in ((16, 4, False), (24, 8, False), (32, 32, False), (48, 32, True)):
        picture = np.zeros((size, size, 4), np.uint8)
        picture[..., 0] = np.arange(size)[None, :] * 5
        picture[..., 1] = 100
        picture[..., 3] = 255
        picture[: size // 4, : size // 4, 3] = 0
        bmpfilter.add_page(path, picture, png=png, depth=depth)
    with open(path, "rb") as f:
        data = f.read()
    os.remove(path)
    os.rmdir(folder)
    return data


ICON = multi_size_icon()


def mislabelled_icon():
    """A one-page icon whose entry says 16 x 16 over a 2 x 2 picture."""
    rows = [b"\x10\0\0\0", b"\x01\0\0\0"]
    mask = [b"\0\0\0\0", b"\x80\0\0\0"]
    image = fixtures.classic_icon_image(2, 2, 4, rows, mask, b"\0" * 64)
    return fixtures.icon([(16, 16, 1, 4, image)])
CURSOR = ICON[:2] + b"\2\0" + ICON[4:]


def mmap_error_bmp():
    """A pal8 picture whose offset points inside its palette (as if the table
    were left out of it), cut one byte short: the last row's padding."""
    width, height = 3, 2
    rows = bytes([0, 1, 2, 0, 2, 1, 0, 0])
    data = fixtures.bmp(width, height, 8, rows, palette(GREY_RAMP[:1] + THREE + [(0, 0, 0)] * 252))
    return data[:10] + struct.pack("<I", 14 + 40 + 4 * 16) + data[14:-1]


# --- observations ------------------------------------------------------------

def outcome(action):
    """What the action gives, or the class of what it raises (with its bases
    that callers catch)."""
    try:
        return action()
    except Exception as error:  # noqa: BLE001 - the class is the observation
        caught = [base.__name__ for base in (OSError, ValueError, SyntaxError, EOFError)
                  if isinstance(error, base)]
        return ("raises", type(error).__name__ if type(error).__module__.startswith("PIL")
                else None, tuple(caught))


def picture(im):
    im.load()
    return (im.mode, im.size, im.tobytes())


def opened(data, **keywords):
    def action():
        with Image.open(io.BytesIO(data), **keywords) as im:
            return (im.format,) + picture(im)
    return action


def described(data, keys):
    def action():
        with Image.open(io.BytesIO(data)) as im:
            return {key: im.info.get(key) for key in keys}
    return action


def typed(data, key):
    def action():
        with Image.open(io.BytesIO(data)) as im:
            value = im.info[key]
            return (value, type(value).__name__, [type(v).__name__ for v in value]
                    if isinstance(value, tuple) else None)
    return action


def loaded_with(data, allowed):
    def action():
        with truncated_images(allowed):
            return opened(data)()
    return action


def parsed(data):
    def action():
        parser = ImageFile.Parser()
        parser.feed(data)
        return picture(parser.close())
    return action


def palette_of(data):
    def action():
        with Image.open(io.BytesIO(data)) as im:
            return (im.mode, im.getpalette())
    return action


def icon_facts(data):
    def action():
        with Image.open(io.BytesIO(data)) as im:
            return (im.format, im.size, sorted(im.info["sizes"]), getattr(im, "is_animated", False),
                    getattr(im, "n_frames", 1), [e["dim"] for e in im.ico.entry])
    return action


def icon_resized(data, size):
    def action():
        with Image.open(io.BytesIO(data)) as im:
            im.size = size
            return picture(im)
    return action


def icon_saved_again(data):
    def action():
        with Image.open(io.BytesIO(data)) as im:
            out = io.BytesIO()
            im.save(out, "ICO")
        with Image.open(io.BytesIO(out.getvalue())) as back:
            return sorted(back.info["sizes"])
    return action


def webp_of_all(data):
    def action():
        with Image.open(io.BytesIO(data)) as im:
            out = io.BytesIO()
            im.save(out, "WEBP", save_all=True, lossless=True)
        with Image.open(io.BytesIO(out.getvalue())) as back:
            return (back.size, getattr(back, "n_frames", 1))
    return action


def frame_under_limit(data, limit):
    def action():
        with max_pixels(limit), warnings.catch_warnings():
            warnings.simplefilter("ignore", Image.DecompressionBombWarning)
            with Image.open(io.BytesIO(data)) as im:
                im.size = (48, 48)
                return picture(im)
    return action


def pickled(data):
    def action():
        with Image.open(io.BytesIO(data)) as im:
            im.load()
            back = pickle.loads(pickle.dumps(im))
            twin = copy.deepcopy(im)
            return (picture(back), picture(twin), back.getpalette() == im.getpalette())
    return action


def on_disk(data, between):
    """Opened from a file on disk, `between` run before the load."""
    def action():
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "x.bmp")
            with open(path, "wb") as f:
                f.write(data)
            here = os.getcwd()
            os.chdir(folder)
            try:
                with Image.open("x.bmp") as im:
                    between(folder)
                    result = picture(im)
                    closed = im.fp is None
            finally:
                os.chdir(here)
            return result, closed
    return action


def leave(folder):
    os.chdir(os.path.dirname(folder))


def delete(folder):
    os.remove(os.path.join(folder, "x.bmp"))


def renamed_over(folder):
    other = os.path.join(folder, "other.bmp")
    with open(other, "wb") as f:
        f.write(fixtures.bmp(3, 2, 24, bytes(range(100, 124))))
    os.replace(other, os.path.join(folder, "x.bmp"))


def gzipped(data):
    def action():
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "x.bmp.gz")
            with gzip.open(path, "wb") as f:
                f.write(data)
            with gzip.open(path, "rb") as stream, Image.open(stream) as im:
                return picture(im)
    return action


def zip_member(data, other):
    """A member named x.bmp, with a different x.bmp in the working folder."""
    def action():
        with tempfile.TemporaryDirectory() as folder:
            here = os.getcwd()
            os.chdir(folder)
            try:
                with open("x.bmp", "wb") as f:
                    f.write(other)
                with zipfile.ZipFile("a.zip", "w") as archive:
                    archive.writestr("x.bmp", data)
                with zipfile.ZipFile("a.zip") as archive, archive.open("x.bmp") as member:
                    with Image.open(member) as im:
                        return picture(im)
            finally:
                os.chdir(here)
    return action


RGB_BMP = fixtures.bmp(3, 2, 24, bytes(range(24)))
GREY_BMP = bmp8(3, 2, rows8(3, 2), GREY_RAMP)
ONE_BIT = fixtures.bmp(10, 2, 1, bytes([0b10110000, 0b01000000, 0, 0] * 2),
                       palette([(0, 0, 0), (255, 255, 255)]))
THREE_COLOURS = bmp8(3, 3, rows8(3, 3), THREE)
RLE8 = bmp8(3, 3, bytes([3, 1, 0, 0, 3, 2, 0, 0, 3, 0, 0, 0, 0, 1]), THREE, compression=1)
RLE4 = fixtures.bmp(3, 2, 4, bytes([3, 0x12, 0, 0, 3, 0x21, 0, 1]), palette(THREE), compression=2)
BIG_CUT_RLE = rle8_cut()

# (behaviour, observation; differs: None where the plugin gives what Pillow
# gives, else what the plugin gives on purpose)
SAME = [
    ("a TGA whose first bytes look like a cursor opens", opened(tga(3, 2))),
    ("garbage is unidentified", opened(b"BM" + b"\xff" * 40)),
    ("grey 8-bit is L", opened(GREY_BMP)),
    ("grey 8-bit through ImageFile.Parser", parsed(GREY_BMP)),
    ("1-bit black and white is 1", opened(ONE_BIT)),
    ("3-colour palette", palette_of(THREE_COLOURS)),
    ("opaque 32-bit BI_RGB is RGB", opened(bits32())),
    ("opaque XBGR bitfields are RGB", opened(bits32((0xFF000000, 0xFF0000, 0xFF00)))),
    ("compression: none", described(THREE_COLOURS, ["compression"])),
    ("compression: RLE8", described(RLE8, ["compression"])),
    ("compression: RLE4", described(RLE4, ["compression"])),
    ("compression: bitfields", described(bits32((0xFF0000, 0xFF00, 0xFF)), ["compression"])),
    ("dpi in floats", typed(THREE_COLOURS, "dpi")),
    ("a DIB by its format name", opened(THREE_COLOURS[14:], formats=["DIB"])),
    ("uncompressed cut short", loaded_with(plain_cut(), False)),
    ("icon: the largest page, sizes, no animation", icon_facts(ICON)),
    ("icon: size = picks a page", icon_resized(ICON, (24, 24))),
    ("icon: size = of a size the file lacks", icon_resized(ICON, (20, 20))),
    ("icon: a page whose entry says another size", icon_facts(mislabelled_icon())),
    ("icon: saved again keeps its sizes", icon_saved_again(ICON)),
    ("icon: save_all to WebP", webp_of_all(ICON)),
    ("icon: a page over the picture limit", frame_under_limit(ICON, 1000)),
    ("pickling and deepcopy of a P image", pickled(THREE_COLOURS)),
    ("a relative path after os.chdir", on_disk(RGB_BMP, leave)),
    ("a file deleted before the load", on_disk(RGB_BMP, delete)),
    ("a file renamed over before the load", on_disk(RGB_BMP, renamed_over)),
    ("24-bit cut short", loaded_with(RGB_BMP[:-14], False)),
    ("24-bit cut short, truncated images allowed", loaded_with(RGB_BMP[:-12], True)),
    ("24-bit without its last padding byte", loaded_with(RGB_BMP[:-1], False)),
    ("a gzip stream", gzipped(THREE_COLOURS)),
    ("a gzip stream of a 24-bit file", gzipped(RGB_BMP)),
    ("a zip member beside a file of its name", zip_member(THREE_COLOURS, GREY_BMP)),
    ("a zip member of a 24-bit file", zip_member(RGB_BMP, bits32())),
]

def cut_icon():
    """A 2 x 2 4-bit icon cut inside its pixel rows."""
    rows = [b"\x10\0\0\0", b"\x01\0\0\0"]
    mask = [b"\0\0\0\0", b"\x80\0\0\0"]
    image = fixtures.classic_icon_image(2, 2, 4, rows, mask, palette([(0, 0, 0), (255, 255, 255)])
                                        + b"\0" * 56)
    return fixtures.icon([(2, 2, 1, 4, image)])[:-12]


# (behaviour, observation, what the plugin gives instead)
DIFFERENT = [
    # Pillow raises a ValueError; the plugin's is a ValueError and a
    # bmpfilter.DamagedError, and with truncated images allowed the rows it holds.
    ("icon page cut short", loaded_with(cut_icon(), False),
     ("raises", None, ("OSError", "ValueError"))),
    ("icon page cut short, truncated images allowed", loaded_with(cut_icon(), True),
     ("ICO", "RGBA", (2, 2), bytes([0, 0, 0, 255] * 2 + [255] * 4 + [0, 0, 0, 255]))),
    # The bytes of the row the file ends in are kept (Pillow drops the row).
    ("uncompressed cut short, truncated images allowed", loaded_with(plain_cut(), True),
     ("BMP", "P", (3, 3), bytes([0, 0, 0, 2, 0, 0, 1, 2, 0]))),
    # Pillow raises a ValueError; the plugin's is a ValueError and a
    # bmpfilter.DamagedError, an OSError as every other damaged file's.
    ("RLE8 cut short", loaded_with(BIG_CUT_RLE, False), ("raises", None, ("OSError", "ValueError"))),
    # Pillow raises for a cut RLE stream even when truncated images are allowed.
    ("RLE8 cut short, truncated images allowed", loaded_with(BIG_CUT_RLE, True),
     ("BMP", "P", (3, 3), bytes([0, 0, 0, 2, 2, 2, 1, 1, 1]))),
    # Pillow refuses an early end of bitmap; the rest of the picture is blank.
    ("RLE8 with an early end of bitmap", opened(bmp8(3, 2, bytes([3, 2, 0, 1]), THREE, 1)),
     ("BMP", "P", (3, 2), bytes([0, 0, 0, 2, 2, 2]))),
]


class DropIn(unittest.TestCase):
    def test_the_plugin_behaves_as_pillow(self):
        for what, action in SAME:
            with self.subTest(what):
                with plain_pillow():
                    want = outcome(action)
                got = outcome(action)
                self.assertEqual(got, want)

    def test_where_the_plugin_differs_on_purpose(self):
        for what, action, ours in DIFFERENT:
            with self.subTest(what):
                with plain_pillow():
                    self.assertNotEqual(outcome(action), ours)
                self.assertEqual(outcome(action), ours)

    def test_the_plugin_reads_the_files_it_claims(self):
        # Each observation of SAME reads its files with the plugin, whose
        # classes are Pillow's own to isinstance().
        from PIL import BmpImagePlugin, CurImagePlugin, IcoImagePlugin
        for data, pillows in ((GREY_BMP, BmpImagePlugin.BmpImageFile), (ONE_BIT, BmpImagePlugin.BmpImageFile),
                              (RLE8, BmpImagePlugin.BmpImageFile), (ICON, IcoImagePlugin.IcoImageFile),
                              (CURSOR, CurImagePlugin.CurImageFile)):
            with Image.open(io.BytesIO(data)) as im:
                self.assertTrue(type(im).__module__ == "bmpfilter.pillow", type(im))
                self.assertIsInstance(im, pillows)
        with Image.open(io.BytesIO(GREY_BMP[14:]), formats=["DIB"]) as im:
            self.assertIsInstance(im, BmpImagePlugin.DibImageFile)

    def test_exceptions_of_a_damaged_file_of_ours(self):
        with self.assertRaises(ValueError) as caught, Image.open(io.BytesIO(BIG_CUT_RLE)) as im:
            im.load()
        self.assertIsInstance(caught.exception, bmpfilter.DamagedError)
        with self.assertRaises(OSError), Image.open(io.BytesIO(plain_cut())) as im:
            im.load()
        with max_pixels(10), self.assertRaises(Image.DecompressionBombError):
            Image.open(io.BytesIO(THREE_COLOURS + b""))  # 9 pixels: within 2 x 10
            Image.open(io.BytesIO(bmp8(8, 3, rows8(8, 3), THREE)))

    def test_the_mis_read_offset_into_the_palette(self):
        with Image.open(io.BytesIO(mmap_error_bmp())) as im:
            self.assertEqual(im.tobytes(), bytes([2, 1, 0, 0, 1, 2]))
            self.assertEqual(im.getpalette()[3:6], [200, 10, 10])

    def test_a_cursor_opens_its_largest_page_with_the_icon_api(self):
        with Image.open(io.BytesIO(CURSOR)) as im:
            self.assertEqual((im.format, im.size, im.mode), ("CUR", (48, 48), "RGBA"))
            self.assertEqual(sorted(im.info["sizes"]), [(16, 16), (24, 24), (32, 32), (48, 48)])
            self.assertIn("hotspot", im.info)

    def test_a_fractional_dpi_is_saved_as_pillow_saves_it(self):
        # Pillow's BMP writer stores int(dpi * 39.3701 + 0.5) pixels per metre;
        # our writers must store the same, and reading back must give the same float.
        def saved(format, mode, dpi):
            out = io.BytesIO()
            Image.new(mode, (4, 2)).save(out, format, dpi=dpi)
            return out.getvalue()

        def stored_and_read(data):
            with Image.open(io.BytesIO(data)) as im:
                return struct.unpack_from("<II", data, 38), im.info["dpi"]

        for dpi in ((72.6, 72.6), (96.4, 299.9), (300, 150)):
            with plain_pillow():
                want = stored_and_read(saved("BMP", "RGB", dpi))
            for format, mode in (("BMP-RLE", "P"), ("OS2V2", "RGB")):
                with self.subTest(format=format, dpi=dpi):
                    self.assertEqual(stored_and_read(saved(format, mode, dpi)), want)
            with self.subTest("bmpfilter.save", dpi=dpi):
                import numpy as np
                out = io.BytesIO()
                bmpfilter.save(out, np.zeros((2, 4, 3), np.uint8), resolution=dpi)
                self.assertEqual(stored_and_read(out.getvalue()), want)

    def test_no_resource_warning_after_a_load(self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "x.bmp")
            with open(path, "wb") as f:
                f.write(THREE_COLOURS)
            with warnings.catch_warnings():
                warnings.simplefilter("error", ResourceWarning)
                im = Image.open(path)
                im.load()
                self.assertIsNone(im.fp)
                del im


if __name__ == "__main__":
    fixtures.main()
