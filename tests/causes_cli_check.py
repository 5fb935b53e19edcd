"""One message per cause: the same mistake made through every bmptool
command that can make it ends with the same exit status and the same text
after "bmptool COMMAND: " (for info --json, in the line's error field)."""

import errno
import json
import os
import shutil
import struct

from checklib import Tally, bitmap, classic_image, icon, parse_args, png, run_tool, write_file

args = parse_args(__doc__, fresh=True)
tally = Tally("causes_cli_check")
work = args.work


def write(name, data):
    return write_file(work, name, data)


def scratch(path):
    """A copy of a fixture for one command to edit."""
    scratch.count += 1
    copy = os.path.join(work, f"edit{scratch.count}-" + os.path.basename(path))
    shutil.copyfile(path, copy)
    return copy


scratch.count = 0

page = classic_image(4, 4, 32)
bmp = write("b.bmp", bitmap(4, 4, 24))
ico = write("three.ico", icon([(4, 4, 32, page)] * 3))
cur = write("c.cur", icon([(4, 4, 32, page)], kind=2))
pic = write("p.png", png(4, 4))
wide = write("wide.png", png(300, 20, color_type=2))
text = write("notes.bmp", b"a few words, not a picture at all")
short_header = bytearray(bitmap(4, 4, 24))
short_header[14] = 13
header13 = write("h13.bmp", bytes(short_header))
cut_header = write("cut.bmp", bitmap(4, 4, 24)[:30])
# A bitmap array whose first entry is another array, and so on.
chain = write("chain.bmp", (b"BA" + struct.pack("<IIHH", 14, 14, 0, 0)) * 40)
raw16 = write("raw16.bin", bytes(32))
missing = os.path.join(work, "no-such.bmp")
folder = os.path.join(work, "folder")
os.makedirs(folder)
nowhere = os.path.join(work, "no-such-folder")
outdir = os.path.join(work, "out")
os.makedirs(outdir)


def out(name):
    return os.path.join(outdir, name)


def reads(path):
    """Every command that reads path as its input, with the path it names."""
    return [
        ["convert", path, out("x.png")],
        ["convert", "-o", outdir, path],
        ["info", path],
        ["info", "--json", path],
        ["pages", "add", scratch(ico), path],
        ["pages", "replace", scratch(ico), "1", path],
        ["icon", out("x.ico"), path],
        ["sheet", path, out("x.png")],
    ]


def opens(path):
    """Commands that open path itself: its readers and the page edits of it."""
    return reads(path) + [["pages", "list", path], ["pages", "delete", path, "1"]]


PAGE_NUMBER = "{} takes a page number from 1{}, not '0'"

