#!/usr/bin/python3
"""Where the engine's instructions go, stage by stage.

Runs zorvane-render (Pitch +7, host blocks of 128) under callgrind on each
signal of bench/zorvane/signals.py at 48 kHz and prints, per stage, its
share of the instructions of ZorvaneClient::processAudio (inclusive costs
of the stage's functions; the set-up before the first block and the file
reading and writing are left out), and the total in millions of
instructions per second of audio. Instruction counts do not depend on the
machine's load, so two runs, before and after a change, compare.

Usage: stage_profile.py [--render PATH] [--seconds S] [--signals pink,dense,tones]
                        [--set NAME=VALUE]...
PATH is a built zorvane-render (default: build/tools/zorvane-render/
zorvane-render beside this tree).
"""
import argparse
import collections
import os
import re
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from signals import SIGNALS, program, write_wav  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SHORT = {"pink": "pink noise", "dense": "dense mix", "tones": "two tones"}

# Stage: the functions whose inclusive costs it adds up. The rows after
# them are what is left of an enclosing function once the stages inside it
# are taken out (see stages()).
STAGES = [
    ("resampling", ["PitchShifter::resampleFrame"]),
    ("envelope and formants", ["envelopeBeforeSmoothing", "envelopeAfterSmoothing", "PitchShifter::moveFormants"]),
    # The cost is worked out beside the transientness's smoothing: one row.
    ("centre of gravity and transientness", ["computeCOGCost", "COGCostParts::through",
                                             "transientnessBeforeSmoothing", "smoothTwoStageBothWays",
                                             "transientnessAfterSmoothing", "transientnessSmoothed"]),
    ("linking and power", ["mixPair", "powerOf"]),
    ("mirror images", ["MirrorImages::estimate", "MirrorImages::resample", "MirrorImages::turn"]),
    ("peaks and lobes", ["PartialAnalysis::refinePeaks", "PartialAnalysis::findLobes"]),
    ("neighbours' skirts", ["PartialAnalysis::markOwnPartials", "PartialAnalysis::markPartialLobes",
                            "PartialAnalysis::separatePartials", "NeighbourSkirts::turn",
                            "NeighbourSkirts::turnPair"]),
    ("first pass", ["shifter::firstKeysFour", "shifter::firstKeysEight"]),
    ("propagation", ["shifter::propagate"]),
    ("phasors applied", ["shifter::applyPhasors"]),
    ("EQ", ["scaleBins"]),
    ("spectrum snapshot", ["PitchShifter::writeSpectrum"]),
    ("FFT", ["RFFT::forwardTransform", "RFFT::reverseTransformEnds", "RFFT::reverseTransform"]),
]
TOTAL = "ZorvaneClient::processAudio"
SHIFTER = "PitchShifter::nextBuffer"
PHASORS = "PitchShifter::computePhasors"
FRAME = "PitchShifter::processFrame"


def parse_callgrind(path):
    """Self instruction counts by function name (all of a function's inlined
    parts together) and inclusive counts of the calls, by caller and callee."""
    names = {}

    def name(kind, text):
        m = re.match(r"\((\d+)\)(?: (.*))?$", text)
        if not m:
            return text
        if m.group(2) is not None:
            names[kind, m.group(1)] = m.group(2)
        return names[kind, m.group(1)]

    own, calls = collections.Counter(), collections.Counter()
    fn = callee = None
    in_call = False
    with open(path) as f:
        for line in f:
            line = line.rstrip("\n")
            if not line:
                continue
            head = line[0]
            if head.isdigit() or head in "+-*":
                parts = line.split()
                if len(parts) < 2:
                    continue
                if in_call:
                    calls[fn, callee] += int(parts[1])
                    in_call = False
                else:
                    own[fn] += int(parts[1])
            elif line.startswith("fn="):
                fn = name("fn", line[3:])
            elif line.startswith("cfn="):
                callee = name("fn", line[4:])
            elif line.startswith("calls="):
                in_call = True
            else:
                key = line.split("=", 1)[0]
                if key in ("fl", "fi", "fe", "cfi", "cfl"):
                    name("fl", line[len(key) + 1:])
                elif key in ("ob", "cob"):
                    name("ob", line[len(key) + 1:])
    return own, calls


