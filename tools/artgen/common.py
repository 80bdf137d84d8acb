"""Raster helpers shared by the art generators.

Shapes are signed distance fields sampled at pixel centres, so edges are
anti-aliased without supersampling. Everything here is plain arithmetic on
float64 arrays (see artgen.py for why numpy's dispatched SIMD kernels are
switched off): the same inputs give the same bytes on any x86-64 machine.
"""
import os
import struct
import zlib

import numpy as np
from PIL import Image, ImageDraw, ImageFont

# The editor's own copy of its font (Debian's fonts-lato), so that the
# engraved labels are set in exactly the face the editor draws text with.
FONT_PATH = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                          "src", "zorvane", "assets", "Lato-Semibold.ttf"))
# Lato's cap height is 1433 units of its 2000-unit em.
CAP_RATIO = 1433.0 / 2000.0


def grid(w, h, ox=0.0, oy=0.0, scale=1.0):
    """Pixel-centre coordinates, in units of `scale` pixels, offset by (ox, oy)."""
    xs = (np.arange(w, dtype=np.float64) + 0.5) / scale + ox
    ys = (np.arange(h, dtype=np.float64) + 0.5) / scale + oy
    return np.meshgrid(xs, ys)


def sd_circle(X, Y, cx, cy, r):
    return np.sqrt((X - cx) ** 2 + (Y - cy) ** 2) - r


def sd_box(X, Y, x0, y0, x1, y1, r=0.0):
    """Rounded rectangle from (x0, y0) to (x1, y1) with corner radius r."""
    cx, cy = (x0 + x1) * 0.5, (y0 + y1) * 0.5
    hx, hy = (x1 - x0) * 0.5 - r, (y1 - y0) * 0.5 - r
    qx = np.abs(X - cx) - hx
    qy = np.abs(Y - cy) - hy
    outside = np.sqrt(np.maximum(qx, 0) ** 2 + np.maximum(qy, 0) ** 2)
    inside = np.minimum(np.maximum(qx, qy), 0)
    return outside + inside - r


def sd_segment(X, Y, ax, ay, bx, by, r):
    """Capsule around the segment (ax, ay)-(bx, by)."""
    px, py = X - ax, Y - ay
    dx, dy = bx - ax, by - ay
    t = np.clip((px * dx + py * dy) / (dx * dx + dy * dy), 0.0, 1.0)
    return np.sqrt((px - t * dx) ** 2 + (py - t * dy) ** 2) - r


def smooth_union(a, b, k):
    h = np.clip(0.5 + 0.5 * (b - a) / k, 0.0, 1.0)
    return b * (1 - h) + a * h - k * h * (1 - h)


def coverage(sd, width=1.0):
    """Anti-aliased inside-coverage of a distance field measured in pixels."""
    return np.clip(0.5 - sd / width, 0.0, 1.0)


def smoothstep(t):
    t = np.clip(t, 0.0, 1.0)
    return t * t * (3 - 2 * t)


def bevel(sd, width):
    """0 outside, rising to 1 over `width` pixels inside the edge (rounded chamfer)."""
    return smoothstep(-sd / width)


def bbox(mask, pad=0):
    """Slices around the non-zero part of a 2-D mask (None when it is empty)."""
    rows = np.flatnonzero(mask.any(axis=1))
    if rows.size == 0:
        return None
    cols = np.flatnonzero(mask.any(axis=0))
    h, w = mask.shape
    return (slice(max(rows[0] - pad, 0), min(rows[-1] + 1 + pad, h)),
            slice(max(cols[0] - pad, 0), min(cols[-1] + 1 + pad, w)))


def lerp(dst, value, mask):
    """Blend `value` (scalar, per-channel tuple or full-size array) into dst by mask in [0, 1]."""
    box = bbox(mask)
    if box is None:
        return
    m = mask[box]
    v = np.asarray(value, dtype=np.float64)
    if v.ndim >= 2:
        v = v[box]
    d = dst[box]
    if dst.ndim == 3:
        m = m[..., None]
    d *= 1 - m
    d += m * v


