#!/usr/bin/python3
"""Writes Zorvane's factory bank: an FXB bank of 13 programs of 25 values.

The programs are listed below by their plain values (semitones, dB, Hz, ...).
Every value a program does not list is the parameter's normalized default;
listed values go through the parameter's plain-to-normalized mapping,
worked out here with exact or high-precision arithmetic (fractions and
decimals) so that the C++ mappings can be checked against it.

Usage:
  fxbgen.py OUTPUT.fxb   write the bank
  fxbgen.py --list       print one line per stored value:
                         program index plain|default float-bits-hex
"""
import struct
import sys
from decimal import Decimal, getcontext
from fractions import Fraction

getcontext().prec = 60

MINUS_INFINITY = "-inf"

# (name, kind, minimum, maximum, default); kinds: bool, int, enum (with its
# strings as the range), linear, log, feedback (dB: minus infinity .. max,
# shape 1.5).
PARAMETERS = [
    ("Enabled", "bool", 0, 1, 1),
    ("Pitch", "linear", -24, 24, 0),
    ("Formant", "linear", -24, 24, 0),
    ("L/R Shift", "linear", -50, 50, 0),
    ("Quality", "enum", ["SOFT", "STD", "MAX"], None, "STD"),
    ("Time Div", "int", 2, 6, 3),
    ("Stereo Link", "linear", 0, 100, 100),
    ("Tonal Boost", "linear", -10, 10, 0),
    ("Out Gain", "linear", -18, 18, 0),
    ("Wet", "linear", 0, 100, 100),
    ("Rate", "bool", 0, 1, 0),
    ("Game", "bool", 0, 1, 0),
    ("Tube", "bool", 0, 1, 0),
    ("EQ Low", "linear", -24, 12, 0),
    ("EQ Mid", "linear", -24, 12, 0),
    ("EQ High", "linear", -24, 12, 0),
    ("EQ Cross1", "log", 20, 20000, 200),
    ("EQ Cross2", "log", 20, 20000, 2000),
    ("Delay", "bool", 0, 1, 0),
    ("Time", "log", 40, 1000, 200),
    ("Fdbk", "feedback", MINUS_INFINITY, -1, "-9.9"),
    ("Ping-Pong", "bool", 0, 1, 0),
    ("Delay Pan", "linear", -90, 90, 0),
    ("Diffusion", "linear", 0, 100, 0),
    ("Spectrum", "bool", 0, 1, 1),
]

ON, OFF = "on", "off"

PROGRAMS = [
    ("Default", {}),
    ("Approaching", {
        "Pitch": "0.23", "Stereo Link": "0", "Tonal Boost": "-10", "Out Gain": "-2.01", "Wet": "59.86",
        "Tube": ON, "EQ Low": "-11.61", "EQ Mid": "3.48", "EQ Cross1": "75.2", "Delay": ON, "Time": "318.0",
        "Fdbk": "-1", "Delay Pan": "36", "Diffusion": "68.33"}),
    ("Octaver Support", {"Pitch": "-12", "Wet": "50.09", "Tube": ON}),
    ("Quint Support", {"Pitch": "-7", "Wet": "49.91", "Spectrum": OFF}),
    ("Broken Radio", {
        "Pitch": "0.13", "Formant": "7.94", "L/R Shift": "4.67", "Tonal Boost": "9.93", "Wet": "86.12",
        "Rate": ON, "Game": ON, "Tube": ON, "EQ Low": "-17.03", "EQ Mid": "0.95", "EQ High": "-18.19",
        "EQ Cross1": "271.5", "EQ Cross2": "3652.4", "Delay": ON, "Time": "132.8", "Fdbk": "-36.06",
        "Ping-Pong": ON, "Delay Pan": "-27", "Diffusion": "100"}),
    ("Lunar Attraction", {
        "Formant": "-1.35", "L/R Shift": "21.94", "Stereo Link": "0.91", "Tonal Boost": "-10", "Wet": "72.90",
        "Rate": ON, "Tube": ON, "EQ Low": "-6.89", "EQ Mid": "2.37", "EQ Cross1": "184.3",
        "EQ Cross2": "2606.6", "Delay": ON, "Time": "333.3", "Fdbk": "-3.89", "Ping-Pong": ON,
        "Delay Pan": "-51", "Diffusion": "100"}),
    ("Chorusey", {
        "Pitch": "0.35", "Formant": "11.03", "L/R Shift": "-7.65", "Stereo Link": "49.55", "Tonal Boost": "10",
        "Wet": "49.52", "Tube": ON, "EQ Low": "-0.14", "EQ Cross2": "3261.9", "Delay": ON, "Time": "124.5",
        "Fdbk": "-17.99", "Ping-Pong": ON, "Delay Pan": "-43.12", "Diffusion": "47.32"}),
    ("Upper Scale", {"Pitch": "12", "Stereo Link": "0", "Tonal Boost": "-10", "Wet": "23.30", "Tube": ON,
                     "Spectrum": OFF}),
    ("Magical Effect", {
        "Pitch": "2.98", "Formant": "1.01", "L/R Shift": "-26.53", "Stereo Link": "0", "Out Gain": "-1.61",
        "Tube": ON, "EQ Low": "-7.84", "Delay": ON, "Time": "150.4", "Fdbk": "-4.94", "Ping-Pong": ON,
        "Delay Pan": "-14.25"}),
    ("Endless Fall", {
        "Pitch": "-0.62", "Formant": "5.29", "Stereo Link": "0", "Out Gain": "-5.65", "Wet": "70.18",
        "Rate": ON, "Game": ON, "Tube": ON, "EQ Low": "10.45", "EQ Mid": "9.10", "EQ High": "-3.68",
        "EQ Cross2": "4518.7", "Delay": ON, "Time": "174.5", "Fdbk": "-2.65", "Ping-Pong": ON,
        "Diffusion": "100"}),
    ("Cleanest Pitch", {"Pitch": "1", "Quality": "MAX", "Time Div": "5", "Stereo Link": "0", "Time": "40",
                        "Fdbk": MINUS_INFINITY, "Spectrum": OFF}),
    ("Descent Game", {"Quality": "MAX", "Game": ON, "Spectrum": OFF}),
    ("Bass Restore", {
        "Pitch": "-12", "L/R Shift": "0.42", "Quality": "MAX", "Time Div": "6", "Stereo Link": "0",
        "Out Gain": "1.46", "Wet": "40.02", "Tube": ON, "EQ Mid": "-24", "EQ High": "-24",
        "EQ Cross1": "933.6", "EQ Cross2": "133.9", "Time": "40", "Fdbk": MINUS_INFINITY}),
]


