"""Reference computations for the raw developer tests, written from the algorithms'
descriptions with NumPy: camera matrices (through numpy.linalg.pinv), and the bilinear and
VNG interpolations on small buffers.

Input on stdin, output on stdout, both whitespace-separated numbers:
  matrix <colours> <coefficients...>         -> multipliers (4) then rgb_cam (3 x colours)
  bilinear|vng <w> <h> <filters> <samples>   -> w x h x 4 channels after interpolation
"""
import sys

import numpy as np

XYZ_RGB = np.array([[0.412453, 0.357580, 0.180423],
                    [0.212671, 0.715160, 0.072169],
                    [0.019334, 0.119193, 0.950227]])


def matrix(colours, coeffs):
    cam_xyz = np.array(coeffs, dtype=float).reshape(colours, 3) / 10000.0
    cam_rgb = cam_xyz @ XYZ_RGB
    sums = cam_rgb.sum(axis=1)
    cam_rgb = cam_rgb / sums[:, None]
    mul = list(1.0 / sums) + ([] if colours == 4 else [0.0])
    if mul[3] == 0:
        mul[3] = mul[1]
    mul = np.array(mul) / min(mul)
    rgb_cam = np.linalg.pinv(cam_rgb)  # 3 x colours
    return list(mul) + list(rgb_cam.reshape(-1))


def fc(filters, r, c):
    return (filters >> ((((r << 1) & 14) | (c & 1)) << 1)) & 3


def border(img, filters, b, colours=3):
    h, w, _ = img.shape
    for r in range(h):
        for c in range(w):
            if b <= r < h - b and b <= c < w - b:
                continue
            s = [0] * 4
            n = [0] * 4
            for y in range(r - 1, r + 2):
                for x in range(c - 1, c + 2):
                    if 0 <= y < h and 0 <= x < w:
                        f = fc(filters, y, x)
                        s[f] += int(img[y, x, f])
                        n[f] += 1
            own = fc(filters, r, c)
            for ch in range(colours):
                if ch != own and n[ch]:
                    img[r, c, ch] = s[ch] // n[ch]


