"""bmpfilter: read, write and edit BMP, ICO and CUR files with the bmpfilter module.

    import bmpfilter
    pages = bmpfilter.info("app.ico")             # one PageInfo per page
    rgba = bmpfilter.load("app.ico", page=2)      # H x W x 4 uint8, top row first
    indices, palette = bmpfilter.load("logo.bmp", indexed=True)
    bmpfilter.save("out.bmp", rgba, format="bmp-rle", depth=8)
    bmpfilter.add_page("app.ico", rgba, png=True)

Files are paths, bytes or binary file objects. Failures raise BmpFilterError
(an OSError), or the subclass of its failure kind, which carries the result
code and its meaning. The arrays are NumPy's; `import bmpfilter.pillow`
(the Pillow plugin) works without NumPy.
"""

from __future__ import annotations

import collections
import ctypes
import enum
import io
import os

from . import _kit

# typing and dataclasses are not imported at run time: `import bmpfilter.pillow`
# stays a few milliseconds over `import PIL.Image` (type checkers read this
# block; the annotations are never evaluated).
TYPE_CHECKING = False
if TYPE_CHECKING:  # pragma: no cover
    from typing import Any, Callable, Dict, List, Optional, Tuple, Union, overload

__version__ = "0.1.0"

__all__ = ["__version__", "ResultCode", "FailureKind", "BmpFilterError", "UnsupportedError",
           "DamagedError", "TooLargeError", "FileAccessError", "BadRequestError",
           "UnrecognisedError", "PageInfo", "IndexedImage", "FORMATS", "info", "load", "save",
           "add_page", "replace_page", "delete_page"]

if TYPE_CHECKING:  # pragma: no cover
    Source = Union[str, "os.PathLike[str]", bytes, bytearray, memoryview, Any]


class ResultCode(enum.IntEnum):
    """The result codes of the module and the kit."""
    SUCCESS = 1
    FAILURE = 0
    NO_MEMORY = -1
    SEEK = -4
    WRITE = -5
    READ = -7
    FORMAT = -9
    OPEN = -10
    ICON_SIZE = -11
    INVALID_PARAMETER = -13
    CREATE = -14
    BITS_PER_PIXEL = -27
    PAGE_RANGE = -310
    LAST_PAGE = -311
    TOO_LARGE = -1001
    NO_SIZE = -1002
    PNG = -1003
    NOT_ICON = -1004
    INDEXED = -1005
    MODULE_FAILURE = -1006


class FailureKind(enum.IntEnum):
    """What kind of failure a result is (the kit's BMPKIT_KIND_...)."""
    NONE = _kit.KIND_NONE
    UNSUPPORTED = _kit.KIND_UNSUPPORTED
    DAMAGED = _kit.KIND_DAMAGED
    TOO_LARGE = _kit.KIND_TOO_LARGE
    IO = _kit.KIND_IO
    BAD_REQUEST = _kit.KIND_BAD_REQUEST
    UNRECOGNISED = _kit.KIND_UNRECOGNISED


def _result(code: int) -> Union[ResultCode, int]:
    try:
        return ResultCode(code)
    except ValueError:
        return code


class BmpFilterError(OSError):
    """A call that failed: code is the result code (a ResultCode where it has
    a name), meaning its plain words, reason what went wrong in this call,
    kind its FailureKind and feature the refused feature in words ("" when
    there is none)."""

    def __init__(self, code: int, reason: str, filename: Optional[str] = None,
                 kind: int = _kit.KIND_NONE, feature: str = "") -> None:
        self.code = _result(code)
        self.meaning = _kit.result_text(code).decode()
        self.reason = reason
        self.filename = filename
        self.kind = FailureKind(kind) if kind in FailureKind._value2member_map_ else kind
        self.feature = feature
        where = f"{filename}: " if filename else ""
        text = reason or self.meaning
        if f"(code {int(code)})" not in text:
            text += f" (code {int(code)})"
        self.message = where + text
        super().__init__(self.message)

    def __str__(self) -> str:
        return self.message

    def __reduce__(self):
        return (_rebuild_error, (type(self), int(self.code), self.reason, self.filename,
                                 int(self.kind), self.feature))


