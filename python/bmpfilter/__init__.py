"""bmpfilter: read, write and edit BMP, ICO and CUR files with the bmpfilter module.

    import bmpfilter
    pages = bmpfilter.info("app.ico")             # one PageInfo per page
    rgba = bmpfilter.load("app.ico", page=2)      # H x W x 4 uint8, top row first
    indices, palette = bmpfilter.load("logo.bmp", indexed=True)
    bmpfilter.save("out.bmp", rgba, format="bmp-rle", depth=8)
    bmpfilter.add_page("app.ico", rgba, png=True)

Files are paths, bytes or binary file objects. Failures raise BmpFilterError,
which carries the module's result code and its meaning.
"""

import ctypes
import os
import tempfile
from dataclasses import dataclass
from typing import Optional, Tuple

import numpy as np

from . import _kit

__all__ = ["BmpFilterError", "PageInfo", "IndexedImage", "FORMATS", "info", "load", "save",
           "add_page", "replace_page", "delete_page"]

# Names of the formats a save writes, and the module's codes for them.
FORMATS = {
    "bmp": _kit.FMT_BMP,
    "bmp-rle": _kit.FMT_BMP_RLE,
    "os2": _kit.FMT_OS2,
    "os2v2": _kit.FMT_OS2_2,
    "ico": _kit.FMT_ICO,
    "cur": _kit.FMT_CUR,
    "ico-png": _kit.FMT_ICO_PNG,
    "png": _kit.FMT_PNG,
}


class BmpFilterError(OSError):
    """A call that failed: code is the result code (the module's or the kit's),
    meaning its plain words, reason what went wrong in this call."""

    def __init__(self, code, reason, filename=None):
        self.code = code
        self.meaning = _kit.result_text(code).decode()
        self.reason = reason
        self.filename = filename
        where = f"{filename}: " if filename else ""
        text = reason or self.meaning
        if f"(code {code})" not in text:
            text += f" (code {code})"
        self.message = where + text
        super().__init__(self.message)

    def __str__(self):
        return self.message


def _check(code, filename=None):
    if code != _kit.FLT_SUCCESS:
        raise BmpFilterError(code, _kit.last_error().decode(errors="replace"), filename)


@dataclass(frozen=True)
class PageInfo:
    """One page of a file, as the module describes it."""
    format: str                 # "BMP", "BMP-RLE", "OS2", "OS2v2", "ICO", "CUR", "ICO-PNG", "DIB"
    width: int
    height: int
    depth: int                  # bits per pixel in the file
    compression: str            # "RLE8", "PNG", ..., "" for none
    orientation: str            # "bottom-up" or "top-down": the file's row order
    resolution: Tuple[int, int] # dots per inch, 0 where the file does not say
    page: int                   # counted from 1
    pages: int
    png: bool                   # the page is stored as PNG
    hotspot: Optional[Tuple[int, int]]  # cursors only


class IndexedImage(tuple):
    """(indices, palette) of an indexed load: H x W uint8 indices and an
    N x 4 uint8 RGBA palette; hidden is the H x W bool AND mask of an icon
    page (None elsewhere)."""

    def __new__(cls, indices, palette, hidden):
        self = super().__new__(cls, (indices, palette))
        self.hidden = hidden
        return self

    @property
    def indices(self):
        return self[0]

    @property
    def palette(self):
        return self[1]


# --- sources ---------------------------------------------------------------

def _name(source):
    if isinstance(source, (str, os.PathLike)):
        return os.fsdecode(source)
    return getattr(source, "name", None) if hasattr(source, "read") else None


class _Source:
    """A kit source for a path, bytes-like data or a binary file object."""

    def __init__(self, source):
        self.keep = None
        if isinstance(source, (str, os.PathLike)):
            self.record = _kit.Source(os.fsencode(source), None, 0)
            return
        if hasattr(source, "read"):
            source = source.read()
            if not isinstance(source, (bytes, bytearray)):
                raise TypeError("bmpfilter: the file object must be opened in binary mode")
        if isinstance(source, (bytes, bytearray, memoryview)):
            # The kit copies what it reads; no copy is made here.
            view = memoryview(source).cast("B")
            if isinstance(source, bytes) or view.readonly:
                self.keep = bytes(view) if not isinstance(source, bytes) else source
                address = ctypes.cast(ctypes.c_char_p(self.keep), ctypes.c_void_p).value
            else:
                self.keep = (ctypes.c_char * len(view)).from_buffer(view)
                address = ctypes.addressof(self.keep)
            self.record = _kit.Source(None, address if len(view) else None, len(view))
            return
        raise TypeError("bmpfilter: a file is a path, bytes or a binary file object, not "
                        + type(source).__name__)


def _page_info(record):
    cursor = record.hotspot_x >= 0
    return PageInfo(
        format=_kit.format_name(record.format).decode(),
        width=record.width, height=record.height, depth=record.bits_per_pixel,
        compression=record.compression.decode(errors="replace"),
        orientation="top-down" if record.top_down else "bottom-up",
        resolution=(record.x_resolution, record.y_resolution),
        page=record.page, pages=record.pages, png=bool(record.png_page),
        hotspot=(record.hotspot_x, record.hotspot_y) if cursor else None)


