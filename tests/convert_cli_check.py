"""bmptool convert from the command line: headerless data described with
--raw, usage errors, clean failures, and PNG in, PNG out.

Every input is built here; PIL reads the PNGs that bmptool writes."""

import os
import struct

from PIL import Image

from checklib import Tally, clean_failure, icon, parse_args, png, run_tool, write_file

args = parse_args(__doc__)
tally = Tally("convert_cli_check")
work = args.work


def write(name, data):
    return write_file(work, name, data)


def pad(row):
    return row + b"\0" * (-len(row) % 4)


def palette_file(name, colours):
    return write(name, b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in colours))


def rgba_of(path):
    with Image.open(path) as im:
        return im.size, list(im.convert("RGBA").getdata())


def check_raw(what, data, options, size, expected):
    """expected: RGBA tuples, top row first."""
    src = write(f"{what}.raw", data)
    out = os.path.join(work, f"{what}.png")
    if os.path.exists(out):
        os.remove(out)
    run = run_tool(args.tool, ["convert"] + options + [src, out])
    if run.returncode != 0:
        tally.fail(what, run.describe())
        return
    got_size, got = rgba_of(out)
    tally.check(got_size == size and got == expected, what,
                f"size {got_size}, pixels {got[:8]}... expected {expected[:8]}...")


# --- headerless data --------------------------------------------------------

RED, GREEN, BLUE = (255, 0, 0, 255), (0, 255, 0, 255), (0, 0, 255, 255)
WHITE, BLACK = (255, 255, 255, 255), (0, 0, 0, 255)

# 24 bits, 3 x 2, bottom row first: the file's first row is the picture's bottom.
bgr = lambda c: bytes((c[2], c[1], c[0]))
rows24 = pad(bgr(RED) + bgr(GREEN) + bgr(BLUE)) + pad(bgr(WHITE) + bgr(BLACK) + bgr(RED))
check_raw("raw24-bottom-up", rows24, ["--raw", "3,2,24"], (3, 2),
          [WHITE, BLACK, RED, RED, GREEN, BLUE])
check_raw("raw24-top-down", rows24, ["--raw", "3,2,24", "--raw-top-down"], (3, 2),
          [RED, GREEN, BLUE, WHITE, BLACK, RED])

# An offset skips a header the tool knows nothing about; without --raw-offset
# the data starts at byte 0.
check_raw("raw24-offset", b"JUNKJUNKJU" + rows24,
          ["--raw", "3,2,24", "--raw-offset", "10", "--raw-top-down"], (3, 2),
          [RED, GREEN, BLUE, WHITE, BLACK, RED])

# 8 bits with a palette file of three entries (the rest black), one index beyond it.
pal3 = palette_file("three.pal", [(10, 20, 30), (200, 100, 50), (0, 128, 255)])
c0, c1, c2 = (10, 20, 30, 255), (200, 100, 50, 255), (0, 128, 255, 255)
check_raw("raw8-palette", pad(bytes([0, 1, 2, 7])) + pad(bytes([2, 2, 1, 0])),
          ["--raw", "4,2,8", "--raw-palette", pal3, "--raw-top-down"], (4, 2),
          [c0, c1, c2, BLACK, c2, c2, c1, c0])

# 1 bit without a palette: the imaging core's two-colour palette, black and white.
check_raw("raw1-default-palette", pad(bytes([0b10110000])) + pad(bytes([0b01000000])),
          ["--raw", "4,2,1", "--raw-top-down"], (4, 2),
          [WHITE, BLACK, WHITE, WHITE, BLACK, WHITE, BLACK, BLACK])

# 2 bits (headerless data only) with a palette.
pal4 = palette_file("four.pal", [(0, 0, 0), (255, 0, 0), (0, 255, 0), (0, 0, 255)])
check_raw("raw2-palette", pad(bytes([0b00011011])), ["--raw", "4,1,2", "--raw-palette", pal4],
          (4, 1), [BLACK, RED, GREEN, BLUE])

