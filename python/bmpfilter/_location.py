"""Where the bmpfilter package finds libbmpkit.

A wheel carries the libraries beside the package (this folder); an install
by CMake writes its own copy of this file with the folders it chose; from
the source tree, $BMPFILTER_KIT_LIBRARY or the dynamic loader's search path."""

import os
from typing import List

_HERE = os.path.dirname(os.path.abspath(__file__))


def candidates() -> List[str]:
    return [os.path.join(_HERE, "libbmpkit.so.1"), "libbmpkit.so.1"]
