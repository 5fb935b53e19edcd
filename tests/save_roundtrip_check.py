"""bmptool convert writes every format at every depth it takes, and an
independent decoder (PIL) reads back the pixels we meant to write.

Run by ctest: save_roundtrip_check.py --tool BMPTOOL --corpus DIR --work DIR
"""
import os
import random
import struct
import sys

from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import checklib  # noqa: E402

# Format, file extension, depths it takes, and how it keeps transparency:
# 'none' (alpha dropped), 'mask' (1-bit AND mask), 'png' (PNG alpha).
FORMATS = [
    ("bmp", ".bmp", [1, 4, 8, 16, 24, 32], "none"),
    ("bmp-rle", ".bmp", [4, 8], "none"),
    ("os2", ".bmp", [1, 4, 8, 24], "none"),
    ("os2v2", ".bmp", [1, 4, 8, 24], "none"),
    ("ico", ".ico", [1, 4, 8, 24, 32], "mask"),
    ("cur", ".cur", [1, 4, 8, 24, 32], "mask"),
    ("ico-png", ".ico", [1, 4, 8, 24, 32], "png"),
]

check = checklib.check
run = checklib.run


def make_images(work):
    """Pictures with 2 and 16 colours (alpha 0 or 255), and a photo-like one
    with a colour per pixel and graded alpha. Odd widths exercise row padding."""
    rng = random.Random(7)
    # Every transparent pixel has one colour, so the RGBA colours number as
    # few as the RGB ones and a PNG palette is exact too.
    two = Image.new("RGBA", (19, 7))
    for y in range(7):
        for x in range(19):
            on = (x * 3 + y) % 5 < 2
            two.putpixel((x, y), (250, 30, 10, 255) if on else (0, 40, 200, 0))
    colors = [(rng.randrange(256), rng.randrange(256), rng.randrange(256)) for _ in range(16)]
    # An even width: this PIL drops the last pixel of an odd-length RLE4
    # absolute run, so it cannot judge odd-width RLE4 rows (the filter's own
    # tests pin their exact codes).
    sixteen = Image.new("RGBA", (22, 13))
    for y in range(13):
        for x in range(22):
            index = (x + 2 * y) % 16
            r, g, b = colors[index]
            sixteen.putpixel((x, y), (r, g, b, 0 if index == 15 else 255))
    photo = Image.new("RGBA", (38, 29))
    for y in range(29):
        for x in range(38):
            photo.putpixel((x, y), (x * 7 % 256, y * 9 % 256, (x * y * 3 + 11) % 256, (x * 13 + y * 5) % 256))
    images = {"two": two, "sixteen": sixteen, "photo": photo}
    for name, image in images.items():
        image.save(os.path.join(work, name + ".png"))
    return images


def keeps_at(keeps, fmt, depth):
    """At 32 bits a BMP, an icon and a cursor keep the alpha itself."""
    return "png" if depth == 32 and fmt in ("bmp", "ico", "cur") else keeps


def expected_alpha(alpha, keeps):
    if keeps == "none":
        return 255
    if keeps == "mask":
        return 255 if alpha >= 128 else 0
    return alpha


def compare(source, decoded, fmt, depth, keeps, exact, label, alpha_known=True):
    """Pixel comparison; returns the mean absolute channel error."""
    check(decoded.size == source.size, "%s: size %s, want %s" % (label, decoded.size, source.size))
    if decoded.size != source.size:
        return 1e9
    rgba = decoded.convert("RGBA")
    total = 0
    counted = 0
    alpha_total = 0
    bad = None
    for y in range(source.height):
        for x in range(source.width):
            s = source.getpixel((x, y))
            d = rgba.getpixel((x, y))
            if depth == 16:
                # 5-5-5: each channel keeps its top five bits.
                got = tuple(round(d[k] * 31 / 255) for k in range(3))
                want = tuple(s[k] >> 3 for k in range(3))
                if got != want and bad is None:
                    bad = (x, y, s, d)
            elif expected_alpha(s[3], keeps) >= 128:
                # The colour of a transparent pixel is nobody's business.
                for k in range(3):
                    total += abs(s[k] - d[k])
                counted += 1
                if exact and tuple(d[:3]) != tuple(s[:3]) and bad is None:
                    bad = (x, y, s, d)
            if alpha_known:
                want_a = expected_alpha(s[3], keeps)
                if keeps == "png" and depth == 24:
                    want_a = 255
                if not exact and keeps == "png" and depth <= 8:
                    # A quantized palette merges alpha levels too: bounded on average.
                    alpha_total += abs(d[3] - want_a)
                elif d[3] != want_a and bad is None:
                    bad = (x, y, s, d)
    check(bad is None, "%s: pixel %s" % (label, bad))
    if not exact and keeps == "png" and depth <= 8:
        alpha_error = alpha_total / float(source.width * source.height)
        check(alpha_error <= {1: 90, 4: 30, 8: 12}[depth], "%s: mean alpha error %.1f" % (label, alpha_error))
    return total / (3.0 * max(counted, 1))


