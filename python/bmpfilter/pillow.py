"""A Pillow plugin: `import bmpfilter.pillow` and Pillow reads BMP, DIB, ICO
and CUR files with the bmpfilter module, and writes CUR (and, by format
name, BMP-RLE, OS2 and OS2V2) files with it.

    from PIL import Image
    import bmpfilter.pillow

    with Image.open("app.ico") as im:   # the largest page, as Pillow's own
        print(im.info["sizes"])
        im.size = (16, 16)             # another page
        im.save("small.png")
    im.save("app.cur")                 # a cursor file
    im.save("small.bmp", format="BMP-RLE", bits=8)

It behaves as Pillow's own BMP, DIB, ICO and CUR plugins (modes, info,
sizes, exceptions, truncation, limits), and reads the files they refuse or
misread; docs/python.md lists where it differs on purpose. NumPy is not
needed.
"""

from __future__ import annotations

import ctypes
import io
import math
import warnings

from PIL import BmpImagePlugin, CurImagePlugin, IcoImagePlugin, Image, ImageFile

import bmpfilter
from bmpfilter import _kit
from bmpfilter import _ani

TYPE_CHECKING = False
if TYPE_CHECKING:  # pragma: no cover
    from typing import Any, Dict, List, Optional, Set, Tuple

_ICON_MAGIC = {"ICO": b"\0\0\1\0", "CUR": b"\0\0\2\0"}
# Info-header sizes a packed DIB may start with (the module's own sizes).
_DIB_HEADER_SIZES = (12, 16, 40, 52, 56, 64, 108, 124)
_FILE_TYPES = (io.BufferedReader, io.BufferedRandom, io.FileIO)


class TruncatedError(bmpfilter.DamagedError, ValueError):
    """A file cut short where Pillow's own plugin raises a ValueError (an RLE
    stream, an icon page that ends before the picture does): a ValueError as
    Pillow's, and a bmpfilter.DamagedError (an OSError) as the package's."""


def _truncated(error: bmpfilter.BmpFilterError, filename: Optional[str]) -> TruncatedError:
    return TruncatedError(error.code, error.reason, filename, error.kind, error.feature)


def _accept_bmp(prefix: bytes) -> bool:
    return prefix[:2] in (b"BM", b"BA")


def _accept_dib(prefix: bytes) -> bool:
    return len(prefix) >= 4 and int.from_bytes(prefix[:4], "little") in _DIB_HEADER_SIZES


class _FileSource:
    """The bytes of the file object Pillow hands over. A file on disk is read
    by the kit through the object's own descriptor (a duplicate: no path is
    opened again, so a file deleted, renamed over or out of reach of a
    relative name since is still this file), without a copy of a large
    picture; any other object (a gzip stream, a zip member, BytesIO) is
    read whole."""

    def __init__(self, fp: Any, keep_bytes: bool) -> None:
        self.input: Optional[int] = None
        self.data: Optional[bytes] = None
        if not keep_bytes and isinstance(fp, _FILE_TYPES):
            handle = ctypes.c_void_p()
            try:
                descriptor = fp.fileno()
            except (OSError, ValueError):
                descriptor = -1
            if descriptor >= 0 and _kit.input_from_fd(descriptor, ctypes.byref(handle)) == \
                    _kit.FLT_SUCCESS:
                self.input = handle.value
                return
        fp.seek(0)
        data = fp.read()
        if not isinstance(data, bytes):
            raise TypeError("bmpfilter: the file object must be opened in binary mode")
        self.data = data

    def source(self) -> "bmpfilter._Source":
        if self.input is not None:
            return bmpfilter._Source.of_input(self.input)
        return bmpfilter._Source(self.data)

    def forget(self) -> None:
        """Lets go of the file: the kit's descriptor, or the bytes."""
        if self.input is not None:
            _kit.input_close(self.input)
            self.input = None
        self.data = None

    def __del__(self) -> None:
        if self.input is not None:
            _kit.input_close(self.input)
            self.input = None


_failure = bmpfilter._open_failure


