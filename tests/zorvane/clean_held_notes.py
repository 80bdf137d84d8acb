#!/usr/bin/python3
"""Held notes keep nothing between their harmonics when shifted.

A held reed-organ note (General MIDI program 21, Debian's FluidR3 sound font,
rendered by fluidsynth at 48 kHz) goes through the built LV2 plug-in in
lv2file at a few shifts; tools/analysis/held_notes.py measures the held part.
The strongest peak that is not a harmonic of the shifted note must lie at
least 45 dB under the strongest harmonic, and the harmonics' energy must
stand at least 40 dB over the energy between them. When each lobe's bins
turned its neighbours' skirts with its own phasor, A2 at +7 semitones had a
line 29.6 dB down and a ratio of 24.8 dB (E3 at +12: 33.1 and 29.5 dB).

Usage: clean_held_notes.py PATH/TO/zorvane.lv2
"""
import os
import shutil
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "analysis"))
import held_notes as analysis  # noqa: E402

from outcome import check, finish  # noqa: E402

BUNDLE = sys.argv[1]
WORK = tempfile.mkdtemp(prefix="zorvane-held-")
# note: shifts. A2 is the hardest of the reed organ's notes (harmonics 110 Hz
# apart, a weak ninth between strong neighbours), E3 the one that gained the
# most at +12; -5 goes down.
CASES = {"A2": (7, -5), "E3": (12,)}


def run(note):
    label, number, program, vibrato = analysis.parse_note(note)
    source = analysis.render_note(WORK, number, program, vibrato)
    x = analysis.read(source)
    f0 = analysis.fundamental(x, 440.0 * 2 ** ((number - 69) / 12.0))
    found = [(0, analysis.measure(x, f0))]
    for semitones in CASES[note]:
        y = analysis.shift_zorvane(WORK, source, semitones, BUNDLE)
        found.append((semitones, analysis.measure(y, f0 * 2 ** (semitones / 12.0))))
    return note, found


with ThreadPoolExecutor(max_workers=2) as pool:
    for note, found in pool.map(run, CASES):
        for semitones, (peak, ratio, gap) in found:
            line = "%s %+3d st: strongest non-harmonic peak %.1f dB, harmonics over the rest %.1f dB, gaps %.1f dBFS" % (
                note, semitones, peak, ratio, gap)
            check(semitones == 0 or (peak <= -45.0 and ratio >= 40.0), ("input " if semitones == 0 else "") + line)
shutil.rmtree(WORK, ignore_errors=True)
finish("held notes stay clean between their harmonics")
