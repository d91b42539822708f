#!/usr/bin/env python3
"""Makes the release ZIP from a folder, the same bytes every time: entries
in sorted order, one fixed time, fixed modes, no extra fields.

    zip-package.py FOLDER TOP OUT.zip   (entries are TOP/...)
"""
import os
import sys
import zipfile

folder, top, out = sys.argv[1:4]
paths = []
for root, dirs, files in os.walk(folder):
    for f in files:
        paths.append(os.path.relpath(os.path.join(root, f), folder).replace(os.sep, "/"))
with zipfile.ZipFile(out, "w") as z:
    for p in sorted(paths):
        info = zipfile.ZipInfo(top + "/" + p, date_time=(1980, 1, 1, 0, 0, 0))
        info.create_system = 3
        mode = 0o755 if p.startswith("bin/") else 0o644
        info.external_attr = (0o100000 | mode) << 16
        info.compress_type = zipfile.ZIP_DEFLATED
        with open(os.path.join(folder, p), "rb") as f:
            z.writestr(info, f.read(), compresslevel=9)
