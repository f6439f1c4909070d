#!/usr/bin/env python3
"""Prints the per-model XYZ(D65)-to-camera matrix rows of the camera-raw decoders.

The numbers come from the DNG camera profiles that Debian's rawtherapee-data package installs
(/usr/share/rawtherapee/dcpprofiles). A profile is a TIFF-structured file (byte order mark,
then 0x4352 in place of 42): we read its first directory and take the colour matrix calibrated
under D65: ColorMatrix2 (50722) when CalibrationIlluminant2 (50779) is D65 (21), else
ColorMatrix1 (50721) when CalibrationIlluminant1 (50778) is. Some profiles carry no D65 matrix
at all; for those the matrix of the bluest illuminant they have (D50, 23) is taken and the row
is marked, since it is the nearest measured daylight matrix. Each coefficient is printed times
10,000, rounded to the nearest integer, as one C++ table row. Only the numbers are kept; the
profiles themselves never enter the repository.

Usage: scripts/camera-matrix-rows.py [profile folder]
"""

import os
import struct
import sys

PROFILE_DIR = "/usr/share/rawtherapee/dcpprofiles"

# (maker constant, model id, C++ comment, profile file name)
MODELS = [
    ("kMakerCanon", 0x206, "Canon EOS 20D", "Canon EOS 20D.dcp"),
    ("kMakerCanon", 0x208, "Canon EOS 40D (one row for the 30D, 40D, 400D, 350D, REBEL XT, REBEL XSi)", "Canon EOS 40D.dcp"),
    ("kMakerCanon", 0x2A3, "Canon EOS 5D", "Canon EOS 5D.dcp"),
    ("kMakerCanon", 0x2A4, "Canon EOS 5D Mark II", "Canon EOS 5D Mark II.dcp"),
    ("kMakerCanon", 0x205, "Canon EOS-1D Mark III", "Canon EOS-1D Mark III.dcp"),
    ("kMakerCanon", 0x202, "Canon EOS-1Ds Mark II", "Canon EOS-1Ds Mark II.dcp"),
    ("kMakerNikon", 0xD50, "Nikon D50 (shared by D60)", "NIKON D50.dcp"),
    ("kMakerNikon", 0xD80, "Nikon D80", "NIKON D80.dcp"),
    ("kMakerNikon", 0xD200, "Nikon D200", "Nikon D200.dcp"),
    ("kMakerNikon", 0xD300, "Nikon D300", "NIKON D300.dcp"),
    ("kMakerOlympus", 0x405, "Olympus E-1", "Olympus E-1.dcp"),
    ("kMakerOlympus", 0x40D, "Olympus E-510", "OLYMPUS E-510.dcp"),
    ("kMakerPentax", 0x104, "Pentax K10D", "PENTAX K10D.dcp"),
    ("kMakerMinolta", 0x305, "Minolta DYNAX 7D / MAXXUM 7D", "MINOLTA DYNAX 7D.dcp"),
    ("kMakerFujifilm", 0x50E, "Fujifilm FinePix S9500 (shared by S9000)", "Fujifilm FinePix S9500.dcp"),
    ("kMakerSony", 0x707, "Sony DSLR-A700", "Sony DSLR-A700.dcp"),
]

TYPE_SIZES = {1: 1, 2: 1, 3: 2, 4: 4, 5: 8, 6: 1, 7: 1, 8: 2, 9: 4, 10: 8, 11: 4, 12: 8}


def read_directory(data):
    """The first directory's items as {tag: list of values}; only the types used here."""
    order = {b"II": "<", b"MM": ">"}.get(data[:2])
    if order is None:
        raise ValueError("no byte order mark")
    (offset,) = struct.unpack_from(order + "I", data, 4)
    (count,) = struct.unpack_from(order + "H", data, offset)
    items = {}
    for i in range(count):
        tag, typ, n, value = struct.unpack_from(order + "HHI4s", data, offset + 2 + 12 * i)
        size = TYPE_SIZES.get(typ, 1) * n
        if size <= 4:
            raw = value[:size]
        else:
            (pos,) = struct.unpack(order + "I", value)
            if pos + size > len(data):
                raise ValueError(f"item {tag} reaches past the end")
            raw = data[pos:pos + size]
        if typ == 3:
            items[tag] = list(struct.unpack(order + "%dH" % n, raw))
        elif typ in (4, 9):
            items[tag] = list(struct.unpack(order + "%d%s" % (n, "I" if typ == 4 else "i"), raw))
        elif typ in (5, 10):
            words = struct.unpack(order + "%d%s" % (2 * n, "I" if typ == 5 else "i"), raw)
            items[tag] = [words[2 * k] / (words[2 * k + 1] or 1) for k in range(n)]
    return items


# Colour temperatures of the DNG LightSource values that profiles use, to find the bluest one.
ILLUMINANT_KELVIN = {17: 2856, 21: 6504, 23: 5003, 20: 5503, 22: 7504}


def matrix_row(path):
    """The row (times 10,000) and the illuminant it was measured under."""
    with open(path, "rb") as f:
        items = read_directory(f.read())
    candidates = []
    for matrix_tag, illuminant_tag in ((50722, 50779), (50721, 50778)):
        matrix = items.get(matrix_tag)
        illuminant = items.get(illuminant_tag, [0])[0]
        if matrix and len(matrix) == 9 and illuminant in ILLUMINANT_KELVIN:
            candidates.append((illuminant, matrix))
    if not candidates:
        raise ValueError(f"{path}: no 3 x 3 colour matrix with a known illuminant")
    for illuminant, matrix in candidates:
        if illuminant == 21:
            break
    else:
        illuminant, matrix = max(candidates, key=lambda c: ILLUMINANT_KELVIN[c[0]])
    return [int(round(v * 10000)) for v in matrix], illuminant


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else PROFILE_DIR
    for maker, model, comment, name in MODELS:
        row, illuminant = matrix_row(os.path.join(folder, name))
        if illuminant != 21:
            comment += f" (no D65 matrix in the profile: illuminant {illuminant}, D50)"
        if any(v < -32768 or v > 32767 for v in row):
            raise ValueError(f"{name}: a coefficient does not fit 16 bits")
        print(f"    // {comment}")
        print(f"    {{{maker}, 0x{model:X}, 9, {{{', '.join(str(v) for v in row)}}}}},")


if __name__ == "__main__":
    main()
