"""A lit preview of the art, for looking at it before the C++ compositor runs.

Approximates the editor's compositor under the grey lighting preset (normals
and curvature from depth, ambient occlusion, the oblique shadow light, the
directional and specular lights, skybox reflections, emission bloom), draws
the widgets roughly as they stand at their default values, lays the raw
picture on top and applies the editor's colour correction. Not byte-exact
and not part of the generated files.
"""
import math

import numpy as np
from PIL import Image, ImageDraw, ImageFont

import layout as L
from common import FONT_PATH

LIGHT1 = 0.2352
LIGHT2_DIR = np.array([-0.438040704, 0.876081407, 0.201498732])
LIGHT2 = np.array([0.43624, 0.43624, 0.55104])
LIGHT3_DIR = np.array([0, 0.995037138, 0.0995037183])
LIGHT3 = 0.168
AMBIENT = 0.042
SKY = 0.56


def resize(a, w, h, resample=Image.LANCZOS):
    """Resize a float array (h, w[, c]) channel by channel."""
    if a.ndim == 2:
        return np.asarray(Image.fromarray(a.astype(np.float32), "F").resize((w, h), resample),
                          dtype=np.float64)
    return np.stack([resize(a[..., k], w, h, resample) for k in range(a.shape[2])], axis=-1)


def down2(a):
    h, w = a.shape[0] // 2, a.shape[1] // 2
    a = a[:2 * h, :2 * w]
    return (a[0::2, 0::2] + a[1::2, 0::2] + a[0::2, 1::2] + a[1::2, 1::2]) / 4


def up_sample(level, w, h):
    """Bilinear sample of a mip level at every level-0 pixel centre."""
    return resize(level, w, h, Image.BILINEAR)


def soft_disc(img, x, y, r1, r2, color, alpha=1.0, channels=None):
    h, w = img.shape[:2]
    X, Y = np.meshgrid(np.arange(w), np.arange(h))
    d2 = (X - x) ** 2 + (Y - y) ** 2
    c = np.where(d2 < r1 * r1, 1.0, np.where(d2 < r2 * r2, 1 - (d2 - r1 * r1) / max(r2 * r2 - r1 * r1, 1e-9), 0))
    c *= alpha
    col = np.asarray(color, float)
    if img.ndim == 2:
        img[:] = img * (1 - c) + col * c
    else:
        img[:] = img * (1 - c[..., None]) + col[None, None, :] * c[..., None]


def sector(img, x, y, r1, r2, a0, a1, color):
    """Ring sector between script angles a0 and a1 (0 up, clockwise)."""
    h, w = img.shape[:2]
    X, Y = np.meshgrid(np.arange(w) + 0.0, np.arange(h) + 0.0)
    d = np.sqrt((X - x) ** 2 + (Y - y) ** 2)
    ang = np.arctan2(X - x, -(Y - y))
    c = np.clip(d - r1 + 0.5, 0, 1) * np.clip(r2 - d + 0.5, 0, 1) * ((ang >= a0) & (ang <= a1))
    img[:] = img * (1 - c[..., None]) + np.asarray(color, float) * c[..., None]


