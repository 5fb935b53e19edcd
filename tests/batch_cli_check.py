"""bmptool convert IN... -o DIR: every input converted into the folder,
failures reported one line each plus a summary with exit status 1, no
progress when stderr is not a terminal, --quiet, -j, names that would
collide refused before anything is written; '-' for standard input and
output."""

import errno
import os
import subprocess

from PIL import Image

from checklib import SANITIZER_ENV, Tally, parse_args, run_tool

args = parse_args(__doc__, fresh=True)
tally = Tally("batch_cli_check")
work = args.work
inputs = os.path.join(work, "in")
os.makedirs(inputs, exist_ok=True)

pictures = {}
for k, mode in enumerate(["RGB", "RGBA", "P", "RGB"]):
    im = Image.new("RGB", (11 + k, 7))
    im.putdata([((x * 40 + k) % 256, (y * 30) % 256, (x * y * 7) % 256) for y in range(7) for x in range(11 + k)])
    if mode == "RGBA":
        im = im.convert("RGBA")
        im.putalpha(Image.new("L", im.size, 100))
    elif mode == "P":
        im = im.convert("P", palette=Image.ADAPTIVE, colors=20)
    name = os.path.join(inputs, f"pic{k}.{'png' if mode == 'RGBA' else 'bmp'}")
    im.save(name)
    pictures[name] = im.convert("RGBA")
bad = os.path.join(inputs, "broken.bmp")
with open(bad, "wb") as f:
    f.write(b"BM not a bitmap")
missing = os.path.join(inputs, "absent.bmp")
good = sorted(pictures)


def pixels(path):
    with Image.open(path) as im:
        return list(im.convert("RGBA").getdata())


for jobs in ("1", "3"):
    out = os.path.join(work, f"out-j{jobs}")
    os.makedirs(out, exist_ok=True)
    run = run_tool(args.tool, ["convert", "-j", jobs] + good + [bad, missing] + ["-o", out])
    errors = run.stderr.strip().splitlines()
    tally.check(run.returncode == 1 and not run.crashed(), f"-j {jobs}: exit 1 with failing inputs", run.describe())
    tally.check(len(errors) == 3 and any("broken.bmp" in e for e in errors) and any("absent.bmp" in e for e in errors)
                and "2 of 6 files failed" in errors[-1] and "\r" not in run.stderr,
                f"-j {jobs}: one line a failure, then the summary, no progress off a terminal", run.stderr)
    written = sorted(os.listdir(out))
    tally.check(written == [f"pic{k}.png" for k in range(4)], f"-j {jobs}: one PNG a good input", str(written))
    tally.check(all(pixels(os.path.join(out, os.path.basename(name).rsplit(".", 1)[0] + ".png")) ==
                    list(pictures[name].getdata()) for name in good),
                f"-j {jobs}: every PNG holds its input's pixels")
    tally.check(len(run.stdout.strip().splitlines()) == 4, f"-j {jobs}: a line for each file converted", run.stdout)

out = os.path.join(work, "out-bmp")
os.makedirs(out, exist_ok=True)
run = run_tool(args.tool, ["convert", "--quiet", "--to", "bmp"] + good + ["-o", out])
tally.check(run.returncode == 0 and run.stdout == "" and run.stderr == "", "--quiet --to bmp: silent success",
            run.describe())
tally.check(sorted(os.listdir(out)) == [f"pic{k}.bmp" for k in range(4)], "--to bmp: .bmp names")

for what, argv in [
        ("two inputs of one name", good[:1] + [good[0]] + ["-o", out]),
        ("standard input in a batch", ["-", "-o", out]),
        ("-o without inputs", ["-o", out]),
        ("standard output without --to", [good[0], "-"])]:
    before = sorted(os.listdir(out))
    run = run_tool(args.tool, ["convert"] + argv)
    tally.check(run.returncode == 2 and sorted(os.listdir(out)) == before, f"usage error: {what}", run.describe())

# A folder that is not there, or is a file, fails the batch once, not once
# a file.
for what, folder, reason in [("a missing folder", os.path.join(work, "nowhere"), os.strerror(errno.ENOENT)),
                             ("a file as the folder", good[0], os.strerror(errno.ENOTDIR))]:
    run = run_tool(args.tool, ["convert"] + good + ["-o", folder])
    tally.check(run.returncode == 1 and run.stderr.strip().splitlines() ==
                [f"bmptool convert: {folder}: cannot convert into the folder: {reason}"],
                f"{what}: one line, exit 1", run.describe())

# Standard input to standard output: the bytes of a PNG, the summary on stderr.
env = dict(os.environ, **SANITIZER_ENV)
with open(good[0], "rb") as f:
    source = f.read()
done = subprocess.run([args.tool, "convert", "--to", "png", "-", "-"], input=source, capture_output=True,
                      env=env, timeout=120)
piped = os.path.join(work, "piped.png")
with open(piped, "wb") as f:
    f.write(done.stdout)
tally.check(done.returncode == 0 and done.stdout[:8] == b"\x89PNG\r\n\x1a\n" and pixels(piped) ==
            list(pictures[good[0]].getdata()) and b"standard input" in done.stderr,
            "- to -: the PNG on stdout, the summary on stderr", done.stderr.decode(errors="replace"))
tally.finish()
