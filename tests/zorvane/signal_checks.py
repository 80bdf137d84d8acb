#!/usr/bin/python3
"""The effect on real signals, through the zorvane-render test host.

Signals are made with sox (or numpy for the vowel), rendered by
zorvane-render and measured with numpy/scipy: pitch by a Hann-windowed FFT
with parabolic peak interpolation away from the edges, delay spacing by
cross-correlation of the repeats.

Usage: signal_checks.py PATH/TO/zorvane-render
"""
import os
import subprocess
import sys
import tempfile

import numpy as np
from scipy.io import wavfile
from scipy.ndimage import gaussian_filter1d
from scipy.signal import lfilter

from outcome import check, finish

RENDER = sys.argv[1]
WORK = tempfile.mkdtemp(prefix="zorvane-signals-")


def path(name):
    return os.path.join(WORK, name)


def sox(*args):
    subprocess.run([os.environ["ZORVANE_PROGRAM_SOX"], *args], check=True, stderr=subprocess.DEVNULL)


def render(source, target, *settings):
    command = [RENDER, "-i", path(source), "-o", path(target), "--compensate"]
    for s in settings:
        command += ["--set", s]
    subprocess.run(command, check=True, stderr=subprocess.DEVNULL)
    rate, data = wavfile.read(path(target))
    return rate, data.astype(np.float64)


def peak_frequency(x, rate):
    n = len(x)
    spectrum = np.abs(np.fft.rfft(x * np.hanning(n), 8 * n))
    k = int(np.argmax(spectrum[1:])) + 1
    a, b, c = np.log(spectrum[k - 1:k + 2])
    return (k + 0.5 * (a - c) / (a - 2 * b + c)) * rate / (8 * n)


def cents(f, reference):
    return 1200.0 * np.log2(f / reference)


# --- Pitch: a 440 Hz sine at 44.1 kHz, measured over one second from 0.5 s.
sox("-n", "-r", "44100", "-c", "2", "-b", "32", "-e", "float", path("sine.wav"), "synth", "2.5", "sine", "440",
    "vol", "0.5")
