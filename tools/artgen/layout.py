"""Where the editor's widgets sit, in layout units of the default 576 x 414 editor.

These are the positions the "plugin" script and the editor's reflow give the
widgets at the default size; every size scales them by width / 576, and the
background art (1152 x 828) is drawn at ART_SCALE = 2 units per pixel so
that each control's picture lies under its widget at every size.
"""
import math

WIDTH, HEIGHT = 576, 414
ART_SCALE = 2

# (x, y, width, height) of the script-placed widgets.
RECTS = {
    "knobPitch": (67, 71, 164, 164),
    "knobFormant": (406, 168, 68, 68),
    "knobTransient": (351, 70, 68, 68),
    "knobStereoLink": (461, 70, 68, 68),
    "knobLRShift": (26, 230, 30, 30),
    "sliderDryWet": (480.5, 323, 28, 58),
    "sliderOutGain": (513, 323, 28, 58),
    "switchEnabled": (8, 15, 4, 268),
    "switchEnabled2": (563, 13.5, 2, 270),
    "switchRate": (325.5, 163, 38, 19),
    "switchGame": (325.5, 181, 38, 19),
    "switchTube": (325.5, 199, 38, 19),
    "switchDelay": (17, 301, 16, 16),
    "switchDisplay": (99.5, 301, 16, 16),
    "switchOutput": (462.5, 301, 16, 16),
    "pingpongControl": (81, 302, 22, 15),
    "knobRotate": (68, 305, 16, 15),
    "knobDiffusion": (80, 384, 16, 15),
    "tapTempo": (36, 383, 24, 10.5),
    "globalHint": (223, 233, 160, 60),
    "formant0": (430, 137, 20, 20),
    "link0": (448, 116, 20, 20),
    "link100": (538, 116, 20, 20),
    "logo": (21, 22.5, 41.5, 36),
    "xyController": (25, 308, 82, 82),
    "eqView": (120.0, 318, 338.6, 62.4),
    "resizer": (WIDTH - 40, HEIGHT - 40, 40, 40),
}

# Push radios: the radio's box and its buttons relative to it, in value order.
PUSH_OVERLAP = ((469, 31, 543, 45), [(15 * i, 0, 15 * i + 14, 14) for i in range(5)])
PUSH_DETAILS = ((514, 199, 543, 311), [(0, 38, 29, 56), (0, 19, 29, 37), (0, 0, 29, 18)])
OVERLAP_LABELS = ["2", "3", "4", "5", "6"]
QUALITY_LABELS = ["SOFT", "STD", "MAX"]

# The pitch dots: semitones -> (left, top, right, bottom).
PITCH_DOTS = {
    0: (143, 45, 155, 57),
    12: (238, 110, 250, 122), -12: (48, 110, 60, 122),
    24: (212, 222, 224, 234), -24: (74, 222, 86, 234),
    19: (233, 178, 243, 188), -19: (55, 178, 65, 188),
    7: (205, 76, 215, 86), -7: (83, 76, 93, 86),
    10: (217, 101, 227, 111), -10: (71, 101, 81, 111),
    3: (170, 65, 180, 75), -3: (118, 65, 128, 75),
    4: (178, 68, 188, 78), -4: (110, 68, 120, 78),
    5: (186, 72, 196, 82), -5: (102, 72, 112, 82),
    17: (230, 159, 240, 169), -17: (58, 159, 68, 169),
}

# Sweep of each knob, script angles in radians (0 up, clockwise).
PITCH_SWEEP = 2.4
NORMAL_SWEEP = 0.74 * 3
FORMANT_SWEEP = 1.995


def center(name):
    x, y, w, h = RECTS[name]
    return x + w / 2, y + h / 2


def dot_center(semitones):
    l, t, r, b = PITCH_DOTS[semitones]
    return (l + r) / 2, (t + b) / 2


def push_buttons(radio):
    (x0, y0, _, _), buttons = radio
    return [(x0 + l, y0 + t, x0 + r, y0 + b) for l, t, r, b in buttons]


def polar(cx, cy, angle, radius):
    """Point at a script angle (0 up, clockwise) and radius around (cx, cy)."""
    return cx + math.sin(angle) * radius, cy - math.cos(angle) * radius


def eq_x(freq):
    """x of a frequency in the EQ view, in layout units (log axis, 20 Hz to 20 kHz)."""
    x, _, w, _ = RECTS["eqView"]
    note_min = 12 * math.log2(20 / 440) + 69
    note_max = 12 * math.log2(20000 / 440) + 69
    note = 12 * math.log2(freq / 440) + 69
    return x + (note - note_min) * w / (note_max - note_min)


def eq_gain_y(db):
    _, y, _, h = RECTS["eqView"]
    return y + h - (db + 24) * h / 36
