"""What bmptool leaves at its output path: a complete file on success, and on
failure the path as it was (an older file there kept, no half-written file,
no temporary left behind, a device never removed). Disk-full failures are
made with a file size limit; every input is built here."""

import errno
import os
import stat
import subprocess

from PIL import Image

from checklib import Tally, clean_failure, parse_args, run_tool

args = parse_args(__doc__, fresh=True)
tally = Tally("output_check")
work = args.work
OLD = b"an older file the user keeps\n"
LIMIT = 4096  # bytes any written file may reach
UMASK = os.umask(0)
os.umask(UMASK)


def fresh_folder(name):
    folder = os.path.join(work, name)
    os.makedirs(folder, exist_ok=True)
    for entry in os.listdir(folder):
        path = os.path.join(folder, entry)
        if os.path.islink(path) or not os.path.isdir(path):
            os.remove(path)
    return folder


def noisy(size):
    """A picture whose files are all larger than LIMIT."""
    im = Image.new("RGBA", (size, size))
    im.putdata([((x * 37 + y * 11) % 256, (x * y) % 256, (x * 5 + y * 91) % 256,
                 255 if (x + y) % 3 else 90) for y in range(size) for x in range(size)])
    return im


source = os.path.join(work, "noisy.png")
noisy(200).save(source)
icon = os.path.join(work, "two-pages.ico")
for what, extra in [("first page", []), ("second page", ["--depth", "8"])]:
    run = run_tool(args.tool, ["pages", "add", icon, source] + extra)
    tally.check(run.returncode == 0, f"fixture: the icon's {what}", run.describe())
with open(icon, "rb") as f:
    tally.check(f.read(6)[4:6] == b"\x02\x00", "fixture: the icon has two pages")

# (what, command with OUT for the output path, name of OUT)
commands = [
    ("convert to PNG", ["convert", source, "OUT"], "out.png"),
    ("convert to BMP", ["convert", source, "OUT"], "out.bmp"),
    ("convert to RLE8 BMP", ["convert", "--to", "bmp-rle", "--depth", "8", source, "OUT"], "out.bmp"),
    ("convert to ICO", ["convert", source, "OUT"], "out.ico"),
    ("convert to PNG icon", ["convert", "--to", "ico-png", source, "OUT"], "out.ico"),
    ("sheet", ["sheet", icon, "OUT"], "sheet.png"),
    ("pages add to a new file", ["pages", "add", "OUT", source], "new.ico"),
]


def command_for(command, out):
    return [out if a == "OUT" else a for a in command]


for what, command, name in commands:
    # A full disk: an older file stays as it was, and nothing else is left.
    folder = fresh_folder("full-disk")
    out = os.path.join(folder, name)
    kept = not what.startswith("pages")  # a page edit on an older file edits it
    if kept:
        with open(out, "wb") as f:
            f.write(OLD)
    run = run_tool(args.tool, command_for(command, out), file_size_limit=LIMIT)
    left = sorted(os.listdir(folder))
    if kept:
        after = open(out, "rb").read() if os.path.exists(out) else None
        tally.check(not run.crashed() and clean_failure(run, out) and after == OLD and left == [name],
                    f"{what}: disk full keeps the older file",
                    f"{run.describe()}; left {left}, old file {'kept' if after == OLD else 'changed'}")
    else:
        tally.check(not run.crashed() and clean_failure(run, out) and left == [],
                    f"{what}: disk full leaves no file", f"{run.describe()}; left {left}")

    # Without a limit the same command writes a complete file in place of the older one.
    folder = fresh_folder("replaced")
    out = os.path.join(folder, name)
    if kept:
        with open(out, "wb") as f:
            f.write(OLD)
        os.chmod(out, 0o640)
    run = run_tool(args.tool, command_for(command, out))
    left = sorted(os.listdir(folder))
    try:
        with Image.open(out) as im:
            im.load()
        readable = True
    except Exception as error:  # PIL must read what bmptool wrote
        readable = str(error)
    mode = stat.S_IMODE(os.stat(out).st_mode) if os.path.exists(out) else None
    want_mode = 0o640 if kept else 0o666 & ~UMASK
    tally.check(run.returncode == 0 and readable is True and left == [name] and mode == want_mode,
                f"{what}: writes a complete file with the expected mode",
                f"{run.describe()}; readable {readable}; left {left}; mode {mode and oct(mode)}, want {oct(want_mode)}")

# The longest name the folder takes can be written.
folder = fresh_folder("long-name")
long_name = "n" * 251 + ".png"
run = run_tool(args.tool, ["convert", source, os.path.join(folder, long_name)])
tally.check(run.returncode == 0 and os.listdir(folder) == [long_name], "a 255-byte output name",
            run.describe())

# An output path that is a link: the file it names is written, the link stays.
folder = fresh_folder("linked")
target = os.path.join(folder, "real.png")
with open(target, "wb") as f:
    f.write(OLD)
