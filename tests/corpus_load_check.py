"""bmptool convert on the public corpus, with PIL as the independent decoder.

- bmpsuite/g: every file converts to a PNG that matches PIL's decoding
  pixel for pixel, exactly (bmptool asks the filter for exact pixels); the
  files PIL decodes wrongly are compared with PIL's decoding of the same
  picture stored another way.
- bmpsuite/b and q: every file converts or fails with exit 1 and one
  message line; never a signal, a sanitizer report or a time-out.
- icons: every page that bmptool info reports converts or fails cleanly;
  where PIL reads the same page at the same size, the pixels match."""

import json
import os
import struct
import warnings

from PIL import Image

from checklib import Tally, clean_failure, parse_args, run_tool, skip_all

args = parse_args(__doc__)
tally = Tally("corpus_load_check")
suite = os.path.join(args.corpus, "bmpsuite")
icons = os.path.join(args.corpus, "icons")

# bmpsuite/g files the filter does not read, and why: none since bmptool
# asks for exact pixels.
G_REFUSED = {}
# Files whose PIL decoding is wrong, compared with PIL's decoding of the same
# picture stored another way: this PIL's RLE4 decoder misplaces runs, while
# the uncompressed pal4.bmp holds the same picture.
G_ORACLE = {
    "pal4rle.bmp": "pal4.bmp",
}
# Files PIL does not read right, compared with the BMP Suite's own pictures
# of them (as PIL reads those PNG files): PIL widens 5 and 6 bits by shifting
# (5-bit 3 gives 24, not 24.68 rounded to 25), and refuses 32-bit masks in
# another order than 8-8-8.
G_REFERENCE = {
    "rgb16.bmp": "rgb16.png",
    "rgb16-565.bmp": "rgb16-565.png",
    "rgb16-565pal.bmp": "rgb16-565.png",
    "rgb32bf.bmp": "rgb24.png",
}
REFERENCE_DIR = os.path.join(os.path.dirname(os.path.abspath(args.corpus)), "bmpsuite-ref")

Image.MAX_IMAGE_PIXELS = 64 * 1024 * 1024
# PIL warns about icon pages whose size differs from their directory entry.
warnings.simplefilter("ignore")


def pil_rgba(path, frame=None):
    with Image.open(path) as im:
        if frame is not None:
            im = frame(im)
        im.load()
        return im.size, list(im.convert("RGBA").getdata())


def ours(src, out, page=None):
    if os.path.exists(out):
        os.remove(out)
    options = ["convert"] + (["--page", str(page)] if page else []) + [src, out]
    return run_tool(args.tool, options)


def out_path(prefix, name, page=None):
    return os.path.join(args.work, f"{prefix}-{name}" + (f"-p{page}" if page else "") + ".png")


