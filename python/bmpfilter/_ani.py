"""Animated cursors (.ani) in Pillow, through the kit's animated-cursor calls.

    im = Image.open("busy.ani")        # a frame per step
    for step in range(im.n_frames):
        im.seek(step)
        print(im.info["duration"])     # milliseconds
    im.save("busy.ani", save_all=True, append_images=more, duration=[50, 100])

Each step is a frame of mode "RGBA": its frame's first page at the top left
of a canvas as large as the largest, info["duration"] its rate in
milliseconds (as players wait: the stored jiffies of 1/60 s, the fraction
dropped) and info["hotspot"] its hotspot (cursor frames). Saving makes a
32-bit cursor frame of each picture (with save_all, every frame of the image
and of append_images); duration (one number, or one per frame, in
milliseconds, stored to the nearest jiffy) sets the rates, and hotspot,
title and author are taken too.
"""

import ctypes

from PIL import Image, ImageFile, ImageSequence

import bmpfilter

from . import _kit

_TEXT = 256
i32 = ctypes.c_int32


class _Frame(ctypes.Structure):
    _fields_ = [("cursor", i32), ("pages", i32), ("width", i32), ("height", i32),
                ("hotspot_x", i32), ("hotspot_y", i32)]


class _Step(ctypes.Structure):
    _fields_ = [("frame", i32), ("jiffies", i32), ("milliseconds", i32)]


class _Ani(ctypes.Structure):
    _fields_ = [("frames", i32), ("steps", i32), ("has_rates", i32), ("has_sequence", i32),
                ("default_jiffies", i32), ("title", ctypes.c_char * _TEXT),
                ("author", ctypes.c_char * _TEXT), ("frame", ctypes.POINTER(_Frame)),
                ("step", ctypes.POINTER(_Step))]


class _FrameInput(ctypes.Structure):
    _fields_ = [("source", _kit.Source), ("image", ctypes.POINTER(_kit.Image)),
                ("image_count", i32), ("hotspot_x", i32), ("hotspot_y", i32),
                ("hotspot_width", i32), ("hotspot_height", i32)]


class _Save(ctypes.Structure):
    _fields_ = [("frames", ctypes.POINTER(_FrameInput)), ("frame_count", i32),
                ("sequence", ctypes.POINTER(i32)), ("steps", i32), ("rates_ms", ctypes.POINTER(i32)),
                ("rate_ms", i32), ("icon_frames", i32), ("title", ctypes.c_char_p),
                ("author", ctypes.c_char_p)]


_describe = _kit._declare("bmpkit_ani_describe", i32, ctypes.POINTER(_kit.Source), ctypes.POINTER(_Ani))
_free = _kit._declare("bmpkit_ani_free", None, ctypes.POINTER(_Ani))
_FrameFn = ctypes.CFUNCTYPE(i32, ctypes.c_void_p, i32, ctypes.POINTER(_kit.Source))
_each_frame = _kit._declare("bmpkit_ani_each_frame", i32, ctypes.POINTER(_kit.Source), _FrameFn,
                            ctypes.c_void_p)
_save_memory = _kit._declare("bmpkit_ani_save_memory", i32, ctypes.POINTER(_Save),
                             ctypes.POINTER(ctypes.POINTER(ctypes.c_uint8)), ctypes.POINTER(ctypes.c_size_t))


def _accept(prefix):
    return prefix[:4] == b"RIFF" and prefix[8:12] == b"ACON"


def _frame_files(source):
    """Every frame's whole icon or cursor file, from one reading of the .ani."""
    files, raised = [], []

    def keep(context, frame, file):
        try:
            files.append(ctypes.string_at(file.contents.data, file.contents.size))
        except BaseException as error:  # raised again below: ctypes would only print it
            raised.append(error)
            return int(bmpfilter.ResultCode.NO_MEMORY)
        return _kit.FLT_SUCCESS

    code = _each_frame(source.pointer, _FrameFn(keep), None)
    if raised:
        raise raised[0]
    if code != _kit.FLT_SUCCESS:
        raise bmpfilter._error(code)
    return files