def _greyscale_mode(palette: bytes, count: int) -> Optional[str]:
    """Pillow's reading of a palette that is its own grey ramp: "1" for two
    entries black and white, "L" for entries 0, 1, 2, ... in order."""
    levels = (0, 255) if count == 2 else range(count)
    for index, level in enumerate(levels):
        if palette[index * 4: index * 4 + 3] != bytes((level, level, level)):
            return None
    return "1" if count == 2 else "L"


class _Decoded:
    """One page decoded by the kit, as a Pillow core image."""

    def __init__(self, image: _kit.Image, owner: "bmpfilter._Pixels", mode: str,
                 size: Tuple[int, int], packed: bool = False, colours: int = 0) -> None:
        width, height = size
        if image.indexed:
            indices = owner.buffer(image.pixels, width * height)
            rawmode = {"1": "1;8", "L": "L", "P": "P"}[mode]
            im = Image.frombuffer(mode, size, indices, "raw", rawmode, 0, 1)
            if mode == "P":
                count = min(colours or image.palette_count, image.palette_count)
                # An index past the file's colours shows the module's black,
                # not whatever Pillow keeps past a short palette.
                if count < image.palette_count and bytes(indices).translate(None, bytes(range(count))):
                    count = image.palette_count
                rgba = bytes(image.palette)[: 4 * count]
                im.putpalette(b"".join(rgba[i: i + 3] for i in range(0, len(rgba), 4)), "RGB")
        elif mode == "RGBA":
            im = Image.frombuffer("RGBA", size, owner.buffer(image.pixels, width * height * 4),
                                  "raw", "RGBA", 0, 1)
        elif packed:
            im = Image.frombuffer("RGB", size, owner.buffer(image.pixels, width * height * 3),
                                  "raw", "RGB", 0, 1)
        else:
            # Pillow keeps an "RGB" image as 4 bytes a pixel, the fourth 255:
            # the kit's RGBA rows of an opaque page are that storage already.
            rgba = owner.buffer(image.pixels, width * height * 4)
            try:
                im = Image.new("RGB", (1, 1))._new(
                    Image.core.map_buffer(rgba, size, "raw", 0, ("RGB", 0, 1)))
            except (AttributeError, TypeError, ValueError):
                im = Image.frombytes("RGB", size, bytes(rgba), "raw", "RGBX")
        self.image = im


def _load(source: "bmpfilter._Source", page: int, flags: int, filename: Optional[str]):
    return bmpfilter._load_image(source, page, flags, filename)


