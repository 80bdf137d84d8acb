#!/usr/bin/env python3
"""The lit colour of a flat PBR panel, computed from the lighting formulas
in float64 with numpy, compared with the compositor's output.

usage: lighting_model.py IMAGE.rgba W H R G B ROUGH METAL SPEC DEPTH
                         LIGHT1 DIR2 LIGHT2 DIR3 LIGHT3 AMBIENT
Vectors are comma-separated. Exit status 0 when every channel of every
pixel is within 1 of the model."""
import sys

import numpy as np


def vec(s):
    return np.array([float(v) for v in s.split(",")])


def main():
    a = sys.argv[1:]
    path, w, h = a[0], int(a[1]), int(a[2])
    D = np.array([int(a[3]), int(a[4]), int(a[5])]) / 255.0
    rough_byte, metal, spec = int(a[6]), int(a[7]) / 255.0, int(a[8]) / 255.0
    rough = rough_byte / 255.0
    light1, dir2, light2, dir3, light3 = (vec(s) for s in a[10:15])
    ambient = float(a[15])

    img = np.fromfile(path, dtype=np.uint8).reshape(h, w, 4).astype(np.float64)
    y, x = np.mgrid[0:h, 0:w].astype(np.float64)

    # Flat: the normal faces the viewer, no curvature, nothing occludes.
    N = np.array([0.0, 0.0, 1.0])
    acc = np.zeros((h, w, 3))
    acc += D * ambient                       # ambient occlusion, occlusion 1
    acc += D * light1                        # oblique light, unshadowed
    wgt = 0.24 - 0.5 * rough
    f = ((0.5 * np.dot(N, dir2) + 0.5) - wgt) / (1 - wgt)
    acc += D * light2 * f                    # directional
    V = np.stack([0.5 - x / w, y / h - 0.5, np.ones_like(x)], axis=-1)
    V /= np.linalg.norm(V, axis=-1, keepdims=True)
    H = V + dir3
    H /= np.linalg.norm(H, axis=-1, keepdims=True)
    d = np.maximum(0.001, H @ N)
    e = np.exp(5.5 * (1 - rough_byte / 255.0)) * 0.8 * 2.8
    k = (1 - rough) * 10 * (1 - 0.5 * metal) * d**e * spec   # normalisation 1 at C = 0
    acc += light3 * D * k[..., None]         # specular
    expected = np.clip(np.floor(np.clip(acc, 0, None) * 255.99), 0, 255)

    diff = np.abs(img[..., :3] - expected)
    worst = diff.max()
    if worst > 1 or (img[..., 3] != 255).any():
        iy, ix, ic = np.unravel_index(diff.argmax(), diff.shape)
        print(f"worst difference {worst} at ({ix},{iy}) channel {ic}: "
              f"got {img[iy, ix, ic]} model {expected[iy, ix, ic]:.3f} (acc {acc[iy, ix, ic]:.5f})")
        return 1
    print(f"every pixel within {worst} of the model")
    return 0


if __name__ == "__main__":
    sys.exit(main())
