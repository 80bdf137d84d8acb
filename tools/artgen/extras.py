"""Skybox and the raw-layer picture."""
import numpy as np

import layout as L
import panel as P
from common import coverage, grid, lerp, reduce_rgba, sd_box, smoothstep, value_noise


def skybox(rng, w=1066, h=600):
    """A studio seen from the panel: soft boxes overhead, a window band at eye
    level, a dark floor. Metal reflects it: a flat face samples the middle of
    the picture, faces tilted up its top, so bevels and knob chamfers catch
    the soft boxes."""
    X, Y = grid(w, h)
    u, v = X / w, Y / h
    img = np.zeros((h, w, 3))
    top, mid, floor = np.array([104, 102, 112]), np.array([70, 64, 72]), np.array([18, 16, 21])
    t1 = smoothstep(v / 0.5)
    t2 = smoothstep((v - 0.5) / 0.2)
    img[:] = (top * (1 - t1[..., None]) + mid * t1[..., None]) * (1 - t2[..., None]) + \
        floor * t2[..., None]

    def soft_rect(x0, y0, x1, y1, radius, feather, color, strength=1.0):
        sd = sd_box(u * w, v * h, x0 * w, y0 * h, x1 * w, y1 * h, radius)
        m = coverage(sd, feather) * strength
        lerp(img, color, m)

    # Overhead soft boxes and a long strip light.
    soft_rect(0.14, 0.05, 0.40, 0.24, 14, 26, (255, 250, 252))
    soft_rect(0.58, 0.03, 0.88, 0.21, 14, 26, (250, 246, 255))
    soft_rect(0.04, 0.245, 0.96, 0.27, 6, 10, (220, 214, 226), 0.7)
    # Window band with mullions at eye level.
    for i in range(7):
        x0 = 0.08 + i * 0.122
        soft_rect(x0, 0.40, x0 + 0.105, 0.56, 3, 3, (176, 170, 186), 0.85)
        soft_rect(x0, 0.47, x0 + 0.105, 0.485, 1, 2, (70, 64, 74), 0.9)
    # A warm pink practical light low on the left, a cool one on the right.
    for cx, cy, rad, col in ((0.16, 0.70, 0.10, (214, 92, 128)), (0.86, 0.66, 0.07, (120, 130, 190))):
        d = np.sqrt(((u - cx) * w) ** 2 + ((v - cy) * h) ** 2) / (rad * w)
        lerp(img, col, np.clip(1 - d, 0, 1) ** 2 * 0.9)
    # Floor boards catching some light.
    boards = (np.floor(u * 18) % 2) * smoothstep((v - 0.72) / 0.2) * 10
    img += boards[..., None]
    img += value_noise(rng, w, h, 23.0)[..., None] * 4
    return img


def overlay():
    """The raw layer's picture at 576 x 414: glass over the three screens, drawn
    over the lit panel. It stays clear of what the screens show: only a faint
    sheen over their upper part and a bright top edge. Clear elsewhere."""
    w, h = L.WIDTH, L.HEIGHT
    s = 2
    X, Y = grid(w * s, h * s, scale=s)
    rgb = np.zeros((h * s, w * s, 3))
    alpha = np.zeros((h * s, w * s))

    def put(mask, color, a):
        m = np.clip(mask * a, 0, 1)
        # Straight alpha "over" onto what is there.
        out_a = m + alpha * (1 - m)
        safe = np.maximum(out_a, 1e-9)
        for k in range(3):
            rgb[..., k] = (color[k] * m + rgb[..., k] * alpha * (1 - m)) / safe
        alpha[:] = out_a

    eq = L.RECTS["eqView"]
    screens = [(P.HINT_SCREEN, 4.0), (P.XY_SCREEN, 3.0),
               ((eq[0], eq[1], eq[0] + eq[2], eq[1] + eq[3]), 2.5)]
    for (bx0, by0, bx1, by1), rad in screens:
        sd = sd_box(X, Y, bx0, by0, bx1, by1, rad)
        inside = coverage(sd * s)
        height = by1 - by0
        # The sheen fades out within the top third, above the hint's text line.
        diag = (X - bx0) * 0.12 + (Y - by0)
        sheen = smoothstep(1 - diag / (height * 0.3)) * 0.08
        put(inside * sheen, (255, 248, 252), 1.0)
        edge = inside * (1 - coverage((-sd - 0.9) * s))
        top = smoothstep(1 - (Y - by0) / (height * 0.3))
        put(edge * top, (255, 245, 250), 0.22)
    return reduce_rgba(rgb, alpha * 255, s)
