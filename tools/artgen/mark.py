"""The maker's mark, used by the logo widget and printed on the panel."""
import math

import numpy as np

from common import coverage, grid, lerp, reduce_rgba, sd_segment, smoothstep


def logo(w=118, h=104):
    """The maker's mark: a faceted 'V' in a rounded hexagonal ring, light on clear."""
    s = 4
    X, Y = grid(w * s, h * s, scale=s)
    cx, cy = w / 2, h / 2
    # Rounded hexagon ring (flat top and bottom).
    ang = np.arctan2(Y - cy, X - cx)
    sector = np.floor((ang + math.pi) / (math.pi / 3))
    mid = -math.pi + (sector + 0.5) * math.pi / 3
    apothem = (X - cx) * np.cos(mid) + (Y - cy) * np.sin(mid)
    hex_r = 47.0
    ring = coverage((np.abs(apothem - hex_r + 4.0) - 3.6) * s)
    # The V: two strokes meeting at the bottom, the right one taller.
    v1 = sd_segment(X, Y, cx - 24, cy - 22, cx - 1, cy + 24, 6.6)
    v2 = sd_segment(X, Y, cx + 26, cy - 28, cx + 1, cy + 24, 6.6)
    vee = coverage(np.minimum(v1, v2) * s)
    # A notch of light: a small diamond above the V's centre.
    dia = np.abs(X - cx - 1) + np.abs(Y - cy + 20) - 5.5
    spark = coverage(dia * s)
    alpha = np.clip(ring + vee + spark, 0, 1)
    col = np.zeros(X.shape + (3,))
    col[:] = (236, 226, 232)
    lerp(col, (222, 112, 146), np.clip(vee - ring, 0, 1) * smoothstep((Y - cy + 20) / 40))
    lerp(col, (250, 240, 246), spark)
    return reduce_rgba(col, alpha * 255, s)