class BmpFilterImageFile(BmpImagePlugin.BmpImageFile):
    """A bitmap the module reads (BMP, OS/2, bitmap arrays, packed DIBs). A
    subclass of Pillow's own class, so that code asking isinstance() of it
    still finds one; every method that reads the file is ours."""

    format = "BMP"
    format_description = "Windows Bitmap"

    def _open(self) -> None:
        self._file = _FileSource(self.fp, keep_bytes=False)
        name = self._filename()
        source = self._file.source()
        try:
            record = bmpfilter._describe(source, 1, name, facts=True)
        except bmpfilter.BmpFilterError as error:
            # A DIB has no signature: one the kit cannot read may be another format's file.
            if self.format == "DIB":
                raise SyntaxError(str(error)) from None
            raise _failure(error) from None
        if record.format in (_kit.FMT_ICO, _kit.FMT_CUR, _kit.FMT_ICO_PNG, _kit.FMT_PNG):
            raise SyntaxError("not a bitmap file")
        self._record = record
        self._size = (record.width, record.height)
        self._decoded: Optional[_Decoded] = None
        self._truncated: Optional[bmpfilter.BmpFilterError] = None
        self._rle = record.format == _kit.FMT_BMP_RLE
        self._colours = 1 << record.bits_per_pixel if record.bits_per_pixel <= 8 else 0
        self._describe_stored(source, name)
        self.info["bmpfilter"] = bmpfilter._page_info(record)
        self.tile = []
        self._flags = _kit.LOAD_KEEP_INDICES
        if record.bits_per_pixel <= 8 and not record.png_page:
            # The mode of a palette file is in its palette ("1" and "L" for
            # Pillow's grey ramps): the rows come with it, under Pillow's limit.
            Image._decompression_bomb_check(self._size)
            self._decode(self._flags)
            return
        self.mode = "RGBA" if record.has_alpha == _kit.ALPHA_REAL else "RGB"
        # PNG data may carry alpha that an "RGB" image must not hold: packed RGB.
        if record.png_page and self.mode == "RGB":
            self._flags |= _kit.LOAD_RGB

    def _filename(self) -> Optional[str]:
        name = getattr(self, "filename", None) or getattr(self.fp, "name", None)
        return name if isinstance(name, str) else None

    def _describe_stored(self, source: "bmpfilter._Source", name: Optional[str]) -> None:
        stored = _kit.StoredHeader()
        if _kit.stored_header(source.pointer, ctypes.byref(stored)) != _kit.FLT_SUCCESS:
            return
        self.info["compression"] = stored.compression
        # The file's own colours, as Pillow counts them (the kit's palette has 256).
        if stored.colors_used and self._colours:
            self._colours = min(stored.colors_used, self._colours)
        if stored.has_resolution:
            # Pillow's floats: 2835 pixels a metre is 72.0 dots per inch.
            self.info["dpi"] = (stored.x_pixels_per_metre / 39.3701,
                                stored.y_pixels_per_metre / 39.3701)

    def _decode(self, flags: int) -> None:
        """Decodes the page with the kit: whole, else (rows missing) what the
        file holds, keeping the failure for load() unless Pillow takes
        truncated images."""
        name = self._filename()
        try:
            image, owner = _load(self._file.source(), 1, flags | _kit.LOAD_ROWS_WHOLE, name)
        except bmpfilter.DamagedError as error:
            if error.code != _kit.FLT_ERR_READ:
                raise
            if self._rle:
                error = _truncated(error, name)
            self._truncated = error
            image, owner = _load(self._file.source(), 1, flags | _kit.LOAD_ROWS_PARTIAL, name)
        if image.indexed:
            colours = min(self._colours or image.palette_count, image.palette_count)
            self.mode = _greyscale_mode(bytes(image.palette), colours) or "P"
        decoded = _Decoded(image, owner, self.mode, self._size, (flags & _kit.LOAD_RGB) != 0,
                           self._colours)
        self._decoded = decoded
        if self.mode == "P":
            self.palette = decoded.image.palette

    def load(self):
        if self.im is None:
            if self._decoded is None:
                self._decode(self._flags)
            if self._truncated is not None and not ImageFile.LOAD_TRUNCATED_IMAGES:
                self._decoded = None
                raise self._truncated
            im = self._decoded.image
            self.im = im.im
            self.readonly = im.readonly
            if self.mode == "P":
                self.palette = im.palette
            self.pyaccess = None
            self._decoded = None
            self._close_after_load()
        return Image.Image.load(self)

    def close(self) -> None:
        self._forget_file()
        super().close()

    def __exit__(self, *args):
        self._forget_file()
        return super().__exit__(*args)

    def _forget_file(self) -> None:
        file = getattr(self, "_file", None)
        if file is not None:
            file.forget()

    def _close_after_load(self) -> None:
        # As ImageFile.load: a file Image.open opened itself is closed once read.
        if getattr(self, "_exclusive_fp", False) and self.fp is not None:
            self.fp.close()
        self.fp = None
        self._forget_file()

    def load_seek(self, pos):
        pass


def _entry_depth(bits: int, colours: int) -> int:
    """Pillow's colour depth of an icon entry."""
    return bits or (colours != 0 and math.ceil(math.log(colours, 2))) or 256


