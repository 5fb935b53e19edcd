"""The commands agree and say what they did: help for a command, a folder
given as OUT, --hotspot for a file named as an icon, pages delete's line,
an icon of no pages in pages list as in info."""

import os
import shutil
import struct

from PIL import Image

from checklib import Tally, parse_args, run_tool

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

# (what, argv, exit status, a line of stdout that must be there, the first
# stderr line's text after "bmptool COMMAND: ", or None for none)
cases = [
    ("help COMMAND is the command's help", ["help", "convert"], 0,
     "usage: bmptool convert [OPTIONS] IN OUT", None),
    ("help pages is the pages help", ["help", "pages"], 0, "usage: bmptool pages list FILE [--json]", None),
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
]
for what, argv, status, out_line, err_text in cases:
    run = run_tool(args.tool, argv)
    errors = [line for line in run.stderr.splitlines() if line.strip()]
    said = errors[0].split(": ", 1)[1] if errors and ": " in errors[0] else None
    tally.check(not run.crashed() and run.returncode == status, f"{what}: exit {status}", run.describe())
    if out_line is not None:
        tally.check(out_line in run.stdout.splitlines(), f"{what}: says '{out_line}'", run.stdout)
    tally.check(said == err_text, f"{what}: stderr", f"said {said!r}, want {err_text!r}")
tally.finish()
