#!/usr/bin/python3
"""The repeats of the feedback delay fall by at least "Fdbk" per repeat.

A 10 ms noise burst (sox) goes through the zorvane-render test host with
"Delay" on. The output is cut into windows one "Time" long, each starting
where a repeat starts; from the first repeat on, as long as the output is
above -100 dBFS, its level (RMS, dB) must fall by at least |Fdbk| - 1 dB
per repeat, taken over four repeats at a time (a single window of a
smeared noise burst varies by a dB or so). The output must end below
-100 dBFS.

Usage: feedback_repeats.py PATH/TO/zorvane-render
"""
import os
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

import numpy as np
from scipy.io import wavfile

from outcome import check, finish

RENDER = sys.argv[1]
WORK = tempfile.mkdtemp(prefix="zorvane-repeats-")
RATE = 48000
START = 0.1  # where the burst starts

# (Fdbk dB, Time ms, Pitch, Diffusion %)
CASES = [
    (-1, 40, 0, 0), (-1, 150, 7, 0), (-1, 60, -12, 50), (-1, 300, 0, 100),
    (-3, 40, 24, 0), (-3, 100, 0, 100), (-3, 200, -24, 30),
    (-9.9, 200, 0, 0), (-9.9, 80, 12, 100), (-20, 40, -7, 70),
]

burst = os.path.join(WORK, "burst.wav")
subprocess.run([os.environ["ZORVANE_PROGRAM_SOX"], "-n", "-r", str(RATE), "-c", "2", "-b", "32", "-e", "float", burst, "synth", "0.01",
                "whitenoise", "vol", "0.5", "pad", str(START), "0"], check=True, stderr=subprocess.DEVNULL)


def measure(case):
    feedback, time_ms, pitch, diffusion = case
    spacing = time_ms / 1000.0
    seconds = min(40.0, spacing * (100.0 / (abs(feedback) - 0.5) + 8))
    target = os.path.join(WORK, "out-%g-%d-%d-%d.wav" % case)
    subprocess.run([RENDER, "-i", burst, "-o", target, "--compensate", "--tail", str(seconds),
                    "--set", "Delay=on", "--set", "Time=%d" % time_ms, "--set", "Fdbk=%g" % feedback,
                    "--set", "Pitch=%d" % pitch, "--set", "Diffusion=%d" % diffusion],
                   check=True, stderr=subprocess.DEVNULL)
    y = wavfile.read(target)[1].astype(np.float64)
    levels = []
    for n in range(int((len(y) / RATE - START) / spacing)):
        window = y[int((START + n * spacing) * RATE): int((START + (n + 1) * spacing) * RATE)]
        levels.append(10 * np.log10(np.mean(window ** 2) + 1e-30))
    levels = np.array(levels)
    span = 4
    worst = np.inf
    for n in range(1, len(levels) - span):
        if levels[n + span] < -100:
            break
        worst = min(worst, (levels[n] - levels[n + span]) / span)
    return case, levels, worst


with ThreadPoolExecutor(max_workers=4) as pool:
    for (feedback, time_ms, pitch, diffusion), levels, worst in pool.map(measure, CASES):
        end = levels[-1]
        ok = worst >= abs(feedback) - 1.0 and end < -100
        line = ("Fdbk %g dB, Time %d ms, Pitch %+d, Diffusion %d %%: repeats from %.1f dBFS, the slowest fall "
                "%.2f dB per repeat, last window %.1f dBFS" % (feedback, time_ms, pitch, diffusion, levels[1], worst,
                                                                end))
        check(ok, line)

finish("all feedback cases passed")