class IconFile:
    """The pages of an icon or cursor file, as Pillow's IcoFile offers them
    (im.ico): entry (largest first), sizes(), getentryindex(), getimage(),
    frame()."""

    def __init__(self, data: bytes, filename: Optional[str]) -> None:
        self.data = data
        self.filename = filename
        self.entry: List[Dict[str, Any]] = []
        for page in self._pages():
            self.entry.append(page)
        self.entry = sorted(self.entry, key=lambda x: x["color_depth"])
        self.entry = sorted(self.entry, key=lambda x: x["square"])
        self.entry.reverse()
        self.nb_items = len(self.entry)

    def _pages(self) -> List[Dict[str, Any]]:
        """Every page's directory entry, from the kit's one-pass listing."""
        listing = _kit.Listing()
        bmpfilter._check(_kit.list_pages(bmpfilter._Source(self.data).pointer, 0,
                                         ctypes.byref(listing)), self.filename)
        try:
            return [self._entry(p.page, p.entry_width, p.entry_height, p.entry_bits,
                                p.entry_colors, p.offset, p.bytes, p.hotspot_x, p.hotspot_y)
                    for p in (listing.pages[i] for i in range(listing.count))]
        finally:
            _kit.listing_free(ctypes.byref(listing))

    @staticmethod
    def _entry(page, width, height, bits, colours, offset, size, hotspot_x, hotspot_y):
        entry = {"page": page, "width": width, "height": height, "nb_color": colours,
                 "reserved": 0, "planes": 1, "bpp": bits, "size": size, "offset": offset,
                 "color_depth": _entry_depth(bits, colours), "dim": (width, height),
                 "square": width * height}
        if hotspot_x >= 0:
            entry["hotspot"] = (hotspot_x, hotspot_y)
        return entry

    def sizes(self) -> Set[Tuple[int, int]]:
        return {(h["width"], h["height"]) for h in self.entry}

    def getentryindex(self, size, bpp=False) -> int:
        for i, h in enumerate(self.entry):
            if size == h["dim"] and (bpp is False or bpp == h["color_depth"]):
                return i
        return 0

    def getimage(self, size, bpp=False) -> Image.Image:
        return self.frame(self.getentryindex(size, bpp))

    def frame(self, idx: int) -> Image.Image:
        """The page of entry idx as an RGBA image, under Pillow's picture limit."""
        page = self.entry[idx]["page"]
        source = bmpfilter._Source(self.data)
        record = bmpfilter._describe(source, page, self.filename)
        Image._decompression_bomb_check((record.width, record.height))
        try:
            image, owner = _load(source, page, _kit.LOAD_ROWS_WHOLE, self.filename)
        except bmpfilter.DamagedError as error:
            # A cut page, where Pillow takes truncated images: the rows it holds.
            if error.code != _kit.FLT_ERR_READ:
                raise
            if not ImageFile.LOAD_TRUNCATED_IMAGES:
                raise _truncated(error, self.filename) from None
            image, owner = _load(source, page, _kit.LOAD_ROWS_PARTIAL, self.filename)
        im = _Decoded(image, owner, "RGBA", (image.width, image.height)).image
        im.load()
        return im


class BmpFilterIconImageFile(IcoImagePlugin.IcoImageFile):
    """An icon or cursor file: the largest page, as Pillow's own ICO plugin
    (a subclass of its class; every method that reads the file is ours)."""

    format = "ICO"
    format_description = "Windows Icon"

    def _open(self) -> None:
        if self.fp.read(4) != _ICON_MAGIC[self.format]:
            raise SyntaxError(f"not an {self.format} file")
        name = getattr(self.fp, "name", None)
        name = name if isinstance(name, str) else None
        data = _FileSource(self.fp, keep_bytes=True).data
        assert data is not None
        try:
            self.ico = IconFile(data, name)
        except bmpfilter.BmpFilterError as error:
            raise _failure(error) from None
        if not self.ico.entry:
            raise SyntaxError(f"no pages in the {self.format} file")
        self.info["sizes"] = self.ico.sizes()
        first = self.ico.entry[0]
        if "hotspot" in first:
            self.info["hotspot"] = first["hotspot"]
        self._size = first["dim"]
        self.mode = "RGBA"
        self.tile = []
        self._loaded_size: Optional[Tuple[int, int]] = None
        # Pillow's ICO plugin reads the page in Image.open (a page whose size
        # is not its entry's warns there, and the image takes its real size).
        if self.format == "ICO":
            self.load()

    @property
    def size(self):
        return self._size

    @size.setter
    def size(self, value):
        if value not in self.info["sizes"]:
            raise ValueError("This is not one of the allowed sizes of this image")
        self._size = value

    def load(self):
        if self.im is not None and self._loaded_size == self.size:
            return Image.Image.load(self)
        index = self.ico.getentryindex(self.size)
        im = self.ico.frame(index)
        self.im = im.im
        self.pyaccess = None
        self.mode = im.mode
        self.readonly = im.readonly
        entry = self.ico.entry[index]
        if "hotspot" in entry:
            self.info["hotspot"] = entry["hotspot"]
        if im.size != self.size:
            warnings.warn("Image was not the expected size")
            sizes = list(self.info["sizes"])
            sizes[index] = im.size
            self.info["sizes"] = set(sizes)
            self._size = im.size
        self._loaded_size = self.size
        return Image.Image.load(self)

    def load_seek(self, pos):
        pass


