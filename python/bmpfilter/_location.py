"""Where an installed bmpfilter package finds libbmpkit.

The install writes its own copy of this file with the folders it chose; this
one, used from the source tree, relies on $BMPFILTER_KIT_LIBRARY or the
dynamic loader's search path."""


def candidates():
    return ["libbmpkit.so.1", "libbmpkit.so"]
