#!/usr/bin/python3
"""CPU of the built LV2 plug-in against Rubber Band's, side by side.

Renders the same input through the Zorvane LV2 bundle of a build and
through Debian's rubberband-lv2 "stereo" plug-in (formants preserved), both
at Pitch +7 in lv2file with blocks of 128 frames, one after the other and
in alternating order, and takes each lv2file process's CPU time (user +
system, from wait4). The ratio of each pair is Zorvane's time over Rubber
Band's; the table gives the median of the pairs and their least and
greatest. Both processes read and write the same files, so lv2file's own
work counts on both sides.

With --baseline, a second Zorvane bundle (an earlier build's zorvane.lv2,
copied aside) runs in the same rotation, and its ratio and ours to it are
printed too: a change measured against what it changed, in one run. Then
both libraries run in one process, block by block in turns
(bench/zorvane/lv2_ab.cpp, built as zorvane_lv2_ab): on a busy machine
the finer way to see a change of a few per cent.

Then Zorvane alone at 96 and 192 kHz against 48 kHz, alternating the same
way: the cost grows with the FFT size N, whose transforms grow as N log N.

Signals (bench/zorvane/signals.py): pink noise, a dense mix (piano chords
over drums, FluidSynth) and two steady tones, 30 s each.

Usage: cpu_ratio.py [--bundle DIR] [--baseline DIR [--ab PATH]] [--repeats N]
                    [--seconds S] [--signals pink,dense,tones] [--no-rates]
DIR is the built zorvane.lv2 (default: build/zorvane.lv2 beside this tree).
"""
import argparse
import math
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from signals import SIGNALS, program, write_wav  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
RUBBERBAND_BUNDLE = "/usr/lib/lv2/rubberband.lv2"
RUBBERBAND_URI = "http://breakfastquay.com/rdf/lv2-rubberband#stereo"
SHORT = {"pink": "pink noise", "dense": "dense mix", "tones": "two tones"}


def zorvane_uri(bundle):
    with open(os.path.join(bundle, "manifest.ttl")) as f:
        for line in f:
            if line.startswith("@prefix vendor: <"):
                return line.split("<", 1)[1].split(">", 1)[0] + "stereo"
    sys.exit("no vendor prefix in %s/manifest.ttl" % bundle)


def cpu_seconds(command, env=None):
    """Runs the command and returns its CPU time, user plus system."""
    with open(os.devnull, "wb") as null:
        child = subprocess.Popen(command, stdout=null, stderr=subprocess.PIPE, env=env)
        _, status, usage = os.wait4(child.pid, 0)
        child.returncode = os.waitstatus_to_exitcode(status)
        err = child.stderr.read().decode(errors="replace")
        child.stderr.close()
    if child.returncode != 0:
        sys.exit("%s failed:\n%s" % (" ".join(command), err))
    return usage.ru_utime + usage.ru_stime


def spread(values):
    return statistics.median(values), min(values), max(values)