# 4 bits, RLE4: a run of alternating 1 and 2, end of line; then a run of 3s, end of bitmap.
check_raw("raw-rle4", bytes([4, 0x12, 0, 0, 4, 0x33, 0, 1]),
          ["--raw", "4,2,4", "--raw-format", "rle4", "--raw-palette", pal4, "--raw-top-down"],
          (4, 2), [RED, GREEN, RED, GREEN, BLUE, BLUE, BLUE, BLUE])

# 8 bits, RLE8 with an absolute run of three and its pad byte.
check_raw("raw-rle8", bytes([0, 3, 1, 2, 3, 0, 0, 0, 3, 2, 0, 1]),
          ["--raw", "3,2,8", "--raw-format", "rle8", "--raw-palette", pal4, "--raw-top-down"],
          (3, 2), [RED, GREEN, BLUE, GREEN, GREEN, GREEN])

# 16 bits 5-5-5 as stored; each channel widens as (v << 3) | (v >> 2).
w5 = lambda v: (v << 3) | (v >> 2)
px555 = [0x7C00, 0x03E0, 0x001F, (3 << 10) | (17 << 5) | 30]
check_raw("raw16-555", pad(b"".join(struct.pack("<H", v) for v in px555)),
          ["--raw", "4,1,16"], (4, 1),
          [RED, GREEN, BLUE, (w5(3), w5(17), w5(30), 255)])

# 16 bits 5-6-5 with its masks: converted to 5-5-5 (green keeps its top five bits).
px565 = [0xF800, 0x07E0, 0x001F, 0xFFFF, (9 << 11) | (40 << 5) | 7]
check_raw("raw16-565-masks", pad(b"".join(struct.pack("<H", v) for v in px565)),
          ["--raw", "5,1,16", "--raw-format", "bitfields", "--raw-masks", "0xF800,0x7E0,0x1F"],
          (5, 1), [RED, GREEN, BLUE, WHITE, (w5(9), w5(20), w5(7), 255)])

# 32 bits: blue, green, red and a fourth byte that a bitmap does not use as alpha.
check_raw("raw32-opaque", bytes([1, 2, 3, 0, 30, 20, 10, 77]), ["--raw", "2,1,32"], (2, 1),
          [(3, 2, 1, 255), (10, 20, 30, 255)])

# --- icon transparency --------------------------------------------------------


def icon_file(name, width, height, bits, xor_rows, mask_rows):
    """A one-page classic icon; rows given top row first, stored bottom first."""
    image = struct.pack("<IiiHHIIiiII", 40, width, height * 2, 1, bits, 0, 0, 0, 0, 0, 0)
    image += b"".join(pad(r) for r in reversed(xor_rows))
    image += b"".join(pad(bytes([m])) for m in reversed(mask_rows))
    directory = struct.pack("<HHH", 0, 1, 1)
    directory += struct.pack("<BBBBHHII", width, height, 0, 0, 1, bits, len(image), 22)
    return write(name, directory + image)


def check_icon(what, path, expected):
    out = os.path.join(work, what + ".png")
    run = run_tool(args.tool, ["convert", path, out])
    if run.returncode != 0:
        tally.fail(what, run.describe())
        return
    got_size, got = rgba_of(out)
    tally.check(got == expected, what, f"pixels {got}, expected {expected}")


bgra = lambda c, a: bytes((c[2], c[1], c[0], a))
# Fourth bytes all 0: the AND mask decides (top-right pixel transparent).
check_icon("icon32-mask", icon_file("icon32-mask.ico", 2, 2, 32,
                                    [bgra(RED, 0) + bgra(GREEN, 0), bgra(BLUE, 0) + bgra(WHITE, 0)],
                                    [0b01000000, 0b00000000]),
           [RED, GREEN[:3] + (0,), BLUE, WHITE])
# Fourth bytes in use: they are the alpha, and the mask is not consulted.
check_icon("icon32-alpha", icon_file("icon32-alpha.ico", 2, 2, 32,
                                     [bgra(RED, 255) + bgra(GREEN, 128), bgra(BLUE, 0) + bgra(WHITE, 7)],
                                     [0b11000000, 0b11000000]),
           [RED, GREEN[:3] + (128,), BLUE[:3] + (0,), WHITE[:3] + (7,)])
