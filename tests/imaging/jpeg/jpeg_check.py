"""Checks for the JPEG oracle tests; prints "ok" or what differs.

pillow FILE: Pillow loads and decodes the file.
same A B ...: Pillow decodes all files to identical pixels.
cmyk-close PAM JPEG: CMYK planes (C, M, Y inverted by the Adobe convention) within 30 dB.
gdcm-exact PNM JPEG: GDCM decodes the lossless file to the PNM samples exactly.
gdcm-psnr / dcmtk-psnr PNM JPEG DB: GDCM or DCMTK decodes the 12-bit file within DB.
close REF OURS MAX DB: two PNM/PAM files differ by at most MAX per sample and reach DB.
"""
import os
import subprocess
import sys
import tempfile

import numpy as np
from PIL import Image


def read_pnm(path):
    with open(path, "rb") as f:
        data = f.read()
    if data.startswith(b"P7"):
        header, raster = data.split(b"ENDHDR\n", 1)
        fields = dict(line.split(b" ", 1) for line in header.split(b"\n")[1:] if b" " in line)
        w, h = int(fields[b"WIDTH"]), int(fields[b"HEIGHT"])
        return np.frombuffer(raster, np.uint8).reshape(h, w, 4), 255
    tokens, pos = [], 0
    while len(tokens) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        start = pos
        while not data[pos:pos + 1].isspace():
            pos += 1
        tokens.append(data[start:pos])
    pos += 1
    w, h, maxval = int(tokens[1]), int(tokens[2]), int(tokens[3])
    channels = 1 if tokens[0] == b"P5" else 3
    dtype = ">u2" if maxval > 255 else np.uint8
    count = w * h * channels
    a = np.frombuffer(data[pos:], dtype, count).astype(np.int64)
    return a.reshape((h, w) if channels == 1 else (h, w, 3)), maxval


def psnr(a, b, peak):
    mse = np.mean((a.astype(float) - b.astype(float)) ** 2)
    return 99.0 if mse == 0 else 10 * np.log10(peak * peak / mse)


def run(argv, cwd):
    subprocess.run(argv, cwd=cwd, check=True, capture_output=True)


def gdcm_raw(jpeg, work):
    run(["gdcmimg", "-i", jpeg, "-o", "w.dcm"], work)
    run(["gdcmconv", "--raw", "w.dcm", "r.dcm"], work)
    run(["gdcmraw", "-i", "r.dcm", "-t", "7fe0,0010", "-o", "f.raw"], work)
    return os.path.join(work, "f.raw")


def dcmtk_raw(jpeg, work):
    run(["img2dcm", jpeg, "w.dcm"], work)
    run(["dcmdjpeg", "+cl", "w.dcm", "d.dcm"], work)
    run(["gdcmraw", "-i", "d.dcm", "-t", "7fe0,0010", "-o", "f.raw"], work)
    return os.path.join(work, "f.raw")


def decoded_like(raw_path, reference, maxval):
    dtype = np.uint8 if maxval <= 255 else "<u2"
    raw = np.fromfile(raw_path, dtype)[: reference.size].astype(np.int64)
    return raw.reshape(reference.shape)


def ycc_to_rgb(ycc, maxval):
    half = (maxval + 1) / 2
    y, cb, cr = (ycc[..., i].astype(float) for i in range(3))
    r = y + 1.402 * (cr - half)
    g = y - 0.344136 * (cb - half) - 0.714136 * (cr - half)
    b = y + 1.772 * (cb - half)
    return np.stack([r, g, b], -1).round().clip(0, maxval)


def main():
    command = sys.argv[1]
    if command == "pillow":
        Image.open(sys.argv[2]).load()
    elif command == "same":
        first = np.asarray(Image.open(sys.argv[2]))
        for other in sys.argv[3:]:
            if not np.array_equal(first, np.asarray(Image.open(other))):
                print("differs:", other)
                return
    elif command == "close":
        reference, maxval = read_pnm(sys.argv[2])
        ours, _ = read_pnm(sys.argv[3])
        if reference.shape != ours.shape:
            print("shape", reference.shape, ours.shape)
            return
        worst = int(np.abs(reference - ours).max())
        value = psnr(reference, ours, maxval)
        if worst > int(sys.argv[4]) or value < float(sys.argv[5]):
            print("max", worst, "psnr", value)
            return
    elif command == "cmyk-close":
        source, _ = read_pnm(sys.argv[2])
        decoded = np.asarray(Image.open(sys.argv[3])).astype(np.int64)
        expected = source.astype(np.int64).copy()
        expected[..., :3] = 255 - expected[..., :3]
        for c in range(4):
            value = psnr(expected[..., c], decoded[..., c], 255)
            if value < 30:
                print("plane", c, "psnr", value)
                return
    else:
        source, maxval = read_pnm(sys.argv[2])
        with tempfile.TemporaryDirectory() as work:
            raw_path = (dcmtk_raw if command.startswith("dcmtk") else gdcm_raw)(
                os.path.abspath(sys.argv[3]), work)
            decoded = decoded_like(raw_path, source, maxval)
        if command == "gdcm-exact":
            if not np.array_equal(decoded, source):
                print("differs at", np.argwhere(decoded != source)[:3].tolist())
                return
        else:
            if source.ndim == 3 and command.startswith("gdcm"):
                decoded = ycc_to_rgb(decoded, maxval)
            value = psnr(source, decoded, maxval)
            if value < float(sys.argv[4]):
                print("psnr", value)
                return
    print("ok")


if __name__ == "__main__":
    main()
