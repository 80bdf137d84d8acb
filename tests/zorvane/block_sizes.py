#!/usr/bin/python3
"""The output does not depend on the host's block size.

One input (a noise burst, a pause longer than the silence gate's 0.1 s, a
tone on one side, a second burst; made with numpy) is rendered by the
zorvane-render test host in host blocks of 1, 7, 64, 128, 1000 and 4096
frames, with every parameter of a row set, and with the same automation at
the same sample positions (the host cuts its block there). Every render must
agree with the one in blocks of 128 within -100 dBFS.

Usage: block_sizes.py PATH/TO/zorvane-render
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
WORK = tempfile.mkdtemp(prefix="zorvane-blocks-")
RATE = 48000
BLOCKS = [1, 7, 64, 128, 1000, 4096]

rng = np.random.default_rng(5)
frames = int(1.6 * RATE)
x = np.zeros((frames, 2))
x[int(0.05 * RATE): int(0.06 * RATE)] = rng.uniform(-0.5, 0.5, (int(0.01 * RATE), 2))
t = np.arange(int(0.5 * RATE)) / RATE
x[int(0.3 * RATE): int(0.8 * RATE), 0] += 0.3 * np.sin(2 * np.pi * 330 * t)
x[int(1.0 * RATE): int(1.05 * RATE)] += rng.uniform(-0.3, 0.3, (int(0.05 * RATE), 2))
source = os.path.join(WORK, "in.wav")
wavfile.write(source, RATE, x.astype(np.float32))

# name: (settings, automation as (frame, setting))
ROWS = {
    "delay, ping-pong, pan": (["Delay=on", "Time=137", "Fdbk=-2", "Ping-Pong=on", "Delay Pan=40", "Pitch=5"],
                              [(30011, "Time=60"), (47000, "Fdbk=-1"), (61111, "Pitch=-7"),
                               (70000, "Delay Pan=-60")]),
    "diffusion, rate, game, tube": (["Delay=on", "Time=90", "Fdbk=-3", "Diffusion=70", "Rate=on", "Game=on",
                                     "Tube=on", "Pitch=-3"],
                                    [(20000, "Diffusion=0"), (33333, "Diffusion=45"), (40001, "Rate=off"),
                                     (52000, "Rate=on"), (60000, "Game=off")]),
    "formant, stereo, EQ, mix": (["Formant=-5", "L/R Shift=30", "Stereo Link=40", "Tonal Boost=6", "EQ Low=-12",
                                  "EQ High=6", "EQ Cross1=300", "Wet=70", "Out Gain=-4", "Pitch=12"],
                                 [(25000, "Formant=3"), (41000, "Wet=30"), (55555, "EQ Mid=-9"),
                                  (66000, "Enabled=off"), (70001, "Enabled=on"), (72000, "Spectrum=off")]),
}


def render(job):
    name, block = job
    settings, automation = ROWS[name]
    target = os.path.join(WORK, "%s-%d.wav" % (name.replace(" ", "").replace(",", "-"), block))
    command = [RENDER, "-i", source, "-o", target, "--block", str(block)]
    for s in settings:
        command += ["--set", s]
    for frame, s in automation:
        command += ["--at", str(frame), s]
    subprocess.run(command, check=True, stderr=subprocess.DEVNULL)
    return job, wavfile.read(target)[1].astype(np.float64)


with ThreadPoolExecutor(max_workers=4) as pool:
    renders = dict(pool.map(render, [(name, block) for name in ROWS for block in BLOCKS]))

for name in ROWS:
    reference = renders[(name, 128)]
    for block in BLOCKS:
        difference = np.abs(renders[(name, block)] - reference).max()
        db = 20 * np.log10(difference + 1e-30)
        line = "%s: blocks of %d against 128: largest difference %.1f dBFS (peak %.2f)" % (
            name, block, db, np.abs(reference).max())
        ok = db <= -100
        check(ok, line)

finish("all block sizes agree")
