"""Where the bmpfilter package finds libbmpkit.

A wheel carries the libraries beside the package (this folder); an install
by CMake writes its own copy of this file with the folders it chose; from
the source tree, $BMPFILTER_KIT_LIBRARY or the dynamic loader's search path."""

import os

_HERE = os.path.dirname(os.path.abspath(__file__))


def candidates() -> "list[str]":
    return [os.path.join(_HERE, "libbmpkit.so.1"), "libbmpkit.so.1"]