class AniImageFile(ImageFile.ImageFile):
    """An animated cursor; its steps are the frames."""

    format = "ANI"
    format_description = "Windows animated cursor (bmpfilter)"

    def _open(self):
        self._source = bmpfilter._Source(self.fp.read())
        self._files = None  # each frame's file, read at the first load
        ani = _Ani()
        code = _describe(self._source.pointer, ctypes.byref(ani))
        if code != _kit.FLT_SUCCESS:
            raise bmpfilter._open_failure(bmpfilter._error(code))
        try:
            self._frames = [(f.cursor, f.width, f.height, f.hotspot_x, f.hotspot_y)
                            for f in ani.frame[:ani.frames]]
            self._steps = [(s.frame, s.milliseconds) for s in ani.step[:ani.steps]]
            title, author = ani.title.decode("latin-1"), ani.author.decode("latin-1")
        finally:
            _free(ctypes.byref(ani))
        if title:
            self.info["title"] = title
        if author:
            self.info["author"] = author
        self._size = (max(f[1] for f in self._frames), max(f[2] for f in self._frames))
        self.mode = "RGBA"
        self.info["loop"] = 0
        self.tile = []
        self._frame = 0
        self._loaded_frame = None
        self._describe_step()

    def _describe_step(self):
        frame, milliseconds = self._steps[self._frame]
        cursor, _, _, x, y = self._frames[frame - 1]
        self.info["duration"] = milliseconds
        if cursor:
            self.info["hotspot"] = (x, y)
        else:
            self.info.pop("hotspot", None)

    @property
    def n_frames(self):
        return len(self._steps)

    @property
    def is_animated(self):
        return len(self._steps) > 1

    def seek(self, frame):
        if not self._seek_check(frame):
            return
        self._frame = frame
        self._describe_step()
        self.im = None
        self.pyaccess = None

    def tell(self):
        return self._frame

    def load(self):
        if self.im is None or self._loaded_frame != self._frame:
            if self._files is None:
                # A frame at a time would read the frame list from its start
                # for each; the frames are read once, the file then let go.
                self._files = _frame_files(self._source)
                self._source = None
            image = _kit.Image()
            frame = bmpfilter._Source(self._files[self._steps[self._frame][0] - 1])
            bmpfilter._check(_kit.load(frame.pointer, 1, 0, None, ctypes.byref(image)))
            try:
                size = (image.width, image.height)
                pixels = ctypes.string_at(image.pixels, image.width * image.height * 4)
            finally:
                _kit.image_free(ctypes.byref(image))
            picture = Image.frombytes("RGBA", size, pixels)
            if size != self._size:
                canvas = Image.new("RGBA", self._size, (0, 0, 0, 0))
                canvas.paste(picture, (0, 0))
                picture = canvas
            self.im = picture.im
            self.pyaccess = None
            self._loaded_frame = self._frame
        return Image.Image.load(self)

    def load_seek(self):
        pass


def _pictures(im, every):
    frames = [frame.copy() for frame in ImageSequence.Iterator(im)] if every else [im]
    for more in im.encoderinfo.get("append_images", []):
        frames.extend(frame.copy() for frame in ImageSequence.Iterator(more))
    return [frame.convert("RGBA") for frame in frames]


def _rates(im, count):
    duration = im.encoderinfo.get("duration", im.info.get("duration", 100))
    if isinstance(duration, (list, tuple)):
        if len(duration) != count:
            raise ValueError("duration gives %d rates for %d frames" % (len(duration), count))
        return [int(d) for d in duration]
    return [int(duration)] * count


def _write(im, fp, every):
    pictures = _pictures(im, every)
    rates = _rates(im, len(pictures))
    x, y = im.encoderinfo.get("hotspot", im.info.get("hotspot", (0, 0)))
    keep = []
    inputs = (_FrameInput * len(pictures))()
    for k, picture in enumerate(pictures):
        raw = bmpfilter._RawPicture(picture.size, picture.tobytes(), None)
        keep.append(raw)
        inputs[k].image = ctypes.pointer(raw.record)
        inputs[k].image_count = 1
        inputs[k].hotspot_x, inputs[k].hotspot_y = int(x), int(y)
    rate_array = (i32 * len(rates))(*rates)
    save = _Save()
    save.frames = inputs
    save.frame_count = len(pictures)
    save.rates_ms = rate_array
    save.title = str(im.encoderinfo.get("title", "")).encode("latin-1", "replace")
    save.author = str(im.encoderinfo.get("author", "")).encode("latin-1", "replace")
    data = ctypes.POINTER(ctypes.c_uint8)()
    size = ctypes.c_size_t()
    bmpfilter._check(_save_memory(ctypes.byref(save), ctypes.byref(data), ctypes.byref(size)))
    try:
        fp.write(ctypes.string_at(data, size.value))
    finally:
        _kit.free(data)


def _save_all(im, fp, filename):
    _write(im, fp, True)


def _save(im, fp, filename):
    _write(im, fp, False)


def register():
    """Pillow opens and writes .ani files with the kit."""
    Image.register_open("ANI", AniImageFile, _accept)
    Image.register_save("ANI", _save)
    Image.register_save_all("ANI", _save_all)
    Image.register_extension("ANI", ".ani")
