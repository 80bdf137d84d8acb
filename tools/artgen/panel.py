"""The editor's background: diffuse colour, material and depth at 1152 x 828.

Layout: two raised decks of dark brushed aluminium on a powder-coated
chassis. The top deck carries the pitch dial well, the formant/voice tray,
the colour keys, the time-division and quality keys and the hint screen; the
bottom deck the delay (XY screen), spectrum EQ (screen) and output (slider
slots) sections. Labels are engraved and paint-filled. Depth is a height
(larger is nearer); the compositor derives normals from its slopes, so
bevels are a few pixels wide and a few thousand units high.
"""
import math

import numpy as np
from PIL import Image

import layout as L
import mark
from common import (bbox, bevel, blur, box_blur, coverage, display, grid, lerp, sd_box, sd_circle,
                    sd_segment,
                    smooth_union, smoothstep, to_u8, value_noise)

S = L.ART_SCALE
W, H = L.WIDTH * S, L.HEIGHT * S

# Heights.
CHASSIS = 15000
DECK = 25000
TRAY = 21500
KEY_TRAY = 23500  # the push radios sink their selected key by 20000
WELL = 20000
RING = 27500
KEY = 36000
SCREEN = 9000
ENGRAVE = 1600

# Colours as they should show in the editor (after its lighting and colour
# grade; `display` finds the diffuse bytes), and materials (roughness,
# metalness, specular).
CHASSIS_COL = display((20, 19, 22))
CHASSIS_MAT = (215, 20, 70)
DECK_COL = display((55, 56, 64))
DECK_MAT = (125, 115, 150)
TRAY_COL = display((34, 32, 36))
TRAY_MAT = (170, 110, 110)
RING_COL = display((96, 93, 100))
RING_MAT = (85, 190, 190)
LIP_COL = display((96, 92, 98))
KEYCAP_COL = display((26, 25, 29))
KEYCAP_MAT = (140, 0, 120)
KEY_TEXT_COL = display((228, 222, 226))
# The print of the keys, of their trays and of the sections' names,
# thickened so that it reads at the editor's smallest sizes (layout units on
# each side of a stroke).
PRINT_WEIGHT = 0.125
SCREEN_COL = display((6, 6, 8))
SCREEN_MAT = (18, 120, 255)
PAINT_COL = display((200, 192, 196))
MUTED_COL = display((150, 142, 148))
# The print is part metal: the reflections that brighten the brushed deck
# brighten it as much, so that it keeps its contrast against the deck.
PAINT_MAT = (200, 120, 60)
ACCENT_COL = display((232, 122, 160))
# The sections' names are a more metallic ink, bright enough against the
# deck for all its colour.
ACCENT_MAT = (200, 220, 60)
LENS_COL = display((150, 112, 128))
LENS_MAT = (60, 0, 230)
SOCKET_COL = display((12, 11, 13))
GRID_COL = display((44, 38, 44))
GRID_TEXT_COL = display((120, 104, 114))

# Areas (layout units).
TOP_DECK = (15, 10, 560, 290)
BOTTOM_DECK = (13, 296, 562, 405)
PITCH_WELL = (149.0, 153.0, 113.0)
DIAL_RING = (79.0, 109.0)
LR_WELL = 17.5
COLOUR_TRAY = (279, 152, 371, 226)
VOICE_TRAY = (342, 53.5, 557, 149)
FORMANT_WELL = 57.0
QUALITY_TRAY = (507, 185, 550, 262)
OVERLAP_TRAY = (419, 22, 550, 52)
HINT_SCREEN = (224, 247, 382, 285)
XY_SCREEN = (27, 321, 96.5, 381)
LOGO_BADGE = (18, 19, 66, 62)
BOTTOM_DIVIDERS = (98.0, 460.8)