def box_blur(a, radius, axis):
    """Box filter of 2*radius+1 taps along one axis, edges clamped."""
    if radius <= 0:
        return a
    pad = [(0, 0)] * a.ndim
    pad[axis] = (radius + 1, radius)
    p = np.pad(a, pad, mode="edge")
    c = np.cumsum(p, axis=axis)
    n = a.shape[axis]
    hi = np.take(c, np.arange(2 * radius + 1, 2 * radius + 1 + n), axis=axis)
    lo = np.take(c, np.arange(0, n), axis=axis)
    return (hi - lo) / (2 * radius + 1)


def blur(a, radius, passes=3):
    """Near-Gaussian blur: three box passes on each axis."""
    for _ in range(passes):
        a = box_blur(a, radius, 0)
        a = box_blur(a, radius, 1)
    return a


def value_noise(rng, w, h, cell):
    """Smooth noise in [-1, 1]: random lattice values, bicubic-free smooth interpolation."""
    gw, gh = int(np.ceil(w / cell)) + 2, int(np.ceil(h / cell)) + 2
    lattice = rng.random((gh, gw)) * 2 - 1
    xs = (np.arange(w) + 0.5) / cell
    ys = (np.arange(h) + 0.5) / cell
    xi, yi = np.floor(xs).astype(int), np.floor(ys).astype(int)
    tx, ty = smoothstep(xs - xi), smoothstep(ys - yi)
    a = lattice[np.ix_(yi, xi)]
    b = lattice[np.ix_(yi, xi + 1)]
    c = lattice[np.ix_(yi + 1, xi)]
    d = lattice[np.ix_(yi + 1, xi + 1)]
    top = a + (b - a) * tx[None, :]
    bottom = c + (d - c) * tx[None, :]
    return top + (bottom - top) * ty[:, None]


class Text:
    """Lato Semibold text rendered as coverage masks.

    Glyphs are drawn at 4x and box-reduced, so small labels keep their
    weight. Sizes are given as cap heights in pixels of the target image.
    """

    OVERSAMPLE = 4

    def __init__(self):
        self._fonts = {}

    def font(self, px):
        key = round(px * self.OVERSAMPLE * 4) / 4
        if key not in self._fonts:
            self._fonts[key] = ImageFont.truetype(FONT_PATH, size=int(round(key)))
        return self._fonts[key]

    def width(self, text, cap, tracking=0.0):
        f = self.font(cap / CAP_RATIO)
        return f.getlength(text) / self.OVERSAMPLE + tracking * (len(text) - 1)

    def mask(self, w, h, items, weight=0.0):
        """Coverage (h, w) of several strings.

        items: (text, x, y, cap, tracking, align, angle) with y the centre of
        the capitals; align 'l', 'c' or 'r'; angle in degrees, counter-clockwise,
        about (x, y). `weight` thickens every stroke by that many pixels on
        each side (to the nearest quarter pixel): small print that must read
        at the editor's smallest sizes.
        """
        s = self.OVERSAMPLE
        stroke = int(round(weight * s))
        out = np.zeros((h, w), dtype=np.float64)
        for text, x, y, cap, tracking, align, angle in items:
            f = self.font(cap / CAP_RATIO)
            total = self.width(text, cap, tracking)
            pad = int(cap * 2 + total) + 8
            # Draw centred in a scratch square, rotate there, then paste.
            size = 2 * pad
            img = Image.new("L", (size * s, size * s), 0)
            d = ImageDraw.Draw(img)
            start = {"l": 0.0, "c": -total / 2, "r": -total}[align]
            for i, ch in enumerate(text):
                px = pad + start + f.getlength(text[:i]) / s + tracking * i
                d.text((px * s, (pad + cap / 2) * s), ch, font=f, fill=255, anchor="ls",
                       stroke_width=stroke, stroke_fill=255)
            if angle:
                img = img.rotate(angle, resample=Image.BICUBIC, center=(pad * s, pad * s))
            # Sub-pixel placement: shift by the fraction at the oversampled scale.
            fx, fy = x - np.floor(x), y - np.floor(y)
            img = img.transform(img.size, Image.AFFINE,
                                (1, 0, -round(fx * s), 0, 1, -round(fy * s)),
                                resample=Image.NEAREST)
            small = np.asarray(img.reduce(s), dtype=np.float64) / 255.0
            ox, oy = int(np.floor(x)) - pad, int(np.floor(y)) - pad
            x0, y0 = max(ox, 0), max(oy, 0)
            x1, y1 = min(ox + size, w), min(oy + size, h)
            if x1 > x0 and y1 > y0:
                region = small[y0 - oy:y1 - oy, x0 - ox:x1 - ox]
                out[y0:y1, x0:x1] = np.maximum(out[y0:y1, x0:x1], region)
        return out