link = os.path.join(folder, "link.png")
os.symlink("real.png", link)
run = run_tool(args.tool, ["convert", source, link])
with Image.open(target) as im:
    linked_ok = im.size == (200, 200)
tally.check(run.returncode == 0 and os.path.islink(link) and linked_ok
            and sorted(os.listdir(folder)) == ["link.png", "real.png"],
            "an output link keeps pointing at the written file", run.describe())

# A page edit replaces the icon with an edited copy: the copy has the icon's
# mode (and, for root, its owner).
folder = fresh_folder("edited")
edited = os.path.join(folder, "edited.ico")
with open(icon, "rb") as f, open(edited, "wb") as out:
    out.write(f.read())
os.chmod(edited, 0o604)
owner_given = os.geteuid() == 0
if owner_given:
    os.chown(edited, 65534, 65534)
run = run_tool(args.tool, ["pages", "add", edited, source, "--depth", "4"])
info = os.stat(edited)
with open(edited, "rb") as f:
    pages = f.read(6)[4:6]
tally.check(run.returncode == 0 and pages == b"\x03\x00" and stat.S_IMODE(info.st_mode) == 0o604
            and (not owner_given or (info.st_uid, info.st_gid) == (65534, 65534))
            and os.listdir(folder) == ["edited.ico"],
            "a page edit keeps the icon's mode and owner",
            f"{run.describe()}; mode {oct(stat.S_IMODE(info.st_mode))}, owner {info.st_uid}:{info.st_gid}")

# Root replacing someone else's file: it stays theirs.
if os.geteuid() == 0:
    folder = fresh_folder("owned")
    owned = os.path.join(folder, "theirs.png")
    with open(owned, "wb") as f:
        f.write(OLD)
    os.chown(owned, 65534, 65534)
    run = run_tool(args.tool, ["convert", source, owned])
    owner = (os.stat(owned).st_uid, os.stat(owned).st_gid)
    tally.check(run.returncode == 0 and owner == (65534, 65534),
                "a replaced file keeps its owner", f"{run.describe()}; owner {owner}")
else:
    tally.skip("owner of a replaced file", "needs root to give a file away")

# A device at the output path: a failed write reports failure and leaves the device.
if os.geteuid() == 0 and os.path.exists("/dev/full"):
    folder = fresh_folder("device")
    device = os.path.join(folder, "full")
    os.mknod(device, stat.S_IFCHR | 0o666, os.makedev(1, 7))  # another /dev/full
    for what, command in [("PNG", ["convert", "--to", "png", source, device]),
                          ("BMP", ["convert", "--to", "bmp", source, device])]:
        run = run_tool(args.tool, command)
        still = os.path.exists(device) and stat.S_ISCHR(os.lstat(device).st_mode)
        tally.check(not run.crashed() and clean_failure(run, device) and still,
                    f"a full device as {what} output: failure reported, device kept",
                    f"{run.describe()}; device {'kept' if still else 'removed'}")
        if not still:
            if os.path.exists(device):
                os.remove(device)
            os.mknod(device, stat.S_IFCHR | 0o666, os.makedev(1, 7))
    tally.check(sorted(os.listdir(folder)) == ["full"], "nothing left beside a device output",
                str(os.listdir(folder)))
else:
    tally.skip("device outputs", "needs root to make a device node")

# A real full disk (a small tmpfs, where we may mount one): a page edit says
# so in the system's words and leaves the icon as it was, whether the copy it
# edits or the edit of the copy runs out of room.
def mount_small_disk(folder):
    if os.geteuid() != 0:
        return False
    done = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", folder],
                          capture_output=True)
    return done.returncode == 0


def fill_leaving(folder, free_bytes):
    """Fills the disk of folder until about free_bytes are left."""
    path = os.path.join(folder, "filler")
    if os.path.exists(path):
        os.remove(path)
    space = os.statvfs(folder)
    with open(path, "wb") as f:
        f.write(b"\0" * max(0, space.f_bavail * space.f_frsize - free_bytes))


folder = fresh_folder("small-disk")
if mount_small_disk(folder):
    try:
        icon_bytes = open(icon, "rb").read()
        small = os.path.join(folder, "two-pages.ico")
        for what, room in [("the copy", len(icon_bytes) // 2), ("the edit", len(icon_bytes) + 8192)]:
            with open(small, "wb") as f:
                f.write(icon_bytes)
            fill_leaving(folder, room)
            run = run_tool(args.tool, ["pages", "add", small, source, "--at", "1"])
            left = sorted(os.listdir(folder))
            tally.check(not run.crashed() and clean_failure(run, small)
                        and os.strerror(errno.ENOSPC) in run.stderr
                        and open(small, "rb").read() == icon_bytes and left == ["filler", "two-pages.ico"],
                        f"a full disk during {what} of a page edit is named, the icon kept",
                        f"{run.describe()}; left {left}")
    finally:
        subprocess.run(["umount", folder])
else:
    tally.skip("a real full disk", "needs to mount a small tmpfs (root)")

tally.finish()
