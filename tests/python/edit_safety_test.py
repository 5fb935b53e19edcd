"""Page edits through the bmpfilter package are safe as the kit's are: a
process killed at any instant of an edit leaves the old file or the new one
(and the next edit removes its copy), and processes adding pages to one
icon at once keep every page."""

import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

import numpy as np

import bmpfilter

CHILD = r"""
import sys
import numpy as np
import bmpfilter
path, op = sys.argv[1], sys.argv[2]
sys.stdout.write("ready\n")
sys.stdout.flush()
if op == "add":
    bmpfilter.add_page(path, np.full((200, 200, 4), 77, np.uint8))
elif op == "delete":
    bmpfilter.delete_page(path, 2)
else:
    for i in range(int(op)):
        side = int(sys.argv[3]) + i
        bmpfilter.add_page(path, np.full((side, side, 4), side, np.uint8))
"""


def temporaries(folder):
    return [name for name in os.listdir(folder) if name.startswith((".bmpkit-", ".bmptool-"))]


def read(path):
    with open(path, "rb") as f:
        return f.read()


class EditSafety(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="bmpfilter-edits-")
        self.addCleanup(shutil.rmtree, self.folder, True)
        self.base = os.path.join(self.folder, "base.ico")
        for side in (255, 254, 253, 252):
            bmpfilter.add_page(self.base, np.full((side, side, 4), side % 200, np.uint8), depth=32)

    def child(self, path, *arguments):
        return subprocess.Popen([sys.executable, "-c", CHILD, path, *map(str, arguments)],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    def test_a_killed_edit_leaves_the_old_file_or_the_new(self):
        old = read(self.base)
        expected = {}
        for op in ("add", "delete"):
            edited = os.path.join(self.folder, op + "-expected.ico")
            shutil.copyfile(self.base, edited)
            done = self.child(edited, op)
            out, err = done.communicate(timeout=60)
            self.assertEqual(done.returncode, 0, err)
            expected[op] = read(edited)
        icon = os.path.join(self.folder, "killed.ico")
        random.seed(22)
        outcomes = {"old": 0, "new": 0}
        for attempt in range(40):
            op = ("add", "delete")[attempt % 2]
            shutil.copyfile(self.base, icon)
            running = self.child(icon, op)
            self.assertEqual(running.stdout.readline().strip(), "ready")
            # The edit itself takes some milliseconds: kills land before,
            # inside and after it.
            delay = random.uniform(0, 0.03)
            try:
                running.wait(timeout=delay)
            except subprocess.TimeoutExpired:
                running.send_signal(signal.SIGKILL)
            running.communicate(timeout=60)
            now = read(icon)
            self.assertIn(now, (old, expected[op]), f"kill {attempt} during {op}: neither old nor new")
            outcomes["old" if now == old else "new"] += 1
        # The next edit of the file removes what killed edits left of theirs.
        bmpfilter.add_page(icon, np.full((3, 3, 4), 9, np.uint8))
        print(f"kills: {outcomes}", file=sys.stderr)
        self.assertEqual(temporaries(self.folder), [], outcomes)

    def test_an_edit_stopped_at_any_core_call_leaves_the_old_file_or_the_new(self):
        # imgcore's fault plan ends the process at its Nth core call: N
        # steps through the edit (geometrically, to stay short) until one
        # run completes.
        for op in ("add", "delete"):
            with self.subTest(op):
                icon = os.path.join(self.folder, f"stopped-{op}.ico")
                shutil.copyfile(self.base, icon)
                old = read(icon)
                stop, stops = 1, 0
                while True:
                    env = dict(os.environ, IMGCORE_STOP_AT=str(stop))
                    # The stop plan is imgcore's testing library's.
                    if os.environ.get("IMGCORE_TESTING_PRELOAD"):
                        env["LD_PRELOAD"] = os.environ["IMGCORE_TESTING_PRELOAD"]
                    run = subprocess.run([sys.executable, "-c", CHILD, icon, op], env=env,
                                         capture_output=True, text=True, timeout=60)
                    if run.returncode == 0:
                        break
                    self.assertEqual(run.returncode, 86, run.stderr)
                    self.assertEqual(read(icon), old, f"stopped at core call {stop}")
                    stops += 1
                    stop = max(stop + 1, int(stop * 1.5))
                self.assertGreater(stops, 3)
                self.assertNotEqual(read(icon), old)
                bmpfilter.add_page(icon, np.full((3, 3, 4), 9, np.uint8))
                self.assertEqual(temporaries(self.folder), [])

    def test_processes_adding_at_once_keep_every_page(self):
        icon = os.path.join(self.folder, "shared.ico")
        shutil.copyfile(self.base, icon)
        runs = [self.child(icon, 5, 10 + 5 * k) for k in range(8)]
        for run in runs:
            out, err = run.communicate(timeout=120)
            self.assertEqual(run.returncode, 0, err)
        pages = bmpfilter.info(icon)
        self.assertEqual(len(pages), 4 + 40)
        self.assertEqual({(p.width, p.height) for p in pages},
                         {(s, s) for s in (255, 254, 253, 252)} | {(s, s) for s in range(10, 50)})
        for page in range(1, len(pages) + 1):
            bmpfilter.load(icon, page)
        self.assertEqual(temporaries(self.folder), [])


if __name__ == "__main__":
    unittest.main()
