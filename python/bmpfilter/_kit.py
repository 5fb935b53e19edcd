"""The C host kit (libbmpkit) through ctypes: its records and calls."""

import ctypes
import os

from . import _location

# Format codes of the module.
FMT_BMP = 6
FMT_OS2 = 14
FMT_OS2_2 = 74
FMT_PNG = 75
FMT_BMP_RLE = 84
FMT_ICO = 91
FMT_CUR = 92
FMT_ICO_PNG = 321
FMT_DIB = 322

FLT_SUCCESS = 1
FLT_ERR_READ = -7
FLT_ERR_PAGE_RANGE = -310
LOAD_INDEXED = 0x1
LOAD_KEEP_INDICES = 0x2
LOAD_RGB = 0x4
LOAD_ROWS_WHOLE = 0x100
LOAD_ROWS_PARTIAL = 0x200
PIXELS_RGB = 2
NEW_FILE, ADD_PAGE, REPLACE_PAGE = 0, 1, 2

KIND_NONE, KIND_UNSUPPORTED, KIND_DAMAGED, KIND_TOO_LARGE, KIND_IO, KIND_BAD_REQUEST, \
    KIND_UNRECOGNISED = range(7)
ALPHA_UNKNOWN, ALPHA_NONE, ALPHA_REAL = -1, 0, 1
PAGE_NONE, PAGE_CLASSIC, PAGE_PNG = 0, 1, 2
HEADER_CORE = 1


class Source(ctypes.Structure):
    _fields_ = [("path", ctypes.c_char_p), ("data", ctypes.c_void_p), ("size", ctypes.c_size_t),
                ("input", ctypes.c_void_p)]


class Info(ctypes.Structure):
    _fields_ = [("format", ctypes.c_int32), ("width", ctypes.c_int32),
                ("height", ctypes.c_int32), ("bits_per_pixel", ctypes.c_int32),
                ("compression", ctypes.c_char * 24), ("top_down", ctypes.c_int32),
                ("x_resolution", ctypes.c_int32), ("y_resolution", ctypes.c_int32),
                ("page", ctypes.c_int32), ("pages", ctypes.c_int32),
                ("png_page", ctypes.c_int32), ("hotspot_x", ctypes.c_int32),
                ("hotspot_y", ctypes.c_int32),
                ("header", ctypes.c_int32), ("header_size", ctypes.c_uint32),
                ("kind_name", ctypes.c_char * 16), ("has_alpha", ctypes.c_int32),
                ("page_kind", ctypes.c_int32), ("page_offset", ctypes.c_uint32),
                ("page_bytes", ctypes.c_uint32), ("entry_width", ctypes.c_int32),
                ("entry_height", ctypes.c_int32), ("entry_bits", ctypes.c_int32),
                ("entry_colors", ctypes.c_int32),
                ("image_size", ctypes.c_int32), ("view_perspective", ctypes.c_int32),
                ("order", ctypes.c_int32), ("described_page", ctypes.c_int32),
                ("described_pages", ctypes.c_int32), ("described_x_resolution", ctypes.c_int32),
                ("described_y_resolution", ctypes.c_int32), ("described_flags", ctypes.c_uint32),
                ("described_compression", ctypes.c_uint16 * 20)]


class Page(ctypes.Structure):
    _fields_ = [("page", ctypes.c_int32), ("kind", ctypes.c_int32),
                ("offset", ctypes.c_uint32), ("bytes", ctypes.c_uint32),
                ("entry_width", ctypes.c_int32), ("entry_height", ctypes.c_int32),
                ("entry_bits", ctypes.c_int32), ("entry_colors", ctypes.c_int32),
                ("hotspot_x", ctypes.c_int32), ("hotspot_y", ctypes.c_int32),
                ("width", ctypes.c_int32), ("height", ctypes.c_int32),
                ("bits_per_pixel", ctypes.c_int32), ("header", ctypes.c_int32),
                ("header_size", ctypes.c_uint32), ("has_alpha", ctypes.c_int32),
                ("result", ctypes.c_int32), ("described_width", ctypes.c_int32),
                ("described_height", ctypes.c_int32), ("described_bits", ctypes.c_int32),
                ("error", ctypes.c_char * 192)]


class Listing(ctypes.Structure):
    _fields_ = [("format", ctypes.c_int32), ("count", ctypes.c_int32),
                ("pages", ctypes.POINTER(Page))]


class StoredHeader(ctypes.Structure):
    _fields_ = [("header_size", ctypes.c_uint32), ("compression", ctypes.c_uint32),
                ("has_resolution", ctypes.c_int32), ("x_pixels_per_metre", ctypes.c_int32),
                ("y_pixels_per_metre", ctypes.c_int32), ("colors_used", ctypes.c_uint32)]