def reduce_rgba(rgb, alpha, s):
    """Box-reduces a picture drawn at s times its size, colour weighted by alpha (0-255)."""
    h, w = alpha.shape[0] // s, alpha.shape[1] // s
    a = alpha.reshape(h, s, w, s).mean(axis=(1, 3))
    c = (rgb * alpha[..., None]).reshape(h, s, w, s, 3).mean(axis=(1, 3))
    c = c / np.maximum(a[..., None], 1e-9)
    c[a <= 0] = 0
    return np.concatenate([c, a[..., None]], axis=-1)


def to_u8(a):
    return np.clip(np.floor(a + 0.5), 0, 255).astype(np.uint8)


def to_u16(a):
    return np.clip(np.floor(a + 0.5), 0, 65535).astype(np.uint16)


def write_png16(path, pixels):
    """16-bit PNG (grey or RGBA) with no ancillary chunks: stable bytes."""
    if pixels.ndim == 2:
        h, w = pixels.shape
        color_type, channels = 0, 1
    else:
        h, w, channels = pixels.shape
        color_type = {1: 0, 2: 4, 3: 2, 4: 6}[channels]
    rows = pixels.astype(">u2").reshape(h, w * channels).tobytes()
    stride = w * channels * 2
    raw = b"".join(b"\x00" + rows[y * stride:(y + 1) * stride] for y in range(h))

    def chunk(tag, data):
        body = tag + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    ihdr = struct.pack(">IIBBBBB", w, h, 16, color_type, 0, 0, 0)
    data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(raw, 9)) + \
        chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(data)


# The editor grades its finished picture (lift, gamma, gain, contrast per
# channel); the art is designed in the colours it should show after that.
GRADE = ((-0.08, 0.97, 1.21, 0.65), (0.02, 0.97, 1.07, 0.53), (0.02, 1.01, 1.06, 0.16))
# Light a flat, unshadowed face receives under the grey preset, per channel.
FLAT_LIGHT = (0.56, 0.56, 0.64)


def grade_table(channel):
    lift, gamma, gain, contrast = GRADE[channel]
    x = np.arange(256) / 255.0
    v = np.clip(np.clip(((1 - x) * lift + x) * gain, 0, 1) ** (1 / gamma), 0, 1)
    s = v * v * (3 - 2 * v)
    return np.floor((v * (1 - contrast) + s * contrast) * 255 + 0.5)


_TABLES = [grade_table(k) for k in range(3)]


def display(rgb, light=FLAT_LIGHT):
    """Diffuse colour that shows as `rgb` once lit on a flat face and graded."""
    out = []
    for k, c in enumerate(rgb):
        t = _TABLES[k]
        i = int(np.searchsorted(t, c))          # first input reaching c
        i = min(max(i, 0), 255)
        out.append(min(255.0, round(i / light[k], 1)))
    return tuple(out)
