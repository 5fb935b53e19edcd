"""The package as installed: found by the interpreter's own search path,
finding libbmpkit beside itself without help from the environment."""

import io
import os
import sys

import numpy as np
from PIL import Image

import bmpfilter
import bmpfilter.pillow

prefix = sys.argv[1]
if not os.path.abspath(bmpfilter.__file__).startswith(os.path.abspath(prefix)):
    sys.exit(f"bmpfilter came from {bmpfilter.__file__}, not from the install in {prefix}")
from bmpfilter import _kit  # noqa: E402
kit = os.path.realpath(_kit.lib._name)
if not kit.startswith(os.path.realpath(prefix)):
    sys.exit(f"libbmpkit came from {_kit.lib._name}, not from the install in {prefix}")
picture = np.zeros((2, 3, 4), np.uint8)
picture[..., 1] = 200
picture[..., 3] = 255
out = io.BytesIO()
bmpfilter.save(out, picture, "ico")
np.testing.assert_array_equal(bmpfilter.load(out.getvalue()), picture)
with Image.open(io.BytesIO(out.getvalue())) as im:
    assert im.format == "ICO" and im.size == (3, 2), (im.format, im.size)
print("installed package works:", bmpfilter.__file__)