def image_knob(diffuse, material, depth, tex, box, angle, oversample, emission):
    F = tex.shape[0]
    x0, y0, x1, y1 = box
    bw, bh = x1 - x0, y1 - y0
    Wp = int(bw * oversample + 0.5)
    frames = []
    for k in range(3):
        fr = tex[:, k * F:(k + 1) * F].copy()
        # Premultiply, as the loader does.
        fr[..., :3] = np.floor((fr[..., :3] * fr[..., 3:4] + 32768) / 65535)
        frames.append(resize(fr, Wp, Wp))
    cx, cy = x0 + (bw - 1) / 2, y0 + (bh - 1) / 2
    c, s = math.cos(angle), math.sin(angle)
    ys, xs = np.mgrid[y0:y1, x0:x1]
    dx, dy = xs - cx, ys - cy
    u = (c * dx + s * dy) * oversample + Wp / 2
    v = (c * dy - s * dx) * oversample + Wp / 2
    ok = (u >= 0.5) & (u < Wp - 0.5) & (v >= 0.5) & (v < Wp - 0.5)
    ui = np.clip(u - 0.5, 0, Wp - 1.001)
    vi = np.clip(v - 0.5, 0, Wp - 1.001)
    i0, j0 = np.floor(ui).astype(int), np.floor(vi).astype(int)
    fu, fv = (ui - i0)[..., None], (vi - j0)[..., None]

    def sample(fr):
        a = fr[j0, i0] * (1 - fu) * (1 - fv) + fr[j0, i0 + 1] * fu * (1 - fv) + \
            fr[j0 + 1, i0] * (1 - fu) * fv + fr[j0 + 1, i0 + 1] * fu * fv
        return a

    col, hei, mat = (sample(fr) for fr in frames)
    region = (slice(y0, y1), slice(x0, x1))
    a = np.where(ok, np.floor(col[..., 3] / 257 + 0.5), 0)[..., None]
    d = diffuse[region]
    d[..., :3] = d[..., :3] * (255 - a) / 255 + np.where(a > 0, col[..., :3] / 257, 0)
    d[..., 3:4] = d[..., 3:4] * (255 - a) / 255 + a * emission / 255
    am = np.where(ok, np.floor(mat[..., 3] / 257 + 0.5), 0)[..., None]
    material[region] = material[region] * (255 - am) / 255 + np.where(am > 0, mat[..., :3] / 257, 0)
    A = np.where(ok, hei[..., 3], 0)
    depth[region] = np.minimum(65535, depth[region] * (1 - A / 65535) + np.where(A > 0, hei[..., 1], 0))