# 24 bits: the mask gives alpha (bottom-left pixel transparent).
check_icon("icon24-mask", icon_file("icon24-mask.ico", 2, 2, 24,
                                    [bgr(RED) + bgr(GREEN), bgr(BLUE) + bgr(WHITE)],
                                    [0b00000000, 0b10000000]),
           [RED, GREEN, BLUE[:3] + (0,), WHITE])

# --- failures that are the data's, not the command line's -------------------


def check_clean_failure(what, options, path):
    run = run_tool(args.tool, ["convert"] + options)
    tally.check(not run.crashed() and clean_failure(run, path), what, run.describe())


short = write("short.raw", rows24[:10])
check_clean_failure("raw data shorter than its rows", ["--raw", "3,2,24", short,
                                                       os.path.join(work, "x.png")], short)
bad_pal = write("five.pal", b"\1\2\3\4\5")
check_clean_failure("palette file not made of 4-byte entries",
                    ["--raw", "1,1,8", "--raw-palette", bad_pal, short, os.path.join(work, "x.png")],
                    bad_pal)
missing = os.path.join(work, "no-such-file.bmp")
check_clean_failure("input that does not exist", [missing, os.path.join(work, "x.png")], missing)
# A PNG page that the host's decoder refuses: the message says why, with the code.
for what, page, reason in [
        ("PNG page too large to decode", png(16384, 16384), "too large"),
        ("PNG page cut short", png(16, 16)[:40], "end of stream")]:
    path = write(what.replace(" ", "-") + ".ico", icon([(0, 0, 32, page)]))
    # Above the picture limit the headers refuse it first; raised, the decoder does.
    run = run_tool(args.tool, ["convert", "--max-pixels", "300000000", path, os.path.join(work, "x.png")])
    tally.check(not run.crashed() and clean_failure(run, path) and reason in run.stderr
                and "code -9" in run.stderr, what, run.describe())

# The picture limit, checked from the headers before anything is allocated:
# the 1,080-byte RLE8 file that claims 16000 x 16000 pixels, a PNG page and
# headerless data above it; --max-pixels moves it either way.
bomb = write("rle8-bomb.bmp", b"BM" + struct.pack("<IHHI", 1080, 0, 0, 1078) +
             struct.pack("<IiiHHIIiiII", 40, 16000, 16000, 1, 8, 1, 2, 2835, 2835, 256, 0) +
             bytes(1024) + b"\x00\x01")
assert os.path.getsize(bomb) == 1080
small_bomb = write("rle8-small-bomb.bmp", b"BM" + struct.pack("<IHHI", 1080, 0, 0, 1078) +
                   struct.pack("<IiiHHIIiiII", 40, 300, 200, 1, 8, 1, 2, 2835, 2835, 256, 0) +
                   bytes(1024) + b"\x00\x01")
limit_cases = [
    ("RLE8 bomb refused by the default limit", [], bomb, 1),
    ("PNG page above the default limit", [], write("huge-page.ico", icon([(0, 0, 32, png(16384, 16384))])), 1),
    ("headerless data above the default limit", ["--raw", "20000,10000,8"], write("huge8.raw", bytes(64)), 1),
    ("a lowered limit refuses a small picture", ["--max-pixels", "59999"], small_bomb, 1),
    ("a picture at the limit is read", ["--max-pixels", "60000"], small_bomb, 0),
]
for what, options, path, status in limit_cases:
    out = os.path.join(work, "limit.png")
    if os.path.exists(out):
        os.remove(out)
    run = run_tool(args.tool, ["convert"] + options + [path, out])
    if status == 1:
        tally.check(run.returncode == 1 and not run.crashed() and "--max-pixels" in run.stderr
                    and len(run.stderr.strip().splitlines()) == 1 and not os.path.exists(out),
                    what, run.describe())
    else:
        tally.check(run.returncode == 0 and os.path.exists(out), what, run.describe())

# One cause, one message: a PNG file over the limit is refused in the words a
# bitmap gets, naming the limit and the option.
refusals = []
for path in [small_bomb, write("small-over.png", png(300, 200))]:
    run = run_tool(args.tool, ["convert", "--max-pixels", "59999", path, os.path.join(work, "limit.png")])
    refusals.append(run.stderr.strip().replace(path, "IN"))
