"""The package's ctypes records against the kit's C records: every size and
every field offset the C compiler gives (record_sizes.c), so a record that
grows in bmpkit.h cannot be read past its end or at the wrong place.

    records_check.py RECORD_SIZES"""

import ctypes
import subprocess
import sys

from bmpfilter import _ani, _kit

MIRRORS = {"BmpkitSource": _kit.Source, "BmpkitInfo": _kit.Info, "BmpkitPage": _kit.Page,
           "BmpkitListing": _kit.Listing, "BmpkitImage": _kit.Image, "BmpkitSave": _kit.Save,
           "BmpkitSaved": _kit.Saved, "BmpkitFailure": _kit.Failure, "BmpkitFormat": _kit.Format,
           "BmpkitStoredHeader": _kit.StoredHeader, "BmpkitAniFrame": _ani._Frame,
           "BmpkitAniStep": _ani._Step, "BmpkitAni": _ani._Ani,
           "BmpkitAniFrameInput": _ani._FrameInput, "BmpkitAniSave": _ani._Save}

out = subprocess.run([sys.argv[1]], capture_output=True, text=True, check=True).stdout
wrong = []
for line in filter(None, out.splitlines()):
    words = line.split()
    name, size, fields = words[0], int(words[1]), words[2:]
    record = MIRRORS[name]
    if ctypes.sizeof(record) != size:
        wrong.append(f"{name}: {ctypes.sizeof(record)} bytes in Python, {size} in C")
    for field, offset in zip(fields[::2], fields[1::2]):
        if not hasattr(record, field):
            wrong.append(f"{name}.{field}: not in the Python record")
        elif getattr(record, field).offset != int(offset):
            wrong.append(f"{name}.{field}: at {getattr(record, field).offset} in Python, {offset} in C")
if wrong:
    sys.exit("the Python records differ from the kit's:\n  " + "\n  ".join(wrong))
print(f"{len(MIRRORS)} records as the kit lays them out")
