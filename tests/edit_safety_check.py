"""bmptool's page edits: compact, tidy after a kill, and proof against a
planted link.

- Sizes: after pages add, replace and delete the icon is its directory and
  its pages, byte for byte the sum of its parts.
- Left behind: a copy of an edit killed with SIGKILL is removed by the next
  edit of the same file, which says so.
- Planted links (as root only): a user who may write the folder swaps every
  temporary for a link to a file only root may write while root edits an
  icon there; the protected file is untouched.

Run by ctest: edit_safety_check.py --tool BMPTOOL --corpus DIR --work DIR
"""
import os
import signal
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import checklib  # noqa: E402

args = checklib.parse_args(__doc__, fresh=True)
tally = checklib.Tally("edit_safety_check")
tool = args.tool
work = args.work
NOBODY = 65534


def read(path):
    with open(path, "rb") as f:
        return f.read()


def picture(name, side):
    return checklib.write_file(work, name, checklib.png(side, side))


def sum_of_parts(data):
    count = struct.unpack_from("<H", data, 4)[0]
    return 6 + 16 * count + sum(struct.unpack_from("<I", data, 6 + 16 * i + 8)[0] for i in range(count))


def temporaries(folder):
    return [name for name in os.listdir(folder) if name.startswith((".bmptool-", ".bmpkit-"))]


# --- sizes ----------------------------------------------------------------------

icon = os.path.join(work, "sizes.ico")
steps = [
    ("add a 16-pixel page", ["pages", "add", icon, picture("p16.png", 16)]),
    ("add a 128-pixel page", ["pages", "add", icon, picture("p128.png", 128), "--depth", "32"]),
    ("add a PNG page at the front", ["pages", "add", icon, picture("p64.png", 64), "--png", "--at", "1"]),
    ("delete the largest page", ["pages", "delete", icon, "3"]),
    ("replace a page with a smaller one", ["pages", "replace", icon, "1", picture("p8.png", 8)]),
]
for what, command in steps:
    run = checklib.run_tool(tool, command)
    data = read(icon) if os.path.exists(icon) else b""
    tally.check(run.returncode == 0 and len(data) == sum_of_parts(data),
                f"{what}: the icon is the sum of its parts",
                f"{run.describe()}, {len(data)} bytes against {sum_of_parts(data) if data else 0}")

# --- left behind ------------------------------------------------------------------

big = os.path.join(work, "big.ico")
for side in (255, 254, 253):
    checklib.run_tool(tool, ["pages", "add", big, picture(f"b{side}.png", side), "--depth", "32"])
old = read(big)
left = []
for attempt in range(30):
    running = subprocess.Popen([tool, "pages", "add", big, picture("b252.png", 252), "--depth", "32"],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(0.002 * (attempt % 15))
    running.send_signal(signal.SIGKILL)
    running.wait()
    left = temporaries(work)
    if left:
        break
    with open(big, "wb") as f:
        f.write(old)
if not left:
    tally.skip("a killed edit's copy is removed by the next edit", "no kill landed inside an edit")
else:
    run = checklib.run_tool(tool, ["pages", "delete", big, "1"])
    tally.check(run.returncode == 0 and temporaries(work) == [] and "left by an edit that was stopped" in run.stderr
                and left[0] in run.stderr,
                "a killed edit's copy is removed by the next edit, which says so",
                f"{run.describe()}, left {left}, now {temporaries(work)}")

# --- planted links ----------------------------------------------------------------

if os.geteuid() != 0:
    tally.skip("a planted link redirects no write", "needs root, to attack as another user")
else:
    attacked = os.path.join(work, "attacked")
    os.makedirs(attacked)
    os.chown(attacked, NOBODY, NOBODY)
    secret = checklib.write_file(work, "secret", b"root only\n" * 20)
    os.chmod(secret, 0o600)
    kept = read(secret)
    target = os.path.join(attacked, "a.ico")
    checklib.run_tool(tool, ["pages", "add", target, picture("a4.png", 4)])
    attacker = os.fork()
    if attacker == 0:
        try:
            os.setgid(NOBODY)
            os.setuid(NOBODY)
            while True:
                for name in temporaries(attacked):
                    path = os.path.join(attacked, name)
                    try:
                        os.rename(path, os.path.join(attacked, "moved"))
                        os.symlink(secret, path)
                    except OSError:
                        pass
        finally:
            os._exit(0)
    outcomes = []
    try:
        for i in range(40):
            run = checklib.run_tool(tool, ["pages", "add", target, picture(f"s{i % 5}.png", 5 + i % 5)])
            outcomes.append(run.returncode)
            if run.crashed():
                break
    finally:
        os.kill(attacker, signal.SIGKILL)
        os.waitpid(attacker, 0)
    status = os.stat(secret)
    tally.check(read(secret) == kept and status.st_uid == 0 and (status.st_mode & 0o7777) == 0o600
                and all(code in (0, 1) for code in outcomes),
                f"a planted link redirects no write: the protected file is untouched "
                f"({outcomes.count(1)} of {len(outcomes)} edits found their copy replaced)",
                f"exits {outcomes}")

tally.finish()