def bilinear(img, filters, colours=3):
    border(img, filters, 1, colours)
    h, w, _ = img.shape
    for r in range(1, h - 1):
        for c in range(1, w - 1):
            s = [0] * 4
            wt = [0] * 4
            for y in (-1, 0, 1):
                for x in (-1, 0, 1):
                    if y == 0 and x == 0:
                        continue
                    shift = (y == 0) + (x == 0)
                    f = fc(filters, r + y, c + x)
                    s[f] += int(img[r + y, c + x, f]) << shift
                    wt[f] += 1 << shift
            own = fc(filters, r, c)
            for ch in range(colours):
                if ch != own and wt[ch]:
                    img[r, c, ch] = min(65535, (s[ch] * (256 // wt[ch])) >> 8)


TERMS = [
    (-2, -2, 0, -1, 0, 0x01), (-2, -2, 0, 0, 1, 0x01), (-2, -1, -1, 0, 0, 0x01),
    (-2, -1, 0, -1, 0, 0x02), (-2, -1, 0, 0, 0, 0x03), (-2, -1, 0, 1, 1, 0x01),
    (-2, 0, 0, -1, 0, 0x06), (-2, 0, 0, 0, 1, 0x02), (-2, 0, 0, 1, 0, 0x03),
    (-2, 1, -1, 0, 0, 0x04), (-2, 1, 0, -1, 1, 0x04), (-2, 1, 0, 0, 0, 0x06),
    (-2, 1, 0, 1, 0, 0x02), (-2, 2, 0, 0, 1, 0x04), (-2, 2, 0, 1, 0, 0x04),
    (-1, -2, -1, 0, 0, 0x80), (-1, -2, 0, -1, 0, 0x01), (-1, -2, 1, -1, 0, 0x01),
    (-1, -2, 1, 0, 1, 0x01), (-1, -1, -1, 1, 0, 0x88), (-1, -1, 1, -2, 0, 0x40),
    (-1, -1, 1, -1, 0, 0x22), (-1, -1, 1, 0, 0, 0x33), (-1, -1, 1, 1, 1, 0x11),
    (-1, 0, -1, 2, 0, 0x08), (-1, 0, 0, -1, 0, 0x44), (-1, 0, 0, 1, 0, 0x11),
    (-1, 0, 1, -2, 1, 0x40), (-1, 0, 1, -1, 0, 0x66), (-1, 0, 1, 0, 1, 0x22),
    (-1, 0, 1, 1, 0, 0x33), (-1, 0, 1, 2, 1, 0x10), (-1, 1, 1, -1, 1, 0x44),
    (-1, 1, 1, 0, 0, 0x66), (-1, 1, 1, 1, 0, 0x22), (-1, 1, 1, 2, 0, 0x10),
    (-1, 2, 0, 1, 0, 0x04), (-1, 2, 1, 0, 1, 0x04), (-1, 2, 1, 1, 0, 0x04),
    (0, -2, 0, 0, 1, 0x80), (0, -1, 0, 1, 1, 0x88), (0, -1, 1, -2, 0, 0x40),
    (0, -1, 1, 0, 0, 0x11), (0, -1, 2, -2, 0, 0x40), (0, -1, 2, -1, 0, 0x20),
    (0, -1, 2, 0, 0, 0x30), (0, -1, 2, 1, 1, 0x10), (0, 0, 0, 2, 1, 0x08),
    (0, 0, 2, -2, 1, 0x40), (0, 0, 2, -1, 0, 0x60), (0, 0, 2, 0, 1, 0x20),
    (0, 0, 2, 1, 0, 0x30), (0, 0, 2, 2, 1, 0x10), (0, 1, 1, 0, 0, 0x44),
    (0, 1, 1, 2, 0, 0x10), (0, 1, 2, -1, 1, 0x40), (0, 1, 2, 0, 0, 0x60),
    (0, 1, 2, 1, 0, 0x20), (0, 1, 2, 2, 0, 0x10), (1, -2, 1, 0, 0, 0x80),
    (1, -1, 1, 1, 0, 0x88), (1, 0, 1, 2, 0, 0x08), (1, 0, 2, -1, 0, 0x40),
    (1, 0, 2, 1, 0, 0x10)]
DIRS = [(-1, -1), (-1, 0), (-1, 1), (0, 1), (1, 1), (1, 0), (1, -1), (0, -1)]


def vng(img, filters, colours=3):
    bilinear(img, filters, colours)
    src = img.copy()  # gradients read the bilinear result only
    h, w, _ = img.shape
    for r in range(2, h - 2):
        for c in range(2, w - 2):
            own = fc(filters, r, c)
            g = [0] * 8
            for y1, x1, y2, x2, weight, mask in TERMS:
                col = fc(filters, r + y1, c + x1)
                if fc(filters, r + y2, c + x2) != col:
                    continue
                diag = 2 if (fc(filters, r, c + 1) == col and fc(filters, r + 1, c) == col) else 1
                if abs(y1 - y2) == diag and abs(x1 - x2) == diag:
                    continue
                d = abs(int(src[r + y1, c + x1, col]) - int(src[r + y2, c + x2, col])) << weight
                for k in range(8):
                    if mask & (1 << k):
                        g[k] += d
            if max(g) == 0:
                continue
            thold = min(g) + (max(g) >> 1)
            s = [0] * 4
            num = 0
            for k, (dy, dx) in enumerate(DIRS):
                if g[k] > thold:
                    continue
                second = (fc(filters, r + dy, c + dx) != own and
                          fc(filters, r + 2 * dy, c + 2 * dx) == own)
                for ch in range(colours):
                    if ch == own and second:
                        s[ch] += (int(src[r, c, ch]) + int(src[r + 2 * dy, c + 2 * dx, ch])) >> 1
                    else:
                        s[ch] += int(src[r + dy, c + dx, ch])
                num += 1
            for ch in range(colours):
                if ch != own:
                    t = int(src[r, c, own]) + int((s[ch] - s[own]) / num)
                    img[r, c, ch] = max(0, min(65535, t))


def main():
    words = sys.stdin.read().split()
    kind = words[0]
    if kind == "matrix":
        colours = int(words[1])
        out = matrix(colours, [int(v) for v in words[2:2 + colours * 3]])
        print(" ".join("%.9g" % v for v in out))
        return
    w, h, filters = int(words[1]), int(words[2]), int(words[3])
    img = np.array([int(v) for v in words[4:4 + w * h * 4]], dtype=np.int64).reshape(h, w, 4)
    (bilinear if kind == "bilinear" else vng)(img, filters)
    print(" ".join(str(int(v)) for v in img.reshape(-1)))


if __name__ == "__main__":
    main()