tally.check(refusals[0] == refusals[1] and "limit of 59999" in refusals[0] and "--max-pixels" in refusals[0],
            "the picture limit: the same message for a bitmap and a PNG file", repr(refusals))


def bmp_with(size, bits, compression, width=2, height=2, pixels=b"\0" * 64):
    """A bitmap whose info header says what the case needs."""
    header = struct.pack("<IiiHHI", size, width, height, 1, bits, compression).ljust(max(size, 4), b"\0")
    header = header[:size] if size >= 4 else header[:4]
    return b"BM" + struct.pack("<IHHI", 0, 0, 0, 14 + len(header)) + header + pixels


# Refused files: the message names what is refused and its value, with the code.
for what, data, reason, code in [
        ("JPEG data inside a bitmap", bmp_with(40, 24, 4), "compression 4 (JPEG) at 24 bits", -9),
        ("JPEG data in an 8-bit bitmap", bmp_with(40, 8, 4), "compression 4 (JPEG) at 8 bits", -9),
        ("an unknown compression", bmp_with(40, 24, 9), "compression 9 at 24 bits", -9),
        ("bitfields on a 24-bit image", bmp_with(40, 24, 3), "compression 3 (bitfields) at 24 bits", -9),
        ("Huffman data in an OS-2 header", bmp_with(64, 1, 3), "compression 3 (Huffman) at 1 bit", -9),
        ("a bit count of 3", bmp_with(40, 3, 0), "3 bits per pixel", -9),
        ("a header of 13 bytes", bmp_with(13, 8, 0), "header of 13 bytes", 0),
        ("an icon page header of 20 bytes", icon([(2, 2, 1, struct.pack("<IiiHH", 20, 2, 4, 1, 1) + b"\0" * 40)]),
         "icon page header of 20 bytes", 0)]:
    path = write(what.replace(" ", "-") + ".bmp", data)
    run = run_tool(args.tool, ["convert", path, os.path.join(work, "x.png")])
    tally.check(not run.crashed() and clean_failure(run, path) and reason in run.stderr
                and f"(code {code})" in run.stderr, f"refusal names {what}", run.describe())

too_big = write("huge.raw", b"\0" * 64)
check_clean_failure("headerless size too large to hold",
                    ["--raw", "100000,100000,24", too_big, os.path.join(work, "x.png")], too_big)

# --- usage errors: exit 2, nothing written ----------------------------------

raw_in = write("usage.raw", b"\0" * 64)
out = os.path.join(work, "usage.png")
usage_cases = [
    ("no arguments", []),
    ("only IN", [raw_in]),
    ("three paths", [raw_in, out, out]),
    ("unknown option", ["--frobnicate", raw_in, out]),
    ("unknown --to", ["--to", "gif", raw_in, out]),
    ("no format from the extension", [raw_in, os.path.join(work, "out.gif")]),
    ("--depth 7", ["--depth", "7", raw_in, out]),
    ("--depth 16 for PNG", ["--depth", "16", raw_in, out]),
    ("--depth garbage", ["--depth", "8x", raw_in, out]),
    ("--page 0", ["--page", "0", raw_in, out]),
    ("--page -1", ["--page", "-1", raw_in, out]),
    ("--page without value", [raw_in, out, "--page"]),
    ("--raw with two numbers", ["--raw", "2,2", raw_in, out]),
    ("--raw with four numbers", ["--raw", "2,2,8,1", raw_in, out]),
    ("--raw width 0", ["--raw", "0,2,24", raw_in, out]),
    ("--raw negative height", ["--raw", "2,-2,24", raw_in, out]),
    ("--raw 3 bits", ["--raw", "2,2,3", raw_in, out]),
    ("--raw letters", ["--raw", "a,b,c", raw_in, out]),
    ("--raw width beyond 32 bits", ["--raw", "4294967297,1,8", raw_in, out]),
    ("--raw with spaces", ["--raw", " 2,2,8", raw_in, out]),
    ("--raw-format unknown", ["--raw", "2,2,8", "--raw-format", "rle2", raw_in, out]),
    ("--raw-offset negative", ["--raw", "2,2,8", "--raw-offset", "-4", raw_in, out]),
    ("--raw-offset trailing text", ["--raw", "2,2,8", "--raw-offset", "12x", raw_in, out]),
    ("--raw-offset beyond 31 bits", ["--raw", "2,2,8", "--raw-offset", "2147483648", raw_in, out]),
    ("--raw-masks two values", ["--raw", "2,2,16", "--raw-masks", "0x7C00,0x3E0", raw_in, out]),
    ("--raw-masks beyond 32 bits", ["--raw", "2,2,16", "--raw-masks", "0x1FFFFFFFF,0,0", raw_in, out]),
    ("--raw-offset without --raw", ["--raw-offset", "4", raw_in, out]),
    ("--raw-top-down without --raw", ["--raw-top-down", raw_in, out]),
    ("--page with --raw", ["--raw", "2,2,8", "--page", "2", raw_in, out]),
    ("2 bits without a palette (it would be all black)", ["--raw", "4,1,2", raw_in, out]),
]
for what, options in usage_cases:
    if os.path.exists(out):
        os.remove(out)
    run = run_tool(args.tool, ["convert"] + options)
    tally.check(run.returncode == 2 and not run.crashed() and not os.path.exists(out)
                and run.stderr.strip() != "", f"usage error: {what}", run.describe())

