"""Knob textures: three square frames side by side.

Frame 0 holds the knob's colour with its coverage in alpha, frame 1 its
height (in every colour channel, the loader reads green) with coverage,
frame 2 its material (roughness, metalness, specular) with coverage. The
knob is drawn upright: the widget turns the texture so that the pointer,
painted pointing up, shows the value. Heights are absolute depth values and
stand well above the tray the knob sits in, so the compositor's oblique
light casts its shadow. Values are straight (not premultiplied).
"""
import numpy as np

from common import coverage, display, grid, smoothstep


def _frames(F):
    X, Y = grid(F, F, ox=-F / 2, oy=-F / 2)
    half = F / 2
    x, y = X / half, Y / half            # -1..1 across the frame
    r = np.sqrt(x * x + y * y)
    theta = np.arctan2(x, -y)            # 0 up, clockwise
    px = 2.0 / F                          # one texture pixel, in frame units
    return x, y, r, theta, px


def _radial_streaks(rng, r, amount, px):
    """Concentric brushing: a random value per ring about one texture pixel wide."""
    count = int(1.5 / px)
    table = np.convolve(rng.standard_normal(count + 3), np.ones(3) / 3, mode="same")
    pos = r / px
    i = np.clip(pos.astype(int), 0, count)
    f = pos - np.floor(pos)
    return (table[i] * (1 - f) + table[i + 1] * f) * amount


def _pointer(x, y, r0, r1, width, px):
    """Coverage of a radial bar pointing up from radius r0 to r1."""
    inside_x = coverage((np.abs(x) - width / 2) / px)
    along = coverage((r0 - (-y)) / px) * coverage(((-y) - r1) / px)
    return inside_x * along


def _pack(color, cov_color, height, cov_body, material):
    F = color.shape[0]
    out = np.zeros((F, 3 * F, 4))
    out[:, :F, :3] = color
    out[:, :F, 3] = cov_color
    out[:, F:2 * F, :3] = height[..., None]
    out[:, F:2 * F, 3] = cov_body
    out[:, 2 * F:, :3] = material
    out[:, 2 * F:, 3] = cov_body
    # Values under zero coverage do not matter; keep them tidy for compression.
    for k in range(3):
        out[:, k * F:(k + 1) * F, :3] *= (out[:, k * F:(k + 1) * F, 3:4] > 0)
    return out


def _shadow(r, rb, reach, strength, px):
    """A soft contact shadow around the body, in the colour frame only."""
    t = np.clip((r - rb) / reach, 0, 1)
    return np.where(r > rb - px, strength * (1 - smoothstep(t)) ** 2, 0.0)


def large(F, rng):
    """The pitch knob: knurled dark collar, polished chamfer, dished brushed cap."""
    x, y, r, theta, px = _frames(F)
    rb, r_chamfer, r_cap = 0.90, 0.80, 0.735
    body = coverage((r - rb) / px)

    knurl = np.cos(theta * 60)
    flutes = 0.5 + 0.5 * knurl
    streak = _radial_streaks(rng, r, 1.0, px)

    color = np.zeros(r.shape + (3,))
    material = np.zeros(r.shape + (3,))
    height = np.zeros(r.shape)

    collar = r >= r_chamfer
    chamfer = (r < r_chamfer) & (r >= r_cap)
    cap = r < r_cap

    # Collar: dark anodised with flutes.
    color[collar] = np.array(display((20, 20, 24))) + (flutes[collar] * 16)[:, None]
    material[collar] = (110, 170, 150)
    t = np.clip((rb - r) / (rb - r_chamfer), 0, 1)
    height[collar] = (40000 + 5500 * smoothstep(t * 2.5) + 900 * knurl)[collar]
    # Chamfer: polished ring rising to the cap.
    tc = np.clip((r_chamfer - r) / (r_chamfer - r_cap), 0, 1)
    color[chamfer] = np.array(display((176, 170, 174))) + streak[chamfer, None] * 6
    material[chamfer] = (40, 240, 220)
    height[chamfer] = (46400 + 9000 * np.sin(tc * np.pi / 2))[chamfer]
    # Cap: concentric brushing, gently dished toward the centre.
    color[cap] = np.array(display((80, 77, 84))) + streak[cap, None] * 4
    material[cap] = (110, 130, 170)
    height[cap] = (55400 - 2600 * (1 - (r / r_cap) ** 2))[cap]

    # Engraved centre ring and the pointer: a groove filled with red enamel.
    ptr = _pointer(x, y, 0.22, 0.70, 0.052, px)
    height -= ptr * 1400
    color = color * (1 - ptr[..., None]) + np.array(display((220, 74, 112))) * ptr[..., None]
    material = material * (1 - ptr[..., None]) + np.array([150, 20, 170]) * ptr[..., None]
    # A white index line across the collar.
    tick = _pointer(x, y, r_chamfer + 0.012, rb - 0.006, 0.03, px)
    color = color * (1 - tick[..., None]) + np.array(display((226, 218, 222))) * tick[..., None]
    material = material * (1 - tick[..., None]) + np.array([170, 0, 90]) * tick[..., None]

    cov_color = np.maximum(body, _shadow(r, rb, 0.09, 0.55, px))
    color *= (r < rb + px)[..., None]
    return _pack(color, cov_color, height, body, material)


def small(F, rng):
    """The small knobs: a knurled black skirt and a satin cap with a light index line."""
    x, y, r, theta, px = _frames(F)
    rb, r_cap = 0.82, 0.60
    body = coverage((r - rb) / px)
    knurl = np.cos(theta * 36)
    streak = _radial_streaks(rng, r, 1.0, px)

    color = np.zeros(r.shape + (3,))
    material = np.zeros(r.shape + (3,))
    height = np.zeros(r.shape)
    skirt = r >= r_cap
    cap = ~skirt

    color[skirt] = np.array(display((24, 22, 26))) + ((0.5 + 0.5 * knurl[skirt]) * 16)[:, None]
    material[skirt] = (150, 60, 130)
    t = np.clip((rb - r) / (rb - r_cap), 0, 1)
    height[skirt] = (36000 + 9000 * np.sin(np.clip(t * 1.6, 0, 1) * np.pi / 2) + 700 * knurl)[skirt]
    # Rounded rim between skirt and cap.
    color[cap] = np.array(display((88, 84, 90))) + streak[cap, None] * 4
    material[cap] = (95, 210, 160)
    height[cap] = (46500 + 1800 * (1 - (r / r_cap) ** 2))[cap]
    rim = coverage((np.abs(r - r_cap) - 0.02) / px)
    color = color * (1 - rim[..., None] * 0.5) + np.array(display((170, 164, 168))) * rim[..., None] * 0.5

    ptr = _pointer(x, y, 0.16, rb - 0.03, 0.085, px)
    height -= ptr * 700
    color = color * (1 - ptr[..., None]) + np.array(display((236, 226, 230))) * ptr[..., None]
    material = material * (1 - ptr[..., None]) + np.array([170, 0, 90]) * ptr[..., None]

    cov_color = np.maximum(body, _shadow(r, rb, 0.12, 0.5, px))
    color *= (r < rb + px)[..., None]
    return _pack(color, cov_color, height, body, material)


def build(rng):
    """(small 576 x 192, large 1152 x 384) as float arrays of 16-bit sample values."""
    out = []
    for F, make in ((192, small), (384, large)):
        t = make(F, rng)
        t[..., 3] *= 65535.0
        # Colour and material are designed as bytes; the height is already 16-bit.
        t[:, :F, :3] *= 257.0
        t[:, 2 * F:, :3] *= 257.0
        out.append(t)
    return out
