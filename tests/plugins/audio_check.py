#!/usr/bin/python3
"""Measurements for the plug-in host tests, on raw interleaved stereo float32 at
48 kHz (sox -t f32).

  audio_check.py frequency OUT.raw EXPECTED_HZ MAX_CENTS
      the strongest tone of the left channel (1.0 s to the end, Hann window,
      zero-padded FFT, parabolic peak) is within MAX_CENTS of EXPECTED_HZ
  audio_check.py delay IN.raw OUT.raw SAMPLES
      both channels of OUT are IN delayed by SAMPLES (cross-correlation peak),
      at unity gain once the first half second has passed
  audio_check.py tone OUT.raw HZ MIN_DB
      the band around HZ holds a peak no more than MIN_DB below the
      strongest peak (MIN_DB negative), or, with MIN_DB positive, at least
      MIN_DB below it
  audio_check.py agree A.raw B.raw MAX_DBFS
      A and B have the same length and differ nowhere by more than MAX_DBFS
      (full scale 1.0)
  audio_check.py level OUT.raw SECONDS MIN_DBFS
      OUT lasts SECONDS (within 1 %) and both channels carry an RMS level of
      at least MIN_DBFS from 1.0 s to the end
  audio_check.py presets JALV_OUTPUT
      jalv's `controls` listings after each factory preset match the bank
"""
import re
import sys

import numpy as np

RATE = 48000


def load(path):
    data = np.fromfile(path, dtype="<f4")
    return data.reshape(-1, 2).astype(np.float64)


def spectrum(x):
    w = np.hanning(len(x))
    n = 1 << 21
    mag = np.abs(np.fft.rfft(x * w, n))
    return mag, RATE / n


def peak_near(mag, bin_hz, hz, width_hz):
    lo, hi = int((hz - width_hz) / bin_hz), int((hz + width_hz) / bin_hz)
    k = lo + int(np.argmax(mag[lo:hi]))
    a, b, c = np.log(mag[k - 1 : k + 2] + 1e-30)
    offset = 0.5 * (a - c) / (a - 2 * b + c)
    return (k + offset) * bin_hz, mag[k]


def frequency(path, expected, max_cents):
    left = load(path)[RATE:, 0]
    mag, bin_hz = spectrum(left)
    k = int(np.argmax(mag))
    f, _ = peak_near(mag, bin_hz, k * bin_hz, 20.0)
    cents = 1200.0 * np.log2(f / expected)
    print(f"strongest tone {f:.3f} Hz, {cents:+.3f} cents from {expected} Hz")
    return abs(cents) <= max_cents


def delay(in_path, out_path, samples):
    x, y = load(in_path), load(out_path)
    ok = True
    for c in range(2):
        n = len(x)
        corr = np.fft.irfft(np.fft.rfft(y[:, c], 2 * n) * np.conj(np.fft.rfft(x[:, c], 2 * n)))
        lag = int(np.argmax(corr[:n]))
        settled = slice(RATE // 2, n - samples)
        err = np.max(np.abs(y[settled.start + samples : settled.stop + samples, c] - x[settled, c]))
        print(f"channel {c}: delay {lag} samples, largest difference after 0.5 s {err:.2e}")
        ok = ok and lag == samples and err < 1e-4
    return ok


def tone(path, hz, min_db):
    left = load(path)[RATE:, 0]
    mag, bin_hz = spectrum(left)
    _, level = peak_near(mag, bin_hz, hz, 5.0)
    rel = 20 * np.log10(level / np.max(mag) + 1e-30)
    print(f"{hz} Hz at {rel:.1f} dB relative to the strongest peak")
    return rel >= min_db if min_db <= 0 else rel <= -min_db


# Normalized values of the factory bank for the parameters that tell the
# presets apart: Pitch (-24..24 st), Wet (0..100 %), Tube, Delay, Spectrum.
BANK = [
    ("Default", 0.0, 100.0, 0, 0, 1),
    ("Approaching", 0.23, 59.86, 1, 1, 1),
    ("Octaver Support", -12.0, 50.09, 1, 0, 1),
    ("Quint Support", -7.0, 49.91, 0, 0, 0),
    ("Broken Radio", 0.13, 86.12, 1, 1, 1),
    ("Lunar Attraction", 0.0, 72.90, 1, 1, 1),
    ("Chorusey", 0.35, 49.52, 1, 1, 1),
    ("Upper Scale", 12.0, 23.30, 1, 0, 0),
    ("Magical Effect", 2.98, 100.0, 1, 1, 1),
    ("Endless Fall", -0.62, 70.18, 1, 1, 1),
]


def presets(path):
    # Each preset's listing ends with jalv's complaint about the "-" that
    # the test sends as a marker; the listing is the last 25 controls before
    # it (jalv also echoes the controls it sets while applying a preset).
    text = open(path).read()
    segments = text.split("invalid command")[:-1]
    blocks = []
    for seg in segments:
        found = {}
        for i, v in re.findall(r"\bp(\d+) = ([-0-9.einf]+)", seg):
            found[int(i)] = float(v)
        blocks.append([found.get(i, float("nan")) for i in range(25)])
    if len(blocks) != len(BANK):
        print(f"expected {len(BANK)} listings, got {len(blocks)}")
        return False
    ok = True
    for (name, pitch, wet, tube, dly, spec), b in zip(BANK, blocks):
        want = {1: (pitch + 24) / 48, 9: wet / 100, 12: tube, 18: dly, 24: spec}
        bad = {i: (b[i], w) for i, w in want.items() if abs(b[i] - w) > 1e-3}
        print(f"{name:18s} {'ok' if not bad else 'differs: ' + str(bad)}")
        ok = ok and not bad
    return ok


def agree(a_path, b_path, max_dbfs):
    a, b = load(a_path), load(b_path)
    if a.shape != b.shape:
        print(f"lengths differ: {a.shape[0]} and {b.shape[0]} frames")
        return False
    peak = np.max(np.abs(a - b))
    level = 20 * np.log10(peak) if peak > 0 else float("-inf")
    signal = 20 * np.log10(np.max(np.abs(a)))
    print(f"largest difference {level:.1f} dBFS (signal peak {signal:.1f} dBFS)")
    return signal > -40 and level <= max_dbfs


def level(path, seconds, min_dbfs):
    x = load(path)
    got = len(x) / RATE
    rms = 20 * np.log10(np.sqrt(np.mean(x[RATE:] ** 2, axis=0)) + 1e-30)
    print(f"{got:.3f} s, RMS {rms[0]:.1f} / {rms[1]:.1f} dBFS")
    return abs(got - seconds) <= 0.01 * seconds and bool(np.all(rms >= min_dbfs))


def main():
    mode = sys.argv[1]
    if mode == "frequency":
        ok = frequency(sys.argv[2], float(sys.argv[3]), float(sys.argv[4]))
    elif mode == "delay":
        ok = delay(sys.argv[2], sys.argv[3], int(sys.argv[4]))
    elif mode == "tone":
        ok = tone(sys.argv[2], float(sys.argv[3]), float(sys.argv[4]))
    elif mode == "agree":
        ok = agree(sys.argv[2], sys.argv[3], float(sys.argv[4]))
    elif mode == "level":
        ok = level(sys.argv[2], float(sys.argv[3]), float(sys.argv[4]))
    elif mode == "presets":
        ok = presets(sys.argv[2])
    else:
        sys.exit(f"unknown mode {mode}")
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
