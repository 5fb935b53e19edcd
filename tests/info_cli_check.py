"""bmptool info as a user meets it: help, version and usage errors, a missing
file, JSON that stays valid whatever the file name, PNG pages described by
the host's decoder under its limits, and every corpus file described with one
JSON line and no crash."""

import argparse
import errno
import json
import struct
import os
import stat
import subprocess
import sys

from checklib import bitmap, classic_image, icon, png

KEYS = ["file", "result", "error", "format", "format_name", "width", "height", "bits_per_pixel",
        "image_size", "compression", "view_perspective", "order", "page", "pages",
        "x_resolution", "y_resolution", "hotspot", "kind", "has_alpha"]

# A sanitizer report must not pass for bmptool's own exit status 1.
ENV = dict(os.environ,
           ASAN_OPTIONS="exitcode=86:detect_leaks=1",
           UBSAN_OPTIONS="halt_on_error=1:exitcode=87:print_stacktrace=1")

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL: " + message)


def run(tool, *args):
    proc = subprocess.run([tool] + list(args), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          env=ENV, timeout=300)
    return proc


def stderr_lines(proc):
    return [line for line in proc.stderr.decode("utf-8", "replace").splitlines() if line.strip()]


def json_lines(proc, expected_count, what):
    """Parses stdout as one JSON object per line with exactly KEYS."""
    text = proc.stdout.decode("utf-8")  # invalid UTF-8 fails the check loudly
    lines = text.splitlines()
    check(len(lines) == expected_count,
          "%s: %d JSON lines for %d files" % (what, len(lines), expected_count))
    objects = []
    for line in lines:
        try:
            obj = json.loads(line)
        except ValueError as error:
            check(False, "%s: not JSON (%s): %r" % (what, error, line))
            continue
        check(isinstance(obj, dict) and list(obj.keys()) == KEYS,
              "%s: keys %r" % (what, list(obj) if isinstance(obj, dict) else obj))
        objects.append(obj)
    return objects


# ------------------------------------------------------------ fixtures

def write(folder, name, data):
    path = os.path.join(os.fsencode(folder), name if isinstance(name, bytes) else os.fsencode(name))
    with open(path, "wb") as f:
        f.write(data)
    return path


# ------------------------------------------------------------ checks

def check_usage(tool):
    proc = run(tool, "info", "--help")
    check(proc.returncode == 0 and b"usage: bmptool info" in proc.stdout,
          "info --help: exit %d" % proc.returncode)
    proc = run(tool, "--help")
    check(proc.returncode == 0 and b"info" in proc.stdout, "--help: exit %d" % proc.returncode)
    proc = run(tool, "--version")
    check(proc.returncode == 0 and proc.stdout.startswith(b"bmptool "),
          "--version: exit %d, %r" % (proc.returncode, proc.stdout))
    for args in (["info"], ["info", "--json"], ["info", "--page"], ["info", "--page", "x", "f"],
                 ["info", "--page", "99999999999", "f"], ["info", "--bogus", "f"]):
        proc = run(tool, *args)
        check(proc.returncode == 2, "%s: exit %d, not 2" % (" ".join(args), proc.returncode))
        check(len(stderr_lines(proc)) >= 1, "%s: no message" % " ".join(args))
    proc = run(tool, "--filter")
    check(proc.returncode == 2 and b"--filter needs" in proc.stderr,
          "--filter without a path: exit %d, %r" % (proc.returncode, proc.stderr))


def check_missing_file(tool, work):
    missing = os.path.join(work, "no-such-file.bmp")
    proc = run(tool, "info", "--json", missing)
    check(proc.returncode == 1, "missing file: exit %d, not 1" % proc.returncode)
    # With --json a failure is told once, in its line's error field.
    lines = stderr_lines(proc)
    check(lines == [], "missing file: stderr %r" % lines)
    objects = json_lines(proc, 1, "missing file")
    if objects:
        check(objects[0]["result"] == -10 and objects[0]["file"] == missing and "-10" in objects[0]["error"],
              "missing file: %r" % objects[0])
    proc = run(tool, "info", missing)
    lines = stderr_lines(proc)
    check(proc.returncode == 1 and proc.stdout == b"" and len(lines) == 1 and missing in lines[0]
          and "-10" in lines[0], "missing file, table: no header, stderr %r" % lines)
    # A folder is no file to open (on Linux it opens, then fails to read).
    folder = os.path.join(work, "a-folder.bmp")
    os.makedirs(folder, exist_ok=True)
    proc = run(tool, "info", "--json", folder)
    objects = json_lines(proc, 1, "folder")
    check(proc.returncode == 1 and objects and objects[0]["result"] == -10
          and stderr_lines(proc) == [] and "cannot open" in objects[0]["error"],
          "folder: exit %d, %r, %r" % (proc.returncode, objects, stderr_lines(proc)))
    proc = run(tool, "--filter", os.path.join(work, "no-such-module.so"), "info",
               write(work, "ok.bmp", bitmap(2, 2, 24)))
    check(proc.returncode == 1 and len(stderr_lines(proc)) == 1,
          "unloadable module: exit %d, %r" % (proc.returncode, stderr_lines(proc)))


