"""The commands agree and say what they did: help for a command, a folder
given as OUT, --hotspot for a file named as an icon, pages delete's line,
an icon of no pages in pages list as in info, an empty file called empty,
and '-' taken as standard input by every command that reads a file, or
refused where a command writes or edits one by name (or, as ani, reads its
inputs by name more than once)."""

import os
import shutil
import struct
import subprocess

from PIL import Image

from checklib import SANITIZER_ENV, Tally, parse_args, run_tool

args = parse_args(__doc__, fresh=True)
tally = Tally("agreement_cli_check")
work = args.work


def path(name):
    return os.path.join(work, name)


picture = path("pic.png")
Image.new("RGBA", (12, 12), (10, 200, 30, 255)).save(picture)
two = path("two.ico")
made = run_tool(args.tool, ["icon", two, picture, "--sizes", "16,32"])
assert made.returncode == 0, made.describe()
no_pages = path("none.ico")
with open(no_pages, "wb") as f:
    f.write(struct.pack("<HHH", 0, 1, 0))
folder = path("folder")
os.makedirs(folder)
edited = path("edited.ico")
shutil.copy(two, edited)
empty = path("empty.bmp")
open(empty, "wb").close()
STREAM = "'-' (standard input or output) cannot stand for it; name a file"

# (what, argv, exit status, a line of stdout that must be there, the first
# stderr line's text after "bmptool COMMAND: ", or None for none)
cases = [
    ("help COMMAND is the command's help", ["help", "convert"], 0,
     "usage: bmptool convert [OPTIONS] IN OUT", None),
    ("help pages is the pages help", ["help", "pages"], 0, "usage: bmptool pages list FILE... [--json]", None),
    ("help of an unknown command", ["help", "frob"], 2, None, "unknown command 'frob'"),
    ("a folder as OUT with no format", ["convert", picture, folder], 2, None,
     f"'{folder}' is a folder: give -o {folder} to convert into it"),
    ("--hotspot for an OUT named .ico", ["icon", "--hotspot", "1,1", path("x.ico"), picture], 2, None,
     f"--hotspot makes a cursor: name OUT .cur, not '{path('x.ico')}'"),
    ("pages delete says what it did", ["pages", "delete", edited, "1"], 0,
     f"{edited}: page 1 deleted (1 page left)", None),
    ("an icon of no pages in info", ["info", no_pages], 1, None,
     f"{no_pages}: not a file of a handled kind (code -9)"),
    ("an icon of no pages in pages list", ["pages", "list", no_pages], 1, None,
     f"{no_pages}: not a file of a handled kind (code -9)"),
    ("an empty file in info", ["info", empty], 1, None, f"{empty}: an empty file (code -7)"),
    ("an empty file in convert", ["convert", empty, path("e.png")], 1, None, f"{empty}: an empty file (code -7)"),
    ("pages delete of '-'", ["pages", "delete", "-", "1"], 2, None,
     "an edit changes FILE in place: " + STREAM),
    ("pages replace of '-'", ["pages", "replace", "-", "1", picture], 2, None,
     "an edit changes FILE in place: " + STREAM),
    ("pages add to '-'", ["pages", "add", "-", picture], 2, None, "an edit changes FILE in place: " + STREAM),
    ("icon into '-'", ["icon", "-", picture], 2, None, "icon writes OUT as a file of pages: " + STREAM),
    ("sheet into '-'", ["sheet", two, "-"], 2, None, "sheet writes OUT.png as a file: " + STREAM),
    ("a folder as OUT with --to", ["convert", "--to", "png", picture, folder], 2, None,
     f"'{folder}' is a folder: give -o {folder} to convert into it"),
    ("ani into '-'", ["ani", "-", picture], 2, None, "ani writes OUT as a file: " + STREAM),
    ("ani from '-'", ["ani", path("a.ani"), picture, "-"], 2, None, "ani reads each IN by name: " + STREAM),
    ("xcursor into '-'", ["xcursor", "-", two], 2, None, "xcursor writes OUT as a file: " + STREAM),
]
for what, argv, status, out_line, err_text in cases:
    run = run_tool(args.tool, argv)
    errors = [line for line in run.stderr.splitlines() if line.strip()]
    said = errors[0].split(": ", 1)[1] if errors and ": " in errors[0] else None
    tally.check(not run.crashed() and run.returncode == status, f"{what}: exit {status}", run.describe())
    if out_line is not None:
        tally.check(out_line in run.stdout.splitlines(), f"{what}: says '{out_line}'", run.stdout)
    tally.check(said == err_text, f"{what}: stderr", f"said {said!r}, want {err_text!r}")
tally.check(not os.path.exists("-") and not os.path.exists(path("-")), "no file named '-' was written")

# pages list of several files: each under its name, one JSON line a page.
run = run_tool(args.tool, ["pages", "list", two, edited])
tally.check(run.returncode == 0 and run.stdout.splitlines() ==
            [f"{two}:", "  1  16x16  32 bits  classic", "  2  32x32  32 bits  classic", "",
             f"{edited}:", "  1  32x32  32 bits  classic"], "pages list of two files", run.stdout)
run = run_tool(args.tool, ["pages", "list", "--json", two, no_pages, edited])
files = [line.split('"file":', 1)[1].split(",", 1)[0] for line in run.stdout.splitlines()]
tally.check(run.returncode == 1 and len(files) == 3 and files.count(f'"{edited}"') == 1,
            "pages list --json of three files, one of no pages: its lines, the failure, exit 1", run.stdout)