def composite(diffuse, material, depth, sky):
    h, w = depth.shape
    D = diffuse[..., :3] / 255
    rough, metal, spec = (material[..., k] / 255 for k in range(3))
    hp = np.pad(depth, 1, mode="edge")

    def hs(i, j):
        return hp[1 + j:1 + j + h, 1 + i:1 + i + w]

    s = lambda i, j: hs(i, j) * 0.000214822765
    c, e = 0.0366069488, 0.118115529
    gx = c * (s(1, -1) + s(1, 1) - s(-1, -1) - s(-1, 1)) + e * (s(1, 0) - s(-1, 0))
    gy = c * (s(-1, 1) + s(1, 1) - s(-1, -1) - s(1, -1)) + e * (s(0, 1) - s(0, -1))
    N = np.stack([-gx, gy, np.full_like(gx, 0.382658839)], axis=-1)
    N /= np.linalg.norm(N, axis=-1, keepdims=True)
    dxx = sum(hs(-1, j) - 2 * hs(0, j) + hs(1, j) for j in (-1, 0, 1))
    dyy = sum(hs(i, -1) - 2 * hs(i, 0) + hs(i, 1) for i in (-1, 0, 1))
    C = (dxx / 256) ** 2 + (dyy / 256) ** 2

    acc = np.zeros((h, w, 3))
    # Ambient occlusion against the depth mip levels 1 to 4.
    lv, m = depth, 0
    for _ in range(4):
        lv = down2(lv)
        m = m + up_sample(lv, w, h)
    m /= 4
    occ = np.clip((depth - m + 23040) / 23040, 0, 1)
    acc += D * (occ * AMBIENT)[..., None]
    # Oblique shadow light.
    S = np.zeros((h, w))
    wk = 1.0
    for k in range(1, 11):
        wk *= 0.78
        ys = np.maximum(np.arange(h) - k, 0)
        xr = np.minimum(np.arange(w) + k, w - 1)
        xl = np.maximum(np.arange(w) - k, 0)
        a = depth[ys][:, xr]
        b = depth[ys][:, xl]
        lit = lambda v: np.clip(1 + v / 15360, 0, 1)
        S += wk * (lit(depth + k - a) + 0.7 * lit(depth + k - b))
    acc += D * (LIGHT1 * S * 0.181000292)[..., None]
    # Directional light.
    wr = 0.24 - 0.5 * rough
    f = ((0.5 * (N @ LIGHT2_DIR) + 0.5) - wr) / (1 - wr)
    acc += D * LIGHT2 * f[..., None]
    # Specular light.
    X, Y = np.meshgrid(np.arange(w), np.arange(h))
    V = np.stack([0.5 - X / w, Y / h - 0.5, np.ones_like(X, float)], axis=-1)
    V /= np.linalg.norm(V, axis=-1, keepdims=True)
    Hv = V + LIGHT3_DIR
    Hv /= np.linalg.norm(Hv, axis=-1, keepdims=True)
    d = np.maximum(0.001, np.sum(Hv * N, axis=-1))
    rb = np.round(rough * 255)
    ex = np.exp(5.5 * (1 - rb / 255)) * 0.8 * 2.8
    ex2 = ex / (1 + 4e-05 * ex * C)
    k = (1 - rough) * 10 * (1 - 0.5 * metal) * d ** ex2 * (ex2 + 1) / (ex + 1) * spec
    acc += LIGHT3 * D * k[..., None]
    # Skybox reflections.
    sh, sw = sky.shape[:2]
    R = V - 2 * np.sum(N * V, axis=-1, keepdims=True) * N
    u = (0.5 - 0.5 * R[..., 0]) * (sw - 1) + 0.5
    v = (0.5 * R[..., 1] + 0.5) * (sh - 1) + 0.5
    level = rb * 0.0235294122 + 0.5 * np.log2(1 + C * sw * sh * 1e-05)
    mips = [sky]
    for _ in range(9):
        mips.append(down2(mips[-1]))

    def bil(img, x, y):
        hh, ww = img.shape[:2]
        x = np.clip(x - 0.5, 0, ww - 1.001)
        y = np.clip(y - 0.5, 0, hh - 1.001)
        i, j = np.floor(x).astype(int), np.floor(y).astype(int)
        fx, fy = (x - i)[..., None], (y - j)[..., None]
        return img[j, i] * (1 - fx) * (1 - fy) + img[j, i + 1] * fx * (1 - fy) + \
            img[j + 1, i] * (1 - fx) * fy + img[j + 1, i + 1] * fx * fy

    lo = np.clip(np.floor(level).astype(int), 0, 9)
    fr = np.clip(level - lo, 0, 1)[..., None]
    samp = np.zeros((h, w, 3))
    for L_ in range(10):
        sel = lo == L_
        if not sel.any():
            continue
        sc = 2.0 ** -L_
        a = bil(mips[L_], u[sel] * sc, v[sel] * sc)
        b = bil(mips[min(L_ + 1, 9)], u[sel] * sc / 2, v[sel] * sc / 2)
        samp[sel] = a * (1 - fr[sel]) + b * fr[sel]
    acc += samp * D * (metal * SKY / 255)[..., None]
    # Emission bloom from the diffuse mip levels 1 to 5.
    pre = diffuse[..., :3] * diffuse[..., 3:4] / 255
    lv = pre
    for g in (0.3, 0.45, 0.375, 0.225, 0.15):
        lv = down2(lv)
        acc += g / 255 * up_sample(lv, w, h)
    return np.clip(acc * 255.99, 0, 255)