def check_descriptions(tool, work):
    fixtures = [
        # name, bytes, extra args, expected fields
        ("top-down.bmp", bitmap(100, -50, 24), [],
         dict(result=1, format=6, format_name="BMP", width=100, height=50, bits_per_pixel=24,
              image_size=15000, compression="", view_perspective=1, order=1, page=0, pages=0,
              x_resolution=72, y_resolution=96, kind=None, has_alpha=False)),
        ("png-page.ico", icon([(16, 16, 8, classic_image(16, 16, 8)), (3, 2, 32, png(3, 2))]),
         ["--page", "2"],
         dict(result=1, format=321, format_name="ICO", width=3, height=2, bits_per_pixel=32,
              image_size=24, compression="PNG", view_perspective=1, order=1, page=2, pages=2,
              kind="png", has_alpha=True)),
        ("png-rgb-bits-0.ico", icon([(5, 4, 0, png(5, 4, color_type=2))]), [],
         dict(result=1, width=5, height=4, bits_per_pixel=24, image_size=64, compression="PNG")),
        ("png-bomb.ico", icon([(0, 0, 32, png(65535, 65535))]), [],
         dict(result=-9, pages=1, width=0, height=0)),
        ("three-pages.ico", icon([(16, 16, 1, classic_image(16, 16, 1)),
                                  (32, 32, 4, classic_image(32, 32, 4)),
                                  (8, 8, 8, classic_image(8, 8, 8))]), ["--page", "3"],
         dict(result=1, format=91, format_name="ICO", width=8, height=8, page=3, pages=3, kind="classic",
              has_alpha=False)),
        # A page past the last is refused, as convert refuses it, not
        # described as the last.
        ("page-past-last.ico", icon([(16, 16, 1, classic_image(16, 16, 1)),
                                     (32, 32, 4, classic_image(32, 32, 4)),
                                     (8, 8, 8, classic_image(8, 8, 8))]), ["--page", "5"],
         dict(result=-310, format=91, format_name="ICO", width=0, height=0, page=0, pages=3,
              hotspot=None, kind=None, has_alpha=None, error="page 5 is out of range: the file has 3 pages")),
        # Windows reads a cursor's PNG page: described as the cursor it is.
        ("cursor-png.cur", icon([(3, 2, 32, png(3, 2))], kind=2), [],
         dict(result=1, format=92, width=3, height=2, bits_per_pixel=32, compression="PNG",
              page=1, pages=1, kind="png")),
        ("not-an-image.txt", b"hello, world\n", [], dict(result=-9, format_name="unknown")),
        ("empty.bmp", b"", [], dict(result=-7)),
    ]
    for name, data, extra, expected in fixtures:
        path = write(work, name, data)
        proc = run(tool, "info", "--json", *extra, path)
        objects = json_lines(proc, 1, name)
        want_exit = 0 if expected["result"] == 1 else 1
        check(proc.returncode == want_exit, "%s: exit %d, not %d" % (name, proc.returncode, want_exit))
        check(stderr_lines(proc) == [], "%s: stderr %r" % (name, stderr_lines(proc)))
        if objects:
            for key, value in expected.items():
                check(objects[0][key] == value,
                      "%s: %s is %r, not %r" % (name, key, objects[0][key], value))

    # info and convert refuse a page past the last alike, in both forms of
    # info, for icons and cursors; a page within range is still described.
    for kind, suffix in [(1, "ico"), (2, "cur")]:
        five = write(work, "five." + suffix, icon([(8 * (k + 1), 8 * (k + 1), 8, classic_image(8 * (k + 1), 8 * (k + 1), 8))
                                                   for k in range(5)], kind=kind))
        said = "page 9 is out of range: the file has 5 pages"
        for argv in (["info", "--page", "9", five], ["info", "--json", "--page", "9", five],
                     ["convert", "--page", "9", five, os.path.join(work, "nine.png")]):
            proc = run(tool, *argv)
            where = proc.stdout if "--json" in argv else proc.stderr
            check(proc.returncode == 1 and said.encode() in where,
                  "%s: exit %d, %r" % (" ".join(map(os.fsdecode, argv[:-1])), proc.returncode, where))
        proc = run(tool, "info", "--page", "5", five)
        check(proc.returncode == 0 and b"5/5" in proc.stdout, "info --page 5 of 5: %r" % proc.stdout)

    # A file name that needs escaping, and one that is not UTF-8.
    odd = write(work, b'we"ird\\name\nwith\ttabs\xff.bmp', bitmap(1, 1, 8))
    proc = run(tool, "info", "--json", odd)
    objects = json_lines(proc, 1, "odd file name")
    if objects:
        check(objects[0]["file"] == odd.decode("utf-8", "replace"),
              "odd file name came back as %r" % objects[0]["file"])
        check(objects[0]["result"] == 1, "odd file name: result %r" % objects[0]["result"])

    # Several files: one line each, in order; status 1 when any fails.
    good = os.path.join(os.fsencode(work), b"top-down.bmp")
    bad = os.path.join(os.fsencode(work), b"empty.bmp")
    proc = run(tool, "info", "--json", good, bad, good)
    objects = json_lines(proc, 3, "three files")
    check(proc.returncode == 1, "three files: exit %d" % proc.returncode)
    check([o["result"] for o in objects] == [1, -7, 1], "three files: %r" % objects)
    check(stderr_lines(proc) == [], "three files: stderr %r" % stderr_lines(proc))

    # The readable table has a header and one row per file described, one
    # word a column; a failed file is on stderr only.
    proc = run(tool, "info", good, bad)
    rows = proc.stdout.decode("utf-8", "replace").splitlines()
    check(proc.returncode == 1 and len(rows) == 2 and rows[0].startswith("FORMAT")
          and len(rows[1].split()) == len(rows[0].split()) and len(stderr_lines(proc)) == 1,
          "table: exit %d, %r" % (proc.returncode, rows))

    # Names by header version, a PNG file, every page, a cursor's hotspot, and
    # the reason of a failure in the JSON.
    def windows_bitmap(header_size):
        header = struct.pack("<IiiHHIIiiII", header_size, 2, 2, 1, 24, 0, 16, 0, 0, 0, 0).ljust(header_size, b"\0")
        return b"BM" + struct.pack("<IHHI", 14 + header_size + 16, 0, 0, 14 + header_size) + header + bytes(16)
    named = [("v4.bmp", windows_bitmap(108), "BMP v4"), ("v5.bmp", windows_bitmap(124), "BMP v5"),
             ("info.bmp", windows_bitmap(40), "BMP"), ("os2v2.bmp", windows_bitmap(64), "OS/2 2.x"),
             ("plain.png", png(7, 5), "PNG")]
    for name, data, want in named:
        proc = run(tool, "info", "--json", write(work, name, data))
        objects = json_lines(proc, 1, name)
        check(proc.returncode == 0 and objects and objects[0]["format_name"] == want and objects[0]["error"] == "",
              "%s: named %r" % (name, objects[0]["format_name"] if objects else None))
        table = run(tool, "info", write(work, name, data)).stdout.decode().splitlines()
        check(len(table) == 2 and table[1].split()[0] == want.replace(" ", "-"), "%s: table name %r" % (name, table))
    cursor = icon([(16, 16, 1, classic_image(16, 16, 1)), (8, 8, 4, classic_image(8, 8, 4))], kind=2)
    cursor = cursor[:10] + struct.pack("<HH", 3, 4) + cursor[14:26] + struct.pack("<HH", 1, 2) + cursor[30:]
    proc = run(tool, "info", "--json", "--all-pages", write(work, "two.cur", cursor))
    objects = json_lines(proc, 2, "--all-pages")
    check([(o["page"], o["hotspot"]) for o in objects] == [(1, [3, 4]), (2, [1, 2])],
          "--all-pages: a line a page with its hotspot: %r" % [(o["page"], o["hotspot"]) for o in objects])
    proc = run(tool, "info", "--json", bad)
    objects = json_lines(proc, 1, "failure")
    check(objects and objects[0]["error"] != "" and "-7" in objects[0]["error"], "a failure's error text")