def info(source, page=None):
    """The PageInfo of page (counted from 1), or a list of every page's when page is None."""
    kit_source = _Source(source)
    record = _kit.Info()
    _check(_kit.info(ctypes.byref(kit_source.record), page or 1, ctypes.byref(record)),
           _name(source))
    if page is not None:
        if page > record.pages or page < 1:
            raise BmpFilterError(_kit.FLT_ERR_PAGE_RANGE, f"page {page} is out of range: the file has "
                                 f"{record.pages} page{'s' if record.pages != 1 else ''}",
                                 _name(source))
        return _page_info(record)
    pages = [_page_info(record)]
    for number in range(2, record.pages + 1):
        _check(_kit.info(ctypes.byref(kit_source.record), number, ctypes.byref(record)),
               _name(source))
        pages.append(_page_info(record))
    return pages


class _Pixels:
    """Owns the pixels of one load; NumPy views keep it alive, and it frees them with itself."""

    def __init__(self, image):
        self.image = image

    def __del__(self):
        _kit.image_free(ctypes.byref(self.image))


def _view(owner, pointer, count, shape):
    buffer = (ctypes.c_uint8 * count).from_address(ctypes.addressof(pointer.contents))
    buffer._owner = owner
    return np.frombuffer(buffer, dtype=np.uint8).reshape(shape)


def load(source, page=1, indexed=False, rgb=False):
    """Loads a page: an H x W x 4 RGBA uint8 array, top row first; with
    indexed=True an IndexedImage (indices, palette) for pages of 1 to 8 bits;
    with rgb=True an H x W x 3 RGB array (a page's alpha, if any, dropped).
    PNG files load too (one page). The array is a view of the decoded
    pixels themselves, not a copy."""
    kit_source = _Source(source)
    image = _kit.Image()
    flags = _kit.LOAD_INDEXED if indexed else _kit.LOAD_RGB if rgb else 0
    _check(_kit.load(ctypes.byref(kit_source.record), page, flags, None, ctypes.byref(image)),
           _name(source))
    owner = _Pixels(image)
    height, width = image.height, image.width
    if not indexed:
        channels = 3 if rgb else 4
        return _view(owner, image.pixels, width * height * channels, (height, width, channels))
    indices = _view(owner, image.pixels, width * height, (height, width))
    palette = np.frombuffer(bytes(image.palette), dtype=np.uint8)[: 4 * image.palette_count]
    hidden = None
    if image.hidden:
        hidden = _view(owner, image.hidden, width * height, (height, width)).astype(bool)
    return IndexedImage(indices, palette.reshape(-1, 4).copy(), hidden)


# --- pictures for saves ----------------------------------------------------

class _Picture:
    """A kit image over an array (and palette), kept alive for one call."""

    def __init__(self, array, palette=None, hidden=None, resolution=None):
        array = np.asarray(array)
        if array.dtype != np.uint8:
            if array.dtype.kind not in "iub" or (array.size and (array.min() < 0 or array.max() > 255)):
                raise TypeError("bmpfilter: pixels are 8-bit unsigned values (uint8)")
            array = array.astype(np.uint8)
        record = _kit.Image()
        if array.ndim == 2 and palette is not None:
            colours = np.asarray(palette, dtype=np.uint8)
            if colours.ndim != 2 or colours.shape[1] not in (3, 4) or not 1 <= len(colours) <= 256:
                raise ValueError("bmpfilter: a palette is 1 to 256 RGB or RGBA entries")
            if colours.shape[1] == 3:
                colours = np.concatenate([colours, np.full((len(colours), 1), 255, np.uint8)], 1)
            record.indexed = 1
            record.palette_count = len(colours)
            ctypes.memmove(record.palette, colours.tobytes(), colours.size)
            pixels = np.ascontiguousarray(array)
            if hidden is not None:
                self.hidden = np.ascontiguousarray(np.asarray(hidden, dtype=bool).astype(np.uint8))
                if self.hidden.shape != array.shape:
                    raise ValueError("bmpfilter: hidden must have the shape of the indices")
                record.hidden = self.hidden.ctypes.data_as(ctypes.POINTER(ctypes.c_uint8))
        elif array.ndim == 3 and array.shape[2] == 3:
            # The kit takes packed RGB as it is: no RGBA copy of the picture.
            record.indexed = _kit.PIXELS_RGB
            pixels = np.ascontiguousarray(array)
        elif array.ndim == 2 or (array.ndim == 3 and array.shape[2] in (1, 4)):
            pixels = _rgba(array)
        else:
            raise ValueError("bmpfilter: pixels are H x W (grey, or indices with a palette), "
                             "H x W x 3 (RGB) or H x W x 4 (RGBA)")
        self.pixels = pixels
        record.height, record.width = int(pixels.shape[0]), int(pixels.shape[1])
        record.pixels = pixels.ctypes.data_as(ctypes.POINTER(ctypes.c_uint8))
        if resolution is not None:
            record.x_resolution, record.y_resolution = (int(v) for v in resolution)
        self.record = record


