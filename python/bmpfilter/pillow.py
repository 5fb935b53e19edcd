"""A Pillow plugin: `import bmpfilter.pillow` and Pillow reads BMP, DIB, ICO
and CUR files with the bmpfilter module, and writes CUR (and, by format
name, BMP-RLE, OS2 and OS2V2) files with it.

    from PIL import Image
    import bmpfilter.pillow

    im = Image.open("app.ico")        # every page is a frame
    for frame in range(im.n_frames):
        im.seek(frame)
        im.save(f"page{frame + 1}.png")
    im.save("app.cur")                # a cursor file
    im.save("small.bmp", format="BMP-RLE", bits=8)

Pages of 1 to 8 bits open in mode "P" with their palette, other bitmaps in
"RGB", and 32-bit bitmaps, icons and cursors in "RGBA".
"""

import os
import struct

import numpy as np
from PIL import Image, ImageFile

import bmpfilter
from bmpfilter import _ani

# An icon or cursor directory: reserved 0, then type 1 or 2.
_ICON_TYPES = {"ICO": b"\0\0\1\0", "CUR": b"\0\0\2\0"}
# Sizes of the info headers a DIB (a bitmap without its file header) starts with.
_DIB_HEADER_SIZES = (12, 16, 40, 52, 56, 64, 108, 124)


def _accept_bmp(prefix):
    return prefix[:2] in (b"BM", b"BA")


def _accept_dib(prefix):
    return len(prefix) >= 4 and struct.unpack_from("<I", prefix)[0] in _DIB_HEADER_SIZES


def _dib_as_bmp(data):
    """A DIB with a BMP file header in front, its pixel offset counted from the
    header, masks and palette, so the module reads it as a bitmap file."""
    size = struct.unpack_from("<I", data)[0]
    if len(data) < size or size < 12:
        raise SyntaxError("not a DIB")
    if size == 12:
        bits = struct.unpack_from("<H", data, 10)[0]
        entry, used, compression = 3, 0, 0
    else:
        bits = struct.unpack_from("<H", data, 14)[0]
        compression = struct.unpack_from("<I", data, 16)[0] if size >= 20 else 0
        used = struct.unpack_from("<I", data, 32)[0] if size >= 36 else 0
        entry = 4
    colours = used if used else (1 << bits if bits <= 8 else 0)
    masks = 12 if size == 40 and compression == 3 else 16 if size == 40 and compression == 6 else 0
    offset = 14 + size + masks + entry * min(colours, 256)
    return b"BM" + struct.pack("<IHHI", 14 + len(data), 0, 0, offset) + data