def bits_in_file(path, fmt):
    data = open(path, "rb").read()
    if fmt in ("ico", "cur", "ico-png"):
        offset = struct.unpack_from("<I", data, 6 + 12)[0]
        if data[offset:offset + 4] == b"\x89PNG":
            return data[offset + 24]  * (4 if data[offset + 25] == 6 else 3 if data[offset + 25] == 2 else 1)
        return struct.unpack_from("<H", data, offset + 14)[0]
    header = struct.unpack_from("<I", data, 14)[0]
    return struct.unpack_from("<H", data, 14 + (10 if header == 12 else 14))[0]


def icon_pixels(path):
    """The XOR colours and AND-mask bits of a one-page classic icon, top row first."""
    data = open(path, "rb").read()
    offset = struct.unpack_from("<I", data, 18)[0]
    width, height2, _, bits = struct.unpack_from("<iiHH", data, offset + 4)
    height = height2 // 2
    colours = (1 << bits) if bits <= 8 else 0
    palette = [tuple(data[offset + 40 + 4 * i + k] for k in (2, 1, 0)) for i in range(colours)]
    at = offset + 40 + 4 * colours
    row = (width * bits + 31) // 32 * 4
    mask_row = (width + 31) // 32 * 4
    xor, hidden = [], []
    for y in range(height):
        line = data[at + y * row:at + (y + 1) * row]
        if bits <= 8:
            per = 8 // bits
            xor.append([palette[(line[x // per] >> (8 - bits * (x % per + 1))) & ((1 << bits) - 1)]
                        for x in range(width)])
        else:
            xor.append([(line[3 * x + 2], line[3 * x + 1], line[3 * x]) for x in range(width)])
        line = data[at + height * row + y * mask_row:at + height * row + (y + 1) * mask_row]
        hidden.append([(line[x // 8] >> (7 - x % 8)) & 1 for x in range(width)])
    return xor[::-1], hidden[::-1]


def check_black_under_mask(tool, work, photo):
    """Windows draws a classic icon's image XOR over the screen where the AND
    mask is set: a hidden pixel that is not black shows the background
    inverted. Hidden pixels with colours of their own come out black, and
    the drawn ones keep theirs when they fit the palette."""
    rng = random.Random(3)
    drawn = [(200, 10, 10), (10, 200, 10)]
    picture = Image.new("RGBA", (13, 5))
    for y in range(5):
        for x in range(13):
            if (x + 2 * y) % 3 == 0:
                picture.putpixel((x, y), (rng.randrange(256), 255, rng.randrange(256), rng.randrange(128)))
            else:
                picture.putpixel((x, y), drawn[(x // 2 + y) % 2] + (255,))
    source = os.path.join(work, "hidden.png")
    picture.save(source)
    # At 1 bit the two drawn colours leave no room for black: they stay exact.
    cases = [(fmt, depth, source, depth > 1) for fmt in ("ico", "cur") for depth in (1, 4, 8, 24)]
    cases += [("ico", depth, photo, True) for depth in (1, 4, 8)]
    for fmt, depth, path, black in cases:
        label = "black under the mask, %s %d-bit %s" % (fmt, depth, os.path.basename(path))
        out = os.path.join(work, "hidden-%d-%s.%s" % (depth, os.path.basename(path), fmt))
        result = run(tool, "convert", "--to", fmt, "--depth", str(depth), path, out)
        if not check(result.returncode == 0, "%s: exit %d %s" % (label, result.returncode, result.stderr.strip())):
            continue
        xor, hidden = icon_pixels(out)
        source_image = Image.open(path).convert("RGBA")
        bad = None
        for y, line in enumerate(hidden):
            for x, masked in enumerate(line):
                want_masked = source_image.getpixel((x, y))[3] < 128
                if masked != want_masked:
                    bad = bad or (x, y, "mask", masked)
                elif masked and black and xor[y][x] != (0, 0, 0):
                    bad = bad or (x, y, "hidden colour", xor[y][x])
                elif not masked and path == source and xor[y][x] != source_image.getpixel((x, y))[:3]:
                    bad = bad or (x, y, "drawn colour", xor[y][x])
        check(bad is None, "%s: pixel %s" % (label, bad))


def main():
    args = checklib.parse_args(__doc__, fresh=True)
    tool = args.tool
    images = make_images(args.work)

    for fmt, ext, depths, format_keeps in FORMATS:
        for depth in depths:
            keeps = keeps_at(format_keeps, fmt, depth)
            cases = []
            if depth <= 8:
                cases.append(("two" if depth == 1 else "sixteen", True))
                cases.append(("photo", False))
            else:
                cases.append(("photo", True))
            for name, exact in cases:
                source = images[name]
                label = "%s %d-bit %s" % (fmt, depth, name)
                out = os.path.join(args.work, "%s-%s-%d%s" % (name, fmt, depth, ext))
                result = run(tool, "convert", "--to", fmt, "--depth", str(depth),
                             os.path.join(args.work, name + ".png"), out)
                if not check(result.returncode == 0, "%s: convert exit %d: %s" % (label, result.returncode, result.stderr.strip())):
                    continue
                try:
                    decoded = Image.open(out)
                    decoded.load()
                    if fmt == "ico-png":
                        # PIL drops a PNG frame's tRNS when it loads an icon; the frame keeps it.
                        decoded = decoded.ico.frame(0)
                        decoded.load()
                except Exception as error:  # PIL must read every file we write
                    check(False, "%s: PIL cannot read it: %s" % (label, error))
                    continue
                check(bits_in_file(out, fmt) == depth, "%s: stored depth %d" % (label, bits_in_file(out, fmt)))
                # PIL reads a cursor's colours but not its AND mask.
                error = compare(source, decoded, fmt, depth, keeps, exact, label + " (PIL)",
                                alpha_known=fmt != "cur")
                if not exact and depth == 1 and keeps != "png":
                    # Black and white, dithered so the picture keeps its tone (a
                    # PNG page's two entries keep its transparency instead).
                    shown = decoded.convert("RGB")
                    colours = set(c for _, c in shown.getcolors(1 << 24))
                    check(colours == {(0, 0, 0), (255, 255, 255)}, "%s: colours %r, not black and white" % (label, sorted(colours)[:4]))
                    if keeps == "none":  # a mask blacks out what it hides
                        tone = abs(sum(shown.convert("L").getdata()) - sum(source.convert("RGB").convert("L").getdata()))
                        tone /= source.width * source.height
                        check(tone <= 8, "%s: mean brightness off by %.1f" % (label, tone))
                elif not exact and depth <= 8:
                    # A quality palette, not a crude one: bounded mean error.
                    limit = {1: 90, 4: 30, 8: 12}[depth]
                    check(error <= limit, "%s: mean error %.1f above %d" % (label, error, limit))
                    if decoded.mode == "P":
                        check(len(decoded.getcolors(256) or []) <= (1 << depth), "%s: too many colours" % label)
                # Back to PNG through the filter's loader: the same pixels again.
                back = out + ".png"
                result = run(tool, "convert", out, back)
                if not check(result.returncode == 0, "%s: back to PNG, exit %d: %s" % (label, result.returncode, result.stderr.strip())):
                    continue
                reference = decoded.convert("RGBA")
                if fmt == "bmp" and depth == 32:
                    # bmptool's load takes a 32-bit BMP's colours; the alpha
                    # of its mask is the loader's to keep.
                    again = Image.open(back).convert("RGB")
                    check(list(again.getdata()) == list(reference.convert("RGB").getdata()),
                          "%s: bmptool's PNG has other colours than PIL reads" % label)
                    continue
                if (fmt == "cur" and depth != 32) or depth == 16:
                    # The filter reads a cursor's mask back as alpha, and widens
                    # 5-bit channels its own way: compare with the source.
                    compare(source, Image.open(back), fmt, depth, "mask" if fmt == "cur" else keeps,
                            exact, label + " (back)")
                    continue
                again = Image.open(back).convert("RGBA")
                check(list(again.getdata()) == list(reference.getdata()),
                      "%s: bmptool's PNG differs from what PIL reads" % label)

    # The depth by default: the source's own, 24 where the format cannot hold it.
    photo = os.path.join(args.work, "photo.png")
    check_black_under_mask(tool, args.work, photo)
    # The photo has alpha: 32 bits, kept, wherever the format can keep it.
    for fmt, ext, want in [("bmp", ".bmp", 32), ("ico", ".ico", 32), ("os2", ".bmp", 24), ("ico-png", ".ico", 32)]:
        out = os.path.join(args.work, "default-%s%s" % (fmt, ext))
        result = run(tool, "convert", "--to", fmt, photo, out)
        if check(result.returncode == 0, "default depth %s: exit %d %s" % (fmt, result.returncode, result.stderr.strip())):
            check(bits_in_file(out, fmt) == want, "default depth %s: %d, want %d" % (fmt, bits_in_file(out, fmt), want))

    # Resolutions pass through.
    dpi_png = os.path.join(args.work, "dpi.png")
    images["sixteen"].save(dpi_png, dpi=(72, 150))
    out = os.path.join(args.work, "dpi.bmp")
    if check(run(tool, "convert", "--depth", "24", dpi_png, out).returncode == 0, "dpi: convert"):
        dpi = Image.open(out).info.get("dpi", (0, 0))
        check(round(dpi[0]) == 72 and round(dpi[1]) == 150, "dpi: %s, want (72, 150)" % (dpi,))

    # The largest PNG icon, 256 x 256, stores 0 as its width and height.
    big = Image.new("RGBA", (256, 256), (10, 200, 30, 180))
    big.putpixel((255, 255), (1, 2, 3, 4))
    big_png = os.path.join(args.work, "big.png")
    big.save(big_png)
    out = os.path.join(args.work, "big.ico")
    if check(run(tool, "convert", "--to", "ico-png", big_png, out).returncode == 0, "256x256 ico-png"):
        data = open(out, "rb").read()
        check(data[6] == 0 and data[7] == 0, "256x256 ico-png: entry size bytes %d, %d" % (data[6], data[7]))
        decoded = Image.open(out).convert("RGBA")
        check(list(decoded.getdata()) == list(big.getdata()), "256x256 ico-png: pixels")

    # Depths and sizes the formats refuse fail with one line naming the file
    # (RLE at a depth it does not hold is written as plain BMP: convert_cli).
    refused = [("ico", "16", photo), ("os2", "32", photo), ("os2v2", "16", photo), ("ico", "24", big_png)]
    for fmt, depth, source in refused:
        out = os.path.join(args.work, "refused-%s-%s.out" % (fmt, depth))
        result = run(tool, "convert", "--to", fmt, "--depth", depth, source, out)
        check(result.returncode in (1, 2), "refused %s %s: exit %d" % (fmt, depth, result.returncode))
        if result.returncode == 1:
            lines = result.stderr.strip().splitlines()
            check(len(lines) == 1 and "refused-" in lines[0] and "code" in lines[0],
                  "refused %s %s: message %r" % (fmt, depth, result.stderr))

    # A file that cannot be created fails after the conversion was made: the
    # host's buffers are released all the same (a sanitized build sees leaks).
    for fmt, depth in [("bmp", "8"), ("ico", "4"), ("ico-png", "8")]:
        out = os.path.join(args.work, "no-such-folder", "x-%s.out" % fmt)
        result = run(tool, "convert", "--to", fmt, "--depth", depth, photo, out)
        check(result.returncode == 1 and len(result.stderr.strip().splitlines()) == 1 and "x-" in result.stderr,
              "uncreatable %s: exit %d %r" % (fmt, result.returncode, result.stderr))

    return checklib.finish_checks("all save round trips passed")


if __name__ == "__main__":
    sys.exit(main())