run = run_tool(args.tool, ["convert", "--help"])
tally.check(run.returncode == 0 and "--raw" in run.stdout and "--to" in run.stdout,
            "convert --help", run.describe())

# --- PNG in, PNG out ---------------------------------------------------------

rgba = Image.new("RGBA", (7, 5))
rgba.putdata([((x * 37) % 256, (y * 61) % 256, (x * y * 13) % 256, (x * 40 + y * 9) % 256)
              for y in range(5) for x in range(7)])
sources = {
    "rgba": rgba,
    "rgb": rgba.convert("RGB"),
    "palette": rgba.convert("RGB").convert("P", palette=Image.ADAPTIVE, colors=6),
    "grey": rgba.convert("L"),
}
for name, im in sources.items():
    src = os.path.join(work, f"pil-{name}.png")
    im.save(src)
    out = os.path.join(work, f"pil-{name}-out.png")
    run = run_tool(args.tool, ["convert", src, out])
    if run.returncode != 0:
        tally.fail(f"PNG ({name}) to PNG", run.describe())
        continue
    tally.check(rgba_of(out) == rgba_of(src), f"PNG ({name}) to PNG is the identity")

# Indexed PNG output keeps every colour exactly when there are few enough.
few = os.path.join(work, "pil-palette.png")
out8 = os.path.join(work, "pil-palette-8bit.png")
run = run_tool(args.tool, ["convert", "--depth", "8", few, out8])
if run.returncode == 0:
    with Image.open(out8) as im:
        mode = im.mode
    tally.check(mode == "P" and rgba_of(out8) == rgba_of(few), "PNG to 8-bit indexed PNG",
                f"mode {mode}")
else:
    tally.fail("PNG to 8-bit indexed PNG", run.describe())
# More colours than the depth holds: a quality palette, as the bitmap formats
# get (the 7 x 5 picture has 35 colours).
src = os.path.join(work, "pil-rgba.png")
for depth in (1, 4):
    reduced = os.path.join(work, f"pil-rgba-{depth}bit.png")
    run = run_tool(args.tool, ["convert", "--depth", str(depth), src, reduced])
    if run.returncode != 0:
        tally.fail(f"35 colours to a {depth}-bit PNG", run.describe())
        continue
    with Image.open(reduced) as im:
        mode, size, colours = im.mode, im.size, len(im.convert("RGBA").getcolors(256) or [])
    tally.check(mode in ("1", "P") and size == (7, 5) and 2 <= colours <= 1 << depth,
                f"35 colours to a {depth}-bit PNG", f"mode {mode}, size {size}, {colours} colours")

