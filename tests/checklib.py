"""What the script checks share: arguments, running bmptool, and tallies."""

import argparse
import os
import shutil
import struct
import subprocess
import sys
import zlib

# The exit status ctest reads as "Skipped" (SKIP_RETURN_CODE in tests/CMakeLists.txt).
SKIPPED = 77

# Sanitizer reports must not pass for bmptool's own exit status 1.
SANITIZER_ENV = {
    "ASAN_OPTIONS": "exitcode=86:detect_leaks=1",
    "UBSAN_OPTIONS": "halt_on_error=1:exitcode=87:print_stacktrace=1",
}


def skip_all(why):
    """Ends a check that has nothing to run here, so ctest says Skipped."""
    print(f"skipped: {why}")
    sys.exit(SKIPPED)


def parse_args(description, fresh=False):
    """--tool, --corpus and --work; fresh empties the scratch folder first."""
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("--tool", required=True, help="path of bmptool")
    parser.add_argument("--corpus", required=True, help="folder of public sample files")
    parser.add_argument("--work", required=True, help="scratch folder")
    args = parser.parse_args()
    if fresh and os.path.isdir(args.work):
        shutil.rmtree(args.work)
    os.makedirs(args.work, exist_ok=True)
    return args


# --- files built for the checks ------------------------------------------------

def write_file(folder, name, data):
    """data as folder/name; the path."""
    path = os.path.join(folder, name)
    with open(path, "wb") as f:
        f.write(data)
    return path


def bitmap(width, height, bits):
    header = struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, 0, 0, 2835, 3780, 0, 0)
    row = (width * bits + 31) // 32 * 4
    pixels = b"\x11" * (row * abs(height))
    offset = 14 + len(header)
    return b"BM" + struct.pack("<IHHI", offset + len(pixels), 0, 0, offset) + header + pixels


def png(width, height, color_type=6, depth=8):
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[color_type]
    row = 1 + (width * channels * depth + 7) // 8

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    ihdr = struct.pack(">IIBBBBB", width, height, depth, color_type, 0, 0, 0)
    body = chunk(b"IHDR", ihdr)
    if color_type == 3:
        body += chunk(b"PLTE", b"\x00\x00\x00\xff\xff\xff")
    # A bomb claims a size and carries almost no data.
    if width * height <= 1 << 16:
        body += chunk(b"IDAT", zlib.compress(b"\x00" * (row * height)))
    else:
        body += chunk(b"IDAT", zlib.compress(b"\x00" * 64))
    return b"\x89PNG\r\n\x1a\n" + body + chunk(b"IEND", b"")


def classic_image(width, height, bits):
    header = struct.pack("<IiiHHIIiiII", 40, width, 2 * height, 1, bits, 0, 0, 0, 0, 0, 0)
    palette = b"\x00" * (4 << bits) if bits <= 8 else b""
    row = (width * bits + 31) // 32 * 4
    mask = (width + 31) // 32 * 4
    return header + palette + b"\x22" * (row * height) + b"\x00" * (mask * height)


def icon(pages, kind=1):
    """pages: (entry width, entry height, entry bit count, image bytes)."""
    out = struct.pack("<HHH", 0, kind, len(pages))
    offset = 6 + 16 * len(pages)
    for width, height, bits, data in pages:
        out += struct.pack("<BBBBHHII", width & 0xFF, height & 0xFF, 0, 0, 1, bits, len(data), offset)
        offset += len(data)
    return out + b"".join(data for _, _, _, data in pages)


class Run:
    def __init__(self, returncode, stdout, stderr, timed_out=False):
        self.returncode = returncode
        self.stdout = stdout
        self.stderr = stderr
        self.timed_out = timed_out

    def crashed(self):
        """A signal, a time-out or a sanitizer report: never acceptable."""
        return (self.timed_out or self.returncode < 0 or self.returncode not in (0, 1, 2)
                or "Sanitizer" in self.stderr or "runtime error:" in self.stderr)

    def describe(self):
        if self.timed_out:
            return "timed out"
        text = self.stderr.strip().splitlines()
        return f"exit {self.returncode}: " + (" | ".join(text[:6]) if text else "(no message)")


def _limit_file_size(limit):
    """For preexec_fn: writes past limit bytes fail with EFBIG instead of
    killing the process, as on a full disk."""
    def apply():
        import resource
        import signal
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
    return apply


def run_tool(tool, args, timeout=60, file_size_limit=None):
    env = dict(os.environ)
    env.update(SANITIZER_ENV)
    preexec = _limit_file_size(file_size_limit) if file_size_limit is not None else None
    try:
        done = subprocess.run([tool] + [str(a) for a in args], capture_output=True, text=True,
                              timeout=timeout, env=env, stdin=subprocess.DEVNULL,
                              preexec_fn=preexec)
    except subprocess.TimeoutExpired as e:
        return Run(-1, e.stdout or "", e.stderr or "", timed_out=True)
    return Run(done.returncode, done.stdout, done.stderr)


def clean_failure(run, path):
    """Exit 1 with one message line that names the file."""
    lines = [line for line in run.stderr.splitlines() if line.strip()]
    return run.returncode == 1 and len(lines) == 1 and path in lines[0]


# Scripts that report their failed checks at the end.
FAILURES = []


def check(condition, what):
    if not condition:
        FAILURES.append(what)
        print("FAIL:", what)
    return condition


def run(tool, *args):
    """bmptool with a generous time-out; a sanitizer report or a signal never
    passes for an ordinary exit status (see Run.crashed)."""
    return run_tool(tool, args, timeout=120)


def finish_checks(passed):
    """The script's exit status after its checks."""
    if FAILURES:
        print("%d failures" % len(FAILURES))
        return 1
    print(passed)
    return 0


class Tally:
    def __init__(self, name):
        self.name = name
        self.passed = 0
        self.failed = 0
        self.skipped = 0

    def ok(self, what):
        self.passed += 1
        print(f"ok    {what}")

    def fail(self, what, why):
        self.failed += 1
        print(f"FAIL  {what}: {why}")

    def skip(self, what, why):
        self.skipped += 1
        print(f"skip  {what}: {why}")

    def check(self, condition, what, why=""):
        if condition:
            self.ok(what)
        else:
            self.fail(what, why)
        return condition

    def finish(self):
        print(f"{self.name}: {self.passed} passed, {self.failed} failed, {self.skipped} skipped")
        if self.failed:
            sys.exit(1)
        # Nothing run at all is no pass.
        sys.exit(SKIPPED if self.skipped and not self.passed else 0)
