#!/usr/bin/python3
"""Independent model of the drawing primitives.

Rectangle coverage is the exact area shapely computes for each pixel's unit
square; sectors and discs are evaluated in double precision from their
geometric definition; ramps from their integer rule. Each case of the
manifest the C++ test wrote is recomputed over the image it started from and
compared with the image it produced (weights may differ by one where the
single-precision coverage lands on a rounding tie). Exits non-zero on any
mismatch.
"""
import math
import sys

import numpy as np
from shapely.geometry import box as shapely_box

TOP = {"rgba": 255, "l16": 65535}


def load(path, w, h, kind):
    if kind == "rgba":
        return np.fromfile(path, dtype=np.uint8).reshape(h, w, 4).astype(np.int64)
    return np.fromfile(path, dtype=np.uint16).reshape(h, w, 1).astype(np.int64)


def blend(d, s, q, top):
    return (s * q + d * (top - q)) // top


def weight(coverage, top):
    return int(math.floor(min(max(coverage, 0.0), 1.0) * top + 0.5))


def rect_coverage(w, h, x1, y1, x2, y2):
    shape = shapely_box(min(x1, x2), min(y1, y2), max(x1, x2), max(y1, y2))
    cov = np.zeros((h, w))
    for j in range(max(0, int(math.floor(min(y1, y2)))), min(h, int(math.floor(max(y1, y2))) + 1)):
        for i in range(max(0, int(math.floor(min(x1, x2)))), min(w, int(math.floor(max(x1, x2))) + 1)):
            cov[j, i] = shape.intersection(shapely_box(i, j, i + 1, j + 1)).area
    return cov


def sector_coverage(w, h, cx, cy, r1, r2, a0, a1):
    cov = np.zeros((h, w))
    if a0 == a1:
        return cov
    a, b = a0, a1 if a1 >= a0 else a1 + 2 * math.pi
    for j in range(h):
        for i in range(w):
            dx, dy = i - cx, j - cy
            d = math.hypot(dx, dy)
            if not (r1 <= d < r2):
                continue
            c = r2 - d if r2 < d + 1 else (d - r1 if d < r1 + 1 else 1.0)
            # The pixel's angle, taken in the turn that starts at a.
            theta = math.atan2(dy, dx)
            theta = a + (theta - a) % (2 * math.pi)
            if theta > b:
                continue
            arc = 1 / d  # one pixel of arc at this radius
            if theta < a + arc:
                c *= (theta - a) / arc
            elif theta + arc > b:
                c *= (b - theta) / arc
            cov[j, i] = c
    return cov


def disc_weights(w, h, cx, cy, r1, r2, alpha, k, top):
    q = np.full((h, w), -1)
    for j in range(h):
        for i in range(w):
            d2 = (cx - i) ** 2 + (cy - j) ** 2
            if d2 < r1 * r1:
                q[j, i] = weight(alpha, top)
            elif d2 < r2 * r2:
                t = (d2 - r1 * r1) / (r2 * r2 - r1 * r1)
                q[j, i] = weight((1 - t ** k) * alpha, top)
    return q


def compare(name, expected, got, tolerance, failures):
    diff = np.abs(expected - got)
    if diff.max() > tolerance:
        y, x = np.argwhere(np.any(diff > tolerance, axis=2))[0]
        print(f"{name}: {int((diff > tolerance).any(axis=2).sum())} pixels off, first ({x},{y}) "
              f"model {expected[y, x]} got {got[y, x]}")
        failures.append(name)


def main():
    directory = sys.argv[1]
    failures = []
    cases = 0
    for line in open(f"{directory}/manifest.txt"):
        f = line.split()
        op, kind, w, h = f[0], f[1], int(f[2]), int(f[3])
        before = load(f"{directory}/{f[-2]}", w, h, kind)
        got = load(f"{directory}/{f[-1]}", w, h, kind)
        args = [float(v) for v in f[4:-2]]
        top = TOP[kind]
        colour = np.array(args[-(4 if kind == "rgba" else 1):], dtype=np.int64)
        expected = before.copy()
        if op == "rect":
            x1, y1, x2, y2, alpha = args[:5]
            cov = rect_coverage(w, h, x1, y1, x2, y2) * alpha
            q = np.vectorize(lambda c: weight(c, top))(cov)
            expected = blend(before, colour, q[..., None], top)
            compare(line.strip(), expected, got, 1, failures)
        elif op == "sector":
            cov = sector_coverage(w, h, *args[:6])
            q = np.vectorize(lambda c: weight(c, top))(cov)
            expected = blend(before, colour, q[..., None], top)
            compare(line.strip(), expected, got, 1, failures)
        elif op == "disc":
            cx, cy, r1, r2, alpha, k = args[:6]
            q = disc_weights(w, h, cx, cy, r1, r2, alpha, k, top)
            inside = q >= 0
            expected[inside] = blend(before[inside], colour, q[inside][:, None], top)
            compare(line.strip(), expected, got, 1, failures)
        else:  # vslope / hslope over [x0, x1) x [y0, y1)
            x0, y0, x1, y1, c0, c1 = (int(v) for v in args[:6])
            for j in range(max(y0, 0), min(y1, h)):
                for i in range(max(x0, 0), min(x1, w)):
                    pos, length = (j - y0, y1 - y0) if op == "vslope" else (i - x0, x1 - x0)
                    # the ramp's rule is stated in single precision
                    t = np.float32(pos) / np.float32(length)
                    q = int(t * np.float32(65535) + np.float32(0.5))
                    expected[j, i] = (c1 * q + c0 * (65535 - q)) // 65535
            compare(line.strip(), expected, got, 0, failures)
        cases += 1
    print(f"{cases} cases, {len(failures)} off the model")
    sys.exit(1 if failures or cases == 0 else 0)


main()