# (cause, exit status, the text, rows): a row is the command's words, or
# the words and what fills the text's {} (the file the row names), or, for
# no text, the words and the row's whole text.
CAUSES = [
    ("a missing input", 1, f"{missing}: cannot open the file: No such file or directory (code -10)",
     opens(missing)),
    ("a folder as input", 1, f"{folder}: cannot open the file: Is a directory (code -10)",
     opens(folder) + [["pages", "add", folder, pic]]),
    ("a file of no handled kind", 1, f"{text}: not a file of a handled kind (code -9)", reads(text)),
    ("a header no load takes", 1,
     f"{header13}: image header of an unsupported size: header of 13 bytes (code 0)", reads(header13)),
    # The query describes such a file from what there is; every load refuses it.
    ("a file cut inside its header", 1,
     f"{cut_header}: not a file of a handled kind: the file ends inside its 40-byte header "
     "(16 bytes of it are there) (code -9)", [row for row in reads(cut_header) if row[0] != "info"]),
    ("raw masks that select no bit", 1,
     f"{raw16}: bad request: the red, green and blue masks are all 0, so no pixel has a colour",
     [["convert", "--raw", "4,4,16", "--raw-format", "bitfields", "--raw-masks", "0,0,0", raw16,
       out("masks.png")]]),
    ("a chain of bitmap arrays", 1,
     f"{chain}: not a file of a handled kind: a bitmap array whose first entry is another bitmap array "
     "(a chain, which no load follows) (code -9)", reads(chain)),
    ("a hotspot for an icon file", 1,
     "{}: an icon file has no hotspots: --hotspot is for a cursor file (.cur)",
     [(["pages", action, "--hotspot", "1,1", edited] + extra, edited)
      for action, edited, extra in [("add", scratch(ico), [pic]), ("replace", scratch(ico), ["1", pic]),
                                    ("add", out("new.ico"), [pic])]]),
    ("an output named for another kind of file", 2, None,
     [(["icon", out("app.png"), pic], f"'{out('app.png')}' ends in .png, but this command writes an icon (.ico) "
       "or a cursor (.cur)"),
      (["icon", out("app.BMP"), pic], f"'{out('app.BMP')}' ends in .bmp, but this command writes an icon (.ico) "
       "or a cursor (.cur)"),
      (["sheet", ico, out("s.ico")], f"'{out('s.ico')}' ends in .ico, but this command writes a PNG (.png)")]),
    ("a page edit of a file that is not an icon", 1, f"{bmp}: not an icon or cursor file",
     [["pages", "list", bmp], ["pages", "delete", bmp, "1"], ["pages", "add", bmp, pic],
      ["pages", "replace", bmp, "1", pic]]),
    ("a page out of range", 1, "{}: page 9 is out of range: the file has 3 pages",
     [(["convert", "--page", "9", ico, out("x.png")], ico), (["info", "--page", "9", ico], ico),
      (["info", "--json", "--page", "9", ico], ico)] +
     [(["pages", action, edited, "9"] + extra, edited)
      for action, edited, extra in [("delete", scratch(ico), []), ("replace", scratch(ico), [pic])]]),
    ("a page number from 0", 2, None,
     [(["convert", "--page", "0", ico, out("x.png")], PAGE_NUMBER.format("--page", " or 'all'")),
      (["info", "--page", "0", ico], PAGE_NUMBER.format("--page", "")),
      (["pages", "add", "--at", "0", scratch(ico), pic], PAGE_NUMBER.format("--at", "")),
      (["pages", "delete", scratch(ico), "0"], PAGE_NUMBER.format("N", "")),
      (["pages", "replace", scratch(ico), "0", pic], PAGE_NUMBER.format("N", ""))]),
    ("a missing or empty option value", 2, None,
     [(["convert", pic, "-o"], "--output-dir needs a value (DIR)"),
      (["convert", "-o", "", pic], "--output-dir needs a value (DIR)"),
      (["info", ico, "--page"], "--page needs a value (N)"),
      (["info", "--page", "", ico], "--page needs a value (N)"),
      (["icon", out("x.ico"), pic, "--sizes"], "--sizes needs a value (LIST)"),
      (["icon", "--sizes", "", out("x.ico"), pic], "--sizes needs a value (LIST)"),
      (["pages", "add", scratch(ico), pic, "--at"], "--at needs a value (N)"),
      (["pages", "add", "--at", "", scratch(ico), pic], "--at needs a value (N)")]),
    ("a depth no format takes", 2, "--depth takes 1, 4, 8, 16, 24 or 32, not '7'",
     [["convert", "--depth", "7", bmp, out("x.bmp")], ["pages", "add", "--depth", "7", scratch(ico), pic],
      ["pages", "replace", "--depth", "7", scratch(ico), "1", pic]]),
    ("a depth an icon does not take", 1,
     "{}: cannot save at 16 bits: bit depth not supported (code -27); ICO takes 1, 4, 8, 24 or 32 bits",
     [(["convert", "--depth", "16", bmp, out("x.ico")], out("x.ico"))] +
     [(["pages", action, "--depth", "16", edited] + extra, edited)
      for action, edited, extra in [("add", scratch(ico), [pic]), ("replace", scratch(ico), ["1", pic])]]),
    ("a picture too large for an icon page", 1,
     "{}: cannot save at 24 bits (the depth chosen for the picture): image too large for an icon or cursor "
     "(code -11); the picture is 300 x 20, and an icon or cursor page is at most 255 x 255 (an icon's PNG "
     "page 256 x 256): 'bmptool icon OUT IN --sizes ...' resizes",
     [(["convert", wide, out("wide.ico")], out("wide.ico")), (["convert", wide, out("wide.cur")], out("wide.cur"))] +
     [(["pages", "add", edited, wide], edited) for edited in [scratch(ico), scratch(cur)]]),
    ("an output in a missing folder", 1, "{}: cannot create the file: No such file or directory",
     [(["convert", bmp, os.path.join(nowhere, "x.png")], os.path.join(nowhere, "x.png")),
      (["convert", bmp, os.path.join(nowhere, "x.bmp")], os.path.join(nowhere, "x.bmp")),
      (["icon", os.path.join(nowhere, "x.ico"), pic], os.path.join(nowhere, "x.ico")),
      (["sheet", ico, os.path.join(nowhere, "x.png")], os.path.join(nowhere, "x.png")),
      (["pages", "add", os.path.join(nowhere, "x.ico"), pic], os.path.join(nowhere, "x.ico"))]),
    ("a folder as output", 1, f"{folder}: cannot create the file: Is a directory",
     [["icon", folder, pic], ["sheet", ico, folder]]),
    # convert writes into a folder with -o, and says so, with --to or without.
    ("a folder as convert's OUT", 2, f"'{folder}' is a folder: give -o {folder} to convert into it",
     [["convert", bmp, folder], ["convert", "--to", "png", bmp, folder], ["convert", "--to", "bmp", bmp, folder]]),
    ("a hotspot that is not X,Y", 2, "--hotspot takes X,Y (0 to 255 each), not '1,x'",
     [["convert", "--hotspot", "1,x", pic, out("x.cur")], ["pages", "add", "--hotspot", "1,x", scratch(cur), pic]]),
    # icon's hotspot is a point of the picture, which may be larger than a page.
    ("a hotspot that is not X,Y (of a picture)", 2, "--hotspot takes X,Y (0 to 65535 each), not '1,x'",
     [["icon", "--hotspot", "1,x", out("x.cur"), pic]]),
    ("a hotspot outside the cursor", 1, "{}: the hotspot 9,1 lies outside the 4 x 4 cursor",
     [(["convert", "--hotspot", "9,1", pic, out("x.cur")], out("x.cur")),
      (["icon", "--sizes", "4", "--hotspot", "9,1", out("y.cur"), pic], out("y.cur"))] +
     [(["pages", "add", "--hotspot", "9,1", edited, pic], edited) for edited in [scratch(cur)]]),
    ("a picture over --max-pixels", 1,
     f"{bmp}: the picture is too large: 4 x 4 = 16 pixels, more than the limit of 10 (--max-pixels N sets another)",
     [["--max-pixels", "10", "convert", bmp, out("x.png")], ["--max-pixels", "10", "pages", "add", scratch(ico), bmp],
      ["--max-pixels", "10", "icon", out("x.ico"), bmp], ["--max-pixels", "10", "sheet", bmp, out("x.png")]]),
]