class View:
    """A window of the panel's maps with its own coordinates; edits write through."""

    def __init__(self, panel, ys, xs):
        self.X, self.Y = panel.X[ys, xs], panel.Y[ys, xs]
        self.diffuse = panel.diffuse[ys, xs]
        self.material = panel.material[ys, xs]
        self.depth = panel.depth[ys, xs]

    def cov(self, sd, soft=1.0):
        """Coverage of a distance field given in layout units."""
        return coverage(sd * S, soft)

    def paint(self, mask, color=None, material=None):
        if color is not None:
            lerp(self.diffuse, color, mask)
        if material is not None:
            lerp(self.material, material, mask)

    def raise_by(self, sd, amount, width):
        """Adds `amount` of height inside the shape, ramping over `width` units at its edge."""
        self.depth += amount * bevel(sd * S, width * S)


class Panel:
    def __init__(self, text, seed=19):
        self.text = text
        self.rng = np.random.default_rng(seed)
        # Coordinates in layout units at pixel centres.
        self.X, self.Y = grid(W, H, scale=S)
        self.diffuse = np.zeros((H, W, 3))
        self.material = np.zeros((H, W, 3))
        self.depth = np.zeros((H, W))

    def view(self, x0, y0, x1, y1, margin=4.0):
        """The maps over a box in layout units, grown by `margin`."""
        xa = max(int(math.floor((x0 - margin) * S)), 0)
        ya = max(int(math.floor((y0 - margin) * S)), 0)
        xb = min(int(math.ceil((x1 + margin) * S)), W)
        yb = min(int(math.ceil((y1 + margin) * S)), H)
        return View(self, slice(ya, yb), slice(xa, xb))

    def full(self):
        return View(self, slice(0, H), slice(0, W))

    def brushed(self, amount, streak=40):
        """Horizontal brushing: white noise smeared along x, unit variance."""
        n = self.rng.standard_normal((H, W))
        n = box_blur(n, 1, 0)
        for _ in range(2):
            n = box_blur(n, streak, 1)
        n /= max(1e-9, float(np.sqrt(np.mean(n * n))))
        return n * amount

    def label(self, items, color=PAINT_COL, depth=ENGRAVE, material=PAINT_MAT, weight=0.0):
        """Engraved, paint-filled text. Items: (text, x, y, cap, tracking, align[, angle]) in layout
        units; `weight` thickens the strokes by that many units on each side."""
        scaled = []
        for it in items:
            t, x, y, cap, tracking, align = it[:6]
            angle = it[6] if len(it) > 6 else 0
            scaled.append((t, x * S, y * S, cap * S, tracking * S, align, angle))
        m = self.text.mask(W, H, scaled, weight * S)
        box = bbox(m, 3)
        if box is None:
            return
        m = m[box]
        self.depth[box] -= depth * blur(m, 1, passes=1)
        lerp(self.diffuse[box], color, m)
        lerp(self.material[box], material, m)

    def title(self, items, weight=0.0):
        """A section's name: engraved in the accent ink."""
        self.label(items, ACCENT_COL, ENGRAVE, ACCENT_MAT, weight)

    # --- the panel ------------------------------------------------------------------------

    def build(self):
        v = self.full()
        X, Y = v.X, v.Y
        rng = self.rng

        # Chassis: powder coat, a fine grain in colour and height.
        grain = value_noise(rng, W, H, 2.0) * 0.6 + value_noise(rng, W, H, 9.0) * 0.4
        self.diffuse[:] = CHASSIS_COL
        self.diffuse += grain[..., None] * 3.0
        self.material[:] = CHASSIS_MAT
        self.depth[:] = CHASSIS + grain * 250

        # Slots for the two light strips of the "Enabled" switches.
        for name in ("switchEnabled", "switchEnabled2"):
            x, y, w, h = L.RECTS[name]
            v = self.view(x, y, x + w, y + h, 6)
            sd = sd_box(v.X, v.Y, x - 2.5, y - 2.5, x + w + 2.5, y + h + 2.5, 2.5)
            v.raise_by(sd, -5000, 1.5)
            v.paint(v.cov(sd), display((8, 8, 10)), (200, 0, 80))

        # The two decks, brushed along x.
        brush = self.brushed(1.0)
        deck_col = np.asarray(DECK_COL, float)[None, None, :] + brush[..., None] * 3.2
        deck_mat = np.stack([DECK_MAT[0] + brush * 14, np.full_like(brush, DECK_MAT[1]),
                             np.full_like(brush, DECK_MAT[2])], axis=-1)
        v = self.full()
        for box in (TOP_DECK, BOTTOM_DECK):
            sd = sd_box(X, Y, *box, 9)
            v.raise_by(sd, DECK - CHASSIS, 3.0)
            m = v.cov(sd)
            lerp(self.diffuse, deck_col, m)
            lerp(self.material, deck_mat, m)
            self.depth += m * brush * 90
            # A thin polished chamfer along the deck's edge catches the light.
            edge = m * (1 - v.cov(sd + 1.6))
            v.paint(edge * 0.8, display((120, 116, 122)), (60, 220, 200))

        self.pitch_section()
        self.voice_section()
        self.colour_section()
        self.engine_section()
        self.screen(HINT_SCREEN, 4.0, 2.2)
        self.header()
        self.delay_section()
        self.eq_section()
        self.output_section()
        return self

    def recess(self, v, sd, floor, col, mat, wall=2.0):
        """A tray sunk from the deck down to `floor`, with a chamfered wall lit at its lip."""
        v.raise_by(sd, floor - DECK, wall)
        v.paint(v.cov(sd + wall * 0.5), col, mat)
        lip = v.cov(sd) * (1 - v.cov(sd + wall))
        v.paint(lip * 0.7, LIP_COL, (70, 210, 190))

    def socket(self, cx, cy, radius, depth=2600):
        """A dark cup for a clickable dot."""
        v = self.view(cx - radius, cy - radius, cx + radius, cy + radius)
        s = sd_circle(v.X, v.Y, cx, cy, radius)
        v.raise_by(s, -depth, 0.9)
        v.paint(v.cov(s), SOCKET_COL, (150, 40, 160))

    def pitch_section(self):
        cx, cy, r = PITCH_WELL
        v = self.view(cx - r, cy - r, cx + r, cy + r)
        X, Y = v.X, v.Y
        self.recess(v, sd_circle(X, Y, cx, cy, r), WELL, TRAY_COL, TRAY_MAT, 3.0)

        # Polished dial ring carrying the semitone dots, brushed concentrically.
        rad = np.sqrt((X - cx) ** 2 + (Y - cy) ** 2)
        r0, r1 = DIAL_RING
        ring_sd = np.maximum(r0 - rad, rad - r1)
        v.raise_by(ring_sd, RING - WELL, 1.6)
        m = v.cov(ring_sd)
        pos = rad * S
        idx = np.clip(pos.astype(int), 0, 498)
        table = np.convolve(self.rng.standard_normal(500), np.ones(3) / 3, mode="same")
        frac = pos - np.floor(pos)
        rings = (table[idx] * (1 - frac) + table[idx + 1] * frac) * 1.4
        lerp(v.diffuse, np.asarray(RING_COL, float)[None, None, :] + rings[..., None] * 7, m)
        v.paint(m, None, RING_MAT)
        v.depth += m * rings * 60
        # Fine groove between the scale band and the polished rim.
        g = v.cov(np.abs(rad - (r1 - 4.0)) - 0.35) * m
        v.depth -= g * 1500
        v.paint(g, display((40, 38, 42)))

        for st in L.PITCH_DOTS:
            dx, dy = L.dot_center(st)
            l, _, rr, _ = L.PITCH_DOTS[st]
            self.socket(dx, dy, (rr - l) / 4 + 1.6)

        # Semitone numbers just outside the well, at each dot's angle.
        items = []
        for st in L.PITCH_DOTS:
            dx, dy = L.dot_center(st)
            ang = math.atan2(dx - cx, cy - dy)
            px, py = L.polar(cx, cy, ang, r + (5.5 if abs(st) == 24 else 6.5))
            label = "0" if st == 0 else ("+" if st > 0 else "\u2212") + str(abs(st))
            items.append((label, px, py, 4.6, 0.1, "c"))
        self.label(items, MUTED_COL)

        # L/R shift: a small well of its own below left of the dial.
        lx, ly = L.center("knobLRShift")
        v = self.view(lx - LR_WELL, ly - LR_WELL, lx + LR_WELL, ly + LR_WELL)
        self.recess(v, sd_circle(v.X, v.Y, lx, ly, LR_WELL), WELL, TRAY_COL, TRAY_MAT, 2.0)
        self.label([("L/R SHIFT", lx, ly + 25.5, 4.6, 0.9, "c"),
                    ("\u2212", lx - 16.5, ly + 14.0, 4.6, 0, "c"),
                    ("+", lx + 16.5, ly + 14.0, 4.6, 0, "c")])
        self.title([("PITCH", cx, 279.0, 7.0, 2.2, "c")])

    def knob_scale(self, name, sweep, ticks, r_in, r_out, major):
        """Engraved tick marks around a knob from -sweep to +sweep."""
        cx, cy = L.center(name)
        for i in range(ticks):
            a = -sweep + 2 * sweep * i / (ticks - 1)
            big = i in major
            x0, y0 = L.polar(cx, cy, a, r_in)
            x1, y1 = L.polar(cx, cy, a, r_out + (1.2 if big else 0))
            v = self.view(min(x0, x1), min(y0, y1), max(x0, x1), max(y0, y1))
            m = v.cov(sd_segment(v.X, v.Y, x0, y0, x1, y1, 0.55 if big else 0.4))
            v.depth -= m * 1200
            v.paint(m, PAINT_COL if big else MUTED_COL, PAINT_MAT)

    def voice_section(self):
        fx, fy = L.center("knobFormant")
        x0, y0, x1, y1 = VOICE_TRAY
        v = self.view(x0, y0, x1, fy + FORMANT_WELL)
        sd = smooth_union(sd_box(v.X, v.Y, *VOICE_TRAY, 7),
                          sd_circle(v.X, v.Y, fx, fy, FORMANT_WELL), 9)
        self.recess(v, sd, TRAY, TRAY_COL, TRAY_MAT, 2.5)

        self.knob_scale("knobTransient", L.NORMAL_SWEEP, 11, 36.0, 38.4, (0, 5, 10))
        self.knob_scale("knobStereoLink", L.NORMAL_SWEEP, 11, 36.0, 38.4, (0, 5, 10))
        self.knob_scale("knobFormant", L.FORMANT_SWEEP, 9, 36.0, 38.4, (0, 8))

        tx, ty = L.center("knobTransient")
        sx, _ = L.center("knobStereoLink")
        self.label([("TONAL BOOST", tx, 59.8, 5.2, 1.1, "c"),
                    ("STEREO LINK", sx, 59.8, 5.2, 1.1, "c"),
                    ("FORMANT", fx, 245.0, 5.2, 1.3, "c")])
        small = []
        for cx, cy, lo, hi, sweep in ((tx, ty, "\u221210", "+10", L.NORMAL_SWEEP),
                                      (fx, fy, "\u221224", "+24", L.FORMANT_SWEEP)):
            for t, a in ((lo, -sweep), (hi, sweep)):
                px, py = L.polar(cx, cy, a, 45.5)
                small.append((t, px, py + 1.0, 4.4, 0.2, "c"))
        # Stereo link: its 0 and 100 dots stand at the ends of its sweep.
        for name, t in (("link0", "0"), ("link100", "100")):
            dx, dy = L.center(name)
            small.append((t, dx, dy + 10.5, 4.4, 0.2, "c"))
        self.label(small, MUTED_COL)
        for name in ("formant0", "link0", "link100"):
            self.socket(*L.center(name), 4.6, 2400)

    def keycap(self, box, label, cap, tracking=0.6, inset=0.7, radius=2.2, text_dx=0.0):
        """A raised plastic key filling `box`, its name printed on it."""
        x0, y0, x1, y1 = box
        v = self.view(x0, y0, x1, y1, 1)
        sd = sd_box(v.X, v.Y, x0 + inset, y0 + inset, x1 - inset, y1 - inset, radius)
        m = bevel(sd * S, 1.4 * S)
        top = KEY + (y1 - v.Y) * 40 + smoothstep(-sd / 3.0) * 900  # slight tilt and dome
        v.depth *= 1 - m
        v.depth += top * m
        inside = v.cov(sd)
        shade = 1 - 0.10 * np.clip((v.Y - y0) / max(1e-6, y1 - y0), 0, 1)
        lerp(v.diffuse, np.asarray(KEYCAP_COL, float)[None, None, :] * shade[..., None], inside)
        v.paint(inside, None, KEYCAP_MAT)
        if label:
            self.label([(label, (x0 + x1) / 2 + text_dx, (y0 + y1) / 2, cap, tracking, "c")],
                       KEY_TEXT_COL, 0, (200, 0, 40), PRINT_WEIGHT)

    def colour_section(self):
        v = self.view(*COLOUR_TRAY)
        self.recess(v, sd_box(v.X, v.Y, *COLOUR_TRAY, 6), TRAY, TRAY_COL, TRAY_MAT, 2.5)
        x0, y0, _, _ = COLOUR_TRAY
        self.title([("COLOUR", x0 + 6, y0 + 6.5, 5.0, 1.4, "l")])
        for name, text_ in (("switchRate", "RATE"), ("switchGame", "GAME"), ("switchTube", "TUBE")):
            x, y, w, h = L.RECTS[name]
            self.keycap((x, y + 0.5, x + w, y + h - 0.5), text_, 5.4, 0.8, text_dx=2.5)
            # An indicator window at the key's left end; the switch lights the key.
            v = self.view(x, y, x + 8, y + h)
            s = sd_box(v.X, v.Y, x + 4.0, y + h / 2 - 3.0, x + 6.2, y + h / 2 + 3.0, 1.0)
            v.paint(v.cov(s), display((140, 60, 86)), (120, 0, 200))
        self.label([("GRIT", x0 + 22, 172.5, 4.4, 0.8, "c"),
                    ("CODEC", x0 + 22, 190.5, 4.4, 0.8, "c"),
                    ("CRUNCH", x0 + 22, 208.5, 4.4, 0.6, "c")], weight=PRINT_WEIGHT)

    def engine_section(self):
        v = self.view(*OVERLAP_TRAY)
        self.recess(v, sd_box(v.X, v.Y, *OVERLAP_TRAY, 6), KEY_TRAY, TRAY_COL, TRAY_MAT, 2.0)
        for box, t in zip(L.push_buttons(L.PUSH_OVERLAP), L.OVERLAP_LABELS):
            self.keycap(box, t, 6.2, 0, 0.6, 2.0)
        x0, y0, x1, y1 = OVERLAP_TRAY
        self.label([("TIME DIV", x0 + 25.0, (y0 + y1) / 2, 5.0, 1.1, "c")], weight=PRINT_WEIGHT)

        v = self.view(*QUALITY_TRAY)
        self.recess(v, sd_box(v.X, v.Y, *QUALITY_TRAY, 6), KEY_TRAY, TRAY_COL, TRAY_MAT, 2.0)
        for box, t in zip(L.push_buttons(L.PUSH_DETAILS), L.QUALITY_LABELS):
            self.keycap(box, t, 5.2, 0.6, 0.6, 2.0)
        x0, y0, x1, _ = QUALITY_TRAY
        self.label([("QUALITY", (x0 + x1) / 2, y0 + 7.0, 4.6, 1.0, "c")], weight=PRINT_WEIGHT)

    def screen(self, box, radius=3.0, wall=2.0):
        """A recessed dark glass window: `box` is its visible face."""
        v = self.view(*box)
        sd = sd_box(v.X, v.Y, *box, radius)
        v.raise_by(sd - wall, SCREEN - DECK, wall)
        inside = v.cov(sd)
        v.paint(inside, SCREEN_COL, SCREEN_MAT)
        v.paint(v.cov(sd - wall) * (1 - inside), display((18, 17, 20)), (120, 160, 150))
        # Darker towards the walls, so the glass reads as depth rather than paint.
        vig = smoothstep(np.minimum(-sd / 6.0, 1.0))
        lerp(v.diffuse, display((2, 2, 3)), inside * (1 - vig) * 0.6)

    def header(self):
        v = self.view(*LOGO_BADGE)
        self.recess(v, sd_box(v.X, v.Y, *LOGO_BADGE, 7), DECK - 2200, TRAY_COL, TRAY_MAT, 1.6)
        # The mark itself, printed where the logo widget draws it.
        x, y, w, h = L.RECTS["logo"]
        x0, y0 = int(round(x * S)), int(round(y * S))
        w_, h_ = int(round(w * S)), int(round(h * S))
        rgba = np.asarray(Image.fromarray(to_u8(mark.logo()), "RGBA").resize((w_, h_), Image.LANCZOS),
                          dtype=np.float64)
        a = rgba[..., 3] / 255
        region = (slice(y0, y0 + h_), slice(x0, x0 + w_))
        lerp(self.diffuse[region], display((200, 190, 196)), a)
        lerp(self.material[region], PAINT_MAT, a)
        self.depth[region] += blur(a, 1, passes=1) * 700
        self.label([("ZORVANE", 336.0, 29.0, 17.0, 4.2, "c")], display((214, 206, 210)), 2400)
        self.title([("PITCH  \u00b7  FORMANT  \u00b7  DELAY", 336.0, 45.5, 4.2, 1.5, "c")])
        self.label([("VANTOR", 42.0, 67.5, 4.2, 1.9, "c")], MUTED_COL)

    def power_led(self, name):
        """A lens for a small on/off switch, which lights it with its emission."""
        cx, cy = L.center(name)
        v = self.view(cx - 7, cy - 7, cx + 7, cy + 7)
        bez = sd_circle(v.X, v.Y, cx, cy, 6.6)
        v.raise_by(bez, 4000, 1.2)
        v.paint(v.cov(bez), display((28, 26, 30)), (90, 200, 180))
        lens = sd_circle(v.X, v.Y, cx, cy, 4.6)
        v.raise_by(lens, 2200, 2.5)
        v.paint(v.cov(lens), LENS_COL, LENS_MAT)
        pip = sd_circle(v.X, v.Y, cx - 1.3, cy - 1.5, 1.2)
        v.paint(v.cov(pip, 3.0) * 0.5, display((220, 210, 216)))

    def delay_section(self):
        self.power_led("switchDelay")
        x0, y0, x1, y1 = XY_SCREEN
        # The section's name runs up the left edge; the header row names the pan knob.
        self.title([("DELAY", 20.2, (y0 + y1) / 2, 5.4, 1.6, "c", 90)], weight=PRINT_WEIGHT)
        kx, ky = L.center("knobRotate")
        self.label([("PAN", kx - 10.0, ky, 4.6, 0.8, "r")])
        self.screen(XY_SCREEN, 3.0, 1.8)
        # A centre cross and the axis names, printed on the pad's floor.
        xa, ya, xb, yb = XY_SCREEN
        v = self.view(xa, ya, xb, yb, 0)
        inside = v.cov(sd_box(v.X, v.Y, xa, ya, xb, yb, 3.0))
        cross = np.maximum(v.cov(np.abs(v.X - (xa + xb) / 2) - 0.22), v.cov(np.abs(v.Y - (ya + yb) / 2) - 0.22))
        v.paint(cross * inside * 0.6, GRID_COL)
        self.label([("TIME", xb - 3.0, yb - 4.5, 3.4, 0.6, "r"),
                    ("FDBK", xa + 4.5, ya + 3.0, 3.4, 0.6, "r", 90)], GRID_TEXT_COL, 0, SCREEN_MAT)
        # Tap pad: a shallow pocket the tap button draws over.
        x, y, w, h = L.RECTS["tapTempo"]
        v = self.view(x, y, x + w, y + h)
        s = sd_box(v.X, v.Y, x - 1.0, y - 1.0, x + w + 1.0, y + h + 1.0, 2.0)
        v.raise_by(s, -2500, 1.0)
        v.paint(v.cov(s), display((14, 13, 16)), (170, 60, 120))
        self.label([("TAP", x - 2.5, y + h / 2, 4.4, 0.8, "r")])
        dx, dy = L.center("knobDiffusion")
        self.label([("DIFF", dx - 9.0, dy, 4.4, 0.8, "r")])
        for name in ("knobRotate", "knobDiffusion"):
            cx, cy = L.center(name)
            v = self.view(cx - 9, cy - 9, cx + 9, cy + 9)
            s = sd_circle(v.X, v.Y, cx, cy, 8.8)
            v.raise_by(s, -1800, 1.0)
            v.paint(v.cov(s), display((18, 17, 20)), (170, 60, 120))
        # Section dividers: engraved grooves across the bottom deck.
        for gx in BOTTOM_DIVIDERS:
            v = self.view(gx - 1, 300, gx + 1, 401)
            m = v.cov(sd_box(v.X, v.Y, gx - 0.45, 300.0, gx + 0.45, 401.0, 0.45))
            v.depth -= m * 2400
            v.paint(m, display((12, 12, 14)))

    def eq_section(self):
        x, y, w, h = L.RECTS["eqView"]
        self.power_led("switchDisplay")
        _, dy = L.center("switchDisplay")
        self.title([("SPECTRUM", 120.5, dy, 5.4, 1.2, "l")], weight=PRINT_WEIGHT)
        self.label([("EQ", 178.5, dy, 5.4, 1.2, "l")], weight=PRINT_WEIGHT)
        self.screen((x, y, x + w, y + h), 2.5, 2.0)
        # Graticule printed on the screen's floor, under everything the view draws:
        # decades and half decades, and the band gains in 6 dB steps.
        v = self.view(x, y, x + w, y + h, 0)
        inside = v.cov(sd_box(v.X, v.Y, x, y, x + w, y + h, 2.5))
        lines = np.zeros_like(v.X)
        for f in (50, 100, 200, 500, 1000, 2000, 5000, 10000):
            major = f in (100, 1000, 10000)
            lines = np.maximum(lines, v.cov(np.abs(v.X - L.eq_x(f)) - (0.3 if major else 0.22)) *
                               (1.0 if major else 0.55))
        for db in (6, 0, -6, -12, -18):
            lines = np.maximum(lines, v.cov(np.abs(v.Y - L.eq_gain_y(db)) - (0.3 if db == 0 else 0.22)) *
                               (1.0 if db == 0 else 0.5))
        v.paint(lines * inside, GRID_COL)
        self.label([(t, x + 2.5, L.eq_gain_y(db), 3.4, 0.3, "l")
                    for t, db in (("+6", 6), ("0", 0), ("\u221212", -12))], GRID_TEXT_COL, 0, SCREEN_MAT)
        items = []
        for f, t in ((20, "20"), (50, "50"), (100, "100"), (200, "200"), (500, "500"),
                     (1000, "1k"), (2000, "2k"), (5000, "5k"), (10000, "10k"), (20000, "20k")):
            align = "l" if f == 20 else ("r" if f == 20000 else "c")
            items.append((t, L.eq_x(f), y + h + 7.2, 3.9, 0.3, align))
        items.append(("Hz", x + w, y + h + 14.0, 3.6, 0.3, "r"))
        self.label(items, MUTED_COL)

    def output_section(self):
        self.power_led("switchOutput")
        _, dy = L.center("switchOutput")
        self.title([("OUTPUT", 482.0, dy, 5.4, 1.2, "l")], weight=PRINT_WEIGHT)
        for name, text_ in (("sliderDryWet", "WET"), ("sliderOutGain", "GAIN")):
            x, y, w, h = L.RECTS[name]
            cx = x + w / 2
            v = self.view(cx - 14, y, cx + 14, y + h)
            s = sd_box(v.X, v.Y, cx - 3.2, y + 2.5, cx + 3.2, y + h - 2.5, 3.2)
            v.raise_by(s, -6000, 1.2)
            v.paint(v.cov(s), display((8, 8, 10)), (160, 60, 140))
            self.label([(text_, cx, y + h + 8.0, 4.6, 1.0, "c")])
            # Ticks on both sides of the slot, over the handle's travel.
            m = 5.56
            for i in range(11):
                ty = y + h - m - (h - 2 * m) * i / 10
                big = i in (0, 5, 10)
                for sx in (-1, 1):
                    xa, xb = cx + sx * 11.5, cx + sx * (13.6 if big else 12.8)
                    mm = v.cov(sd_segment(v.X, v.Y, xa, ty, xb, ty, 0.35))
                    v.depth -= mm * 900
                    v.paint(mm, PAINT_COL if big else MUTED_COL)


def build(text):
    p = Panel(text).build()
    return p.diffuse, p.material, p.depth