# Without --depth the PNG takes the colour type the picture needs: RGB when
# it is opaque, RGBA only with real alpha, a palette for an indexed source;
# Pillow reads back the exact pixels. The large picture goes through the
# writer's bands on every core and its photograph trial.
def noise(size, mode):
    import random
    rng = random.Random(7)
    im = Image.new(mode, size)
    im.putdata([tuple(rng.randrange(256) if i < 3 else rng.choice((0, 128, 255)) for i in range(len(mode)))
                for _ in range(size[0] * size[1])])
    return im


large = Image.linear_gradient("L").resize((1900, 1500)).convert("RGB")
large.paste(noise((300, 200), "RGB"), (50, 60))
palette8 = noise((40, 30), "RGB").convert("P", palette=Image.ADAPTIVE, colors=200)
colour_cases = [
    ("opaque 24-bit BMP", "bmp", rgba.convert("RGB"), "RGB"),
    ("large opaque 24-bit BMP", "bmp", large, "RGB"),
    ("8-bit BMP", "bmp", palette8, "P"),
    ("8-bit BMP of 12 colours", "bmp", rgba.convert("RGB").convert("P", palette=Image.ADAPTIVE, colors=12), "P"),
    ("PNG with alpha", "png", rgba, "RGBA"),
    ("PNG of RGBA pixels all opaque", "png", rgba.convert("RGB").convert("RGBA"), "RGB"),
]
for what, kind, im, mode in colour_cases:
    src = os.path.join(work, f"colour-{what.replace(' ', '-')}.{kind}")
    im.save(src)
    out = src + ".png"
    run = run_tool(args.tool, ["convert", src, out])
    if run.returncode != 0:
        tally.fail(f"{what} to PNG", run.describe())
        continue
    with Image.open(out) as got:
        got_mode = got.mode
    tally.check(got_mode == mode and rgba_of(out) == rgba_of(src), f"{what} to PNG: {mode}, the same pixels",
                f"mode {got_mode}")

# Pictures past the size deflated in one piece go in bands, each deflated
# alone and joined into one stream: indices (spliced libdeflate bands) and a
# grainy photograph (the trial picks run-length matching), every pixel back
# as it was.
big = Image.linear_gradient("L").resize((3000, 2900))
big.paste(noise((600, 400), "RGB").convert("L"), (100, 100))
big = Image.frombytes("P", big.size, big.tobytes())
big.putpalette([c for i in range(256) for c in ((i * 7) % 256, i, 255 - i)])
grain = Image.merge("RGB", (Image.effect_noise((1900, 1500), 30), Image.linear_gradient("L").resize((1900, 1500)),
                            Image.effect_noise((1900, 1500), 60)))
for what, name, picture in [("large 8-bit BMP", "large-indexed.bmp", big),
                            ("large grainy 24-bit BMP", "large-grainy.bmp", grain)]:
    src = os.path.join(work, name)
    picture.save(src)
    run = run_tool(args.tool, ["convert", src, src + ".png"])
    if run.returncode != 0:
        tally.fail(f"{what} to PNG", run.describe())
        continue
    with Image.open(src + ".png") as got:
        same = got.mode == picture.mode and got.tobytes() == picture.tobytes() and \
            got.getpalette() == picture.getpalette()
    tally.check(same, f"{what} to PNG: the same pixels (and palette)")

# An indexed source to an indexed target keeps its indices and palette as
# they are: entries in the file's order, the same colour twice (which any
# trip through colours would merge), entries no pixel uses.
def indexed_bmp(name, bits, width, height):
    entries = 1 << bits
    palette = [((i * 53) % 256, (i * 97) % 256, (255 - i * 7) % 256) for i in range(entries)]
    palette[entries - 1] = palette[0]
    indices = [[(x * 3 + y * 5) % (entries - 1) if (x + y) % 4 else entries - 1 for x in range(width)]
               for y in range(height)]
    row_bytes = (width * bits + 31) // 32 * 4
    rows = b""
    for y in reversed(range(height)):
        bitstream = 0
        for x in range(width):
            bitstream = (bitstream << bits) | indices[y][x]
        pad = row_bytes * 8 - width * bits
        rows += (bitstream << pad).to_bytes(row_bytes, "big")
    header = struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, 0, len(rows), 2835, 2835, entries, 0)
    table = b"".join(bytes((b, g, r, 0)) for r, g, b in palette)
    offset = 14 + 40 + len(table)
    return write(name, b"BM" + struct.pack("<IHHI", offset + len(rows), 0, 0, offset) + header + table + rows), \
        indices, palette