def _rgba(array):
    if array.ndim == 3 and array.shape[2] == 4:
        return np.ascontiguousarray(array)
    if array.ndim == 3 and array.shape[2] == 1:
        array = array[:, :, 0]
    height, width = array.shape[:2]
    out = np.empty((height, width, 4), np.uint8)
    out[:, :, 3] = 255
    out[:, :, :3] = array[:, :, :3] if array.ndim == 3 else array[:, :, None]
    return out


def _format_code(format):
    code = FORMATS.get(str(format).lower())
    if code is None:
        raise ValueError(f"bmpfilter: unknown format {format!r}; one of {', '.join(FORMATS)}")
    return code


def save(destination, array, format="bmp", depth=None, palette=None, hidden=None,
         resolution=None):
    """Saves a picture as a new file: a path or a binary file object.
    array is H x W x 4 RGBA, H x W x 3 RGB, H x W grey, or H x W indices
    with palette (N x 3 or N x 4). depth None takes 32 for a picture with
    alpha where the format keeps it (bmp, ico, cur, ico-png), else 8 for
    indices and 24 for the rest. Returns (format, depth) as written: the
    module writes an RLE format at other depths uncompressed."""
    code = _format_code(format)
    picture = _Picture(array, palette, hidden, resolution)
    bits = depth or 0
    saved = _kit.Saved()
    if hasattr(destination, "write"):
        data = ctypes.POINTER(ctypes.c_uint8)()
        size = ctypes.c_size_t()
        _check(_kit.save_memory(ctypes.byref(picture.record), code, bits, ctypes.byref(data),
                                ctypes.byref(size), ctypes.byref(saved)), _name(destination))
        try:
            destination.write(ctypes.string_at(data, size.value))
        finally:
            _kit.free(data)
        return (_kit.format_name(saved.format).decode(), saved.bits_per_pixel)
    choice = _kit.Save(code, bits, _kit.NEW_FILE, 0)
    path = os.fsencode(destination)
    _check(_kit.save(path, ctypes.byref(picture.record), ctypes.byref(choice),
                     ctypes.byref(saved)), os.fsdecode(destination))
    return (_kit.format_name(saved.format).decode(), saved.bits_per_pixel)


def _edit_pages(target, edit):
    """Runs edit (on an encoded path) on target: a path is edited in place;
    bytes-like data is edited in a copy and the edited file's bytes returned;
    a binary file object is read from its position, edited and written back
    there (truncated after), and None returned, as for a path."""
    if isinstance(target, (str, os.PathLike)):
        _check(edit(os.fsencode(target)), os.fsdecode(target))
        return None
    stream = target if hasattr(target, "read") else None
    if stream is not None:
        if not (hasattr(stream, "writable") and stream.writable() and stream.seekable()):
            raise TypeError("bmpfilter: a page edit needs a file object open for update ('r+b')")
        start = stream.tell()
        data = stream.read()
        stream.seek(start)  # where it was, also when the edit fails
        if not isinstance(data, (bytes, bytearray)):
            raise TypeError("bmpfilter: the file object must be opened in binary mode")
    elif isinstance(target, (bytes, bytearray, memoryview)):
        data = bytes(memoryview(target).cast("B"))
    else:
        raise TypeError("bmpfilter: a file is a path, bytes or a binary file object, not "
                        + type(target).__name__)
    name = _name(target)
    # The kit edits files on disk: a private copy, named so that a new file
    # from an empty one is a cursor exactly when the named file is.
    suffix = ".cur" if isinstance(name, str) and name.lower().endswith(".cur") else ".ico"
    with tempfile.TemporaryDirectory(prefix="bmpfilter-") as folder:
        copy = os.path.join(folder, "edit" + suffix)
        with open(copy, "wb") as f:
            f.write(data)
        _check(edit(os.fsencode(copy)), name)
        with open(copy, "rb") as f:
            edited = f.read()
    if stream is None:
        return edited
    stream.write(edited)
    stream.truncate()
    return None


def add_page(path, array, before=None, png=False, depth=None, palette=None, hidden=None):
    """Adds a page to an icon or cursor file (before page `before`, else at
    the end); a missing or empty file becomes a new one (a cursor when its
    name ends in .cur). png=True stores the page as PNG. path is a path
    (edited in place), bytes (the edited file's bytes are returned) or a
    binary file object open for update (rewritten from its position, None
    returned)."""
    picture = _Picture(array, palette, hidden)
    return _edit_pages(path, lambda file: _kit.add_page(
        file, ctypes.byref(picture.record), before or -1, 1 if png else 0, depth or 0))


def replace_page(path, page, array, png=False, depth=None, palette=None, hidden=None):
    """Replaces page `page` (counted from 1) of an icon or cursor file; path
    as for add_page."""
    picture = _Picture(array, palette, hidden)
    return _edit_pages(path, lambda file: _kit.replace_page(
        file, page, ctypes.byref(picture.record), 1 if png else 0, depth or 0))


def delete_page(path, page):
    """Deletes page `page` (counted from 1) of an icon or cursor file; path
    as for add_page."""
    return _edit_pages(path, lambda file: _kit.delete_page(file, page))
