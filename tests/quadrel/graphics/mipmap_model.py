#!/usr/bin/python3
"""Independent numpy model of the mipmap level filters and samplers.

Reads the manifest the C++ test wrote and recomputes every case:
  filter NAME SRC BEFORE AFTER SW SH DW DH CHANNELS BYTES X0 Y0 X1 Y1
  sample KIND PREFIX LEVELS W H CHANNELS BYTES POINTS RESULTS
Prints one line per mismatch and exits non-zero when there is any.
"""
import sys
import numpy as np


def load(path, w, h, channels, nbytes):
    dtype = np.uint8 if nbytes == 1 else np.uint16
    return np.fromfile(path, dtype=dtype).reshape(h, w, channels).astype(np.int64)


def box(src, dw, dh):
    s = src[: 2 * dh, : 2 * dw]
    return (s[0::2, 0::2] + s[0::2, 1::2] + s[1::2, 0::2] + s[1::2, 1::2] + 2) >> 2


def cubic(src, dw, dh):
    sh, sw = src.shape[:2]
    w1 = np.array([1, 3, 3, 1])
    out = np.zeros((dh, dw, src.shape[2]), dtype=np.int64)
    for j in range(4):
        rows = np.clip(2 * np.arange(dh) - 1 + j, 0, sh - 1)
        for i in range(4):
            cols = np.clip(2 * np.arange(dw) - 1 + i, 0, sw - 1)
            out += w1[j] * w1[i] * src[rows][:, cols]
    return (out + 32) >> 6


def quads(src, dw, dh):
    s = src[: 2 * dh, : 2 * dw]
    return [s[0::2, 0::2], s[0::2, 1::2], s[1::2, 0::2], s[1::2, 1::2]]


def alpha_cov(src, dw, dh):
    q = quads(src, dw, dh)
    A = sum(p[..., 3] for p in q)
    out = np.zeros((dh, dw, 4), dtype=np.int64)
    with np.errstate(divide="ignore"):
        inv = np.float32(1) / A.astype(np.float32)
    for c in range(3):
        num = sum(p[..., c] * p[..., 3] for p in q).astype(np.float32)
        out[..., c] = np.floor(num * inv + np.float32(0.5)).astype(np.int64)
    out[..., 3] = (A + 2) >> 2
    out[A == 0] = 0
    return out


def premul(src, dw, dh):
    q = quads(src, dw, dh)
    out = np.zeros((dh, dw, 4), dtype=np.int64)
    for c in range(4):
        out[..., c] = (sum(p[..., c] * p[..., 3] for p in q) + 512) >> 10
    return out


FILTERS = {"box": box, "cubic": cubic, "alphacov": alpha_cov, "premul": premul}


def linear(levels, level, x, y):
    level = min(max(level, 0), len(levels) - 1)
    img = levels[level]
    h, w = img.shape[:2]
    f = 2.0 ** -level
    u, v = max(0.0, x * f - 0.5), max(0.0, y * f - 0.5)
    i, j = int(u), int(v)
    fx, fy = u - i, v - j
    i0, i1 = min(i, w - 1), min(i + 1, w - 1)
    j0, j1 = min(j, h - 1), min(j + 1, h - 1)
    top = (1 - fx) * img[j0, i0] + fx * img[j0, i1]
    bottom = (1 - fx) * img[j1, i0] + fx * img[j1, i1]
    return (1 - fy) * top + fy * bottom


def catmull(t, a, b, c, d):
    return 0.5 * (2 * b + (-a + c) * t + (2 * a - 5 * b + 4 * c - d) * t * t
                  + (-a + 3 * b - 3 * c + d) * t ** 3)


def bicubic(levels, level, x, y, top):
    level = min(max(level, 0), len(levels) - 1)
    img = levels[level].astype(np.float64)
    h, w = img.shape[:2]
    f = 2.0 ** -level
    u, v = x * f - 0.5, y * f - 0.5
    fu, fv = np.floor(u), np.floor(v)
    tx, ty = u - fu, v - fv
    cols = np.clip(int(fu) - 1 + np.arange(4), 0, w - 1)
    rows = np.clip(int(fv) - 1 + np.arange(4), 0, h - 1)
    r = [catmull(tx, *img[rr, cols]) for rr in rows]
    return np.clip(catmull(ty, *r), 0, top)


def trilinear(levels, level, x, y):
    k = int(level)
    t = level - k
    s0 = linear(levels, k, x, y)
    if t == 0:
        return s0
    return linear(levels, k + 1, x, y) * t + s0 * (1 - t)


def main():
    directory = sys.argv[1]
    failures = 0
    for line in open(f"{directory}/manifest.txt"):
        f = line.split()
        if f[0] == "filter":
            name, sw, sh, dw, dh, ch, nb, x0, y0, x1, y1 = f[1], *map(int, f[5:])
            src = load(f"{directory}/{f[2]}", sw, sh, ch, nb)
            expected = load(f"{directory}/{f[3]}", dw, dh, ch, nb)
            got = load(f"{directory}/{f[4]}", dw, dh, ch, nb)
            expected[y0:y1, x0:x1] = FILTERS[name](src, dw, dh)[y0:y1, x0:x1]
            bad = np.argwhere(np.any(expected != got, axis=2))
            if len(bad):
                y, x = bad[0]
                print(f"{name} {f[2]}: {len(bad)} pixels differ, first ({x},{y}) "
                      f"model {expected[y, x]} got {got[y, x]}")
                failures += 1
        else:
            kind, prefix = f[1], f[2]
            n, w, h, ch, nb = map(int, f[3:8])
            levels = [load(f"{directory}/{prefix}{i}.bin", w >> i, h >> i, ch, nb)
                      .astype(np.float64) for i in range(n)]
            points = np.fromfile(f"{directory}/{f[8]}", dtype=np.float32).reshape(-1, 3)
            results = np.fromfile(f"{directory}/{f[9]}", dtype=np.float32).reshape(-1, 4)
            top = 255.0 if nb == 1 else 65535.0
            worst = 0.0
            for (lv, x, y), got in zip(points.astype(np.float64), results):
                if kind == "linear":
                    want = linear(levels, int(lv), x, y)
                elif kind == "cubic":
                    want = bicubic(levels, int(lv), x, y, top)
                else:
                    want = trilinear(levels, lv, x, y)
                err = np.max(np.abs(want[:ch] - got[:ch])) / top
                worst = max(worst, err)
                if err > 2e-6:
                    print(f"{kind} at level {lv} ({x}, {y}): model {want} got {got}")
                    failures += 1
                    break
            print(f"{kind} {prefix}: {len(points)} samples, worst error {worst:.2e} of range")
    sys.exit(1 if failures else 0)


main()
