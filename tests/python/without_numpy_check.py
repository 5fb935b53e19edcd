"""The Pillow plugin where NumPy cannot be imported: bitmaps and icons open
and save through Pillow, and the array calls say what they need."""

import importlib.util
import io
import sys

import fixtures

if importlib.util.find_spec("numpy") is not None:
    sys.exit("NumPy is importable here: this check needs an interpreter without it")

from PIL import Image  # noqa: E402

import bmpfilter  # noqa: E402
import bmpfilter.pillow  # noqa: E402

rgb = fixtures.bmp(2, 1, 24, b"\x01\x02\x03\x04\x05\x06\0\0")
with Image.open(io.BytesIO(rgb)) as im:
    assert (im.format, im.mode, im.size) == ("BMP", "RGB", (2, 1)), (im.format, im.mode)
    assert list(im.getdata()) == [(3, 2, 1), (6, 5, 4)], list(im.getdata())
    cursor = io.BytesIO()
    im.save(cursor, "CUR")
palette = bytes((0, 0, 255, 0, 0, 255, 0, 0))
indexed = fixtures.bmp(2, 1, 8, b"\x01\x00\0\0", palette)
with Image.open(io.BytesIO(indexed)) as im:
    assert im.mode == "P" and list(im.getdata()) == [1, 0], (im.mode, list(im.getdata()))
    assert im.getpalette() == [255, 0, 0, 0, 255, 0], im.getpalette()
with Image.open(io.BytesIO(cursor.getvalue())) as im:
    assert (im.format, im.mode, im.size) == ("CUR", "RGBA", (2, 1)), (im.format, im.mode, im.size)
    assert im.getpixel((1, 0)) == (6, 5, 4, 255), im.getpixel((1, 0))
assert "numpy" not in sys.modules
try:
    bmpfilter.load(rgb)
except ImportError as error:
    assert "NumPy" in str(error), error
else:
    sys.exit("bmpfilter.load worked without NumPy")
print("the plugin works without NumPy:", bmpfilter.__file__)