class Profile:
    def __init__(self, path):
        self.own, self.calls = parse_callgrind(path)
        self.functions = set(self.own) | {f for pair in self.calls for f in pair}

    def cost(self, *shorts):
        """The inclusive cost of the functions whose qualified names end in
        one of `shorts` (any clone or overload), taken together: what they
        do themselves and what they call outside the set."""
        patterns = [re.compile(r"(^|::)" + re.escape(s) + r"(\(| \[clone)") for s in shorts]
        chosen = {f for f in self.functions if any(p.search(f) for p in patterns)}
        return (sum(self.own[f] for f in chosen) +
                sum(c for (f, g), c in self.calls.items() if f in chosen and g not in chosen))


def stages(profile):
    total = profile.cost(TOTAL)
    shifter = profile.cost(SHIFTER)
    rows = [(label, profile.cost(*functions)) for label, functions in STAGES]
    values = dict(rows)
    # computePhasors' own loops (the peak test, the lobes' shared phasors)
    # count with the peaks.
    inside = sum(values[k] for k in ("first pass", "propagation", "phasors applied", "peaks and lobes",
                                     "neighbours' skirts"))
    inside += profile.cost("MirrorImages::turn")
    # (Linked channels turn their skirts together after both computePhasors.)
    inside -= profile.cost("NeighbourSkirts::turnPair")
    values["peaks and lobes"] += profile.cost(PHASORS) - inside
    rows = [(label, values[label]) for label, _ in rows]
    stft = shifter - profile.cost(FRAME) - values["FFT"]
    rows.append(("STFT framing, windows, overlap-add", stft))
    rows.append(("rest of the shifter", shifter - sum(v for _, v in rows)))
    rows.append(("rest of the effect (delay, colours, gains)", total - shifter))
    return total, rows


def profile(render, name, seconds, settings, work):
    source = os.path.join(work, name.replace(" ", "-") + ".wav")
    write_wav(source, SIGNALS[name](48000, seconds), 48000)
    out = os.path.join(work, name.replace(" ", "-") + ".callgrind")
    command = [program("valgrind"), "--tool=callgrind", "--callgrind-out-file=" + out, render, "-i", source,
               "-o", os.path.join(work, name.replace(" ", "-") + "-out.wav"), "--block", "128",
               "--set", "Pitch=7"]
    for s in settings:
        command += ["--set", s]
    run = subprocess.run(command, capture_output=True, text=True)
    if run.returncode != 0:
        sys.exit("callgrind failed for %s:\n%s" % (name, run.stderr[-3000:]))
    return stages(Profile(out))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--render", default=os.path.join(ROOT, "build", "tools", "zorvane-render", "zorvane-render"))
    parser.add_argument("--seconds", type=float, default=8.0)
    parser.add_argument("--signals", default="pink,dense,tones")
    parser.add_argument("--set", action="append", default=[])
    args = parser.parse_args()
    names = [SHORT[s] for s in args.signals.split(",")]
    work = tempfile.mkdtemp(prefix="zorvane-stages-")
    with ThreadPoolExecutor(max_workers=3) as pool:
        results = list(pool.map(lambda n: profile(args.render, n, args.seconds, args.set, work), names))
    print("Instructions of ZorvaneClient::processAudio by stage (callgrind, 48 kHz, Pitch +7%s, %g s)"
          % ("".join(", " + s for s in args.set), args.seconds))
    print()
    print("| stage | " + " | ".join(names) + " |")
    print("|---|" + "---|" * len(names))
    for i, (label, _) in enumerate(results[0][1]):
        print("| %s | " % label + " | ".join("%.1f %%" % (100.0 * rows[i][1] / total) for total, rows in results)
              + " |")
    print("| total, M instructions per second of audio | "
          + " | ".join("%.0f" % (total / args.seconds / 1e6) for total, _ in results) + " |")
    for f in os.listdir(work):
        os.remove(os.path.join(work, f))
    os.rmdir(work)


if __name__ == "__main__":
    main()