def clamp01(x):
    return min(max(x, 0), 1)


def normalized(param, plain):
    """The exact (or 60-digit) normalized value of a plain value, as a Fraction or Decimal."""
    name, kind, lo, hi, _ = param
    if kind == "bool":
        return Fraction(1) if plain in (ON, 1, "1") else Fraction(0)
    if kind == "enum":
        return Fraction(lo.index(plain), len(lo) - 1)
    if kind == "int":
        return clamp01(Fraction(int(plain) - lo, hi - lo))
    if kind == "linear":
        return clamp01((Fraction(plain) - lo) / (hi - lo))
    if kind == "log":
        v = Decimal(plain)
        return clamp01((v / Decimal(lo)).ln() / (Decimal(hi) / Decimal(lo)).ln())
    if kind == "feedback":
        if plain == MINUS_INFINITY:
            return Fraction(0)
        # (10^(dB/20) / 10^(max/20))^(1/1.5) = 10^((dB - max) / 30)
        exponent = (Decimal(plain) - Decimal(hi)) / Decimal(30)
        return clamp01((exponent * Decimal(10).ln()).exp())
    raise ValueError(kind)


def default_plain(param):
    name, kind, lo, hi, default = param
    if kind == "bool":
        return ON if default else OFF
    return str(default)


def to_float32(value):
    """Nearest double, then nearest float32 (as the C++ side narrows)."""
    return struct.unpack(">f", struct.pack(">f", float(value)))[0]


def program_values(overrides):
    values = []
    for param in PARAMETERS:
        name = param[0]
        plain = overrides.get(name)
        stored = normalized(param, plain if plain is not None else default_plain(param))
        values.append((plain, to_float32(stored)))
    return values


def bank_bytes():
    out = bytearray()
    out += b"CcnK" + struct.pack(">i", 0) + b"FxBk" + struct.pack(">i", 1) + b"Kq72" + struct.pack(">i", 1)
    out += struct.pack(">i", len(PROGRAMS)) + bytes(128)
    for name, overrides in PROGRAMS:
        for key in overrides:
            if key not in [p[0] for p in PARAMETERS]:
                raise ValueError("unknown parameter " + key)
        out += b"CcnK" + struct.pack(">i", 0) + b"FxCk" + struct.pack(">i", 1) + b"Kq72" + struct.pack(">i", 1)
        out += struct.pack(">i", len(PARAMETERS))
        encoded = name.encode("ascii")
        if len(encoded) > 28:
            raise ValueError("program name too long: " + name)
        out += encoded + bytes(28 - len(encoded))
        for _, value in program_values(overrides):
            out += struct.pack(">f", value)
    assert len(out) == 156 + len(PROGRAMS) * (56 + 4 * len(PARAMETERS))
    return bytes(out)


def main(argv):
    if len(argv) == 2 and argv[1] == "--list":
        for p, (name, overrides) in enumerate(PROGRAMS):
            for i, (plain, value) in enumerate(program_values(overrides)):
                bits = struct.unpack(">I", struct.pack(">f", value))[0]
                print(p, i, plain if plain is not None else "default", "%08x" % bits)
        return 0
    if len(argv) == 2:
        with open(argv[1], "wb") as f:
            f.write(bank_bytes())
        return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