for bits in (8, 4, 1):
    src, indices, palette = indexed_bmp(f"kept-{bits}.bmp", bits, 23, 9)
    for ext in ("bmp", "png"):
        out = os.path.join(work, f"kept-{bits}-out.{ext}")
        run = run_tool(args.tool, ["convert", src, out])
        if run.returncode != 0:
            tally.fail(f"{bits}-bit BMP to {ext}: indices kept", run.describe())
            continue
        with Image.open(out) as im:
            got_palette = im.getpalette()[:3 * len(palette)] if im.mode == "P" else None
            got_indices = [[im.getpixel((x, y)) for x in range(23)] for y in range(9)] if im.mode in ("P", "1") else None
        want_palette = [c for entry in palette for c in entry]
        ok = got_indices == indices and (got_palette == want_palette or (im.mode == "1" and bits == 1))
        tally.check(ok, f"{bits}-bit BMP to {ext}: the same indices and palette",
                    f"mode {im.mode}, palette {got_palette[:9] if got_palette else None}")

# RLE exists at 4 and 8 bits only: a deeper picture is written uncompressed,
# and the summary says so instead of naming the format asked for.
rgb = os.path.join(work, "pil-rgb.png")
rle_out = os.path.join(work, "rgb-as-rle.bmp")
run = run_tool(args.tool, ["convert", "--to", "bmp-rle", rgb, rle_out])
if run.returncode == 0:
    with Image.open(rle_out) as im:
        compression = im.info.get("compression")
    tally.check(compression == 0 and "(bmp, 24 bits" in run.stdout and "uncompressed" in run.stdout,
                "bmp-rle at 24 bits: written and reported as uncompressed",
                f"compression {compression}, stdout {run.stdout.strip()!r}")
else:
    tally.fail("bmp-rle at 24 bits", run.describe())
run = run_tool(args.tool, ["convert", "--to", "bmp-rle", "--depth", "8", rgb, rle_out])
tally.check(run.returncode == 0 and "(bmp-rle, 8 bits)" in run.stdout,
            "bmp-rle at 8 bits: reported as written", run.describe() + " " + run.stdout.strip())

# Depths RLE does not hold go as plain BMP at the depth asked (the module
# alone refuses 16 and 32 for RLE), and a picture with alpha keeps it at 32
# bits; where a bitmap cannot hold the alpha, the summary says it was left.
seethrough = Image.new("RGBA", (6, 3))
seethrough.putdata([(40 * x, 80 * y, 200, (x * 50 + y * 20) % 256) for y in range(3) for x in range(6)])
seethrough_png = os.path.join(work, "seethrough.png")
seethrough.save(seethrough_png)
for what, argv, bits, alpha_kept, says in [
        ("bmp-rle at 32 bits", ["--to", "bmp-rle", "--depth", "32", rgb], 32, False, "uncompressed"),
        ("bmp-rle at 16 bits", ["--to", "bmp-rle", "--depth", "16", rgb], 16, False, "uncompressed"),
        ("bmp-rle of a picture with alpha", ["--to", "bmp-rle", seethrough_png], 32, True,
         "32 bits with alpha: RLE takes 4 or 8 bits, so the file is uncompressed"),
        ("a 24-bit BMP of a picture with alpha", ["--depth", "24", seethrough_png], 24, False,
         "without the picture's alpha: a BMP keeps it at 32 bits"),
        ("an OS/2 bitmap of a picture with alpha", ["--to", "os2", seethrough_png], 24, False,
         "without the picture's alpha: OS/2 bitmaps hold none"),
        ("a 24-bit BMP of an opaque picture", ["--depth", "24", rgb], 24, False, "(bmp, 24 bits)")]:
    target = os.path.join(work, "depth-" + "".join(c if c.isalnum() else "-" for c in what) + ".bmp")
    run = run_tool(args.tool, ["convert"] + argv + [target])
    if run.returncode != 0:
        tally.fail(what, run.describe())
        continue
    with open(target, "rb") as f:
        header = f.read(34)
    # The bit count and compression of a Windows header, or an OS/2 one's bit count.
    os2 = struct.unpack("<I", header[14:18])[0] == 12
    got_bits = struct.unpack("<H", header[24:26] if os2 else header[28:30])[0]
    compression = 0 if os2 else struct.unpack("<I", header[30:34])[0]
    with Image.open(target) as im:
        got_alpha = list(im.getdata(3)) if im.mode == "RGBA" else None
    want_alpha = list(seethrough.getdata(3)) if alpha_kept else None
    tally.check(compression in (0, 3, None) and got_bits == bits and got_alpha == want_alpha and says in run.stdout
                and ("without" in says) == ("without" in run.stdout),
                f"{what}: {bits} bits, uncompressed, alpha {'kept' if alpha_kept else 'none'}, said so",
                f"bits {got_bits}, compression {compression}, stdout {run.stdout.strip()!r}")

