#!/usr/bin/python3
"""Held notes through the shifter: what lies between the harmonics.

Renders held notes of a General MIDI sound font with fluidsynth (48 kHz,
reverb and chorus off), shifts them through the built LV2 plug-in in
lv2file, and measures the held part (from 0.8 s to 2.8 s of a 3.2 s note)
of the input and of every output:

- "peak": the strongest spectral peak that is not a harmonic of the
  (shifted) note, in dB against the strongest harmonic. The spectrum is a
  Blackman-Harris one over the whole held part (0.5 Hz bins); a harmonic
  takes the bins within 3 Hz (plus 0.2 %) of h times the note's frequency,
  which is measured on the input's harmonics. Below 25 Hz is not counted.
- "ratio": the energy of the harmonics against the energy between them
  (25 Hz to 16 kHz), in dB.
- "gap": the median level between the harmonics in dBFS (a full-scale sine
  reads 0 dBFS), in an averaged spectrogram of 8192-sample frames (5.9 Hz
  bins), counting bins at least 12 Hz from any harmonic.

A note is NAME[:PROGRAM] with PROGRAM counted from 1 (default 21, the reed
organ); a name ending in "~" gets the modulation wheel up (vibrato). For
vibrato notes the fixed harmonics do not hold; the "between 1-2" figure is
the level of the band between partials 1 and 2 against partial 1, frame by
frame (2048-sample frames) around the partials measured in each frame, in dB.

Usage:
  held_notes.py [--bundle DIR] [--rubberband] [--notes A2,E3,...]
                [--shifts 3,7,12] [--keep DIR]

--bundle is the built LV2 bundle (default: build/zorvane.lv2 of this
tree). --rubberband adds Debian's rubberband (R3 engine) as a reference.
Prints one line per note and shift, the input first.
"""
import argparse
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import warnings
from concurrent.futures import ThreadPoolExecutor

import numpy as np
from scipy.io import wavfile
from scipy.signal.windows import blackmanharris

RATE = 48000
URI = "https://vantor.example/zorvane4B713732#stereo"
SOUND_FONT = "/usr/share/sounds/sf2/FluidR3_GM.sf2"
NOTE_SECONDS = 3.2
HELD = (0.8, 2.8)
LATENCY = 853  # the plug-in's at 48 kHz; lv2file does not compensate it
LOWEST_HZ = 25.0
HIGHEST_HZ = 16000.0
NAMES = {"C": 0, "D": 2, "E": 4, "F": 5, "G": 7, "A": 9, "B": 11}


def program_path(name, fallback):
    """A program from the test environment (ZORVANE_PROGRAM_<NAME>) or PATH."""
    return os.environ.get("ZORVANE_PROGRAM_" + name.upper(), fallback)


def midi_number(name):
    """A2 -> 45, C#4 -> 61, Eb3 -> 51."""
    n = NAMES[name[0].upper()]
    rest = name[1:]
    while rest and rest[0] in "#b":
        n += 1 if rest[0] == "#" else -1
        rest = rest[1:]
    return 12 * (int(rest) + 1) + n


def parse_note(spec):
    """NAME[:PROGRAM][~] -> (label, midi note, program from 0, vibrato)."""
    vibrato = spec.endswith("~")
    spec = spec.rstrip("~")
    name, _, program = spec.partition(":")
    return spec + ("~" if vibrato else ""), midi_number(name), int(program or 21) - 1, vibrato


def write_midi(path, note, program, vibrato):
    """A format-0 file: the program, the modulation wheel, one held note."""
    ticks = 480  # per quarter note; 500 000 us a quarter: 960 ticks a second

    def var(n):
        out = [n & 0x7F]
        n >>= 7
        while n:
            out.insert(0, 0x80 | (n & 0x7F))
            n >>= 7
        return bytes(out)

    events = var(0) + bytes([0xC0, program])
    events += var(0) + bytes([0xB0, 1, 100 if vibrato else 0])
    events += var(0) + bytes([0x90, note, 100])
    events += var(int(NOTE_SECONDS * 960)) + bytes([0x80, note, 0])
    events += var(int(0.5 * 960)) + bytes([0xFF, 0x2F, 0])
    with open(path, "wb") as f:
        f.write(b"MThd" + struct.pack(">IHHH", 6, 0, 1, ticks))
        f.write(b"MTrk" + struct.pack(">I", len(events)) + events)


