"""Writes the TIFF file-information test files with tifffile and prints what exiftool and
tiffinfo say about each, as "file key value" lines.

Usage: tiff_info_cases.py FOLDER
"""
import json
import os
import subprocess
import sys

import numpy as np
import tifffile

folder = sys.argv[1]
icc = open("/usr/share/color/icc/ghostscript/default_rgb.icc", "rb").read()
rgb = np.arange(30 * 40 * 3, dtype=np.uint8).reshape(30, 40, 3)

files = {}
path = os.path.join(folder, "pages.tif")
with tifffile.TiffWriter(path) as t:
    t.write(rgb, photometric="rgb", resolution=(300, 300), description="page one",
            metadata=None, software="first")
    t.write(rgb[:15, :20], photometric="rgb", subfiletype=1, metadata=None)
    t.write(rgb[:, :, 0], photometric="minisblack", compression="zlib", metadata=None)
    t.write(rgb[:15, :20, 0], photometric="minisblack", subfiletype=1, metadata=None)
files["pages"] = path

path = os.path.join(folder, "big.tif")
tifffile.imwrite(path, rgb, bigtiff=True, byteorder=">", photometric="rgb", metadata=None,
                 rowsperstrip=8, resolution=(118, 118, "CENTIMETER"))
files["big"] = path

path = os.path.join(folder, "profile.tif")
tifffile.imwrite(path, rgb, photometric="rgb", metadata=None,
                 extratags=[(34675, "B", len(icc), icc, True),
                            (315, "s", 0, "An Artist", True),
                            (33432, "s", 0, "(c) Someone", True),
                            (269, "s", 0, "document", True),
                            (274, "H", 1, 6, True)])
files["profile"] = path

path = os.path.join(folder, "dng.tif")
tifffile.imwrite(path, rgb[:, :, 0], photometric=32803, metadata=None,
                 extratags=[(50706, "B", 4, (1, 4, 0, 0), True),
                            (50707, "B", 4, (1, 1, 0, 0), True),
                            (50708, "s", 0, "Test Camera", True),
                            (33421, "H", 2, (2, 2), True),
                            (33422, "B", 4, (0, 1, 1, 2), True),
                            (50710, "B", 3, (0, 1, 2), True)])
files["dng"] = path

for name, path in files.items():
    out = subprocess.run(["exiftool", "-j", "-n", "-a", "-G1", path], capture_output=True,
                         check=True).stdout
    tags = json.loads(out)[0]
    for key, value in sorted(tags.items()):
        print(name, key, str(value).replace("\n", " "))
    info = subprocess.run(["tiffinfo", path], capture_output=True).stdout.decode("latin-1")
    print(name, "tiffinfo:directories", info.count("=== TIFF directory"))
    print(name, "path", path)
