"""The C host kit (libbmpkit) through ctypes: its records and calls."""

import ctypes
import os

from . import _location

# Format codes of the module.
FMT_BMP = 6
FMT_OS2 = 14
FMT_OS2_2 = 74
FMT_BMP_RLE = 84
FMT_ICO = 91
FMT_CUR = 92
FMT_ICO_PNG = 321
FMT_PNG = 75

FLT_SUCCESS = 1
FLT_ERR_PAGE_RANGE = -310
LOAD_INDEXED = 0x1
LOAD_RGB = 0x4
PIXELS_RGB = 2
NEW_FILE, ADD_PAGE, REPLACE_PAGE = 0, 1, 2


class Source(ctypes.Structure):
    _fields_ = [("path", ctypes.c_char_p), ("data", ctypes.c_void_p), ("size", ctypes.c_size_t)]


class Info(ctypes.Structure):
    _fields_ = [("format", ctypes.c_int32), ("width", ctypes.c_int32),
                ("height", ctypes.c_int32), ("bits_per_pixel", ctypes.c_int32),
                ("compression", ctypes.c_char * 24), ("top_down", ctypes.c_int32),
                ("x_resolution", ctypes.c_int32), ("y_resolution", ctypes.c_int32),
                ("page", ctypes.c_int32), ("pages", ctypes.c_int32),
                ("png_page", ctypes.c_int32), ("hotspot_x", ctypes.c_int32),
                ("hotspot_y", ctypes.c_int32)]


class Image(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int32), ("height", ctypes.c_int32),
                ("indexed", ctypes.c_int32), ("pixels", ctypes.POINTER(ctypes.c_uint8)),
                ("palette_count", ctypes.c_int32), ("palette", ctypes.c_uint8 * 1024),
                ("hidden", ctypes.POINTER(ctypes.c_uint8)), ("bits_per_pixel", ctypes.c_int32),
                ("x_resolution", ctypes.c_int32), ("y_resolution", ctypes.c_int32)]


class Save(ctypes.Structure):
    _fields_ = [("format", ctypes.c_int32), ("bits_per_pixel", ctypes.c_int32),
                ("edit", ctypes.c_int32), ("page", ctypes.c_int32),
                ("png_level", ctypes.c_int32), ("threads", ctypes.c_int32)]


class Saved(ctypes.Structure):
    _fields_ = [("format", ctypes.c_int32), ("bits_per_pixel", ctypes.c_int32),
                ("kept_alpha", ctypes.c_int32)]


def _open_library():
    """The kit named by $BMPFILTER_KIT_LIBRARY, else the installed one."""
    named = os.environ.get("BMPFILTER_KIT_LIBRARY")
    candidates = [named] if named else _location.candidates()
    errors = []
    for candidate in candidates:
        try:
            return ctypes.CDLL(candidate)
        except OSError as error:
            errors.append(str(error))
    raise ImportError("bmpfilter: cannot load libbmpkit: " + "; ".join(errors))


lib = _open_library()


def _declare(name, result, *arguments):
    function = getattr(lib, name)
    function.restype = result
    function.argtypes = list(arguments)
    return function


i32 = ctypes.c_int32
info = _declare("bmpkit_info", i32, ctypes.POINTER(Source), i32, ctypes.POINTER(Info))
load = _declare("bmpkit_load", i32, ctypes.POINTER(Source), i32, ctypes.c_uint32,
                ctypes.c_void_p, ctypes.POINTER(Image))
image_free = _declare("bmpkit_image_free", None, ctypes.POINTER(Image))
save = _declare("bmpkit_save", i32, ctypes.c_char_p, ctypes.POINTER(Image),
                ctypes.POINTER(Save), ctypes.POINTER(Saved))
save_memory = _declare("bmpkit_save_memory", i32, ctypes.POINTER(Image), i32, i32,
                       ctypes.POINTER(ctypes.POINTER(ctypes.c_uint8)),
                       ctypes.POINTER(ctypes.c_size_t), ctypes.POINTER(Saved))
free = _declare("bmpkit_free", None, ctypes.c_void_p)
add_page = _declare("bmpkit_add_page", i32, ctypes.c_char_p, ctypes.POINTER(Image), i32, i32, i32)
replace_page = _declare("bmpkit_replace_page", i32, ctypes.c_char_p, i32,
                        ctypes.POINTER(Image), i32, i32)
delete_page = _declare("bmpkit_delete_page", i32, ctypes.c_char_p, i32)
last_error = _declare("bmpkit_last_error", ctypes.c_char_p)
result_text = _declare("bmpkit_result_text", ctypes.c_char_p, i32)
format_name = _declare("bmpkit_format_name", ctypes.c_char_p, i32)