def draw_widgets(diffuse, material, depth, knob_small, knob_large, logo_img, sc):
    def box(name):
        x, y, w, h = L.RECTS[name]
        return tuple(int(math.floor(v * sc + 0.5)) for v in (x, y, x + w, y + h))

    def fill(name_or_box, col=None, emis=None, mat=None, dep=None, border=0.0):
        x0, y0, x1, y1 = box(name_or_box) if isinstance(name_or_box, str) else name_or_box
        bx, by = int(border * (x1 - x0) + 0.5), int(border * (y1 - y0) + 0.5)
        r = (slice(y0 + by, y1 - by), slice(x0 + bx, x1 - bx))
        if col is not None:
            diffuse[r + (slice(0, 3),)] = col
        if emis is not None:
            diffuse[r + (3,)] = emis
        if mat is not None:
            material[r] = mat
        if dep is not None:
            depth[r] = dep

    red = (171, 75, 95)
    fill("switchEnabled", red, 240, (192, 10, 128), 60000)
    fill("switchEnabled2", red, 240, (192, 100, 255), 60000)
    for name, on in (("switchRate", False), ("switchGame", False), ("switchTube", True)):
        fill(name, None, 140 if on else 0, (192, 10, 128))
    for name, on in (("switchDelay", False), ("switchDisplay", True), ("switchOutput", True)):
        fill(name, None, 255 if on else 0, (192, 10, 128), border=0.26)
    for radio, sel in ((L.PUSH_OVERLAP, 1), (L.PUSH_DETAILS, 1)):
        for i, b in enumerate(L.push_buttons(radio)):
            bb = tuple(int(math.floor(v * sc + 0.5)) for v in b)
            if i == sel:
                r = (slice(bb[1], bb[3]), slice(bb[0], bb[2]))
                diffuse[r + (3,)] = 180
                depth[r] = (depth[r] - 20000) % 65536
    for name, tex, ov, ang in (("knobPitch", knob_large, 1.5, 0.0), ("knobFormant", knob_small, 1.3, 0.0),
                               ("knobTransient", knob_small, 1.3, 0.0),
                               ("knobStereoLink", knob_small, 1.3, 2.22)):
        image_knob(diffuse, material, depth, tex, box(name), ang, ov, 2)
    # Small computed knobs.
    for name, R, trail, lit, unlit, kcol, kmat, leds in (
            ("knobLRShift", 0.58, (0.5, 0.97), (51, 22, 28), (255, 255, 255), (180, 180, 180), (200, 128, 255), 25),
            ("knobRotate", 0.45, (0.59, 1.12), (104, 104, 104), (104, 104, 104), (171, 140, 152), (255, 40, 255), 0),
            ("knobDiffusion", 0.45, (0.59, 1.12), (104, 104, 104), (104, 104, 104), (171, 140, 152), (255, 40, 255), 0)):
        x0, y0, x1, y1 = box(name)
        s = min(x1 - x0, y1 - y0)
        cx, cy = x0 + (s - 1) / 2 + ((x1 - x0) - s) // 2, y0 + (s - 1) / 2 + ((y1 - y0) - s) // 2
        sector(diffuse[..., :3], cx, cy, trail[0] * s / 2, trail[1] * s / 2, -2.4, 2.4, unlit)
        Rp = R * s / 2
        soft_disc(depth, cx, cy, 0, Rp, 65535)
        soft_disc(diffuse[..., :3], cx, cy, Rp - 1, Rp, kcol)
        soft_disc(material, cx, cy, Rp - 5, Rp, kmat)
        for i in range(leds):
            a = 2 * math.pi * i / leds
            t = 2 * abs(a - math.pi) / math.pi - 1
            rr = max(0, (1 - t) * 0.2 + t * 0.13) * Rp
            lx, ly = cx + math.sin(a) * 0.75 * Rp, cy - math.cos(a) * 0.75 * Rp
            soft_disc(depth, lx, ly, 0, rr, 65000)
            soft_disc(diffuse[..., :3], lx, ly, 0, rr, (0, 0, 0))
    # Clickable dots.
    for st, (l, t, r, b) in L.PITCH_DOTS.items():
        a = abs(st)
        rad, grey = (2.9, 60) if a in (0, 12, 24) else ((2.4, 130) if a in (19, 7) else (2.0, 100))
        cx, cy = (l * sc + r * sc - 1) / 2, (t * sc + b * sc - 1) / 2
        soft_disc(diffuse[..., :3], cx, cy, rad * sc - 1, rad * sc, (grey,) * 3)
    for name, col, rad in (("formant0", (112, 53, 89), 4), ("link0", (87, 42, 70), 2.4),
                           ("link100", (87, 42, 70), 2.4)):
        x0, y0, x1, y1 = box(name)
        soft_disc(diffuse[..., :3], (x0 + x1 - 1) / 2, (y0 + y1 - 1) / 2, rad * sc - 1, rad * sc, col)
    # Logo.
    x0, y0, x1, y1 = box("logo")
    li = resize(logo_img, x1 - x0, y1 - y0)
    a = np.clip(li[..., 3:4], 0, 255)
    r = (slice(y0, y1), slice(x0, x1))
    diffuse[r + (slice(0, 3),)] = (diffuse[r + (slice(0, 3),)] * (255 - a) + li[..., :3] * a) / 255


