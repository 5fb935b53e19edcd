"""Whole processes side by side: bmptool beside Pillow, ImageMagick and the
floor of each job, timed by hyperfine in one run; prints the table of
bench/README.md (medians, output sizes, the ratios the goals are stated in).

    /usr/bin/python3 bench/tool_bench.py --build build/bench [--runs N] [--jobs a,b]
        [--baseline OTHER_BUILD]

With --baseline, each bmptool command is timed a second time with the other
build's bmptool in the same run, and the ratio of ours to it is printed
(the whole-process jobs are to stay within 5 % of the baseline's).

The pictures are the benchmark's own (make_pictures), written to a scratch
folder under $TMPDIR that is removed at the end."""

import argparse
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile

PYTHON = "/usr/bin/python3"


def parse():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--build", default="build/bench", help="Release build with -DBMPFILTER_BENCH=ON")
    p.add_argument("--runs", type=int, default=5, help="runs of each command (peers: at least 3)")
    p.add_argument("--jobs", default="", help="comma-separated job names (default: all)")
    p.add_argument("--baseline", default="", help="another Release build whose bmptool is timed beside ours")
    return p.parse_args()


def need(tool):
    if shutil.which(tool) is None:
        sys.exit(f"tool_bench: {tool} is missing (scripts/bootstrap installs it)")


def hyperfine(commands, runs, work):
    """commands: [(name, shell command[, prepare])]; returns {name: median seconds}.
    prepare runs untimed before each run of its command (rm -f OUT times the
    making of a new file, where bmptool does not wait for the disk)."""
    out = os.path.join(work, "hyperfine.json")
    # No shell: a command of a few milliseconds is timed whole, as the others.
    args = ["hyperfine", "-N", "--style", "none", "--export-json", out, "--warmup", "1", "--runs", str(runs)]
    if any(len(c) > 2 for c in commands):
        for c in commands:
            args += ["--prepare", c[2] if len(c) > 2 else "true"]
    for name, command, *_ in commands:
        args += ["-n", name, command]
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL)
    with open(out) as f:
        results = json.load(f)["results"]
    cpu = {r["command"]: r["user"] + r["system"] for r in results}
    return {r["command"]: r["median"] for r in results}, cpu


def size(path):
    return os.path.getsize(path) if os.path.exists(path) else None


def png_page_icon(path, work):
    """An icon whose one page is a 256 x 256 PNG (made by Pillow from the photo's corner)."""
    from PIL import Image
    page = os.path.join(work, "page.png")
    with Image.open(os.path.join(work, "photo24.bmp")) as im:
        im.crop((1000, 1000, 1256, 1256)).convert("RGBA").save(page)
    data = open(page, "rb").read()
    with open(path, "wb") as f:
        f.write(struct.pack("<HHH", 0, 1, 1))
        f.write(struct.pack("<BBBBHHII", 0, 0, 0, 0, 1, 32, len(data), 22))
        f.write(data)
    return 22, len(data)


def small_files(work, count=200):
    """count 64 x 64 24-bit BMPs cut from the photo, in their own folder."""
    from PIL import Image
    folder = os.path.join(work, "small")
    os.makedirs(folder, exist_ok=True)
    with Image.open(os.path.join(work, "photo24.bmp")) as im:
        for i in range(count):
            x, y = (i * 97) % 5900, (i * 61) % 4400
            im.crop((x, y, x + 64, y + 64)).save(os.path.join(folder, f"s{i:03}.bmp"))
    return folder


