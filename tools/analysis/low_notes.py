#!/usr/bin/python3
"""Low notes through the shifter: what becomes of close harmonics.

A steady tone of four harmonics at 0, -14, -9.5 and -18 dB (fundamental,
2nd, 3rd, 4th; sine phases, the fundamental at -12 dBFS) is written as a
4 s mono 48 kHz WAV file and shifted at every semitone from -12 to +12
through the built effect (zorvane-render, --compensate) and, with
--rubberband, through Debian's rubberband command: its R3 engine offline
(--fine) and in realtime mode (--fine --realtime), formants not preserved,
as the effect's Formant 0 leaves them.

Of each output, 1.0 s to 3.0 s (the first second skipped; Blackman-Harris
window over the 2 s, 0.125 Hz bins after zero padding) is measured:

- h2, h3, h4: each harmonic's level against the output's fundamental,
  minus the level it has in the input (-14, -9.5, -18 dB): 0 is right,
  -10 is 10 dB too quiet. A harmonic's level is the power within 3 Hz of
  h times the shifted fundamental.
- line: the strongest spectral peak (a local maximum from 10 Hz to 20 kHz)
  that is not within 3 Hz (plus 0.2 %) of any harmonic of the shifted
  fundamental, in dB against the output's fundamental.
- line at: that peak's frequency.
- gain: the output's fundamental against the input's, in dB.

Prints one table per fundamental (a row per shift), then a summary of
ranges over the shifts (0 left out: at 0 the tone passes unshifted).

Usage: low_notes.py [--render PATH] [--rubberband] [--fundamentals 41.2,55,...]
                    [--shifts -12..12] [--jobs N]

--render is the built zorvane-render (default: build/tools/zorvane-render/
zorvane-render of this tree). Default fundamentals: 41.2 (E1), 55 (A1),
82.4 (E2), 110 (A2) and 220 Hz (A3).
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import warnings
from concurrent.futures import ThreadPoolExecutor

import numpy as np
from scipy.io import wavfile
from scipy.signal.windows import blackmanharris

RATE = 48000
SECONDS = 4.0
MEASURED = (1.0, 3.0)
HARMONICS_DB = (0.0, -14.0, -9.5, -18.0)
FUNDAMENTAL_DBFS = -12.0
TOLERANCE_HZ = 3.0
LOWEST_HZ, HIGHEST_HZ = 10.0, 20000.0
PAD = 4

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))


def program_path(name, fallback):
    """A program from the test environment (ZORVANE_PROGRAM_<NAME>) or PATH."""
    return os.environ.get("ZORVANE_PROGRAM_" + name.upper(), fallback)


def tone(f0):
    t = np.arange(int(SECONDS * RATE)) / RATE
    a = 10 ** (FUNDAMENTAL_DBFS / 20)
    return sum(a * 10 ** (db / 20) * np.sin(2 * np.pi * (h + 1) * f0 * t) for h, db in enumerate(HARMONICS_DB))


def read(path):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", wavfile.WavFileWarning)  # rubberband's extra chunk
        rate, data = wavfile.read(path)
    assert rate == RATE, path
    data = data.astype(np.float64)
    return data.mean(axis=1) if data.ndim == 2 else data


def spectrum(x):
    seg = x[int(MEASURED[0] * RATE): int(MEASURED[1] * RATE)]
    power = np.abs(np.fft.rfft(seg * blackmanharris(len(seg)), PAD * len(seg))) ** 2
    return np.fft.rfftfreq(PAD * len(seg), 1.0 / RATE), power


def measure(x, f0):
    """Levels (dB) of harmonics 1-4 of f0, the strongest line that is not a
    harmonic of f0 in dB against the first, and that line's frequency."""
    hz, power = spectrum(x)
    levels = [10 * np.log10(power[np.abs(hz - h * f0) <= TOLERANCE_HZ].sum() + 1e-300)
              for h in range(1, len(HARMONICS_DB) + 1)]
    n = np.maximum(np.round(hz / f0), 1)
    harmonic = np.abs(hz - n * f0) <= TOLERANCE_HZ + 0.002 * n * f0
    local = np.zeros(len(power), bool)
    local[1:-1] = (power[1:-1] > power[:-2]) & (power[1:-1] >= power[2:])
    stray = local & ~harmonic & (hz >= LOWEST_HZ) & (hz <= HIGHEST_HZ)
    # A line's power summed over its main lobe (2 Hz either side), as a
    # harmonic's is, leaving out the bins that belong to a harmonic.
    lobe = int(round(2.0 * PAD * (MEASURED[1] - MEASURED[0])))
    cumulative = np.concatenate(([0.0], np.cumsum(np.where(harmonic, 0.0, power))))
    k = np.flatnonzero(stray)
    lines = cumulative[np.minimum(k + lobe + 1, len(power))] - cumulative[np.maximum(k - lobe, 0)]
    if not len(k):
        return levels, -np.inf, 0.0
    return levels, 10 * np.log10(lines.max() + 1e-300) - levels[0], hz[k[np.argmax(lines)]]


