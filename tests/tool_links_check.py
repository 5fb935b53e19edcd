"""bmptool links the kit alone: no codec, deflate, imaging core or module
library of its own in its dynamic section (the module is loaded at run
time and handed to the kit)."""

import shutil
import subprocess

from checklib import Tally, parse_args, skip_all

args = parse_args(__doc__)
tally = Tally("tool_links_check")
if shutil.which("readelf") is None:
    skip_all("readelf is not installed")
dynamic = subprocess.run(["readelf", "-d", args.tool], capture_output=True, text=True, check=True).stdout
needed = [line.split("[", 1)[1].split("]", 1)[0] for line in dynamic.splitlines() if "(NEEDED)" in line]
tally.check(any(name.startswith("libbmpkit.so") for name in needed), "bmptool links libbmpkit", str(needed))
# (library, why it is the kit's and not bmptool's)
for stem, whose in [("libbmpfilter", "loaded at run time"), ("libimgcore", "the kit's imaging core"),
                    ("libspng", "the kit's PNG decoder"), ("libdeflate", "the kit's PNG writer"),
                    ("libz.", "the kit's PNG writer"), ("libstb", "the kit resizes with its own code"),
                    ("libimagequant", "the kit's palettes, loaded on use")]:
    tally.check(not any(name.startswith(stem) for name in needed), f"no {stem} of its own ({whose})", str(needed))
tally.finish()