for semitones, expected in [(7, 659.255), (-12, 220.0), (24, 1760.0), (-24, 110.0)]:
    rate, y = render("sine.wav", "pitch.wav", "Pitch=%d" % semitones)
    for channel in range(2):
        f = peak_frequency(y[rate // 2: rate // 2 + rate, channel], rate)
        check(abs(cents(f, expected)) < 2.0,
              "Pitch %+d: channel %d at %.3f Hz (expect %.3f, %.2f cents)" % (semitones, channel, f, expected,
                                                                              cents(f, expected)))
rate, y = render("sine.wav", "lr.wav", "L/R Shift=50")
for channel, expected in [(0, 427.474), (1, 452.893)]:
    f = peak_frequency(y[rate // 2: rate // 2 + rate, channel], rate)
    check(abs(cents(f, expected)) < 2.0, "L/R Shift +50: channel %d at %.3f Hz (expect %.3f)" % (channel, f, expected))

# --- Formant: a 100 Hz harmonic vowel with resonances at 700 and 1800 Hz.
# The formant peaks are the two strongest maxima, between 300 and 3500 Hz,
# of a smoothed envelope: the harmonics' levels, pre-emphasised by 6 dB per
# octave (the source's slope), interpolated over log frequency and smoothed
# with a Gaussian of 1/6 octave.
rate = 48000
t = np.arange(rate * 3)
pulse = sum(np.sin(2 * np.pi * 100.0 * h * t / rate) / h for h in range(1, 200))


def resonator(x, f, bandwidth):
    r = np.exp(-np.pi * bandwidth / rate)
    return lfilter([1 - r], [1, -2 * r * np.cos(2 * np.pi * f / rate), r * r], x)


vowel = resonator(pulse, 700, 80) + 0.7 * resonator(pulse, 1800, 100)
vowel = 0.3 * vowel / np.abs(vowel).max()
wavfile.write(path("vowel.wav"), rate, np.stack([vowel, vowel], 1).astype(np.float32))


def envelope_db(y, f0):
    """Smoothed envelope in dB over a 1/96-octave grid of log2(Hz)."""
    x = y[rate // 2: rate // 2 + 2 * rate]
    spectrum = np.abs(np.fft.rfft(x * np.hanning(len(x))))
    f = np.arange(1, int(4000 / f0)) * f0
    bins = np.round(f * len(x) / rate).astype(int)
    db = np.array([20 * np.log10(spectrum[b - 3:b + 4].max() + 1e-12) for b in bins]) + 20 * np.log10(f)
    grid = np.arange(np.log2(f[0]), np.log2(f[-1]), 1 / 96.0)
    return grid, gaussian_filter1d(np.interp(grid, np.log2(f), db), 96 / 6.0)


def formant_peaks(y, f0):
    grid, envelope = envelope_db(y, f0)
    hz = 2 ** grid
    maxima = [i for i in range(1, len(grid) - 1)
              if 300 < hz[i] < 3500 and envelope[i] > envelope[i - 1] and envelope[i] >= envelope[i + 1]]
    maxima.sort(key=lambda i: -envelope[i])
    return sorted(hz[i] for i in maxima[:2])


def envelope_distance(y, f0, target_grid, target_db):
    """RMS distance in dB, levels aligned, between y's envelope and a target
    envelope, over 300 Hz to 3.5 kHz."""
    grid, envelope = envelope_db(y, f0)
    band = (grid > np.log2(300)) & (grid < np.log2(3500))
    d = envelope[band] - np.interp(grid[band], target_grid, target_db)
    return np.sqrt(np.mean((d - d.mean()) ** 2))


def fundamental(y, f0):
    """F0 from the strongest component, taken as a harmonic of about f0."""
    f = peak_frequency(y[rate // 2: rate // 2 + 2 * rate], rate)
    return f / round(f / f0)


source = formant_peaks(vowel, 100.0)
print("     vowel: formant peaks at %.0f and %.0f Hz" % tuple(source))
fifth = 2 ** (7 / 12)
for pitch, formant in [(0, 7), (0, -7), (7, -7)]:
    settings = ["Formant=%d" % formant] + (["Pitch=%d" % pitch] if pitch else [])
    _, y = render("vowel.wav", "formant.wav", *settings)
    f0 = 100.0 * 2 ** (pitch / 12)
    name = "Pitch %+d, Formant %+d" % (pitch, formant)
    peaks = formant_peaks(y[:, 0], f0)
    figures = "%.0f and %.0f Hz (from %.0f and %.0f)" % (peaks[0], peaks[1], source[0], source[1])
    if pitch == 0:
        f = fundamental(y[:, 0], f0)
        check(abs(cents(f, f0)) < 1.0, "%s: F0 %.3f Hz (%.2f cents)" % (name, f, cents(f, f0)))
    if pitch + formant == 0:
        check(all(abs(p / q - 1) < 0.1 for p, q in zip(peaks, source)), "%s: formants stay, peaks at %s" % (name, figures))
    elif formant < 0:
        check(all(p < 0.85 * q for p, q in zip(peaks, source)), "%s: peaks lowered to %s" % (name, figures))
    else:
        # The correction boosts by 3.6 dB at most while it cuts without
        # limit: the old first formant is carved out, but its skirt stays as
        # strong as the boosted new one, so the peaks themselves do not rise.
        # What it does is move the envelope toward the raised one.
        grid, source_db = envelope_db(vowel, 100.0)
        moved = envelope_distance(y[:, 0], f0, grid + formant / 12, source_db)
        kept = envelope_distance(y[:, 0], f0, grid, source_db)
        check(moved < 0.75 * kept, "%s: envelope %.1f dB from the raised one, %.1f dB from the original (peaks at %s)"
              % (name, moved, kept, figures))

# --- Delay: a 20 ms burst at 0.25 s, repeats every "Time".
sox("-n", "-r", "48000", "-c", "1", "-b", "32", "-e", "float", path("left.wav"), "synth", "0.02", "sine", "1000",
    "vol", "0.5", "pad", "0.25", "2.73")
sox("-n", "-r", "48000", "-c", "1", "-b", "32", "-e", "float", path("zero.wav"), "trim", "0", "3")
sox("-M", path("left.wav"), path("left.wav"), path("burst.wav"))
sox("-M", path("left.wav"), path("zero.wav"), path("burst-left.wav"))


def window(y, start, length, channel):
    a = int(start * rate)
    return y[a:a + int(length * rate), channel]


def onset(y, start, channel=0):
    """Time of the first rise to half the peak of the smoothed level in
    [start, start + 0.03 s)."""
    x = np.abs(window(y, start, 0.03, channel))
    level = np.convolve(x, np.ones(48) / 48, mode="same")
    half = 0.5 * level.max()
    i = max(int(np.argmax(level >= half)), 1)
    return start + (i - 1 + (half - level[i - 1]) / (level[i] - level[i - 1])) / rate


# Every pass through the shifter smears the burst a little (pre-echo of the
# long analysis window), so onsets are compared between neighbours whose
# shapes match: the signal and its first repeat, and the later repeats.
for time_ms in (40, 137, 250, 1000):
    rate, y = render("burst.wav", "delay.wav", "Delay=on", "Time=%d" % time_ms, "Fdbk=-6")
    spacing = time_ms / 1000.0
    pairs = [(0, 1)] + ([(2, 3)] if time_ms < 1000 else [])
    for a, b in pairs:
        lag = onset(y, 0.24 + b * spacing) - onset(y, 0.24 + a * spacing)
        check(abs(lag - spacing) < 0.0015,
              "Time %d ms: repeat %d follows %d by %.2f ms" % (time_ms, b, a, lag * 1000))

rate, y = render("burst-left.wav", "pingpong.wav", "Delay=on", "Time=250", "Fdbk=-3", "Ping-Pong=on")
for n in range(0, 6):
    left = np.abs(window(y, 0.22 + 0.25 * n, 0.1, 0)).max()
    right = np.abs(window(y, 0.22 + 0.25 * n, 0.1, 1)).max()
    louder, quieter = (left, right) if n % 2 == 0 else (right, left)
    check(louder > 0.02 and quieter < 0.01 * louder,
          "Ping-Pong: %s repeat %d (left %.4f, right %.4f)" % ("left" if n % 2 == 0 else "right", n, left, right))

# Panning the repeats right delays the left ones by the interaural time and
# sends them at 0.625 of the right level (0.244 with ping-pong).
for pingpong, ratio in (("off", 0.625), ("on", 0.244)):
    rate, y = render("burst.wav", "pan.wav", "Delay=on", "Time=250", "Fdbk=-12", "Delay Pan=90",
                     "Ping-Pong=" + pingpong)
    itd = onset(y, 0.49, 0) - onset(y, 0.49, 1)
    if pingpong == "off":
        check(abs(itd - 0.0005364) < 0.0001, "Delay Pan +90: left repeat later by %.4f ms" % (itd * 1000))
    left = np.abs(window(y, 0.49, 0.1, 0)).max()
    right = np.abs(window(y, 0.49, 0.1, 1)).max()
    check(abs(left / right - ratio) < 0.1 * ratio,
          "Delay Pan +90, Ping-Pong %s: left/right repeat level %.3f (expect %.3f)" % (pingpong, left / right, ratio))

rate, y = render("burst.wav", "nofeedback.wav", "Delay=on", "Time=250", "Fdbk=-inf")
signal = np.abs(window(y, 0.22, 0.1, 0)).max()
rest = np.abs(y[int(0.45 * rate):, :]).max()
check(signal > 0.1 and rest < 1e-3 * signal,
      "Fdbk minus infinity: the signal (%.3f) and nothing after it (%.2g)" % (signal, rest))

# --- Tonal Boost: it weighs how tonal a bin must look to keep its phase
# running, so on tones with clicks between them (numpy) each end of its
# range must change the output.
rate = 48000
t = np.arange(2 * rate) / rate
clicks = np.random.default_rng(3)
mixture = 0.2 * np.sin(2 * np.pi * 220 * t) + 0.1 * np.sin(2 * np.pi * 660 * t)
for k in range(8):
    a = int((0.1 + 0.23 * k) * rate)
    mixture[a:a + 200] += clicks.uniform(-0.5, 0.5, 200) * np.exp(-np.arange(200) / 60.0)
wavfile.write(path("mixture.wav"), rate, np.stack([mixture, mixture], 1).astype(np.float32))
boosted = {b: render("mixture.wav", "boost.wav", "Pitch=5", "Tonal Boost=%d" % b)[1] for b in (-10, 0, 10)}
for b in (-10, 10):
    change = 10 * np.log10(np.mean((boosted[b] - boosted[0]) ** 2) / np.mean(boosted[0] ** 2))
    check(change > -40, "Tonal Boost %+d changes tones with clicks by %.1f dB against the output at 0" % (b, change))

finish("all signal checks passed")