def check_standard_input(tool, work):
    """'-' reads standard input once, described as the file '-'."""
    data = bitmap(5, 3, 24)
    for args in (["info", "-"], ["info", "--json", "-"]):
        proc = subprocess.run([tool] + args, input=data, capture_output=True, env=ENV, timeout=60)
        out = proc.stdout.decode("utf-8", "replace")
        if "--json" in args:
            objects = json_lines(proc, 1, "info --json -")
            check(proc.returncode == 0 and objects and objects[0]["file"] == "-" and
                  (objects[0]["width"], objects[0]["height"]) == (5, 3), "info --json -: %r" % out)
        else:
            rows = out.splitlines()
            check(proc.returncode == 0 and len(rows) == 2 and rows[1].split()[-1] == "-" and
                  rows[1].split()[1:3] == ["5", "3"], "info -: %r" % out)
    proc = subprocess.run([tool, "info", "-"], input=b"not a picture", capture_output=True, env=ENV, timeout=60)
    check(proc.returncode == 1 and stderr_lines(proc)[0].startswith("bmptool info: standard input: "),
          "info - of no picture: exit %d, %r" % (proc.returncode, proc.stderr))
    proc = run(tool, "info", "-", "-")
    check(proc.returncode == 2, "info - -: exit %d, not 2" % proc.returncode)