def _rebuild_error(cls, code, reason, filename, kind, feature):
    return cls(code, reason, filename, kind, feature)


class UnsupportedError(BmpFilterError):
    """A feature of the file (or of the request) that no load or save takes."""


class DamagedError(BmpFilterError):
    """Damaged or truncated data."""


class TooLargeError(BmpFilterError):
    """A picture over a limit (bmpkit's picture limit, memory)."""


class FileAccessError(BmpFilterError):
    """The file cannot be opened, read or written."""


class BadRequestError(BmpFilterError):
    """A misuse or a value the call does not take (a page out of range, say)."""


class UnrecognisedError(BmpFilterError):
    """Not a file of a kind the kit reads."""


_ERROR_OF_KIND: Dict[int, type] = {
    _kit.KIND_UNSUPPORTED: UnsupportedError,
    _kit.KIND_DAMAGED: DamagedError,
    _kit.KIND_TOO_LARGE: TooLargeError,
    _kit.KIND_IO: FileAccessError,
    _kit.KIND_BAD_REQUEST: BadRequestError,
    _kit.KIND_UNRECOGNISED: UnrecognisedError,
}


def _error(code: int, filename: Optional[str] = None, reason: Optional[str] = None,
           kind: Optional[int] = None) -> BmpFilterError:
    """The error of the kit's last failure on this thread (or of code, with a
    reason of the caller's)."""
    feature = ""
    if reason is None:
        failure = _kit.Failure()
        _kit.last_failure(ctypes.byref(failure))
        reason = _kit.last_error().decode(errors="replace")
        feature = failure.feature.decode(errors="replace")
        if kind is None and failure.code == code:
            kind = failure.kind
    if kind is None:
        kind = _kit.kind_of(code)
    return _ERROR_OF_KIND.get(kind, BmpFilterError)(code, reason, filename, kind, feature)


def _open_failure(error: BmpFilterError) -> Exception:
    """A failure of a Pillow plugin's _open as Pillow takes it: a file that is
    not of ours is a SyntaxError, so that Image.open tries the other formats;
    one that is ours but damaged, too large or unreadable raises as it is."""
    if error.kind == FailureKind.UNRECOGNISED:
        return SyntaxError(str(error))
    return error


def _check(code: int, filename: Optional[str] = None) -> None:
    if code != _kit.FLT_SUCCESS:
        raise _error(code, filename)


def _formats() -> Dict[str, int]:
    count = ctypes.c_int32()
    table = _kit.formats(ctypes.byref(count))
    return {table[i].name.decode(): table[i].code for i in range(count.value)}


# Names of the formats a save writes, and the module's codes for them (the kit's table).
FORMATS: Dict[str, int] = _formats()


_PAGE_FIELDS = ("format", "width", "height", "depth", "compression", "orientation",
                "resolution", "page", "pages", "png", "hotspot")


class PageInfo(collections.namedtuple("PageInfo", _PAGE_FIELDS)):
    """One page of a file, as the module describes it:
    format       "BMP", "BMP-RLE", "OS2", "OS2v2", "ICO", "CUR", "ICO-PNG", "DIB"
    width, height
    depth        bits per pixel in the file
    compression  "RLE8", "PNG", ..., "" for none
    orientation  "bottom-up" or "top-down": the file's row order
    resolution   (x, y) dots per inch, 0 where the file does not say
    page, pages  the page (counted from 1) and the pages of the file
    png          the page is stored as PNG
    hotspot      (x, y) of a cursor page, None elsewhere"""

    __slots__ = ()

    format: str
    width: int
    height: int
    depth: int
    compression: str
    orientation: str
    resolution: Tuple[int, int]
    page: int
    pages: int
    png: bool
    hotspot: Optional[Tuple[int, int]]


class IndexedImage(tuple):
    """(indices, palette) of an indexed load: H x W uint8 indices and an
    N x 4 uint8 RGBA palette; hidden is the H x W bool AND mask of an icon
    page (None elsewhere)."""

    hidden: Any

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

