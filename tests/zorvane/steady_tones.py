#!/usr/bin/python3
"""Steady tones stay steady when shifted.

A sine made by sox goes through the zorvane-render test host at a shift
and sample rate from the table; from 0.6 s on, one second of the output
must hold a tone whose Hilbert envelope swings (5th to 95th percentile)
by at most 1 dB, whose level is within 1 dB of the input's, whose
purity (the power within 3 Hz of the strongest component, in a
Blackman-Harris spectrum, against all the rest) is at least 30 dB, and
whose strongest component (the same spectrum zero-padded eightfold, with a
parabola through the log magnitudes of its top) lies within 2 cents of the
input's frequency times the shift.

Usage: steady_tones.py PATH/TO/zorvane-render
"""
import os
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

import numpy as np
from scipy.io import wavfile
from scipy.signal import hilbert
from scipy.signal.windows import blackmanharris

from outcome import check, finish

RENDER = sys.argv[1]
WORK = tempfile.mkdtemp(prefix="zorvane-tones-")

# (rate, input Hz, semitones)
CASES = [
    (44100, 110, 7), (44100, 440, -24), (44100, 1000, 24), (44100, 4000, -12),
    (48000, 440, 7), (48000, 440, 12), (48000, 440, -24), (48000, 110, 24), (48000, 1000, -7),
    (48000, 4000, 12), (48000, 2000, 19),
    (96000, 440, 7), (96000, 110, -12), (96000, 4000, 24),
    # Low tones, whose lobes reach 0 Hz and the mirror image below it.
    (44100, 55, -24), (44100, 55, 19), (44100, 110, -24), (48000, 55, 7), (48000, 55, 24), (96000, 55, -12),
]


def measure(case):
    rate, hz, semitones = case
    name = "%d-%d-%+d" % case
    source = os.path.join(WORK, name + "-in.wav")
    target = os.path.join(WORK, name + "-out.wav")
    subprocess.run([os.environ["ZORVANE_PROGRAM_SOX"], "-n", "-r", str(rate), "-c", "2", "-b", "32", "-e", "float", source, "synth", "2",
                    "sine", str(hz), "vol", "0.5"], check=True, stderr=subprocess.DEVNULL)
    subprocess.run([RENDER, "-i", source, "-o", target, "--compensate", "--set", "Pitch=%d" % semitones],
                   check=True, stderr=subprocess.DEVNULL)
    y = wavfile.read(target)[1].astype(np.float64)
    x = wavfile.read(source)[1].astype(np.float64)
    results = []
    for channel in range(2):
        segment = y[int(0.6 * rate): int(1.6 * rate), channel]
        edge = int(0.05 * rate)
        envelope = 20 * np.log10(np.abs(hilbert(segment))[edge:-edge] + 1e-20)
        swing = np.percentile(envelope, 95) - np.percentile(envelope, 5)
        level = 10 * np.log10(np.mean(segment ** 2) / np.mean(x[int(0.6 * rate): int(1.6 * rate), channel] ** 2))
        power = np.abs(np.fft.rfft(segment * blackmanharris(len(segment)))) ** 2
        hz_axis = np.fft.rfftfreq(len(segment), 1.0 / rate)
        tone = np.abs(hz_axis - hz_axis[np.argmax(power)]) <= 3.0
        purity = 10 * np.log10(power[tone].sum() / max(power[~tone].sum(), 1e-30))
        fine = np.abs(np.fft.rfft(segment * blackmanharris(len(segment)), 8 * len(segment)))
        k = int(np.argmax(fine[1:])) + 1
        a, b, c = np.log(fine[k - 1:k + 2])
        peak = (k + 0.5 * (a - c) / (a - 2 * b + c)) * rate / (8 * len(segment))
        cents = 1200 * np.log2(peak / (hz * 2 ** (semitones / 12)))
        results.append((swing, level, purity, cents))
    return case, results


with ThreadPoolExecutor(max_workers=4) as pool:
    for (rate, hz, semitones), results in pool.map(measure, CASES):
        for channel, (swing, level, purity, cents) in enumerate(results):
            ok = swing <= 1.0 and abs(level) <= 1.0 and purity >= 30.0 and abs(cents) <= 2.0
            line = ("%5d Hz rate, %4d Hz %+3d st, channel %d: swing %.2f dB, level %+.2f dB, purity %.1f dB, "
                    "pitch %+.2f cents") % (rate, hz, semitones, channel, swing, level, purity, cents)
            check(ok, line)

finish("all steady tones passed")