class BmpFilterImageFile(ImageFile.ImageFile):
    """A file the module reads; an icon's or cursor's pages are its frames."""

    format = "BMP"
    format_description = "Windows Bitmap (bmpfilter)"

    def _open(self):
        # A file on disk is read by the module itself; anything else whole.
        name = getattr(self.fp, "name", None)
        if self.format != "DIB" and isinstance(name, (str, bytes)) and os.path.isfile(name):
            data = name
        else:
            data = self.fp.read()
            if self.format == "DIB":
                data = _dib_as_bmp(data)
        self._data = data
        self._pages = bmpfilter.info(data)
        self._frame = 0
        self._loaded_frame = None
        self._describe()

    def _describe(self):
        page = self._pages[self._frame]
        self._size = (page.width, page.height)
        self.info["compression"] = page.compression
        self.info["bmpfilter"] = page
        if page.resolution[0] > 0 and page.resolution[1] > 0:
            self.info["dpi"] = page.resolution
        else:
            self.info.pop("dpi", None)
        if page.hotspot is not None:
            self.info["hotspot"] = page.hotspot
        icon = page.format in ("ICO", "CUR", "ICO-PNG")
        if icon or page.depth == 32:
            self.mode = "RGBA"
        elif page.depth <= 8:
            self.mode = "P"
        else:
            self.mode = "RGB"
        self.tile = []

    @property
    def n_frames(self):
        return len(self._pages)

    @property
    def is_animated(self):
        return len(self._pages) > 1

    def seek(self, frame):
        if not self._seek_check(frame):
            return
        self._frame = frame
        self._describe()
        self.im = None
        self.pyaccess = None

    def tell(self):
        return self._frame

    def load(self):
        if self.im is None or self._loaded_frame != self._frame:
            number = self._frame + 1
            if self.mode == "P":
                indices, palette = bmpfilter.load(self._data, number, indexed=True)
                im = Image.frombuffer("P", self._size, indices, "raw", "P", 0, 1)
                im.putpalette(palette[:, :3].tobytes(), "RGB")
            else:
                im = self._decoded(number)
            im.load()
            self.im = im.im
            self.palette = im.palette
            self.pyaccess = None
            self._loaded_frame = self._frame
        return Image.Image.load(self)

    def _decoded(self, number):
        """The page as a Pillow image over the module's pixels, without a copy
        where Pillow can take them as they are."""
        if self.mode == "RGBA":
            rgba = bmpfilter.load(self._data, number)
            return Image.frombuffer("RGBA", self._size, rgba, "raw", "RGBA", 0, 1)
        if self._pages[self._frame].compression != "PNG":
            # Pillow keeps an "RGB" image as 4 bytes a pixel, the fourth 255:
            # our RGBA rows of an opaque page are that storage already.
            # (Image.frombuffer would map them as mode "RGBX", not "RGB".)
            rgba = bmpfilter.load(self._data, number)
            try:
                return Image.new("RGB", (1, 1))._new(
                    Image.core.map_buffer(rgba, self._size, "raw", 0, ("RGB", 0, 1)))
            except (AttributeError, TypeError, ValueError):
                return Image.frombytes("RGB", self._size, rgba, "raw", "RGBX")
        # PNG data may carry alpha, which an "RGB" image must not hold.
        rgb = bmpfilter.load(self._data, number, rgb=True)
        return Image.frombytes("RGB", self._size, rgb, "raw", "RGB")

    def load_seek(self):
        pass


def _subclass(name, description):
    return type(f"BmpFilter{name.title()}ImageFile", (BmpFilterImageFile,),
                {"format": name, "format_description": description})


BmpFilterBmpImageFile = _subclass("BMP", "Windows Bitmap (bmpfilter)")
BmpFilterDibImageFile = _subclass("DIB", "Windows Bitmap without file header (bmpfilter)")
BmpFilterIcoImageFile = _subclass("ICO", "Windows Icon (bmpfilter)")
BmpFilterCurImageFile = _subclass("CUR", "Windows Cursor (bmpfilter)")


def _pixels(im):
    """The picture as bmpfilter.save takes it: indices and palette, or RGBA."""
    if im.mode == "P" and "transparency" not in im.info:
        palette = np.frombuffer(bytes(im.getpalette("RGB") or b""), np.uint8).reshape(-1, 3)
        indices = np.asarray(im)
        count = max(int(indices.max()) + 1 if indices.size else 1, 1)
        return indices, palette[:count] if len(palette) >= count else None
    if im.mode not in ("RGB", "RGBA"):
        im = im.convert("RGBA")
    return np.asarray(im), None


def _writer(format):
    def save(im, fp, filename):
        array, palette = _pixels(im)
        if palette is None and array.ndim == 2:
            array, palette = np.asarray(im.convert("RGBA")), None
        bmpfilter.save(fp, array, format=format, depth=im.encoderinfo.get("bits"),
                       palette=palette, resolution=im.encoderinfo.get("dpi"))
    return save


def register():
    """Puts the module's readers in front of Pillow's own for BMP, DIB, ICO
    and CUR, and adds the writers Pillow lacks. Run on import."""
    # Pillow registers its own plugins when it first opens a file; load them
    # now, so ours replace theirs rather than the other way round.
    Image.init()
    Image.register_open("BMP", BmpFilterBmpImageFile, _accept_bmp)
    Image.register_open("DIB", BmpFilterDibImageFile, _accept_dib)
    Image.register_open("ICO", BmpFilterIcoImageFile, lambda p: p[:4] == _ICON_TYPES["ICO"])
    Image.register_open("CUR", BmpFilterCurImageFile, lambda p: p[:4] == _ICON_TYPES["CUR"])
    Image.register_save("CUR", _writer("cur"))
    Image.register_extension("CUR", ".cur")
    for name, format in (("BMP-RLE", "bmp-rle"), ("OS2", "os2"), ("OS2V2", "os2v2")):
        Image.register_save(name, _writer(format))
    _ani.register()


register()
