#!/usr/bin/python3
"""Writes the (u', v') cell table of the 24-bit LogLuv encoding as C++ source.

The encoding cuts the visible gamut in the CIE 1976 u'v' plane into rows of constant v',
0.0035 high from v' = 0.01694, and each row into 0.0035-wide u' cells starting at the leftmost
u' of the gamut on that row. The gamut is bounded by the CIE 1931 2-degree spectral locus and
the purple line; the colour-matching functions below are the CIE's published 5 nm values
(380 to 700 nm; beyond 700 nm the chromaticity no longer moves visibly).

Usage: scripts/gen-logluv-cells.py > imaging/tiff/photometric/LogLuvCells.cpp
"""
import math
import sys

CMF_X = [0.001368, 0.002236, 0.004243, 0.00765, 0.01431, 0.02319, 0.04351, 0.07763, 0.13438,
         0.21477, 0.2839, 0.3285, 0.34828, 0.34806, 0.3362, 0.3187, 0.2908, 0.2511, 0.19536,
         0.1421, 0.09564, 0.05795001, 0.03201, 0.0147, 0.0049, 0.0024, 0.0093, 0.0291, 0.06327,
         0.1096, 0.1655, 0.2257499, 0.2904, 0.3597, 0.4334499, 0.5120501, 0.5945, 0.6784,
         0.7621, 0.8425, 0.9163, 0.9786, 1.0263, 1.0567, 1.0622, 1.0456, 1.0026, 0.9384,
         0.8544499, 0.7514, 0.6424, 0.5419, 0.4479, 0.3608, 0.2835, 0.2187, 0.1649, 0.1212,
         0.0874, 0.0636, 0.04677, 0.0329, 0.0227, 0.01584, 0.01135916]
CMF_Y = [3.9e-5, 6.4e-5, 0.00012, 0.000217, 0.000396, 0.00064, 0.00121, 0.00218, 0.004, 0.0073,
         0.0116, 0.01684, 0.023, 0.0298, 0.038, 0.048, 0.06, 0.0739, 0.09098, 0.1126, 0.13902,
         0.1693, 0.20802, 0.2586, 0.323, 0.4073, 0.503, 0.6082, 0.71, 0.7932, 0.862, 0.9148501,
         0.954, 0.9803, 0.9949501, 1.0, 0.995, 0.9786, 0.952, 0.9154, 0.87, 0.8163, 0.757,
         0.6949, 0.631, 0.5668, 0.503, 0.4412, 0.381, 0.321, 0.265, 0.217, 0.175, 0.1382,
         0.107, 0.0816, 0.061, 0.04458, 0.032, 0.0232, 0.017, 0.01192, 0.00821, 0.005723,
         0.004102]
CMF_Z = [0.006450001, 0.01054999, 0.02005001, 0.03621, 0.06785001, 0.1102, 0.2074, 0.3713,
         0.6456, 1.0390501, 1.3856, 1.62296, 1.74706, 1.7826, 1.77211, 1.7441, 1.6692, 1.5281,
         1.28764, 1.0419, 0.8129501, 0.6162, 0.46518, 0.3533, 0.272, 0.2123, 0.1582, 0.1117,
         0.07824999, 0.05725001, 0.04216, 0.02984, 0.0203, 0.0134, 0.008749999, 0.005749999,
         0.0039, 0.002749999, 0.0021, 0.0018, 0.001650001, 0.0014, 0.0011, 0.001, 0.0008,
         0.0006, 0.00034, 0.00024, 0.00019, 0.0001, 4.999999e-5, 3e-5, 2e-5, 1e-5] + [0.0] * 11

CELL = 0.0035
V_START = 0.01694
ROWS = 163
# The locus is sampled at 1 nm: the 5 nm functions are interpolated with natural cubic
# splines (straight chords between 5 nm points would cut off the convex gamut's edge).
SUBSTEPS = 5


def uv(x, y, z):
    d = x + 15.0 * y + 3.0 * z
    return 4.0 * x / d, 9.0 * y / d


def natural_spline(ys):
    """The natural cubic spline through ys at unit spacing, as a function of t."""
    n = len(ys)
    m = [0.0] * n  # second derivatives
    cp = [0.0] * n
    dp = [0.0] * n
    for i in range(1, n - 1):
        rhs = 6.0 * (ys[i + 1] - 2.0 * ys[i] + ys[i - 1])
        den = 4.0 - (cp[i - 1] if i > 1 else 0.0)
        cp[i] = 1.0 / den
        dp[i] = (rhs - (dp[i - 1] if i > 1 else 0.0)) / den
    for i in range(n - 2, 0, -1):
        m[i] = dp[i] - cp[i] * m[i + 1]

    def f(t):
        i = min(int(t), n - 2)
        u = t - i
        return ((1 - u) * ys[i] + u * ys[i + 1] + ((1 - u) ** 3 - (1 - u)) * m[i] / 6.0 +
                (u ** 3 - u) * m[i + 1] / 6.0)

    return f


def gamut_polygon():
    fx, fy, fz = (natural_spline(a) for a in (CMF_X, CMF_Y, CMF_Z))
    steps = (len(CMF_X) - 1) * SUBSTEPS
    pts = []
    for k in range(steps + 1):
        t = k / SUBSTEPS
        pts.append(uv(max(fx(t), 0.0), max(fy(t), 0.0), max(fz(t), 0.0)))
    return pts  # closed by the purple line from the last point back to the first


def crossings(poly, v):
    us = []
    n = len(poly)
    for i in range(n):
        (u0, v0), (u1, v1) = poly[i], poly[(i + 1) % n]
        if (v0 <= v < v1) or (v1 <= v < v0):
            us.append(u0 + (v - v0) * (u1 - u0) / (v1 - v0))
    return us


# Samples of each row's band (its lower edge, middle and upper edge).
SAMPLES = 2


def row_extent(poly, r):
    # The row spans v' from its lower to its upper edge; the extent is taken over samples of
    # that band so that a row at the tip of the gamut still holds the locus it touches.
    lo = V_START + r * CELL
    us = []
    for k in range(SAMPLES + 1):
        us += crossings(poly, lo + CELL * k / SAMPLES)
    return (min(us), max(us)) if us else None


def table():
    poly = gamut_polygon()
    rows = []
    total = 0
    for r in range(ROWS):
        ext = row_extent(poly, r)
        if ext is None:
            u_min, u_max = rows[-1][0], rows[-1][0] + CELL
        else:
            u_min, u_max = ext
        count = max(1, int(math.ceil((u_max - u_min) / CELL)))
        rows.append((u_min, count, total))
        total += count
    return rows, total


def main():
    rows, total = table()
    out = sys.stdout
    out.write("// Generated by scripts/gen-logluv-cells.py; do not edit.\n")
    out.write('#include "imaging/tiff/photometric/SGILog.h"\n\n')
    out.write("namespace glib::Libtiff {\n\n")
    out.write("const LogLuvCellRow kLogLuvCellRows[kLogLuvRows] = {\n")
    for u, n, c in rows:
        out.write("    {%.6ff, %d, %d},\n" % (u, n, c))
    out.write("};\n\nconst uint32_t kLogLuvCells = %d;\n\n}  // namespace glib::Libtiff\n" % total)
    sys.stderr.write("rows %d, cells %d\n" % (len(rows), total))


if __name__ == "__main__":
    main()
