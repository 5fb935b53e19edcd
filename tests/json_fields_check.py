"""The JSON of bmptool info --json and pages list --json against its
documentation: every field printed is in docs/json.md, in the order given
there, with the type given there, and every documented field is printed,
for described and refused files alike; the man page names every field."""

import json
import os
import re

from checklib import Tally, bitmap, classic_image, icon, parse_args, png, run_tool, write_file

args = parse_args(__doc__, fresh=True)
tally = Tally("json_fields_check")
DOCS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "docs")


def documented(heading):
    """The table under heading: [(field, type)] in order."""
    with open(os.path.join(DOCS, "json.md"), encoding="utf-8") as f:
        text = f.read()
    section = text.split("## " + heading, 1)[1].split("\n## ", 1)[0]
    return re.findall(r"^\| `([a-z_]+)` \| ([a-z ]+) \|", section, re.M)


def man_page_fields():
    """The words set in bold (.B, .BR) in the man page's JSON OUTPUT section."""
    with open(os.path.join(DOCS, "bmptool.1"), encoding="utf-8") as f:
        text = f.read()
    section = text.split(".SH JSON OUTPUT", 1)[1].split("\n.SH ", 1)[0]
    words = set()
    for line in section.splitlines():
        if line.startswith(".B"):
            words.update(re.findall(r"[a-z_]+", line.split(" ", 1)[1] if " " in line else ""))
    return words


TYPES = {"string": lambda v: isinstance(v, str), "number": lambda v: isinstance(v, int) and not isinstance(v, bool),
         "array or null": lambda v: v is None or (isinstance(v, list) and len(v) == 2 and all(isinstance(n, int) for n in v)),
         "string or null": lambda v: v is None or isinstance(v, str),
         "boolean or null": lambda v: v is None or isinstance(v, bool)}


def check_objects(what, lines, fields):
    names = [name for name, _ in fields]
    for i, line in enumerate(lines):
        try:
            obj = json.loads(line)
        except ValueError as error:
            tally.fail("%s line %d" % (what, i + 1), "not JSON: %s" % error)
            continue
        printed = list(obj.keys())
        tally.check(printed == names, "%s line %d: the documented fields in order" % (what, i + 1),
                    "undocumented %s, not printed %s, order %s" % (
                        sorted(set(printed) - set(names)), sorted(set(names) - set(printed)), printed))
        for name, kind in fields:
            if name in obj and kind in TYPES:
                tally.check(TYPES[kind](obj[name]), "%s line %d: %s is a %s" % (what, i + 1, name, kind),
                            repr(obj[name]))


info_fields = documented("`info --json`")
pages_fields = documented("`pages list --json`")
tally.check(len(info_fields) > 10 and len(pages_fields) > 5, "docs/json.md lists both objects' fields",
            "%d and %d fields" % (len(info_fields), len(pages_fields)))
for name, kind in info_fields + pages_fields:
    tally.check(kind in TYPES, "docs/json.md: %s has a known type" % name, kind)
named = man_page_fields()
for name in sorted(set(n for n, _ in info_fields + pages_fields)):
    tally.check(name in named, "bmptool.1 names %s" % name, "absent from JSON OUTPUT")

work = args.work
files = {
    "plain.bmp": bitmap(5, -3, 24),
    "three.ico": icon([(16, 16, 8, classic_image(16, 16, 8)), (3, 2, 32, png(3, 2)),
                       (32, 32, 32, classic_image(32, 32, 32))]),
    "arrow.cur": icon([(32, 32, 1, classic_image(32, 32, 1)), (3, 2, 32, png(3, 2))], kind=2),
    "picture.png": png(4, 4),
    "refused.bmp": b"BM" + b"\0" * 60,
    "not-an-image.txt": b"hello\n",
}
paths = {name: write_file(work, name, data) for name, data in files.items()}
runs = [("info", ["info", "--json"] + [paths[n] for n in sorted(paths)], info_fields),
        ("info --all-pages", ["info", "--json", "--all-pages", paths["three.ico"], paths["arrow.cur"]], info_fields),
        ("pages list of an icon", ["pages", "list", "--json", paths["three.ico"]], pages_fields),
        ("pages list of a cursor", ["pages", "list", "--json", paths["arrow.cur"]], pages_fields)]
for what, command, fields in runs:
    done = run_tool(args.tool, command)
    if not tally.check(not done.crashed(), what + " ran", done.describe()):
        continue
    lines = [line for line in done.stdout.splitlines() if line.strip()]
    tally.check(len(lines) >= 2, what + " printed objects", "%d lines" % len(lines))
    check_objects(what, lines, fields)
tally.finish()