def draw_raw(img, sc, overlay_img):
    """Raw-layer widgets at their defaults, the overlay picture, the colour correction."""
    h, w = img.shape[:2]
    ss = 4
    layer = Image.new("RGBA", (w * ss, h * ss), (0, 0, 0, 0))
    d = ImageDraw.Draw(layer)
    k = sc * ss

    def rect(x0, y0, x1, y1, col):
        d.rectangle([x0 * k, y0 * k, x1 * k - 1, y1 * k - 1], fill=col)

    # Raw sliders: track, trail, rectangular handle with its mark.
    for name, value, base in (("sliderDryWet", 1.0, 0.0), ("sliderOutGain", 0.5, 0.5)):
        x, y, ww, hh = L.RECTS[name]
        m = ww * 0.32 * 0.62
        cx = x + ww / 2
        t = ww / 2 * 0.14
        ya, yb = y + hh - m, y + m
        rect(cx - t, yb, cx + t, ya, (29, 30, 37, 255))
        yv, y0_ = ya + (yb - ya) * value, ya + (yb - ya) * base
        rect(cx - t, min(yv, y0_), cx + t, max(yv, y0_), (190, 156, 169, 255))
        a, b = ww * 0.32, ww * 0.32 * 0.62
        rect(cx - a, yv - b, cx + a, yv + b, (190, 156, 169, 255))
        rect(cx - a, yv - b * 0.13, cx + a, yv + b * 0.13, (13, 14, 18, 100))
    # EQ: band lines at 0 dB, crossover lines, handles.
    x, y, ww, hh = L.RECTS["eqView"]
    y0db = L.eq_gain_y(0)
    lw = 0.02 * hh
    c1, c2 = L.eq_x(200), L.eq_x(2000)
    for xa, xb in ((x, c1 - lw / 2), (c1 + lw / 2, c2 - lw / 2), (c2 + lw / 2, x + ww)):
        rect(xa, y0db - lw / 2, xb, y0db + lw / 2, (83, 68, 73, 255))
    for cxx in (c1, c2):
        rect(cxx - lw / 2, y, cxx + lw / 2, y + hh, (83, 68, 73, 255))
    r = 0.06 * hh
    for fx, fy in ((L.eq_x(math.sqrt(20 * 200)), y0db), (L.eq_x(math.sqrt(200 * 2000)), y0db),
                   (L.eq_x(math.sqrt(2000 * 20000)), y0db), (c1, y + hh / 2), (c2, y + hh / 2)):
        d.polygon([(fx * k, (fy - r) * k), ((fx + r) * k, fy * k), (fx * k, (fy + r) * k),
                   ((fx - r) * k, fy * k)], fill=(132, 108, 117, 255))
    # XY dot (section off: no halo).
    x, y, ww, hh = L.RECTS["xyController"]
    mm = 11
    px, py = x + mm + 0.5 * (ww - 1 - 2 * mm), y + mm + 0.5 * (hh - 1 - 2 * mm)
    d.ellipse([(px - 2.7) * k, (py - 2.7) * k, (px + 2.7) * k, (py + 2.7) * k], fill=(221, 183, 191, 255))
    # Tap tempo (disabled colours), ping-pong, resizer.
    x, y, ww, hh = L.RECTS["tapTempo"]
    rect(x, y, x + ww, y + hh, (89, 89, 89, 80))
    x, y, ww, hh = L.RECTS["pingpongControl"]
    d.line([((x + ww * 0.3) * k, (y + hh * 0.25) * k), ((x + ww * 0.7) * k, (y + hh * 0.75) * k)],
           fill=(114, 93, 101, 255), width=int(1.6 * k))
    d.line([((x + ww * 0.3) * k, (y + hh * 0.75) * k), ((x + ww * 0.7) * k, (y + hh * 0.25) * k)],
           fill=(114, 93, 101, 255), width=int(1.6 * k))
    W_, H_ = w / sc, h / sc
    x, y = W_ - 40, H_ - 40
    for pts in (((0, 40), (40, 0), (40, 8), (8, 40)), ((16, 40), (40, 16), (40, 24), (24, 40)),
                ((32, 40), (40, 32), (40, 40))):
        d.polygon([((x + a) * sc * ss, (y + b) * sc * ss) for a, b in pts], fill=(102, 45, 57, 255))
    # Global hint text, as while hovering the pitch knob.
    font = ImageFont.truetype(FONT_PATH, int(12 * k))
    d.text((303 * k, 263 * k), "Pitch = 0.00 semitones", font=font, fill=(255, 250, 255, 255),
           anchor="ms")
    layer = layer.resize((w, h), Image.LANCZOS)
    out = Image.fromarray(np.clip(img + 0.5, 0, 255).astype(np.uint8), "RGB").convert("RGBA")
    out.alpha_composite(layer)
    ov = Image.fromarray(np.clip(overlay_img + 0.5, 0, 255).astype(np.uint8), "RGBA")
    if ov.size != (w, h):
        ov = ov.resize((w, h), Image.LANCZOS)
    out.alpha_composite(ov)
    res = np.asarray(out.convert("RGB"), dtype=np.float64)
    return color_correct(res)


