"""bmptool convert against the BMP Suite's own reference pictures.

bmpsuite.html (in the reference folder, beside the corpus folder's parent as
shared/bmpsuite-ref) names, for each suite file, the picture or pictures that
show how the file should look. Every g/ and q/ file of the corpus that has a
reference must convert to a PNG equal to one of them, pixel for pixel and
alpha included (a pixel of alpha 0 shows nothing, so its colour is not
compared); a file that does not is listed in EXPECTED_DIFFERENT with the
reason and the largest difference it may show. A file the suite's page does
not list is compared with the reference NO_REFERENCE names.

Exit status 77 (skipped) when the corpus or the reference folder is absent.
"""

import html
import os
import re
import sys
import warnings

from PIL import Image

from checklib import Tally, parse_args, run_tool

SKIPPED = 77

# Suite files whose reference we do not match exactly: why, and the largest
# channel difference allowed (None: the file is refused).
EXPECTED_DIFFERENT = {
    # 11-bit red 1690 is 210.53 of 255: exact scaling gives 211 where the
    # suite's writer (and ImageMagick) have 210.
    "q/rgb32-111110.bmp": ("exact scaling rounds 11-bit 1690 (210.53 of 255) to 211; the suite has 210", 1),
    "q/rgb24jpeg.bmp": ("JPEG data inside a bitmap is refused with a message that names it", None),
}

# Suite files of our corpus that bmpsuite.html does not list, and the
# decoder that we compare with instead.
NO_REFERENCE = {
    # Named q/rgb32-xbgr.bmp in the suite's page; the same picture as rgb24.
    "q/rgb32bf-xbgr.bmp": "rgb24.png",
    # An older name of the suite's 32-bit file with an alpha mask.
    "q/rgba32.bmp": "rgba32.png",
}

warnings.simplefilter("ignore")


def references(page):
    """{suite name: [reference file names]} from the "Correct display" column."""
    with open(page, encoding="utf-8") as f:
        text = f.read()
    found = {}
    for row in re.findall(r"<tr>(.*?)</tr>", text, re.S):
        cells = re.findall(r"<td[^>]*>(.*?)</td>", row, re.S)
        if len(cells) < 3:
            continue
        name = html.unescape(re.sub(r"<[^>]+>", "", cells[0])).strip()
        pictures = re.findall(r'<img[^>]*src="([^"/]+)"', cells[2])
        if name and pictures:
            found[name] = pictures
    return found


def rgba(path):
    with Image.open(path) as im:
        im.load()
        return im.size, im.convert("RGBA").tobytes()


def first_difference(got, want, tolerance=0):
    (size, a), (want_size, b) = got, want
    if size != want_size:
        return f"size {size[0]}x{size[1]}, reference {want_size[0]}x{want_size[1]}"
    for i in range(0, len(a), 4):
        p, q = a[i:i + 4], b[i:i + 4]
        if p == q or (p[3] == 0 and q[3] == 0):
            continue
        if max(abs(x - y) for x, y in zip(p, q)) > tolerance:
            n = i // 4
            return f"pixel ({n % size[0]},{n // size[0]}) is {tuple(p)}, reference {tuple(q)}"
    return None


def main():
    args = parse_args(__doc__, fresh=True)
    suite = os.path.join(args.corpus, "bmpsuite")
    ref_dir = os.path.join(os.path.dirname(os.path.abspath(args.corpus)), "bmpsuite-ref")
    page = os.path.join(ref_dir, "bmpsuite.html")
    if not os.path.isdir(suite) or not os.path.isfile(page):
        print(f"bmpsuite_ref_check: no suite at {suite} or no {page}; skipped")
        return SKIPPED
    tally = Tally("bmpsuite_ref_check")
    listed = references(page)
    for sub in ("g", "q"):
        folder = os.path.join(suite, sub)
        if not os.path.isdir(folder):
            continue
        for name in sorted(os.listdir(folder)):
            rel = f"{sub}/{name}"
            src = os.path.join(folder, name)
            out = os.path.join(args.work, f"{sub}-{name}.png")
            run = run_tool(args.tool, ["convert", src, out])
            if run.crashed():
                tally.fail(rel, "crashed: " + run.describe())
                continue
            reason, tolerance = EXPECTED_DIFFERENT.get(rel, (None, 0))
            if run.returncode != 0:
                if reason is not None and tolerance is None:
                    tally.skip(rel, reason + ": " + run.stderr.strip())
                else:
                    tally.fail(rel, "does not convert: " + run.describe())
                continue
            pictures = listed.get(rel) or ([NO_REFERENCE[rel]] if rel in NO_REFERENCE else None)
            if not pictures:
                tally.fail(rel, "has no reference picture; name the one it should match in NO_REFERENCE")
                continue
            got = rgba(out)
            exact = None
            near = None
            differences = []
            for picture in pictures:
                want = rgba(os.path.join(ref_dir, picture))
                difference = first_difference(got, want)
                if difference is None:
                    exact = picture
                    break
                differences.append(f"{picture}: {difference}")
                if tolerance and first_difference(got, want, tolerance) is None:
                    near = picture
            if exact and reason is not None:
                tally.fail(rel, "now matches its reference: take it off EXPECTED_DIFFERENT")
            elif exact:
                tally.ok(f"{rel} matches {exact}")
            elif near:
                tally.skip(rel, f"{reason}; within {tolerance} of {near}")
            else:
                tally.fail(rel, "matches no reference; " + "; ".join(differences))
    tally.finish()


if __name__ == "__main__":
    sys.exit(main())