class Image(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int32), ("height", ctypes.c_int32),
                ("indexed", ctypes.c_int32), ("pixels", ctypes.POINTER(ctypes.c_uint8)),
                ("palette_count", ctypes.c_int32), ("palette", ctypes.c_uint8 * 1024),
                ("hidden", ctypes.POINTER(ctypes.c_uint8)), ("bits_per_pixel", ctypes.c_int32),
                ("x_resolution", ctypes.c_int32), ("y_resolution", ctypes.c_int32),
                ("x_pixels_per_metre", ctypes.c_uint32), ("y_pixels_per_metre", ctypes.c_uint32)]


class Save(ctypes.Structure):
    _fields_ = [("format", ctypes.c_int32), ("bits_per_pixel", ctypes.c_int32),
                ("edit", ctypes.c_int32), ("page", ctypes.c_int32),
                ("hotspot_given", ctypes.c_int32), ("hotspot_x", ctypes.c_int32),
                ("hotspot_y", ctypes.c_int32),
                ("png_level", ctypes.c_int32), ("threads", ctypes.c_int32),
                ("colors", ctypes.c_int32), ("no_dither", ctypes.c_int32)]


class Saved(ctypes.Structure):
    _fields_ = [("format", ctypes.c_int32), ("bits_per_pixel", ctypes.c_int32),
                ("kept_alpha", ctypes.c_int32)]


class Failure(ctypes.Structure):
    _fields_ = [("code", ctypes.c_int32), ("kind", ctypes.c_int32),
                ("system_error", ctypes.c_int32), ("feature", ctypes.c_char * 96),
                ("reason", ctypes.c_char * 256)]


class Format(ctypes.Structure):
    _fields_ = [("name", ctypes.c_char_p), ("code", ctypes.c_int32), ("title", ctypes.c_char_p),
                ("extension", ctypes.c_char_p), ("depths", ctypes.c_int32 * 8),
                ("compressed", ctypes.c_int32 * 8), ("pages", ctypes.c_int32),
                ("keeps_alpha", ctypes.c_int32)]


def _open_library() -> ctypes.CDLL:
    """The kit named by $BMPFILTER_KIT_LIBRARY, else the one beside the package
    (a wheel) or of its install."""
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
describe_page = _declare("bmpkit_describe_page", i32, ctypes.POINTER(Source), i32,
                         ctypes.POINTER(Info))
list_pages = _declare("bmpkit_list_pages", i32, ctypes.POINTER(Source), ctypes.c_uint32,
                      ctypes.POINTER(Listing))
listing_free = _declare("bmpkit_listing_free", None, ctypes.POINTER(Listing))
stored_header = _declare("bmpkit_stored_header", i32, ctypes.POINTER(Source),
                         ctypes.POINTER(StoredHeader))
load = _declare("bmpkit_load", i32, ctypes.POINTER(Source), i32, ctypes.c_uint32,
                ctypes.c_void_p, ctypes.POINTER(Image))
image_free = _declare("bmpkit_image_free", None, ctypes.POINTER(Image))
save = _declare("bmpkit_save", i32, ctypes.c_char_p, ctypes.POINTER(Image),
                ctypes.POINTER(Save), ctypes.POINTER(Saved))
save_memory = _declare("bmpkit_save_memory", i32, ctypes.POINTER(Image), i32, i32,
                       ctypes.POINTER(ctypes.POINTER(ctypes.c_uint8)),
                       ctypes.POINTER(ctypes.c_size_t), ctypes.POINTER(Saved))
save_memory_as = _declare("bmpkit_save_memory_as", i32, ctypes.POINTER(Image), ctypes.POINTER(Save),
                          ctypes.POINTER(ctypes.POINTER(ctypes.c_uint8)),
                          ctypes.POINTER(ctypes.c_size_t), ctypes.POINTER(Saved))
free = _declare("bmpkit_free", None, ctypes.c_void_p)
add_page = _declare("bmpkit_add_page", i32, ctypes.c_char_p, ctypes.POINTER(Image), i32, i32, i32)
replace_page = _declare("bmpkit_replace_page", i32, ctypes.c_char_p, i32,
                        ctypes.POINTER(Image), i32, i32)
delete_page = _declare("bmpkit_delete_page", i32, ctypes.c_char_p, i32)
last_error = _declare("bmpkit_last_error", ctypes.c_char_p)
last_failure = _declare("bmpkit_last_failure", None, ctypes.POINTER(Failure))
kind_of = _declare("bmpkit_kind_of", i32, i32)
result_text = _declare("bmpkit_result_text", ctypes.c_char_p, i32)
format_name = _declare("bmpkit_format_name", ctypes.c_char_p, i32)
formats = _declare("bmpkit_formats", ctypes.POINTER(Format), ctypes.POINTER(i32))
input_from_fd = _declare("bmpkit_input_from_fd", i32, ctypes.c_int,
                         ctypes.POINTER(ctypes.c_void_p))
input_close = _declare("bmpkit_input_close", None, ctypes.c_void_p)
max_pixels = _declare("bmpkit_max_pixels", ctypes.c_uint64)