def _path(path):
    """A path as the kit takes it; a NUL would end it early, as Python's
    open refuses it."""
    encoded = os.fsencode(path)
    if b"\0" in encoded:
        raise ValueError("bmpfilter: embedded null byte in the path")
    return encoded


def _page_number(page, what="page"):
    """page as the kit takes it: an int (a bool or a string is no page)."""
    if isinstance(page, bool) or not isinstance(page, int):
        raise TypeError(f"bmpfilter: {what} is an int, not {type(page).__name__}")
    if not -2**31 <= page < 2**31:
        raise ValueError(f"bmpfilter: {what} {page} is out of range")
    return page


def _binary_stream(stream):
    """Refuses a text-mode file object before it is read (and decoded)."""
    if isinstance(stream, io.TextIOBase):
        raise TypeError("bmpfilter: the file object must be opened in binary mode")


def _name(source: Any) -> Optional[str]:
    if isinstance(source, (str, os.PathLike)):
        return os.fsdecode(source)
    name = getattr(source, "name", None) if hasattr(source, "read") else None
    return name if isinstance(name, str) else None


class _Source:
    """A kit source for a path, bytes-like data or a binary file object
    (read from its position to its end)."""

    def __init__(self, source: Any) -> None:
        self.keep: Any = None
        if isinstance(source, (str, os.PathLike)):
            self.record = _kit.Source(_path(source), None, 0, None)
            return
        if hasattr(source, "read"):
            _binary_stream(source)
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
            self.record = _kit.Source(None, address if len(view) else None, len(view), None)
            return
        raise TypeError("bmpfilter: a file is a path, bytes or a binary file object, not "
                        + type(source).__name__)

    @property
    def pointer(self):
        return ctypes.byref(self.record)

    @classmethod
    def of_input(cls, handle: int) -> "_Source":
        """A source over a kit input (bmpkit_input_from_fd) the caller keeps open."""
        self = cls.__new__(cls)
        self.keep = None
        self.record = _kit.Source(None, None, 0, handle)
        return self


def _page_info(record: _kit.Info) -> PageInfo:
    cursor = record.hotspot_x >= 0
    return PageInfo(
        format=_kit.format_name(record.format).decode(),
        width=record.width, height=record.height, depth=record.bits_per_pixel,
        compression=record.compression.decode(errors="replace"),
        orientation="top-down" if record.top_down else "bottom-up",
        resolution=(record.x_resolution, record.y_resolution),
        page=record.page, pages=record.pages, png=bool(record.png_page),
        hotspot=(record.hotspot_x, record.hotspot_y) if cursor else None)


def _describe(kit_source: _Source, number: int, filename: Optional[str],
              facts: bool = False) -> _kit.Info:
    record = _kit.Info()
    call = _kit.describe_page if facts else _kit.info
    _check(call(kit_source.pointer, number, ctypes.byref(record)), filename)
    return record


if TYPE_CHECKING:  # pragma: no cover
    @overload
    def info(source: Source, page: None = None) -> List[PageInfo]: ...
    @overload
    def info(source: Source, page: int) -> PageInfo: ...


def info(source, page=None):
    """The PageInfo of page (counted from 1), or a list of every page's when page is None."""
    if page is not None:
        _page_number(page)
    kit_source = _Source(source)
    record = _describe(kit_source, page or 1, _name(source))
    if page is not None:
        if page > record.pages or page < 1:
            raise BadRequestError(_kit.FLT_ERR_PAGE_RANGE,
                                  f"page {page} is out of range: the file has {record.pages} "
                                  f"page{'s' if record.pages != 1 else ''}", _name(source),
                                  _kit.KIND_BAD_REQUEST)
        return _page_info(record)
    pages = [_page_info(record)]
    for number in range(2, record.pages + 1):
        pages.append(_page_info(_describe(kit_source, number, _name(source))))
    return pages


# --- loads -----------------------------------------------------------------