def shift_zorvane(render, work, source, st):
    target = os.path.join(work, "z%+d-%s" % (st, os.path.basename(source)))
    subprocess.run([render, "-i", source, "-o", target, "--set", "Pitch=%d" % st, "--compensate"],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return read(target)


def shift_rubberband(work, source, st, realtime):
    target = os.path.join(work, "rb%s%+d-%s" % ("rt" if realtime else "", st, os.path.basename(source)))
    command = [program_path("rubberband", "rubberband"), "-q", "--fine"] + (["--realtime"] if realtime else [])
    subprocess.run(command + ["-p", str(st), source, target], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return read(target)


def parse_shifts(text):
    if ".." in text:
        lo, hi = text.split("..")
        return list(range(int(lo), int(hi) + 1))
    return [int(s) for s in text.split(",")]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--render", default=os.path.join(ROOT, "build", "tools", "zorvane-render", "zorvane-render"))
    parser.add_argument("--rubberband", action="store_true")
    parser.add_argument("--fundamentals", default="41.2,55,82.4,110,220")
    parser.add_argument("--shifts", default="-12..12")
    parser.add_argument("--jobs", type=int, default=4)
    args = parser.parse_args()
    if not os.access(args.render, os.X_OK):
        sys.exit("no zorvane-render at %s: build first (cmake --build --preset default)" % args.render)
    fundamentals = [float(f) for f in args.fundamentals.split(",")]
    shifts = parse_shifts(args.shifts)
    shifters = [("Zorvane", lambda w, s, st: shift_zorvane(args.render, w, s, st))]
    if args.rubberband:
        shifters += [("Rubber Band R3 offline", lambda w, s, st: shift_rubberband(w, s, st, False)),
                     ("Rubber Band R3 realtime", lambda w, s, st: shift_rubberband(w, s, st, True))]

    work = tempfile.mkdtemp(prefix="low-notes-")
    try:
        sources = {}
        for f0 in fundamentals:
            sources[f0] = os.path.join(work, "tone-%g.wav" % f0)
            wavfile.write(sources[f0], RATE, tone(f0).astype(np.float32))

        def one(job):
            name, shift, f0, st = job
            return measure(shift(work, sources[f0], st), f0 * 2 ** (st / 12))

        jobs = [(name, shift, f0, st) for name, shift in shifters for f0 in fundamentals for st in shifts]
        with ThreadPoolExecutor(max_workers=args.jobs) as pool:
            results = dict(zip([(j[0], j[2], j[3]) for j in jobs], pool.map(one, jobs)))

        inputs = {f0: measure(read(sources[f0]), f0) for f0 in fundamentals}
        print("Harmonics at %s dB; levels in dB: hN is harmonic N against the fundamental minus its input level"
              % " / ".join("%g" % d for d in HARMONICS_DB))
        print("(0 is right), line is the strongest inharmonic peak against the fundamental; %g to %g s, %d Hz."
              % (MEASURED[0], MEASURED[1], RATE))
        summary = []
        for name, _ in shifters:
            for f0 in fundamentals:
                in_levels, in_line, _ = inputs[f0]
                print()
                print("%s, %g Hz (input: line %.1f dB)" % (name, f0, in_line))
                print()
                print("| shift | gain | h2 | h3 | h4 | line | line at (Hz) |")
                print("|---|---|---|---|---|---|---|")
                rows = []
                for st in shifts:
                    levels, line, where = results[name, f0, st]
                    errors = [levels[h] - levels[0] - HARMONICS_DB[h] for h in range(1, len(HARMONICS_DB))]
                    print("| %+d | %+.1f | %+.1f | %+.1f | %+.1f | %.1f | %.1f |"
                          % (st, levels[0] - in_levels[0], *errors, line, where))
                    if st != 0:
                        rows.append((levels[0] - in_levels[0], errors, line))
                if rows:
                    summary.append((name, f0, rows))
        print()
        print("Over the shifts (0 left out): h2 as it comes out against the fundamental (input %g dB),"
              % HARMONICS_DB[1])
        print("the largest error of any harmonic, the strongest inharmonic line.")
        print()
        print("| shifter | fundamental | h2 (dB) | worst harmonic error (dB) | line (dB) |")
        print("|---|---|---|---|---|")
        for name, f0, rows in summary:
            h2 = [HARMONICS_DB[1] + r[1][0] for r in rows]
            worst = [max(r[1], key=abs) for r in rows]
            worst = max(worst, key=abs)
            lines = [r[2] for r in rows]
            print("| %s | %g Hz | %.1f to %.1f | %+.1f | %.1f to %.1f |"
                  % (name, f0, max(h2), min(h2), worst, max(lines), min(lines)))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