def check_unwritable_output(tool, work):
    """Output that cannot be written (stdout on a full device) is a failure
    named in the system's words, not a silent success."""
    if not (os.path.exists("/dev/full") and stat.S_ISCHR(os.stat("/dev/full").st_mode)):
        print("info_cli_check: no /dev/full; skipping the unwritable output checks")
        return
    picture = write(work, "for-full.bmp", bitmap(2, 2, 24))
    for args in (["info", picture], ["info", "--json", picture], ["--version"], ["convert", "--help"]):
        with open("/dev/full", "wb") as full:
            proc = subprocess.run([tool] + args, stdout=full, stderr=subprocess.PIPE, env=ENV, timeout=60)
        lines = stderr_lines(proc)
        check(proc.returncode == 1 and len(lines) == 1 and os.strerror(errno.ENOSPC) in lines[0],
              "%s onto a full device: exit %d, %r" % (" ".join(map(os.fsdecode, args)), proc.returncode, lines))


def check_corpus(tool, corpus):
    files = []
    for root, _, names in os.walk(corpus):
        files.extend(os.path.join(root, name) for name in sorted(names))
    files.sort()
    proc = run(tool, "info", "--json", *files)
    check(proc.returncode in (0, 1), "corpus: exit %d (a signal or sanitizer?)\n%s"
          % (proc.returncode, proc.stderr.decode("utf-8", "replace")[-2000:]))
    objects = json_lines(proc, len(files), "corpus")
    check([o["file"] for o in objects] == files, "corpus: files out of order or missing")
    failed = [o for o in objects if o["result"] != 1]
    check(stderr_lines(proc) == [] and all(o["error"] for o in failed),
          "corpus: %d stderr lines, %d failed files without an error text"
          % (len(stderr_lines(proc)), sum(1 for o in failed if not o["error"])))
    for o in objects:
        if o["result"] == 1:
            check(o["height"] >= 0 and o["image_size"] >= 0, "corpus: %r" % o)
    # The readable table too, and each file alone (a crash on one file must
    # not hide behind another).
    proc = run(tool, "info", *files)
    check(proc.returncode in (0, 1), "corpus table: exit %d" % proc.returncode)
    for path in files:
        proc = run(tool, "info", "--json", "--page", "2", path)
        check(proc.returncode in (0, 1), "%s: exit %d" % (path, proc.returncode))
    print("corpus: %d files, %d described, %d refused" % (len(files), len(files) - len(failed),
                                                          len(failed)))


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--tool", required=True)
    parser.add_argument("--corpus", required=True)
    parser.add_argument("--work", required=True)
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)

    check_usage(args.tool)
    check_missing_file(args.tool, args.work)
    check_descriptions(args.tool, args.work)
    check_unwritable_output(args.tool, args.work)
    check_standard_input(args.tool, args.work)
    if os.path.isdir(args.corpus):
        check_corpus(args.tool, args.corpus)
    else:
        print("info_cli_check: corpus folder %s is absent; skipping the corpus sweep" % args.corpus)

    if failures:
        print("info_cli_check: %d checks failed" % len(failures))
        return 1
    print("info_cli_check: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
