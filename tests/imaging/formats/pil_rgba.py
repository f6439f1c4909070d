"""Writes every frame of an image as Pillow decodes it: per frame the width and height
(two little-endian 32-bit words) and then the RGBA bytes. 16-bit gray keeps its high byte.
With --gamma, gray and colour samples of a file with a gAMA value g are mapped through
trunc(255 * exp(ln(v / 255) / (g * 2.2)) + 0.5), alpha untouched."""
import math
import struct
import sys

import numpy as np
from PIL import Image


def gamma_table(g):
    e = g * 2.2
    t = [0] * 256
    for i in range(1, 256):
        t[i] = min(255, max(0, math.trunc(255.0 * math.exp(math.log(i / 255.0) / e) + 0.5)))
    return np.array(t, dtype=np.uint8)


def rgba_of(frame):
    if frame.mode in ("I;16", "I;16B", "I"):
        raw = np.array(frame).astype(np.uint32)
        g = (raw >> 8).astype(np.uint8)
        alpha = np.full(g.shape, 255, np.uint8)
        t = frame.info.get("transparency")
        if t is not None:
            alpha[raw == t] = 0
        return np.dstack([g, g, g, alpha])
    return np.array(frame.convert("RGBA"))


def main():
    path, out_path = sys.argv[1], sys.argv[2]
    apply_gamma = "--gamma" in sys.argv
    im = Image.open(path)
    with open(out_path, "wb") as out:
        index = 0
        while True:
            try:
                im.seek(index)
            except EOFError:
                break
            rgba = rgba_of(im)
            if apply_gamma and im.info.get("gamma"):
                table = gamma_table(float(im.info["gamma"]))
                rgba[..., :3] = table[rgba[..., :3]]
            h, w = rgba.shape[0], rgba.shape[1]
            out.write(struct.pack("<II", w, h))
            out.write(np.ascontiguousarray(rgba, dtype=np.uint8).tobytes())
            index += 1


main()