# convert --page all -o DIR: every page of every input, named with its size
# and depth; a file of one picture under its own name.
bigger = path("bigger.ico")
made = run_tool(args.tool, ["icon", bigger, picture, "--sizes", "16,48"])
assert made.returncode == 0, made.describe()
into = path("pages-out")
os.makedirs(into)
run = run_tool(args.tool, ["convert", "--page", "all", "-o", into, two, bigger, picture])
written = sorted(os.listdir(into))
tally.check(run.returncode == 0 and written == ["bigger-16x16-32.png", "bigger-48x48-32.png", "pic.png",
                                                 "two-16x16-32.png", "two-32x32-32.png"],
            "convert --page all -o DIR: every page of every input, named by size and depth", str(written))
tally.check(all(Image.open(os.path.join(into, name)).size == (int(name.split("-")[1].split("x")[0]),) * 2
                for name in written if name != "pic.png"), "each page file holds its page")

# '-' is standard input wherever a command reads a file: (what, argv, the
# bytes piped in, a line of stdout that must be there, or None)
with open(two, "rb") as f:
    icon_bytes = f.read()
with open(picture, "rb") as f:
    picture_bytes = f.read()
grown = path("grown.ico")
shutil.copy(two, grown)
piped = [
    ("pages list -", ["pages", "list", "-"], icon_bytes, "  2  32x32  32 bits  classic"),
    ("info -", ["info", "--json", "-"], icon_bytes, None),
    ("sheet - OUT", ["sheet", "-", path("sheet.png")], icon_bytes, None),
    ("icon OUT -", ["icon", path("piped.ico"), "-", "--sizes", "16"], picture_bytes,
     f"{path('piped.ico')}: icon of 1 page: 16"),
    ("pages add FILE -", ["pages", "add", grown, "-"], picture_bytes,
     f"{grown}: page 3 added (12 x 12, 24 bits)"),
    ("xcursor OUT -", ["xcursor", path("piped.xcursor"), "-"], icon_bytes,
     f"{path('piped.xcursor')}: X11 cursor of standard input"),
]
env = dict(os.environ)
env.update(SANITIZER_ENV)
for what, argv, data, out_line in piped:
    done = subprocess.run([args.tool] + argv, input=data, capture_output=True, timeout=120, env=env)
    stdout = done.stdout.decode(errors="replace")
    tally.check(done.returncode == 0, f"{what}: reads standard input", done.stderr.decode(errors="replace").strip())
    if out_line is not None:
        tally.check(out_line in stdout.splitlines(), f"{what}: says '{out_line}'", stdout)

# A 256-pixel picture into an icon: the page is stored as PNG by itself, by
# convert and by pages add alike; a cursor page still cannot be 256.
large = path("l256.png")
Image.new("RGBA", (256, 256), (200, 10, 10, 255)).save(large)
large_bmp = path("l256.bmp")
Image.new("RGB", (256, 256), (20, 10, 10)).save(large_bmp)


def kinds(icon):
    listed = run_tool(args.tool, ["pages", "list", "--json", icon])
    return [line.split('"kind":"', 1)[1].split('"', 1)[0] for line in listed.stdout.splitlines()]


for what, argv, icon, want in [
        ("convert of a 256-pixel PNG to .ico", ["convert", large, path("l256.ico")], path("l256.ico"), ["png"]),
        ("convert of a 256-pixel bitmap to .ico", ["convert", large_bmp, path("l256b.ico")], path("l256b.ico"), ["png"]),
        ("pages add of a 256-pixel picture", ["pages", "add", path("grown.ico"), large_bmp], path("grown.ico"),
         ["classic", "classic", "classic", "png"])]:
    run = run_tool(args.tool, argv)
    tally.check(run.returncode == 0 and kinds(icon) == want, f"{what}: a PNG page", run.describe() + str(kinds(icon)))
    with Image.open(icon) as im:
        tally.check(max(im.info.get("sizes", {im.size})) == (256, 256), f"{what}: Pillow reads the 256 page")
run = run_tool(args.tool, ["convert", "--to", "cur", large, path("l256.cur")])
tally.check(run.returncode == 1 and "code -11" in run.stderr, "a 256-pixel cursor page is still refused", run.describe())

# Headers that claim a picture over the limit say so and name --max-pixels,
# in info and convert alike (the module's refusal code stays).
claimed = bytearray(open(large_bmp, "rb").read()[:54])
struct.pack_into("<ii", claimed, 18, 100000, 100000)
huge = path("huge.bmp")
with open(huge, "wb") as f:
    f.write(bytes(claimed))
want = (f"{huge}: the picture is too large: 100000 x 100000 = 10000000000 pixels, more than the limit of "
        "178956970 (--max-pixels N sets another) (code -9)")
for argv in (["info", huge], ["convert", huge, path("huge.png")]):
    run = run_tool(args.tool, argv)
    said = [line.split(": ", 1)[1] for line in run.stderr.splitlines() if ": " in line]
    tally.check(run.returncode == 1 and said == [want], f"{argv[0]} of a picture over the limit names --max-pixels",
                run.stderr)
run = run_tool(args.tool, ["info", "--json", huge])
tally.check('"result":-9' in run.stdout and "--max-pixels" in run.stdout, "info --json keeps the module's code",
            run.stdout)
tally.finish()
