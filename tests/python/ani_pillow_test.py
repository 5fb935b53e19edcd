"""Animated cursors in the Pillow plugin: the steps are frames with their
durations and hotspots, and save_all writes an .ani that opens again, in
gdk-pixbuf too."""

import io
import os
import tempfile
import unittest

from PIL import Image

import bmpfilter
import bmpfilter.pillow  # noqa: F401  (registers the plugin)


def picture(seed, size=16):
    im = Image.new("RGBA", (size, size))
    im.putdata([((x * seed) % 256, (y * 9 + seed) % 256, seed * 50 % 256, 0 if x == y else 255)
                for y in range(size) for x in range(size)])
    return im


def saved(first, **options):
    out = io.BytesIO()
    first.save(out, format="ANI", **options)
    return out.getvalue()


class AniPillowTest(unittest.TestCase):
    def test_frames_durations_and_pixels_round_trip(self):
        pictures = [picture(1), picture(2), picture(3, 32)]
        data = saved(pictures[0], save_all=True, append_images=pictures[1:], duration=[50, 100, 1000],
                     hotspot=(3, 5), title="Busy", author="Someone")
        im = Image.open(io.BytesIO(data))
        self.assertEqual(im.format, "ANI")
        self.assertEqual(im.n_frames, 3)
        self.assertTrue(im.is_animated)
        self.assertEqual(im.size, (32, 32))
        self.assertEqual(im.info["title"], "Busy")
        self.assertEqual(im.info["author"], "Someone")
        for k, (want, duration) in enumerate(zip(pictures, (50, 100, 1000))):
            im.seek(k)
            self.assertEqual(im.info["duration"], duration)
            self.assertEqual(im.info["hotspot"], (3, 5))
            got = im.crop((0, 0) + want.size)
            self.assertEqual(list(got.getdata()), list(want.getdata()))
        im.seek(0)
        # A smaller frame lies on a transparent canvas.
        self.assertEqual(im.getpixel((20, 20))[3], 0)

    def test_one_picture_and_one_duration(self):
        im = Image.open(io.BytesIO(saved(picture(4), duration=200)))
        self.assertEqual(im.n_frames, 1)
        self.assertEqual(im.info["duration"], 200)

    def test_refusals(self):
        with self.assertRaises(ValueError):
            saved(picture(1), save_all=True, append_images=[picture(2)], duration=[10])
        with self.assertRaises(OSError):
            saved(picture(1), hotspot=(40, 0))
        with self.assertRaises(Image.UnidentifiedImageError):
            Image.open(io.BytesIO(b"RIFF\x04\0\0\0ACON"))
        # Ours but cut short: raised by its kind, not passed on as another format's.
        whole = saved(picture(1))
        with self.assertRaises(bmpfilter.DamagedError):
            Image.open(io.BytesIO(whole[:len(whole) // 2]))

    def test_gdk_pixbuf_plays_what_pillow_saves(self):
        try:
            import gi
            gi.require_version("GdkPixbuf", "2.0")
            from gi.repository import GdkPixbuf
        except (ImportError, ValueError) as e:
            self.skipTest(f"no gdk-pixbuf: {e}")
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "p.ani")
            with open(path, "wb") as f:
                f.write(saved(picture(1), save_all=True, append_images=[picture(2)], duration=[100, 500]))
            animation = GdkPixbuf.PixbufAnimation.new_from_file(path)
            self.assertFalse(animation.is_static_image())
            self.assertEqual(animation.get_iter(None).get_delay_time(), 100)


if __name__ == "__main__":
    unittest.main()
