"""The golden list: what bmptool delivers for every file of the public corpus.

For every file under the corpus folder (recursively, in sorted order) and, for
an icon or cursor file, for every page that `bmptool info --json` reports, the
check runs `bmptool info --json [--page N] FILE` and
`bmptool convert [--page N] FILE OUT.png` and writes one line:

    PATH PAGE info=RESULT FORMAT:NAME WIDTHxHEIGHTxBITS convert=STATUS[(CODE)] PIXELS

PAGE is "-" for a file without pages, CODE the filter's code in convert's
message, and PIXELS the first 16 hex digits of the sha256 of width, height
(two little-endian 32-bit numbers) and the RGBA bytes of the converted PNG as
PIL reads them, or "-" when convert failed. The lines are compared with
tests/golden/corpus.txt; any difference, a missing or a new file fails the
check and is printed as a unified diff.

Files under bmpsuite/b/ must convert or fail cleanly (exit 1, one message
line); no run may crash (a signal, a sanitizer report, a time-out).

Run by ctest:
    golden_check.py --tool BMPTOOL --corpus DIR --work DIR

After a change that is meant to alter what we deliver, regenerate the list and
review its diff before committing it:
    /usr/bin/python3 tests/golden_check.py --tool build/x/bmptool \\
        --corpus /work/shared/corpus --work /tmp/golden --update
    git diff tests/golden/corpus.txt
The list is not written while any of the assertions above fails.
"""

import argparse
import concurrent.futures
import difflib
import hashlib
import json
import os
import re
import struct
import sys
import warnings

from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from checklib import clean_failure, run_tool, skip_all  # noqa: E402

GOLDEN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "golden", "corpus.txt")
HEADER = """\
# What bmptool delivers for each file and page of the public corpus:
#   PATH PAGE info=RESULT FORMAT:NAME WIDTHxHEIGHTxBITS convert=STATUS[(CODE)] PIXELS
# PIXELS: sha256 of width, height and the RGBA bytes of the converted PNG
# (first 16 hex digits), "-" when convert failed.
# Written by tests/golden_check.py --update (its docstring says how); review
# the diff of every change to this file before committing it.
"""

Image.MAX_IMAGE_PIXELS = 64 * 1024 * 1024
warnings.simplefilter("ignore")


def parse_args():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--tool", required=True, help="path of bmptool")
    parser.add_argument("--corpus", required=True, help="folder of public sample files")
    parser.add_argument("--work", required=True, help="scratch folder")
    parser.add_argument("--update", action="store_true",
                        help="rewrite tests/golden/corpus.txt instead of comparing")
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)
    return args


def corpus_files(root):
    found = []
    for folder, dirs, files in os.walk(root):
        dirs.sort()
        for name in files:
            found.append(os.path.relpath(os.path.join(folder, name), root).replace(os.sep, "/"))
    return sorted(found)


def json_record(run):
    for line in reversed(run.stdout.splitlines()):
        if line.startswith("{"):
            try:
                return json.loads(line)
            except ValueError:
                return None
    return None


def pixel_sum(png):
    with Image.open(png) as im:
        im.load()
        rgba = im.convert("RGBA")
        digest = hashlib.sha256(struct.pack("<II", *rgba.size) + rgba.tobytes())
    return digest.hexdigest()[:16]


class Checker:
    def __init__(self, args):
        self.args = args

    def line(self, rel, src, page):
        """One golden line for a file and page, and the faults it shows."""
        faults = []
        options = ["--page", str(page)] if page else []
        info = run_tool(self.args.tool, ["info", "--json"] + options + [src])
        if info.crashed():
            faults.append("info crashed: " + info.describe())
        record = json_record(info) or {}
        if not record:
            faults.append("info gave no JSON: " + info.describe())
        described = "info=%s %s:%s %sx%sx%s" % (
            record.get("result", "?"), record.get("format", "?"), record.get("format_name", "?"),
            record.get("width", "?"), record.get("height", "?"), record.get("bits_per_pixel", "?"))

        out = os.path.join(self.args.work, rel.replace("/", "_") + (f".p{page}" if page else "") + ".png")
        if os.path.exists(out):
            os.remove(out)
        run = run_tool(self.args.tool, ["convert"] + options + [src, out])
        status = str(run.returncode)
        code = re.search(r"\(code (-?\d+)\)", run.stderr)
        if run.returncode != 0 and code:
            status += f"({code.group(1)})"
        pixels = "-"
        if run.crashed():
            faults.append("convert crashed: " + run.describe())
        elif run.returncode == 0:
            try:
                pixels = pixel_sum(out)
            except Exception as e:  # the PNG we wrote must be readable
                pixels = "unreadable"
                faults.append(f"convert wrote a PNG that PIL cannot read: {e}")
        elif rel.startswith("bmpsuite/b/") and run.returncode != 0 and not clean_failure(run, src):
            faults.append("does not fail cleanly: " + run.describe())
        return f"{rel} {page or '-'} {described} convert={status} {pixels}", faults

    def file_lines(self, rel):
        src = os.path.join(self.args.corpus, rel)
        first = run_tool(self.args.tool, ["info", "--json", src])
        pages = (json_record(first) or {}).get("pages", 0)
        if not isinstance(pages, int) or pages < 1:
            return [self.line(rel, src, None)]
        return [self.line(rel, src, page) for page in range(1, pages + 1)]


def read_golden():
    if not os.path.exists(GOLDEN):
        return None
    with open(GOLDEN) as f:
        return [line.rstrip("\n") for line in f if line.strip() and not line.startswith("#")]


def main():
    args = parse_args()
    if not os.path.isdir(args.corpus):
        skip_all(f"golden_check: no corpus at {args.corpus}")
    checker = Checker(args)
    files = corpus_files(args.corpus)
    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 4) as pool:
        per_file = list(pool.map(checker.file_lines, files))

    lines, failed = [], 0
    for entries in per_file:
        for line, faults in entries:
            lines.append(line)
            for fault in faults:
                failed += 1
                print(f"FAIL  {line.split(' ', 1)[0]}: {fault}")

    if args.update:
        if failed:
            print(f"golden_check: {failed} faults; {GOLDEN} left as it was")
            return 1
        os.makedirs(os.path.dirname(GOLDEN), exist_ok=True)
        with open(GOLDEN, "w") as f:
            f.write(HEADER + "\n".join(lines) + "\n")
        print(f"golden_check: wrote {len(lines)} lines to {GOLDEN}; review its diff")
        return 0

    golden = read_golden()
    if golden is None:
        print(f"FAIL  {GOLDEN} is missing; run with --update and review it")
        return 1
    if golden != lines:
        diff = list(difflib.unified_diff(golden, lines, "tests/golden/corpus.txt", "this build",
                                         lineterm=""))
        sys.stdout.writelines(d + "\n" for d in diff)
        gone = sum(1 for d in diff[2:] if d.startswith("-"))
        new = sum(1 for d in diff[2:] if d.startswith("+"))
        print(f"FAIL  this build differs from the golden list (-{gone} +{new} lines); if the change"
              " is meant, regenerate with --update and review the diff")
        failed += 1
    print(f"golden_check: {len(lines)} lines from {len(files)} files, {failed} failures")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