def compare(what, got, want, tolerance=0, rgb_only=False):
    (got_size, got_px), (want_size, want_px) = got, want
    if got_size != want_size:
        tally.fail(what, f"size {got_size}, PIL {want_size}")
        return
    channels = 3 if rgb_only else 4
    worst, first_bad = 0, None
    for i, (a, b) in enumerate(zip(got_px, want_px)):
        d = max(abs(a[c] - b[c]) for c in range(channels))
        if d > worst:
            worst = d
        if d > tolerance and first_bad is None:
            first_bad = (i % got_size[0], i // got_size[0], a, b)
    if first_bad is None:
        tally.ok(what + (f" (within {worst})" if worst else ""))
    else:
        x, y, a, b = first_bad
        tally.fail(what, f"pixel ({x},{y}) is {a}, PIL {b}; largest difference {worst}")


def check_good():
    folder = os.path.join(suite, "g")
    for name in sorted(os.listdir(folder)):
        src = os.path.join(folder, name)
        out = out_path("g", name)
        run = ours(src, out)
        what = f"g/{name}"
        if run.crashed():
            tally.fail(what, "crashed: " + run.describe())
            continue
        if name in G_REFUSED:
            code = G_REFUSED[name]
            tally.check(clean_failure(run, src) and f"code {code})" in run.stderr,
                        what + f" is refused (code {code})", run.describe())
            continue
        if run.returncode != 0:
            tally.fail(what, run.describe())
            continue
        oracle = G_ORACLE.get(name)
        reference = G_REFERENCE.get(name)
        if reference and not os.path.isdir(REFERENCE_DIR):
            tally.skip(what, f"no {REFERENCE_DIR} to compare with")
        elif reference:
            compare(f"{what} matches the suite's {reference}", pil_rgba(out),
                    pil_rgba(os.path.join(REFERENCE_DIR, reference)))
        elif oracle:
            compare(f"{what} matches PIL's {oracle}", pil_rgba(out),
                    pil_rgba(os.path.join(folder, oracle)))
        else:
            compare(what + " matches PIL", pil_rgba(out), pil_rgba(src))


def check_survives(sub):
    folder = os.path.join(suite, sub)
    for name in sorted(os.listdir(folder)):
        src = os.path.join(folder, name)
        out = out_path(sub, name)
        run = ours(src, out)
        what = f"{sub}/{name}"
        if run.crashed():
            tally.fail(what, "crashed: " + run.describe())
        elif run.returncode == 0:
            try:
                size, _ = pil_rgba(out)
                tally.ok(f"{what} converts ({size[0]} x {size[1]})")
            except Exception as e:  # the PNG we wrote must be readable
                tally.fail(what, f"converted, but PIL cannot read the PNG: {e}")
        else:
            tally.check(clean_failure(run, src), f"{what} fails cleanly: {run.stderr.strip()}",
                        run.describe())


def directory_offsets(path):
    """Image offset of every directory entry, in file order."""
    with open(path, "rb") as f:
        data = f.read()
    count = struct.unpack_from("<H", data, 4)[0]
    return [struct.unpack_from("<I", data, 6 + 16 * i + 12)[0]
            for i in range(count) if 6 + 16 * i + 16 <= len(data)]


def pil_icon_page(path, offset):
    """PIL's decoding of the icon entry whose image lies at offset, or None."""
    try:
        with Image.open(path) as im:
            if im.format != "ICO":
                return None
            for index, entry in enumerate(im.ico.entry):
                if entry["offset"] == offset:
                    frame = im.ico.frame(index)
                    frame.load()
                    return frame.size, list(frame.convert("RGBA").getdata())
    except Exception:
        return None
    return None


def pil_cursor(path):
    """PIL's reading of a cursor: the bitmap only, without its AND mask."""
    try:
        return pil_rgba(path)
    except Exception:
        return None


def pil_cursor_offset(path):
    # PIL reads the largest cursor: the first entry unless a later one is
    # wider and higher.
    with open(path, "rb") as f:
        data = f.read()
    best = None
    for i in range(struct.unpack_from("<H", data, 4)[0]):
        entry = data[6 + 16 * i: 22 + 16 * i]
        if len(entry) < 16:
            break
        if best is None or (entry[0] > best[0] and entry[1] > best[1]):
            best = entry
    return struct.unpack_from("<I", best, 12)[0] if best else None


def check_icons():
    for name in sorted(os.listdir(icons)):
        src = os.path.join(icons, name)
        info = run_tool(args.tool, ["info", "--json", src])
        what = f"icons/{name}"
        if info.crashed():
            tally.fail(what, "info crashed: " + info.describe())
            continue
        try:
            record = json.loads(info.stdout.strip().splitlines()[-1])
        except (ValueError, IndexError):
            tally.fail(what, "info gave no JSON: " + info.describe())
            continue
        if record.get("result") != 1:
            # Not described: convert must refuse it the same clean way.
            run = ours(src, out_path("icons", name))
            tally.check(not run.crashed() and clean_failure(run, src),
                        f"{what} (info: {record.get('result')}) fails cleanly: {run.stderr.strip()}",
                        run.describe())
            continue
        offsets = directory_offsets(src)
        cursor = record.get("format") == 92
        for page in range(1, int(record.get("pages", 1)) + 1):
            out = out_path("icons", name, page)
            run = ours(src, out, page)
            pwhat = f"{what} page {page}"
            if run.crashed():
                tally.fail(pwhat, "crashed: " + run.describe())
                continue
            if run.returncode != 0:
                tally.check(clean_failure(run, src), f"{pwhat} fails cleanly: {run.stderr.strip()}",
                            run.describe())
                continue
            got = pil_rgba(out)
            offset = offsets[page - 1] if page - 1 < len(offsets) else None
            if cursor:
                # PIL draws a cursor without its mask: compare the colours.
                want = pil_cursor(src) if offset == pil_cursor_offset(src) else None
                if want is None:
                    tally.ok(f"{pwhat} converts (PIL does not read this page)")
                else:
                    compare(f"{pwhat} matches PIL (colours)", got, want, rgb_only=True)
                continue
            want = pil_icon_page(src, offset)
            if want is None:
                tally.ok(f"{pwhat} converts (PIL does not read this page)")
            elif want[0] != got[0]:
                tally.ok(f"{pwhat} converts (PIL reads it at {want[0]}, not {got[0]})")
            else:
                compare(f"{pwhat} matches PIL", got, want)


if not os.path.isdir(suite) and not os.path.isdir(icons):
    skip_all(f"corpus_load_check: no corpus at {args.corpus}")
if os.path.isdir(suite):
    check_good()
    check_survives("q")
    check_survives("b")
else:
    tally.skip("bmpsuite", f"{suite} is absent")
if os.path.isdir(icons):
    check_icons()
else:
    tally.skip("icons", f"{icons} is absent")
tally.finish()