def color_correct(img):
    rows = ((-0.08, 0.97, 1.21, 0.65), (0.02, 0.97, 1.07, 0.53), (0.02, 1.01, 1.06, 0.16))
    out = np.empty_like(img)
    x = np.arange(256) / 255.0
    for ch, (lift, gamma, gain, contrast) in enumerate(rows):
        v = np.clip(((1 - x) * lift + x) * gain, 0, 1) ** (1 / gamma)
        v = np.clip(v, 0, 1)
        s = v * v * (3 - 2 * v)
        table = np.floor((v * (1 - contrast) + s * contrast) * 255 + 0.5)
        out[..., ch] = table[np.clip(img[..., ch], 0, 255).astype(int)]
    return out


def render(diffuse_rgb, material, depth, sky, knob_small, knob_large, logo_img, overlay_img, width):
    h = width * L.HEIGHT // L.WIDTH
    sc = width / L.WIDTH
    dif = resize(diffuse_rgb, width, h)
    dif = np.concatenate([dif, np.zeros((h, width, 1))], axis=-1)
    mat = resize(material, width, h)
    dep = resize(depth, width, h)
    draw_widgets(dif, mat, dep, knob_small, knob_large, logo_img, sc)
    dif = np.clip(dif, 0, 255)
    mat = np.clip(mat, 0, 255)
    dep = np.clip(dep, 0, 65535)
    lit = composite(dif, mat, dep, sky)
    return draw_raw(lit, sc, overlay_img)