class _Pixels:
    """Owns the pixels of one load; views of them keep it alive, and it frees them with itself."""

    def __init__(self, image: _kit.Image) -> None:
        self.image = image

    def buffer(self, pointer, count: int):
        """A ctypes array over count bytes at pointer that keeps the pixels alive."""
        array = (ctypes.c_uint8 * count).from_address(ctypes.addressof(pointer.contents))
        array._owner = self  # type: ignore[attr-defined]
        return array

    def __del__(self) -> None:
        _kit.image_free(ctypes.byref(self.image))


def _load_image(kit_source: _Source, page: int, flags: int, filename: Optional[str]):
    """The kit's load as (image record, owner of its pixels)."""
    image = _kit.Image()
    _check(_kit.load(kit_source.pointer, page, flags, None, ctypes.byref(image)), filename)
    return image, _Pixels(image)


def _numpy():
    try:
        import numpy
    except ImportError as error:  # pragma: no cover - shown by the venv check
        raise ImportError("bmpfilter: arrays need NumPy (python3-numpy, or pip install numpy); "
                          "the Pillow plugin works without it") from error
    return numpy


def _view(owner: _Pixels, pointer, count: int, shape):
    np = _numpy()
    return np.frombuffer(owner.buffer(pointer, count), dtype=np.uint8).reshape(shape)


def load(source: Source, page: int = 1, indexed: bool = False, rgb: bool = False):
    """Loads a page: an H x W x 4 RGBA uint8 array, top row first; with
    indexed=True an IndexedImage (indices, palette) for pages of 1 to 8 bits;
    with rgb=True an H x W x 3 RGB array (a page's alpha, if any, dropped).
    PNG files load too (one page). The array is a view of the decoded
    pixels themselves, not a copy."""
    _page_number(page)
    np = _numpy()
    flags = _kit.LOAD_INDEXED if indexed else _kit.LOAD_RGB if rgb else 0
    image, owner = _load_image(_Source(source), page, flags, _name(source))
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

    def __init__(self, array, palette=None, hidden=None, resolution=None) -> None:
        np = _numpy()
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
            _set_resolution(record, resolution)
        self.record = record


def _set_resolution(record, dpi) -> None:
    """A save's resolution from (x, y) dots per inch, floats kept: the file's
    pixels per metre are Pillow's, int(dpi * 39.3701 + 0.5)."""
    record.x_resolution, record.y_resolution = (int(round(v)) for v in dpi)
    record.x_pixels_per_metre, record.y_pixels_per_metre = (
        min(int(v * 39.3701 + 0.5), 0xFFFFFFFF) if v > 0 else 0 for v in dpi)