def fft_size(rate):
    """The shifter's FFT size at a rate and the default quality (as
    PitchShifter::computeGeometry works it out)."""
    W = int(rate * 0.048 + 0.5)
    W += W & 1
    n = 1
    while n < max(int(W * 3.69 + 1.0), W):
        n *= 2
    return n


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--bundle", default=os.path.join(ROOT, "build", "zorvane.lv2"))
    parser.add_argument("--baseline", help="an earlier build's zorvane.lv2, run in the same rotation")
    parser.add_argument("--ab", default=os.path.join(ROOT, "build", "bench", "zorvane", "zorvane_lv2_ab"))
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--seconds", type=float, default=30.0)
    parser.add_argument("--signals", default="pink,dense,tones")
    parser.add_argument("--no-rates", action="store_true")
    args = parser.parse_args()
    bundle = os.path.abspath(args.bundle)
    if not os.path.isfile(os.path.join(bundle, "manifest.ttl")):
        sys.exit("no LV2 bundle at %s: build first (cmake --build --preset default)" % bundle)
    if not os.path.isdir(RUBBERBAND_BUNDLE):
        sys.exit("no %s: install Debian's rubberband-lv2" % RUBBERBAND_BUNDLE)
    signals = [SHORT[s] for s in args.signals.split(",")]

    work = tempfile.mkdtemp(prefix="zorvane-cpu-")
    try:
        # Only two bundles on the host's path: loading is the same small
        # cost on both sides. The baseline has the same URI, and a path of
        # its own.
        def host_path(name, zorvane_bundle):
            folder = os.path.join(work, name)
            os.mkdir(folder)
            os.symlink(zorvane_bundle, os.path.join(folder, "zorvane.lv2"))
            os.symlink(RUBBERBAND_BUNDLE, os.path.join(folder, "rubberband.lv2"))
            return dict(os.environ, LV2_PATH=folder)

        ours_env = host_path("lv2", bundle)
        baseline_env = host_path("baseline", os.path.abspath(args.baseline)) if args.baseline else None
        lv2file = program("lv2file")
        uri = zorvane_uri(bundle)
        output = os.path.join(work, "out.wav")

        def zorvane(path, env=ours_env):
            return [lv2file, "-b", "128", "--ignore-clipping", "-i", path, "-o", output,
                    "-p", "p1:%.7f" % ((7 + 24) / 48), uri], env

        def baseline(path):
            return zorvane(path, baseline_env)

        def rubberband(path):
            return [lv2file, "-b", "128", "--ignore-clipping", "-i", path, "-o", output,
                    "-p", "semitones:7", "-p", "formant:1", RUBBERBAND_URI], ours_env

        rates = [] if args.no_rates else [48000, 96000, 192000]
        inputs = {}
        for name in signals:
            for rate in sorted(set([48000] + rates)):
                path = os.path.join(work, "%s-%d.wav" % (name.replace(" ", "-"), rate))
                write_wav(path, SIGNALS[name](rate, args.seconds), rate)
                inputs[name, rate] = path

        print("CPU seconds for %g s of stereo audio, Pitch +7, lv2file -b 128; %d runs each, alternating"
              % (args.seconds, args.repeats))
        print()
        contenders = [zorvane, rubberband] + ([baseline] if baseline_env else [])
        header = "| 48 kHz | Zorvane (s) | Rubber Band (s) | ratio: median [least, greatest] |"
        if baseline_env:
            header += " baseline (s) | baseline's ratio | ours / baseline |"
        print(header)
        print("|---" * header.count(" |") + "|")
        for name in signals:
            times = {make: [] for make in contenders}
            for rep in range(args.repeats):
                # Each contender first as often as last.
                order = contenders[rep % len(contenders):] + contenders[:rep % len(contenders)]
                if rep // len(contenders) % 2:
                    order.reverse()
                for make in order:
                    command, env = make(inputs[name, 48000])
                    times[make].append(cpu_seconds(command, env))

            def ratios(a, b):
                return spread([x / y for x, y in zip(times[a], times[b])])

            line = "| %s | %.2f | %.2f | %.3f [%.3f, %.3f] |" % (
                name, spread(times[zorvane])[0], spread(times[rubberband])[0], *ratios(zorvane, rubberband))
            if baseline_env:
                line += " %.2f | %.3f [%.3f, %.3f] | %.3f [%.3f, %.3f] |" % (
                    spread(times[baseline])[0], *ratios(baseline, rubberband), *ratios(zorvane, baseline))
            print(line, flush=True)

        if baseline_env:
            print()
            print("In one process, block by block in turns (%s), CPU of ours over the baseline's:"
                  % os.path.basename(args.ab))
            print()
            for name in signals:
                raw = os.path.join(work, "in.raw")
                SIGNALS[name](48000, args.seconds).astype("<f4").tofile(raw)
                run = subprocess.run([args.ab, os.path.join(os.path.abspath(args.baseline), "libzorvane.so"),
                                      os.path.join(bundle, "libzorvane.so"), raw, "--rounds", str(args.repeats)],
                                     capture_output=True, text=True)
                if run.returncode != 0:
                    sys.exit("%s failed:\n%s" % (args.ab, run.stderr))
                rounds = [float(line.rsplit(" ", 1)[1]) for line in run.stdout.splitlines()
                          if line.startswith("round")]
                print("- %s: %.3f [%.3f, %.3f] over %d rounds" % (name, *spread(rounds), len(rounds)), flush=True)

        if rates:
            print()
            print("Zorvane at 96 and 192 kHz against 48 kHz (the FFT's N log N grows by the factor given)")
            print()
            print("| signal | rate | N | N log N growth | CPU (s) | ratio to 48 kHz: median [least, greatest] |")
            print("|---|---|---|---|---|---|")
            base = fft_size(48000)
            for name in signals:
                times = {rate: [] for rate in rates}
                for rep in range(args.repeats):
                    order = rates[rep % len(rates):] + rates[:rep % len(rates)]
                    for rate in order:
                        times[rate].append(cpu_seconds(*zorvane(inputs[name, rate])))
                for rate in rates:
                    n = fft_size(rate)
                    growth = n * math.log2(n) / (base * math.log2(base))
                    ratios = [t / t48 for t, t48 in zip(times[rate], times[48000])]
                    print("| %s | %d | %d | %.2f | %.2f | %.3f [%.3f, %.3f] |"
                          % (name, rate, n, growth, spread(times[rate])[0], *spread(ratios)), flush=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