class BmpFilterDibImageFile(BmpFilterImageFile, BmpImagePlugin.DibImageFile):
    format = "DIB"
    format_description = "Windows Bitmap"


class BmpFilterCurImageFile(BmpFilterIconImageFile, CurImagePlugin.CurImageFile):
    format = "CUR"
    format_description = "Windows Cursor"


# Names kept for code that named the classes of earlier versions.
BmpFilterBmpImageFile = BmpFilterImageFile
BmpFilterIcoImageFile = BmpFilterIconImageFile


def _picture(im: Image.Image) -> "bmpfilter._Picture":
    """The picture as the kit saves it: indices and palette, or RGBA."""
    if im.mode in ("1", "L", "P") and "transparency" not in im.info:
        indexed = im
        if im.mode == "1":
            indexed = im.convert("L").point(lambda v: 1 if v else 0)
            palette = bytes((0, 0, 0, 255, 255, 255, 255, 255))
        elif im.mode == "L":
            palette = b"".join(bytes((v, v, v, 255)) for v in range(256))
        else:
            rgb = bytes(indexed.getpalette("RGB") or b"")
            palette = b"".join(rgb[i: i + 3] + b"\xff" for i in range(0, len(rgb) - 2, 3))
        return bmpfilter._RawPicture(im.size, indexed.tobytes(), palette)
    return bmpfilter._RawPicture(im.size, im.convert("RGBA").tobytes(), None)


def _writer(format: str):
    def save(im: Image.Image, fp, filename) -> None:
        picture = _picture(im)
        dpi = im.encoderinfo.get("dpi")
        if dpi is not None:
            bmpfilter._set_resolution(picture.record, dpi)
        hotspot = im.encoderinfo.get("hotspot")
        bmpfilter._save_picture(fp, picture, bmpfilter._format_code(format),
                                im.encoderinfo.get("bits") or 0, hotspot)
    return save


def register() -> None:
    """Puts the module's readers in front of Pillow's own for BMP, DIB, ICO
    and CUR, and adds the writers Pillow lacks. Run on import."""
    # Pillow registers its own BMP, ICO and CUR plugins when their modules are
    # first imported (Image.open may do it): they are imported above, so ours
    # replace theirs rather than the other way round, without the cost of
    # importing every plugin (Image.init).
    Image.register_open("BMP", BmpFilterImageFile, _accept_bmp)
    Image.register_open("DIB", BmpFilterDibImageFile, _accept_dib)
    Image.register_open("ICO", BmpFilterIconImageFile, lambda p: p[:4] == _ICON_MAGIC["ICO"])
    Image.register_open("CUR", BmpFilterCurImageFile, lambda p: p[:4] == _ICON_MAGIC["CUR"])
    Image.register_save("CUR", _writer("cur"))
    Image.register_extension("CUR", ".cur")
    for name, format in (("BMP-RLE", "bmp-rle"), ("OS2", "os2"), ("OS2V2", "os2v2")):
        Image.register_save(name, _writer(format))
    _ani.register()


register()
