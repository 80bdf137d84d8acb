#!/usr/bin/python3
"""Every output sample of the engine stays what it was.

Renders the ten factory presets (as stored, and with the delay, diffusion
and colours on, "Diffusion" switched off and on again under automation, in
odd host blocks and at 44.1 and 96 kHz) with the zorvane-render test host,
and runs the engine's test programs with ZORVANE_RENDER_DIGESTS set, so that
each of their renders leaves a digest line. The digests must equal the ones
stored in renders.digests beside this script, bit for bit.

A change that is meant to move samples records new digests with --record
(and says why in its commit); a change that must not move any compares.

With --launcher "PROGRAM ARGS", every program runs under that launcher
(qemu-x86_64 with a -cpu model: the same bits on another processor), and
--cases NAME,... renders only those cases (and compares only them).

Usage: renders_identical.py [--record] [--launcher CMD] [--cases NAMES] RENDER [TEST_PROGRAM...]
"""
import hashlib
import os
import random
import struct
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

STORED = os.path.join(os.path.dirname(os.path.abspath(__file__)), "renders.digests")

args = sys.argv[1:]
record = "--record" in args
args = [a for a in args if a != "--record"]


def option(name):
    if name not in args:
        return None
    at = args.index(name)
    value = args[at + 1]
    del args[at:at + 2]
    return value


LAUNCHER = (option("--launcher") or "").split()
ONLY = option("--cases")
if not args:
    sys.exit(__doc__)
RENDER, TESTS = args[0], args[1:]
WORK = tempfile.mkdtemp(prefix="zorvane-identical-")


def make_input(rate, seconds, seed):
    """Stereo float32, interleaved: noise bursts, a pause longer than the
    silence gate, a tone on one side and a chirp, all made here."""
    rng = random.Random(seed)
    frames = int(seconds * rate)
    samples = []
    for i in range(frames):
        t = i / rate
        left = right = 0.0
        if t < 0.25 or 1.2 <= t < 1.3:
            left, right = rng.uniform(-0.5, 0.5), rng.uniform(-0.5, 0.5)
        if 0.6 <= t < 1.1:
            left += 0.3 * (2.0 * ((330.0 * t) % 1.0) - 1.0)
        if t >= 1.3:
            right += 0.25 * (1.0 if (t * (200.0 + 400.0 * t)) % 1.0 < 0.5 else -1.0)
        samples += (left, right)
    path = os.path.join(WORK, "in-%d.raw" % rate)
    with open(path, "wb") as f:
        f.write(struct.pack("<%df" % len(samples), *samples))
    return path


INPUTS = {rate: make_input(rate, 1.8, rate) for rate in (44100, 48000, 96000)}

LOADED = ["Delay=on", "Time=90", "Fdbk=-3", "Diffusion=60", "Rate=on", "Game=on", "Tube=on"]
# Frames at which "Diffusion" leaves and comes back, with other switches.
AUTOMATION = [(15000, "Diffusion=0"), (27777, "Diffusion=35"), (40000, "Rate=off"), (52001, "Tube=off"),
              (61000, "Diffusion=0"), (70000, "Diffusion=100"), (80000, "Game=off")]

# name: (rate, block, preset, settings, automation)
CASES = {}
for preset in range(10):
    CASES["preset%d" % preset] = (48000, 512, preset, [], [])
    CASES["preset%d-loaded" % preset] = (48000, 100, preset, LOADED, AUTOMATION)
CASES["preset3-44100-pingpong"] = (44100, 77, 3, LOADED + ["Ping-Pong=on", "Delay Pan=-45"], AUTOMATION)
CASES["preset7-96000"] = (96000, 1024, 7, LOADED + ["Formant=-4", "L/R Shift=25"], AUTOMATION)


def render(name):
    rate, block, preset, settings, automation = CASES[name]
    target = os.path.join(WORK, name + ".raw")
    command = LAUNCHER + [RENDER, "-i", INPUTS[rate], "-o", target, "--raw", "--rate", str(rate), "--block", str(block),
               "--preset", str(preset), "--tail", "1.5"]
    for s in settings:
        command += ["--set", s]
    for frame, s in automation:
        command += ["--at", str(frame), s]
    run = subprocess.run(command, capture_output=True, text=True)
    if run.returncode != 0:
        return "%s failed: %s" % (name, run.stderr.strip())
    with open(target, "rb") as f:
        return "%s %s" % (name, hashlib.sha256(f.read()).hexdigest()[:32])


def run_test(program):
    digests = os.path.join(WORK, os.path.basename(program) + ".digests")
    run = subprocess.run(LAUNCHER + [program], env=dict(os.environ, ZORVANE_RENDER_DIGESTS=digests), capture_output=True,
                         text=True)
    if run.returncode != 0:
        return ["%s failed:\n%s" % (program, run.stdout[-2000:])]
    name = os.path.basename(program)
    with open(digests) as f:
        return ["%s/%s" % (name, line.strip()) for line in f if line.strip()]


if ONLY:
    unknown = [name for name in ONLY.split(",") if name not in CASES]
    if unknown or record:
        sys.exit("no such case: %s" % ",".join(unknown) if unknown else "--record takes every case")
    CASES = {name: CASES[name] for name in ONLY.split(",")}

with ThreadPoolExecutor(max_workers=4) as pool:
    lines = list(pool.map(render, CASES))
    for found in pool.map(run_test, TESTS):
        lines += found
broken = [line for line in lines if " failed" in line]
if broken:
    print("\n".join(broken))
    sys.exit(1)

if record:
    with open(STORED, "w") as f:
        f.write("# Digests of the engine's renders (tests/zorvane/renders_identical.py --record).\n")
        f.write("\n".join(lines) + "\n")
    print("recorded %d digests in %s" % (len(lines), STORED))
    sys.exit(0)

with open(STORED) as f:
    stored = dict(line.split() for line in f if line.strip() and not line.startswith("#"))
if ONLY:
    stored = {k: v for k, v in stored.items() if k in CASES}
now = dict(line.split() for line in lines)
differ = sorted(k for k in stored if k in now and now[k] != stored[k])
missing = sorted(k for k in stored if k not in now)
new = sorted(k for k in now if k not in stored)
for k in differ:
    print("DIFFERS  " + k)
for k in missing:
    print("MISSING  " + k)
for k in new:
    print("NEW      " + k + " (not stored; record it)")
identical = len(stored) - len(differ) - len(missing)
print("%d identical, %d differ, %d missing, %d new" % (identical, len(differ), len(missing), len(new)))
print("%d passed, %d failed" % (identical, len(differ) + len(missing) + len(new)))
sys.exit(1 if differ or missing or new else 0)