def main():
    args = parse()
    need("hyperfine")
    need("convert")
    build = os.path.abspath(args.build)
    tool = os.path.join(build, "bmptool")
    baseline = os.path.join(os.path.abspath(args.baseline), "bmptool") if args.baseline else ""
    if baseline and not os.access(baseline, os.X_OK):
        sys.exit(f"tool_bench: {baseline} is missing")
    inflate = os.path.join(build, "bench", "inflate_floor")
    for exe in [tool, os.path.join(build, "bench", "make_pictures"), os.path.join(build, "bench", "filter_copy"), inflate]:
        if not os.access(exe, os.X_OK):
            sys.exit(f"tool_bench: {exe} is missing; run make bench first")
    copy = os.path.join(build, "bench", "filter_copy")
    runs = max(3, args.runs)
    chosen = set(filter(None, args.jobs.split(",")))
    work = tempfile.mkdtemp(prefix="bmptool-bench.", dir=os.environ.get("TMPDIR") or "/tmp")
    try:
        subprocess.run([os.path.join(build, "bench", "make_pictures"), work], check=True)
        p24, p8 = os.path.join(work, "photo24.bmp"), os.path.join(work, "photo8.bmp")
        o = lambda name: os.path.join(work, name)
        pil = lambda src, dst: f"{PYTHON} -c \"from PIL import Image; Image.open('{src}').save('{dst}')\""
        one_core = "taskset -c 0 "
        rows = []

        def job(name, title, commands, goals):
            if chosen and name not in chosen:
                return
            print(f"== {title}", flush=True)
            # A command that fails (a feature this build lacks) is left out.
            working = []
            for entry in commands:
                command_name, command = entry[0], entry[1]
                run = subprocess.run(command, shell=True, capture_output=True, text=True)
                if run.returncode == 0:
                    working.append(entry)
                else:
                    print(f"  {command_name}: fails, left out: {run.stderr.strip()[:200]}", flush=True)
            commands = working
            if baseline:
                # The baseline's run first, so the outputs measured are ours.
                twins = [(f"{c[0]} [baseline]", c[1].replace(tool, baseline), *c[2:])
                         for c in commands if c[0].startswith("bmptool")]
                commands = twins + commands
                goals = dict(goals, ratios=goals["ratios"] + [
                    (f"{c[0]} / baseline", c[0], f"{c[0]} [baseline]", "<= 1.05")
                    for c in commands if c[0].startswith("bmptool") and not c[0].endswith("[baseline]")])
            times, cpu = hyperfine(commands, runs, work) if commands else ({}, {})
            if baseline and commands:
                # Again with ours first: a drift of the machine's load within
                # the run falls on both builds alike; each time is the mean
                # of its two medians.
                ours = [c for c in commands if c[0].startswith("bmptool") and not c[0].endswith("[baseline]")]
                twins = [c for c in commands if c[0].endswith("[baseline]")]
                again, again_cpu = hyperfine(ours + twins, runs, work)
                for name in again:
                    times[name] = (times[name] + again[name]) / 2
                    cpu[name] = (cpu[name] + again_cpu[name]) / 2
                # The baseline ran last: the outputs whose sizes are read
                # must be ours again.
                for c in ours:
                    subprocess.run(c[1], shell=True, capture_output=True)
            rows.append((title, commands, times, cpu, goals))
            for command_name, *_ in commands:
                print(f"  {command_name:<34} {times[command_name] * 1000:9.1f} ms", flush=True)

        job("bmp24-png", "24-bit BMP -> PNG", [
            ("bmptool", f"{tool} convert {p24} {o('t24.png')}"),
            ("bmptool, one core", f"{one_core}{tool} convert {p24} {o('t24-1.png')}"),
            ("bmptool, new file", f"{tool} convert {p24} {o('n24.png')}", f"rm -f {o('n24.png')}"),
            ("bmptool, one core, new file", f"{one_core}{tool} convert {p24} {o('n24-1.png')}",
             f"rm -f {o('n24-1.png')}"),
            ("Pillow", pil(p24, o("p24.png"))),
            ("ImageMagick", f"convert {p24} {o('m24.png')}"),
        ], {"sizes": [("bmptool", "t24.png"), ("bmptool, one core", "t24-1.png"),
                      ("Pillow", "p24.png"), ("ImageMagick", "m24.png")],
            "ratios": [("Pillow / bmptool", "Pillow", "bmptool", ">= 15"),
                       ("Pillow / bmptool, one core", "Pillow", "bmptool, one core", ">= 5"),
                       ("Pillow / bmptool, new file", "Pillow", "bmptool, new file", ">= 15"),
                       ("Pillow / bmptool, one core, new file", "Pillow", "bmptool, one core, new file", ">= 5")]})
        job("bmp8-png", "8-bit BMP -> PNG", [
            ("bmptool", f"{tool} convert {p8} {o('t8.png')}"),
            ("bmptool, new file", f"{tool} convert {p8} {o('n8.png')}", f"rm -f {o('n8.png')}"),
            ("Pillow", pil(p8, o("p8.png"))),
            ("ImageMagick", f"convert {p8} {o('m8.png')}"),
        ], {"sizes": [("bmptool", "t8.png"), ("Pillow", "p8.png"), ("ImageMagick", "m8.png")],
            "ratios": [("Pillow / bmptool", "Pillow", "bmptool", ">= 8"),
                       ("Pillow / bmptool, new file", "Pillow", "bmptool, new file", ">= 8")]})
        job("bmp-bmp", "BMP -> BMP", [
            ("bmptool 24-bit", f"{tool} convert {p24} {o('t24.bmp')}"),
            ("bmptool 24-bit, new file", f"{tool} convert {p24} {o('n24.bmp')}", f"rm -f {o('n24.bmp')}"),
            ("filter load + save 24-bit", f"{copy} {p24} {o('f24.bmp')}"),
            ("filter load + save 24-bit, new file", f"{copy} {p24} {o('g24.bmp')}", f"rm -f {o('g24.bmp')}"),
            ("bmptool 8-bit", f"{tool} convert {p8} {o('t8.bmp')}"),
            ("bmptool 8-bit, new file", f"{tool} convert {p8} {o('n8.bmp')}", f"rm -f {o('n8.bmp')}"),
            ("filter load + save 8-bit", f"{copy} {p8} {o('f8.bmp')}"),
            ("filter load + save 8-bit, new file", f"{copy} {p8} {o('g8.bmp')}", f"rm -f {o('g8.bmp')}"),
            ("Pillow 24-bit", pil(p24, o("p24.bmp"))),
            ("ImageMagick 24-bit", f"convert {p24} {o('m24.bmp')}"),
        ], {"sizes": [],
            "ratios": [("bmptool / floor, 24-bit", "bmptool 24-bit", "filter load + save 24-bit", "<= 1.5"),
                       ("new file / floor new file, 24-bit", "bmptool 24-bit, new file",
                        "filter load + save 24-bit, new file", "<= 1.5"),
                       ("bmptool / floor, 8-bit", "bmptool 8-bit", "filter load + save 8-bit", "<= 1.5"),
                       ("new file / floor new file, 8-bit", "bmptool 8-bit, new file",
                        "filter load + save 8-bit, new file", "<= 1.5")]})
        if not chosen or "png-bmp" in chosen:
            # The photo as bmptool writes it (untimed), and as Pillow does.
            png, pil_png = o("photo.png"), o("pil.png")
            subprocess.run([tool, "convert", "--quiet", p24, png], check=True)
            subprocess.run([PYTHON, "-c", f"from PIL import Image; Image.open('{p24}').save('{pil_png}')"], check=True)
            job("png-bmp", "PNG -> 24-bit BMP", [
                ("bmptool", f"{tool} convert {png} {o('tp.bmp')}"),
                ("bmptool, Pillow's PNG", f"{tool} convert {pil_png} {o('tq.bmp')}"),
                ("floor: inflate on one core", f"{inflate} {png}"),
                ("floor, Pillow's PNG", f"{inflate} {pil_png}"),
                ("floor + the output written", f"{inflate} {png} {o('fw.bmp')}"),
                ("Pillow", pil(png, o("pp.bmp"))),
                ("ImageMagick", f"convert {png} {o('mp.bmp')}"),
            ], {"sizes": [],
                "ratios": [("bmptool / floor", "bmptool", "floor: inflate on one core", "<= 1.1"),
                           ("Pillow's PNG / floor", "bmptool, Pillow's PNG", "floor, Pillow's PNG", "<= 1.1"),
                           ("bmptool / floor + write", "bmptool", "floor + the output written", "<= 1.1"),
                           ("Pillow / bmptool", "Pillow", "bmptool", "> 1")]})
        if not chosen or "alpha-bmp" in chosen:
            p32 = os.path.join(work, "photo32a.bmp")
            job("alpha-bmp", "32-bit BMP with alpha -> BMP", [
                ("bmptool 32-bit alpha", f"{tool} convert {p32} {o('t32.bmp')}"),
                ("cp 32-bit", f"cp {p32} {o('c32.bmp')}"),
                ("bmptool 24-bit", f"{tool} convert {p24} {o('u24.bmp')}"),
                ("cp 24-bit", f"cp {p24} {o('c24.bmp')}"),
            ], {"sizes": [],
                "ratios": [("32-bit alpha / cp", "bmptool 32-bit alpha", "cp 32-bit", "<= 1.5"),
                           ("24-bit / cp", "bmptool 24-bit", "cp 24-bit", "<= 1.5")]})
        if not chosen or "ico-png" in chosen:
            ico = o("page.ico")
            offset, length = png_page_icon(ico, work)
            job("ico-png", "256 x 256 PNG-page ICO -> PNG", [
                ("bmptool", f"{tool} convert {ico} {o('ico.png')}"),
                ("bmptool, new file", f"{tool} convert {ico} {o('nico.png')}", f"rm -f {o('nico.png')}"),
                ("floor: dd of the page", f"dd if={ico} of={o('dd.png')} iflag=skip_bytes,count_bytes "
                                          f"skip={offset} count={length} status=none"),
                ("floor, new file", f"dd if={ico} of={o('nd.png')} iflag=skip_bytes,count_bytes "
                                    f"skip={offset} count={length} status=none", f"rm -f {o('nd.png')}"),
                ("Pillow", pil(ico, o("pico.png"))),
                ("ImageMagick", f"convert 'ico:{ico}' {o('mico.png')}"),
            ], {"sizes": [("bmptool", "ico.png"), ("floor: dd of the page", "dd.png")],
                "ratios": [("bmptool / floor", "bmptool", "floor: dd of the page", "<= 3"),
                           ("new file / floor new file", "bmptool, new file", "floor, new file", "<= 3")]})
        if not chosen or "batch" in chosen:
            folder = small_files(work)
            files = " ".join(os.path.join(folder, f) for f in sorted(os.listdir(folder)))
            os.makedirs(o("batch-t"), exist_ok=True)
            os.makedirs(o("batch-m"), exist_ok=True)
            job("batch", "200 small BMPs -> PNG in one call", [
                ("bmptool", f"{tool} convert --quiet {files} -o {o('batch-t')} --to png"),
                ("bmptool -j 1", f"{tool} convert --quiet -j 1 {files} -o {o('batch-t')} --to png"),
                ("mogrify", f"mogrify -path {o('batch-m')} -format png {files}"),
            ], {"sizes": [], "ratios": [("mogrify / bmptool", "mogrify", "bmptool", "> 1")]})

        print("\n== results (medians of", runs, "runs)")
        for title, commands, times, cpu, goals in rows:
            print(f"\n{title}")
            for command_name, *_ in commands:
                if command_name in times:
                    print(f"  {command_name:<34} {times[command_name] * 1000:9.1f} ms"
                          f"   (CPU {cpu.get(command_name, 0) * 1000:9.1f} ms)")
            for label, file in goals["sizes"]:
                s = size(o(file))
                print(f"  size, {label:<28} {s if s is not None else 'n/a':>12} B")
            for label, num, den, goal in goals["ratios"]:
                if num not in times or den not in times or times[den] == 0:
                    print(f"  {label:<34}       n/a   (goal {goal})")
                    continue
                value = times[num] / times[den]
                op, bound = goal.split()
                met = {">=": value >= float(bound), "<=": value <= float(bound), ">": value > float(bound)}[op]
                print(f"  {label:<34} {value:9.2f}   (goal {goal}: {'met' if met else 'MISSED'})")
            sizes = {label: size(o(file)) for label, file in goals["sizes"]}
            if "Pillow" in sizes and sizes["Pillow"]:
                for label in sizes:
                    if label.startswith("bmptool") and sizes[label]:
                        print(f"  size {label} / Pillow {'':<17} {sizes[label] / sizes['Pillow']:9.4f}   "
                              f"(goal <= 1.01: {'met' if sizes[label] <= 1.01 * sizes['Pillow'] else 'MISSED'})")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