def render_note(work, note, program, vibrato):
    """The note as a stereo 48 kHz WAV file; returns its path."""
    stem = os.path.join(work, "note-%d-%d%s" % (note, program, "v" if vibrato else ""))
    write_midi(stem + ".mid", note, program, vibrato)
    subprocess.run([program_path("fluidsynth", "fluidsynth"), "-ni", "-q", "-R", "0", "-C", "0", "-g", "2", "-O", "float", "-T", "wav",
                    "-r", str(RATE), "-F", stem + ".wav", SOUND_FONT, stem + ".mid"],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return stem + ".wav"


def shift_zorvane(work, source, semitones, bundle):
    """The held note shifted through the LV2 bundle in lv2file, the
    plug-in's latency dropped."""
    target = source.replace(".wav", "-z%+d.wav" % semitones)
    # Only this bundle: a folder of its own, so that an installed copy of
    # the plug-in (same URI) is not the one that runs.
    folder = os.path.join(work, "lv2")
    os.makedirs(folder, exist_ok=True)
    link = os.path.join(folder, "zorvane.lv2")
    try:
        os.symlink(os.path.abspath(bundle), link)
    except FileExistsError:
        pass  # made for an earlier shift
    env = dict(os.environ, LV2_PATH=folder + ":/usr/lib/lv2")
    subprocess.run([program_path("lv2file", "lv2file"), "-i", source, "-o", target, "-p",
                    "p1:%.6f" % ((semitones + 24) / 48.0), URI], check=True, env=env,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return read(target)[LATENCY:]


def shift_rubberband(work, source, semitones):
    target = source.replace(".wav", "-rb%+d.wav" % semitones)
    subprocess.run([program_path("rubberband", "rubberband"), "-3", "-p", str(semitones), source, target], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return read(target)


def read(path):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", wavfile.WavFileWarning)  # fluidsynth's extra chunk
        rate, data = wavfile.read(path)
    assert rate == RATE, path
    scale = 1.0 / np.iinfo(data.dtype).max if data.dtype.kind == "i" else 1.0
    data = data.astype(np.float64) * scale
    return data if data.ndim == 2 else data[:, None]


def held(x):
    return x[int(HELD[0] * RATE): int(HELD[1] * RATE)].mean(axis=1)


def fundamental(x, nominal):
    """The note's frequency from the input's harmonics: each harmonic's
    peak (parabola through the log spectrum), weighted by its level."""
    seg = held(x)
    spectrum = np.abs(np.fft.rfft(seg * blackmanharris(len(seg)), 4 * len(seg)))
    step = RATE / (4 * len(seg))
    estimates, weights = [], []
    for h in range(1, 13):
        centre = h * nominal / step
        lo, hi = int(centre * 0.985), int(centre * 1.015) + 1
        k = lo + int(np.argmax(spectrum[lo:hi]))
        a, b, c = np.log(spectrum[k - 1:k + 2] + 1e-30)
        f = (k + 0.5 * (a - c) / (a - 2 * b + c)) * step
        estimates.append(f / h)
        weights.append(spectrum[k] ** 2)
    return float(np.average(estimates, weights=weights))


def harmonic_mask(hz, f0, tolerance_hz, relative=0.002):
    """Bins within tolerance of a harmonic of f0."""
    h = np.maximum(np.round(hz / f0), 1)
    return np.abs(hz - h * f0) <= tolerance_hz + relative * h * f0


def measure(y, f0):
    """(peak dB, ratio dB, gap dBFS) of the held part of y, harmonics of f0."""
    seg = held(y)
    window = blackmanharris(len(seg))
    power = np.abs(np.fft.rfft(seg * window)) ** 2
    hz = np.fft.rfftfreq(len(seg), 1.0 / RATE)
    band = (hz >= LOWEST_HZ) & (hz <= HIGHEST_HZ)
    harmonic = harmonic_mask(hz, f0, 3.0) & band
    between = ~harmonic & band
    strongest = power[harmonic].max()
    # The strongest local maximum between harmonics.
    local = np.zeros_like(between)
    local[1:-1] = (power[1:-1] >= power[:-2]) & (power[1:-1] >= power[2:])
    stray = power[between & local].max()
    peak = 10 * np.log10(stray / strongest)
    ratio = 10 * np.log10(power[harmonic].sum() / power[between].sum())

    n = 8192
    frames = np.lib.stride_tricks.sliding_window_view(seg, n)[:: n // 4]
    w = blackmanharris(n)
    averaged = (np.abs(np.fft.rfft(frames * w, axis=1)) ** 2).mean(axis=0)
    dbfs = 10 * np.log10(averaged / (w.sum() / 2) ** 2 + 1e-30)
    fhz = np.fft.rfftfreq(n, 1.0 / RATE)
    gaps = ~harmonic_mask(fhz, f0, 12.0) & (fhz >= LOWEST_HZ) & (fhz <= HIGHEST_HZ)
    gap = float(np.median(dbfs[gaps]))
    return peak, ratio, gap


def between_first_two(y, f0):
    """Level of the band between partials 1 and 2 against partial 1, in dB,
    frame by frame around the partials found in each frame (vibrato)."""
    seg = held(y)
    n = 2048
    w = blackmanharris(n)
    hz = np.fft.rfftfreq(n, 1.0 / RATE)
    frames = np.lib.stride_tricks.sliding_window_view(seg, n)[:: n // 4]
    first = band = 0.0
    for power in np.abs(np.fft.rfft(frames * w, axis=1)) ** 2:
        near = np.abs(hz - f0) < 0.1 * f0
        k1 = np.flatnonzero(near)[np.argmax(power[near])]
        near2 = np.abs(hz - 2 * hz[k1]) < 0.1 * f0
        k2 = np.flatnonzero(near2)[np.argmax(power[near2])]
        first += power[k1 - 4:k1 + 5].sum()
        band += power[k1 + 5:k2 - 4].sum()
    return 10 * np.log10(band / first)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    here = os.path.dirname(os.path.abspath(__file__))
    parser.add_argument("--bundle", default=os.path.join(here, "..", "..", "build", "zorvane.lv2"))
    parser.add_argument("--notes", default="A2,E3,A3,E4")
    parser.add_argument("--shifts", default="3,7,12")
    parser.add_argument("--rubberband", action="store_true")
    parser.add_argument("--keep")
    args = parser.parse_args()
    bundle = args.bundle
    shifts = [int(s) for s in args.shifts.split(",")]
    work = args.keep or tempfile.mkdtemp(prefix="held-notes-")
    os.makedirs(work, exist_ok=True)

    def one(spec):
        label, note, program, vibrato = parse_note(spec)
        source = render_note(work, note, program, vibrato)
        x = read(source)
        nominal = 440.0 * 2 ** ((note - 69) / 12.0)
        f0 = fundamental(x, nominal) if not vibrato else nominal
        lines = []

        def line(who, st, y):
            g = f0 * 2 ** (st / 12.0)
            if vibrato:
                lines.append("%-8s %-10s %+3d st: between 1-2 %6.1f dB" % (label, who, st, between_first_two(y, g)))
            else:
                p, r, gap = measure(y, g)
                lines.append("%-8s %-10s %+3d st: peak %6.1f dB  ratio %5.1f dB  gap %6.1f dBFS"
                             % (label, who, st, p, r, gap))

        line("input", 0, x)
        for st in shifts:
            line("zorvane", st, shift_zorvane(work, source, st, bundle))
            if args.rubberband:
                line("rubberband", st, shift_rubberband(work, source, st))
        return lines

    with ThreadPoolExecutor(max_workers=4) as pool:
        for lines in pool.map(one, args.notes.split(",")):
            print("\n".join(lines), flush=True)
    if not args.keep:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