no_module = os.path.join(work, "no-such-module.so")


def command_of(argv):
    """The command's name as its messages give it, past bmptool's own options."""
    words = list(argv)
    while words[0].startswith("--"):
        words = words[2:]
    return words[0]


def message(argv, run):
    """The cause's text: the first line on stderr less "bmptool COMMAND: ", or
    for info --json the line's file and error, nothing on stderr; None when
    the form is not that."""
    if "--json" in argv:
        lines = run.stdout.splitlines()
        if len(lines) != 1 or run.stderr != "":
            return None
        described = json.loads(lines[0])
        return described["file"] + ": " + described["error"]
    lines = [line for line in run.stderr.splitlines() if line.strip()]
    prefix = f"bmptool {command_of(argv)}: "
    batch = "-o" in argv
    # A usage error points to the help; a batch ends with its summary; else one line.
    wanted = 2 if run.returncode == 2 or batch else 1
    if len(lines) != wanted or not lines[0].startswith(prefix):
        return None
    return lines[0][len(prefix):]


for cause, status, text, rows in CAUSES:
    for row in rows:
        argv, fill = row if isinstance(row, tuple) else (row, None)
        want = text.format(fill) if text and fill is not None else text or fill
        run = run_tool(args.tool, argv)
        got = message(argv, run)
        tally.check(not run.crashed() and run.returncode == status and got == want,
                    f"{cause}: bmptool {' '.join(os.path.basename(a) for a in argv)}",
                    f"exit {run.returncode}, want {status}; said {got!r}, want {want!r}; "
                    f"stderr {run.stderr.strip()!r}")

# A full disk (here a file size limit of 64 bytes) reads the same whichever
# writer met it: bmptool's PNG writer or the module's save, a new file or a
# page edit.
for argv, named in [(["convert", wide, out("full.png")], out("full.png")),
                    (["convert", wide, out("full.bmp")], out("full.bmp")),
                    (["convert", "--to", "ico", "-o", outdir, pic], out("p.ico")),
                    (["icon", out("full.ico"), wide], out("full.ico")),
                    (["sheet", ico, out("sheet.png")], out("sheet.png")),
                    (["pages", "add", out("new.ico"), pic], out("new.ico"))]:
    run = run_tool(args.tool, argv, file_size_limit=64)
    want = f"{named}: cannot write the file: {os.strerror(errno.EFBIG)}"
    got = message(argv, run)
    tally.check(not run.crashed() and run.returncode == 1 and got == want,
                f"a full disk: bmptool {' '.join(os.path.basename(a) for a in argv)}",
                f"exit {run.returncode}; said {got!r}, want {want!r}")

# Without a module every command says why in the same words.
texts = set()
for argv in [["convert", bmp, out("x.png")], ["info", bmp], ["pages", "list", ico],
             ["icon", out("x.ico"), pic], ["sheet", ico, out("x.png")]]:
    run = run_tool(args.tool, ["--filter", no_module] + argv)
    got = message(argv, run)
    texts.add(got)
    tally.check(run.returncode == 1 and got is not None and got.startswith("cannot load the filter module " + no_module),
                f"no filter module: bmptool {argv[0]}", f"exit {run.returncode}: {run.stderr.strip()!r}")
tally.check(len(texts) == 1, "no filter module: one text for every command", repr(texts))

tally.finish()
