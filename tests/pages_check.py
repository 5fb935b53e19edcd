"""bmptool pages and sheet: build a multi-size icon page by page (classic and
PNG pages mixed), replace and delete pages, and check the result with PIL.

Run by ctest: pages_check.py --tool BMPTOOL --corpus DIR --work DIR
"""
import json
import os
import struct
import sys

from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import checklib  # noqa: E402

check = checklib.check
run = checklib.run


def ok(tool, *args):
    result = run(tool, *args)
    check(result.returncode == 0, "%s: exit %d: %s" % (" ".join(map(str, args)), result.returncode, result.stderr.strip()))
    return result


def fails_cleanly(tool, path, *args):
    """Exit 1, one stderr line naming the file and a code."""
    result = run(tool, *args)
    label = " ".join(map(str, args))
    check(result.returncode == 1, "%s: exit %d, want 1" % (label, result.returncode))
    lines = result.stderr.strip().splitlines()
    check(len(lines) == 1 and os.path.basename(path) in lines[0],
          "%s: want one line naming %s, got %r" % (label, path, result.stderr))
    return result


def picture(size, colours, height=None):
    """A picture with few colours and binary alpha (exact at 4 bits and up),
    or one with a colour per pixel (colours 0); square unless height is given."""
    height = size if height is None else height
    image = Image.new("RGBA", (size, height))
    palette = [(200, 20, 20), (20, 200, 20), (20, 20, 200), (240, 240, 10), (0, 0, 0), (255, 255, 255)]
    for y in range(height):
        for x in range(size):
            if colours:
                r, g, b = palette[(x // 3 + y // 5) % colours]
                a = 0 if (x + y) % 9 == 0 else 255
            else:
                r, g, b = (x * 5) % 256, (y * 11) % 256, (x * y) % 256
                a = (x * 17 + y * 3) % 256
            image.putpixel((x, y), (r, g, b, a))
    return image


def list_pages(tool, path):
    result = ok(tool, "pages", "list", path, "--json")
    pages = []
    for line in result.stdout.splitlines():
        pages.append(json.loads(line))
    return pages


def directory_entries(path):
    """(offset, bytes) of each directory entry, read from the file itself."""
    data = open(path, "rb").read()
    count, = struct.unpack_from("<H", data, 4)
    return [struct.unpack_from("<II", data, 6 + 16 * k + 8)[::-1] for k in range(count)]


def check_placement(label, listed, path):
    """Each listed page's offset and byte count are its directory entry's."""
    got = [(p["offset"], p["bytes"]) for p in listed]
    want = directory_entries(path)
    wrong = [(k + 1, g, w) for k, (g, w) in enumerate(zip(got, want)) if g != w][:3]
    check(got == want, "%s: pages list --json offset and bytes (page, listed, in the directory): %s, %d listed of %d"
          % (label, wrong, len(got), len(want)))


def directory_type(path):
    return struct.unpack_from("<HHH", open(path, "rb").read(6))


def same_pixels(source, decoded, classic):
    """Classic pages keep alpha as a mask (128 and above is drawn)."""
    decoded = decoded.convert("RGBA")
    if decoded.size != source.size:
        return "size %s, want %s" % (decoded.size, source.size)
    for y in range(source.height):
        for x in range(source.width):
            s = source.getpixel((x, y))
            d = decoded.getpixel((x, y))
            want_a = (255 if s[3] >= 128 else 0) if classic else s[3]
            if d[3] != want_a or (want_a != 0 and tuple(d[:3]) != tuple(s[:3])):
                return "pixel %d,%d: %s, want %s" % (x, y, d, s)
    return None


def many_pages(path, single, count):
    """count copies of the one page of single, sharing its image data."""
    data = open(single, "rb").read()
    offset, = struct.unpack_from("<I", data, 18)
    size, = struct.unpack_from("<I", data, 14)
    with open(path, "wb") as out:
        out.write(struct.pack("<HHH", 0, 1, count))
        out.write((data[6:18] + struct.pack("<I", 6 + 16 * count)) * count)
        out.write(data[offset:offset + size])


def check_non_square(tool, work):
    """Width and height stay apart in the directory entries bmptool writes and
    in what it lists: pages wider than tall and taller than wide, added,
    inserted and replaced, read back by PIL."""
    shapes = {(20, 12): picture(20, 4, 12), (12, 20): picture(12, 5, 20),
              (28, 10): picture(28, 6, 10), (30, 14): picture(30, 3, 14)}
    sources = {}
    for (w, h), image in shapes.items():
        sources[(w, h)] = os.path.join(work, "rect-%dx%d.png" % (w, h))
        image.save(sources[(w, h)])
    icon = os.path.join(work, "non-square.ico")
    ok(tool, "pages", "add", icon, sources[(20, 12)])
    ok(tool, "pages", "add", icon, sources[(12, 20)], "--at", "1", "--depth", "8")
    ok(tool, "pages", "add", icon, sources[(30, 14)], "--png")
    ok(tool, "pages", "replace", icon, 2, sources[(28, 10)], "--depth", "4")
    want = [(12, 20, "classic"), (28, 10, "classic"), (30, 14, "png")]
    data = open(icon, "rb").read()
    entries = [tuple(data[6 + 16 * i:8 + 16 * i]) for i in range(len(want))]
    check(entries == [(w, h) for w, h, _ in want], "non-square entries: %s" % entries)
    described = list_pages(tool, icon)
    listed = [(p["width"], p["height"], p["kind"]) for p in described]
    check(listed == want, "non-square list: %s, want %s" % (listed, want))
    # Pages added, inserted and replaced lie at different places and sizes.
    check_placement("non-square icon", described, icon)
    check(len(set(directory_entries(icon))) == len(want), "non-square pages share places: %s"
          % directory_entries(icon))
    try:
        with Image.open(icon) as opened:
            check(sorted(opened.ico.sizes()) == sorted((w, h) for w, h, _ in want),
                  "PIL non-square sizes %s" % opened.ico.sizes())
            for w, h, kind in want:
                problem = same_pixels(shapes[(w, h)], opened.ico.getimage((w, h)), kind == "classic")
                check(problem is None, "PIL page %dx%d: %s" % (w, h, problem))
    except Exception as error:
        check(False, "PIL cannot read %s: %s" % (icon, error))

    # A page whose image header cannot be read is listed at its entry's size.
    unreadable = os.path.join(work, "unreadable-header.ico")
    with open(unreadable, "wb") as out:
        out.write(checklib.icon([(20, 12, 8, b"\0" * 40)]))
    result = run(tool, "pages", "list", unreadable, "--json")
    pages = [json.loads(line) for line in result.stdout.splitlines()]
    check(result.returncode == 1 and [(p["width"], p["height"]) for p in pages] == [(20, 12)],
          "unreadable header listed: exit %d, %s" % (result.returncode, pages))
    plain = run(tool, "pages", "list", unreadable).stdout
    check("20x12" in plain and "unreadable" in plain, "unreadable header, plain list: %r" % plain)

    # A huge directory is listed from the image headers: the same sizes.
    single = os.path.join(work, "rect-single.ico")
    ok(tool, "pages", "add", single, sources[(20, 12)])
    many = os.path.join(work, "rect-many.ico")
    many_pages(many, single, 1500)
    listed = {(p["width"], p["height"]) for p in list_pages(tool, many)}
    check(listed == {(20, 12)}, "1500 non-square pages listed as %s" % listed)


def main():
    args = checklib.parse_args(__doc__, fresh=True)
    tool = args.tool
    work = args.work

    sources = {
        16: picture(16, 4),
        24: picture(24, 6),
        32: picture(32, 0),
        48: picture(48, 5),
        64: picture(64, 0),
    }
    png = {}
    for size, image in sources.items():
        png[size] = os.path.join(work, "p%d.png" % size)
        image.save(png[size])

    icon = os.path.join(work, "multi.ico")
    # The first add makes the file; then PNG and classic pages, inserted and appended.
    ok(tool, "pages", "add", icon, png[16])
    check(len(list_pages(tool, icon)) == 1, "first add: one page")
    ok(tool, "pages", "add", icon, png[32], "--png")
    ok(tool, "pages", "add", icon, png[48], "--depth", "8")
    ok(tool, "pages", "add", icon, png[24], "--at", "1", "--depth", "4")
    pages = list_pages(tool, icon)
    check([(p["width"], p["kind"]) for p in pages] == [(24, "classic"), (16, "classic"), (32, "png"), (48, "classic")],
          "after adds: %s" % pages)
    ok(tool, "pages", "replace", icon, 3, png[64], "--png")
    ok(tool, "pages", "delete", icon, 2)
    pages = list_pages(tool, icon)
    want = [(24, 24, 4, "classic"), (64, 64, 32, "png"), (48, 48, 8, "classic")]
    check([(p["width"], p["height"], p["bits_per_pixel"], p["kind"]) for p in pages] == want,
          "final pages: %s, want %s" % ([(p["width"], p["height"], p["bits_per_pixel"], p["kind"]) for p in pages], want))
    plain = ok(tool, "pages", "list", icon).stdout.splitlines()
    check(len(plain) == 3 and "64x64" in plain[1] and "png" in plain[1], "plain list: %r" % plain)

    # An independent decoder sees the same pages and pixels.
    try:
        with Image.open(icon) as opened:
            check(set(opened.ico.sizes()) == {(24, 24), (64, 64), (48, 48)},
                  "PIL sizes %s" % opened.ico.sizes())
            for size, classic in [(24, True), (64, False), (48, True)]:
                problem = same_pixels(sources[size], opened.ico.getimage((size, size)), classic)
                check(problem is None, "PIL page %dx%d: %s" % (size, size, problem))
    except Exception as error:
        check(False, "PIL cannot read %s: %s" % (icon, error))

    # The sheet: the pages side by side, 8 pixels apart and around.
    sheet = os.path.join(work, "sheet.png")
    ok(tool, "sheet", icon, sheet)
    if os.path.exists(sheet):
        with Image.open(sheet) as drawn:
            check(drawn.size == (8 + 24 + 8 + 64 + 8 + 48 + 8, 64 + 16), "sheet size %s" % (drawn.size,))
            rgb = drawn.convert("RGB")
            # An opaque pixel of the first page shows as it is; a transparent one shows the board.
            s = sources[24]
            opaque = next((x, y) for y in range(24) for x in range(24) if s.getpixel((x, y))[3] == 255)
            check(rgb.getpixel((8 + opaque[0], 8 + opaque[1])) == s.getpixel(opaque)[:3], "sheet: opaque pixel")
            check(rgb.getpixel((8, 8)) in [(255, 255, 255), (204, 204, 204)], "sheet: board under a clear pixel")

    # A page edit on a file that is absent or empty writes a new one-image file.
    fresh = os.path.join(work, "fresh.cur")
    ok(tool, "pages", "add", fresh, png[16], "--at", "3")
    if os.path.exists(fresh):
        check(directory_type(fresh) == (0, 2, 1), "absent .cur: directory %s" % (directory_type(fresh),))
    empty = os.path.join(work, "empty.ico")
    open(empty, "wb").close()
    ok(tool, "pages", "replace", empty, 1, png[32], "--png")
    if os.path.getsize(empty) > 0:
        check(directory_type(empty) == (0, 1, 1), "empty .ico: directory %s" % (directory_type(empty),))
        check([p["kind"] for p in list_pages(tool, empty)] == ["png"], "empty .ico: one PNG page")

    # A cursor keeps its type when pages are added.
    ok(tool, "pages", "add", fresh, png[24], "--depth", "24")
    check(directory_type(fresh) == (0, 2, 2), "cursor after add: %s" % (directory_type(fresh),))

    # Failures exit 1 with one line, and leave the file as it was.
    before = open(icon, "rb").read()
    fails_cleanly(tool, icon, "pages", "delete", icon, 9)
    big = os.path.join(work, "big.png")
    Image.new("RGBA", (300, 300), (1, 2, 3, 255)).save(big)
    fails_cleanly(tool, icon, "pages", "add", icon, big)
    fails_cleanly(tool, icon, "pages", "replace", icon, 7, png[16])
    fails_cleanly(tool, "missing.png", "pages", "add", icon, os.path.join(work, "missing.png"))
    check(open(icon, "rb").read() == before, "failed edits changed the icon")
    fails_cleanly(tool, fresh, "pages", "add", fresh, png[16], "--png")
    single = os.path.join(work, "single.ico")
    ok(tool, "pages", "add", single, png[16])
    fails_cleanly(tool, single, "pages", "delete", single, 1)
    # A huge directory is listed from the image headers, with the same values.
    count = 2000
    many = os.path.join(work, "many.ico")
    many_pages(many, single, count)
    listed = list_pages(tool, many)
    described = list_pages(tool, single)[0]
    check({"file", "page", "result", "error", "width", "height", "bits_per_pixel", "hotspot"} <= set(described)
          and described["error"] == "" and described["hotspot"] is None,
          "pages list --json: the names and style of info --json: %s" % described)
    check(len(listed) == count and all((p["width"], p["height"], p["bits_per_pixel"], p["kind"]) ==
                                       (described["width"], described["height"], described["bits_per_pixel"], described["kind"])
                                       for p in listed), "2000-page list")
    check_placement("2000-page list", listed, many)

    check_non_square(tool, work)

    # A classic page keeps the alpha at 32 bits, asked for or chosen for a
    # picture with alpha, added or replaced; the summary says so.
    smooth = list(sources[32].getdata())
    for label, edit in [("add --depth 32", ["add", "--depth", "32"]), ("add, no depth", ["add"]),
                        ("replace --depth 32", ["replace", "--depth", "32"])]:
        alpha = os.path.join(work, "alpha-%s.ico" % label.split()[0])
        if edit[0] == "add":
            ok(tool, "pages", "add", alpha, png[16], "--depth", "4")
            args = ["add", alpha, png[32]] + edit[1:]
        else:
            args = ["replace", alpha, 1, png[32]] + edit[1:]
        result = ok(tool, "pages", *args)
        check("page %d" % (1 if edit[0] == "replace" else 2) in result.stdout and "32 bits with alpha" in result.stdout,
              "%s: summary %r" % (label, result.stdout))
        try:
            with Image.open(alpha) as opened:
                page = opened.ico.getimage((32, 32)).convert("RGBA")
                check(list(page.getdata()) == smooth, "%s: Pillow reads the page's alpha exactly" % label)
            data = open(alpha, "rb").read()
            bits = [struct.unpack_from("<H", data, struct.unpack_from("<I", data, 6 + 16 * k + 12)[0] + 14)[0]
                    for k in range(struct.unpack_from("<H", data, 4)[0]) if data[6 + 16 * k] == 32]
            check(bits == [32], "%s: a classic 32-bit page, not %r" % (label, bits))
        except Exception as error:
            check(False, "%s: PIL cannot read %s: %s" % (label, alpha, error))

    # A bitmap handed in by mistake is refused and not touched.
    bitmap = os.path.join(work, "picture.bmp")
    sources[16].convert("RGB").save(bitmap)
    bitmap_bytes = open(bitmap, "rb").read()
    fails_cleanly(tool, bitmap, "pages", "add", bitmap, png[16])
    fails_cleanly(tool, bitmap, "pages", "list", bitmap)
    check(open(bitmap, "rb").read() == bitmap_bytes, "pages add changed a bitmap")
    fails_cleanly(tool, "nothing.ico", "sheet", os.path.join(work, "nothing.ico"), os.path.join(work, "x.png"))
    # A folder named like an icon is said to be one, not an empty or damaged file.
    folder = os.path.join(work, "folder.ico")
    os.makedirs(folder)
    for command in [["pages", "list", folder], ["pages", "add", folder, png[16]],
                    ["pages", "delete", folder, 1], ["sheet", folder, os.path.join(work, "x.png")]]:
        result = fails_cleanly(tool, folder, *command)
        check("a folder, not" in result.stderr or "cannot open the file" in result.stderr,
              "%s: %r" % (" ".join(map(str, command)), result.stderr))

    # A sheet too large is refused from the pages' own headers before any page
    # is loaded, whatever the directory says (16 x 16 here): too wide, or too
    # large a picture to hold.
    for label, side, count in [("too wide", 12000, 3), ("too large", 16000, 2)]:
        header = struct.pack("<IiiHHIIiiII", 40, side, 2 * side, 1, 1, 0, 0, 0, 0, 0, 0)
        claim = os.path.join(work, "claims-%d.ico" % side)
        with open(claim, "wb") as out:
            out.write(struct.pack("<HHH", 0, 1, count))
            out.write(struct.pack("<BBBBHHII", 16, 16, 0, 0, 1, 1, len(header) + 8, 6 + 16 * count) * count)
            out.write(header + b"\0" * 8)
        result = fails_cleanly(tool, claim, "sheet", claim, os.path.join(work, "claims.png"))
        check("too large for one sheet" in result.stderr, "sheet %s: %r" % (label, result.stderr))

    # Usage errors exit 2; --help exits 0.
    for usage in [["pages"], ["pages", "frobnicate", icon], ["pages", "delete", icon],
                  ["pages", "replace", icon, 0, png[16]], ["pages", "add", icon, png[16], "--at", "0"],
                  ["pages", "add", icon, png[16], "--depth", "3"], ["sheet", icon]]:
        result = run(tool, *usage)
        check(result.returncode == 2, "%s: exit %d, want 2" % (" ".join(map(str, usage)), result.returncode))
    for helped in [["pages", "--help"], ["pages", "add", "--help"], ["sheet", "--help"]]:
        result = run(tool, *helped)
        check(result.returncode == 0 and "usage" in result.stdout and "Exit status" in result.stdout,
              "%s: exit %d, %r" % (" ".join(helped), result.returncode, result.stdout))

    return checklib.finish_checks("all page checks passed")


if __name__ == "__main__":
    sys.exit(main())