# pHYs holds at most 2^31 - 1 pixels per metre: the largest resolution a
# bitmap header can give is written at that limit, not refused.
def phys_of(path):
    with open(path, "rb") as f:
        data = f.read()
    at = 8
    while at + 8 <= len(data):
        length, kind = struct.unpack_from(">I4s", data, at)
        if kind == b"pHYs":
            return struct.unpack_from(">IIB", data, at + 8)
        at += 12 + length
    return None


header = struct.pack("<IiiHHIIiiII", 40, 1, 1, 1, 24, 0, 4, 0x7FFFFFFF, 2835, 0, 0)
src = write("huge-resolution.bmp", b"BM" + struct.pack("<IHHI", 58, 0, 0, 54) + header + b"\1\2\3\0")
out = os.path.join(work, "huge-resolution.png")
run = run_tool(args.tool, ["convert", src, out])
phys = phys_of(out) if run.returncode == 0 else None
tally.check(phys is not None and phys[0] == 0x7FFFFFFF and abs(phys[1] - 2835) <= 20 and phys[2] == 1,
            "a header resolution beyond what PNG holds is written at PNG's limit",
            f"{run.describe()} pHYs {phys}")

# The format follows OUT's extension whatever its case.
for name, magic in [("UPPER.BMP", b"BM"), ("UPPER.ICO", b"\0\0\1\0"), ("UPPER.CUR", b"\0\0\2\0"),
                    ("UPPER.PNG", b"\x89PNG"), ("Mixed.Bmp", b"BM"), ("mixed.iCo", b"\0\0\1\0")]:
    out = os.path.join(work, name)
    if os.path.exists(out):
        os.remove(out)
    run = run_tool(args.tool, ["convert", rgb, out])
    written = open(out, "rb").read(len(magic)) if os.path.exists(out) else b""
    tally.check(run.returncode == 0 and written == magic, f"OUT named {name}",
                f"{run.describe()}, file starts {written!r}")

# A PNG file has one page.
check_clean_failure("--page 2 of a PNG", ["--page", "2", src, os.path.join(work, "x.png")], src)

# A refused save says what would do: the depths the format takes, or for a
# picture too large for an icon how large a page may be and what resizes.
for what, argv, words in [
        ("OS/2 at 32 bits", ["--to", "os2", "--depth", "32"], "1, 4, 8 or 24 bits"),
        ("an icon at 16 bits", ["--to", "ico", "--depth", "16"], "1, 4, 8, 24 or 32 bits"),
]:
    run = run_tool(args.tool, ["convert"] + argv + [os.path.join(work, "pil-rgb.png"), os.path.join(work, "refused.out")])
    tally.check(run.returncode == 1 and words in run.stderr and "code -27" in run.stderr, f"refused: {what}", run.describe())
wide = os.path.join(work, "wide.png")
Image.new("RGB", (300, 20)).save(wide)
run = run_tool(args.tool, ["convert", wide, os.path.join(work, "wide.ico")])
tally.check(run.returncode == 1 and "300 x 20" in run.stderr and "bmptool icon" in run.stderr and "code -11" in run.stderr,
            "a picture too large for an icon: its size, the limit and what resizes", run.describe())

tally.finish()