class _RawPicture:
    """A kit image over bytes: RGBA, or indices with an RGBA palette (no NumPy)."""

    def __init__(self, size: Tuple[int, int], pixels: bytes, palette: Optional[bytes]) -> None:
        record = _kit.Image()
        record.width, record.height = size
        # Read where they lie: the kit never writes into a picture it saves.
        self.pixels = bytes(pixels) if pixels else b"\0"
        record.pixels = ctypes.cast(ctypes.c_char_p(self.pixels), ctypes.POINTER(ctypes.c_uint8))
        if palette is not None:
            count = min(len(palette) // 4, 256)
            record.indexed = 1
            record.palette_count = count
            ctypes.memmove(record.palette, palette, 4 * count)
        self.record = record


def _rgba(array):
    np = _numpy()
    if array.ndim == 3 and array.shape[2] == 4:
        return np.ascontiguousarray(array)
    if array.ndim == 3 and array.shape[2] == 1:
        array = array[:, :, 0]
    height, width = array.shape[:2]
    out = np.empty((height, width, 4), np.uint8)
    out[:, :, 3] = 255
    out[:, :, :3] = array[:, :, :3] if array.ndim == 3 else array[:, :, None]
    return out


def _format_code(format: str) -> int:
    code = FORMATS.get(str(format).lower())
    if code is None:
        raise ValueError(f"bmpfilter: unknown format {format!r}; one of {', '.join(FORMATS)}")
    return code


def _save_picture(destination, picture: Union[_Picture, "_RawPicture"], code: int, bits: int,
                  hotspot: Optional[Tuple[int, int]] = None) -> Tuple[str, int]:
    saved = _kit.Saved()
    choice = _kit.Save(code, bits, _kit.NEW_FILE, 0)
    if hotspot is not None:
        choice.hotspot_given, choice.hotspot_x, choice.hotspot_y = 1, int(hotspot[0]), int(hotspot[1])
    if hasattr(destination, "write"):
        data = ctypes.POINTER(ctypes.c_uint8)()
        size = ctypes.c_size_t()
        _check(_kit.save_memory_as(ctypes.byref(picture.record), ctypes.byref(choice), ctypes.byref(data),
                                   ctypes.byref(size), ctypes.byref(saved)), _name(destination))
        try:
            destination.write(ctypes.string_at(data, size.value))
        finally:
            _kit.free(data)
        return (_kit.format_name(saved.format).decode(), saved.bits_per_pixel)
    _check(_kit.save(_path(destination), ctypes.byref(picture.record), ctypes.byref(choice),
                     ctypes.byref(saved)), os.fsdecode(destination))
    return (_kit.format_name(saved.format).decode(), saved.bits_per_pixel)


def save(destination, array, format: str = "bmp", depth: Optional[int] = None, palette=None,
         hidden=None, resolution: Optional[Tuple[float, float]] = None,
         hotspot: Optional[Tuple[int, int]] = None) -> Tuple[str, int]:
    """Saves a picture as a new file: a path or a binary file object.
    array is H x W x 4 RGBA, H x W x 3 RGB, H x W grey, or H x W indices
    with palette (N x 3 or N x 4). depth None takes 32 for a picture with
    alpha where the format keeps it (bmp, ico, cur, ico-png), else 8 for
    indices and 24 for the rest. hotspot: a cursor's (x, y). Returns
    (format, depth) as written: the module writes an RLE format at other
    depths uncompressed."""
    code = _format_code(format)
    picture = _Picture(array, palette, hidden, resolution)
    return _save_picture(destination, picture, code, depth or 0, hotspot)


def _edit_pages(target, edit: Callable[[bytes], int]):
    """Runs edit (on an encoded path) on target: a path is edited in place;
    bytes-like data is edited in a copy and the edited file's bytes returned;
    a binary file object is read from its position, edited and written back
    there (truncated after), and None returned, as for a path."""
    if isinstance(target, (str, os.PathLike)):
        _check(edit(_path(target)), os.fsdecode(target))
        return None
    stream = target if hasattr(target, "read") else None
    if stream is not None:
        _binary_stream(stream)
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
    import tempfile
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


def add_page(path, array, before: Optional[int] = None, png: bool = False,
             depth: Optional[int] = None, palette=None, hidden=None):
    """Adds a page to an icon or cursor file (before page `before`, else at
    the end); a missing or empty file becomes a new one (a cursor when its
    name ends in .cur). png=True stores the page as PNG. path is a path
    (edited in place), bytes (the edited file's bytes are returned) or a
    binary file object open for update (rewritten from its position, None
    returned)."""
    if before is not None:
        _page_number(before, "before")
    picture = _Picture(array, palette, hidden)
    return _edit_pages(path, lambda file: _kit.add_page(
        file, ctypes.byref(picture.record), before or -1, 1 if png else 0, depth or 0))


def replace_page(path, page: int, array, png: bool = False, depth: Optional[int] = None,
                 palette=None, hidden=None):
    """Replaces page `page` (counted from 1) of an icon or cursor file; path
    as for add_page."""
    _page_number(page)
    picture = _Picture(array, palette, hidden)
    return _edit_pages(path, lambda file: _kit.replace_page(
        file, page, ctypes.byref(picture.record), 1 if png else 0, depth or 0))


def delete_page(path, page: int):
    """Deletes page `page` (counted from 1) of an icon or cursor file; path
    as for add_page."""
    _page_number(page)
    return _edit_pages(path, lambda file: _kit.delete_page(file, page))
