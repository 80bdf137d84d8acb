"""The engine benchmarks' input signals, made here from fixed seeds.

pink(rate, seconds)   pink noise from 20 Hz to 20 kHz, RMS -12 dBFS
tones(rate, seconds)  two steady sines, 440 and 1000 Hz, -12 dBFS peak each
dense(rate, seconds)  piano chords over a drum kit: a MIDI file written
                      here, played by FluidSynth with Debian's FluidR3 GM
                      soundfont (fluid-soundfont-gm), no reverb or chorus

Each returns stereo float64 samples, shape (frames, 2); write_wav writes
them as a 32-bit float WAV file.
"""
import os
import shutil
import struct
import subprocess
import tempfile

import numpy as np

SOUNDFONT = "/usr/share/sounds/sf2/FluidR3_GM.sf2"


def program(name):
    """A program as scripts/packages/programs.txt names it (CMake passes
    ZORVANE_PROGRAM_<NAME>); the bare name otherwise."""
    return os.environ.get("ZORVANE_PROGRAM_" + name.upper().replace("-", "_"), name)


def write_wav(path, samples, rate):
    data = np.ascontiguousarray(samples, dtype="<f4")
    frames, channels = data.shape
    body = data.tobytes()
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 36 + len(body)) + b"WAVE")
        f.write(b"fmt " + struct.pack("<IHHIIHH", 16, 3, channels, rate, rate * channels * 4, channels * 4, 32))
        f.write(b"data" + struct.pack("<I", len(body)) + body)


def read_wav_float(path):
    """Rate and samples of a 32-bit float or 16-bit PCM WAV file."""
    with open(path, "rb") as f:
        raw = f.read()
    pos, fmt, rate, channels, bits = 12, 3, 0, 0, 0
    while pos + 8 <= len(raw):
        tag, size = raw[pos:pos + 4], struct.unpack("<I", raw[pos + 4:pos + 8])[0]
        body = raw[pos + 8:pos + 8 + size]
        if tag == b"fmt ":
            fmt, channels, rate = struct.unpack("<HHI", body[:8])
            bits = struct.unpack("<H", body[14:16])[0]
            if fmt == 0xFFFE:
                fmt = struct.unpack("<H", body[24:26])[0]
        elif tag == b"data":
            kind = "<f4" if fmt == 3 and bits == 32 else "<i2"
            x = np.frombuffer(body[:len(body) // (bits // 8) * (bits // 8)], dtype=kind).astype(np.float64)
            if kind == "<i2":
                x /= 32768.0
            return rate, x.reshape(-1, channels)
        pos += 8 + size + (size & 1)
    raise ValueError("no data chunk in " + path)


def pink(rate, seconds, seed=30):
    frames = int(rate * seconds)
    rng = np.random.default_rng(seed)
    out = np.empty((frames, 2))
    freqs = np.fft.rfftfreq(frames, 1.0 / rate)
    band = (freqs >= 20.0) & (freqs <= 20000.0)
    shape = np.zeros_like(freqs)
    shape[band] = 1.0 / np.sqrt(freqs[band])
    for c in range(2):
        spectrum = (rng.standard_normal(len(freqs)) + 1j * rng.standard_normal(len(freqs))) * shape
        x = np.fft.irfft(spectrum, frames)
        out[:, c] = x * (10 ** (-12 / 20) / np.sqrt(np.mean(x ** 2)))
    return out


def tones(rate, seconds):
    t = np.arange(int(rate * seconds)) / rate
    x = 10 ** (-12 / 20) * (np.sin(2 * np.pi * 440.0 * t) + np.sin(2 * np.pi * 1000.0 * t))
    return np.column_stack([x, x])


def _vlq(n):
    out = [n & 0x7F]
    n >>= 7
    while n:
        out.append(0x80 | (n & 0x7F))
        n >>= 7
    return bytes(reversed(out))


def dense_midi(seconds):
    """A standard MIDI file: piano chords (C, A minor, F, G, left hand and
    right) over kick, snare and closed hi-hat in eighths, 120 bpm."""
    ticks = 480  # per beat; 120 bpm: a beat is 0.5 s
    events = []  # (tick, order, bytes)
    beats = int(seconds * 2)
    chords = [(48, [60, 64, 67, 72]), (45, [57, 60, 64, 69]), (41, [57, 60, 65, 69]), (43, [55, 59, 62, 67])]
    for bar in range(beats // 4):
        root, chord = chords[bar % 4]
        start = bar * 4 * ticks
        for beat_in_bar, velocity in ((0, 96), (2, 84)):  # half-note chords
            t = start + beat_in_bar * ticks
            for note in [root, root + 12] + chord:
                events.append((t, 1, bytes([0x90, note, velocity])))
                events.append((t + 2 * ticks - 30, 0, bytes([0x80, note, 0])))
        for eighth in range(8):
            t = start + eighth * ticks // 2
            drums = [42]
            if eighth in (0, 3, 4):
                drums.append(36)
            if eighth in (2, 6):
                drums.append(38)
            for note in drums:
                velocity = 100 if note != 42 else (80 if eighth % 2 == 0 else 60)
                events.append((t, 1, bytes([0x99, note, velocity])))
                events.append((t + ticks // 4, 0, bytes([0x89, note, 0])))
    track = bytearray()
    track += _vlq(0) + bytes([0xFF, 0x51, 3]) + (500000).to_bytes(3, "big")  # 120 bpm
    track += _vlq(0) + bytes([0xC0, 0])  # acoustic grand piano
    now = 0
    for t, _, data in sorted(events):
        track += _vlq(t - now) + data
        now = t
    track += _vlq(ticks) + bytes([0xFF, 0x2F, 0])
    return (b"MThd" + struct.pack(">IHHH", 6, 0, 1, ticks) + b"MTrk" + struct.pack(">I", len(track)) +
            bytes(track))


def dense(rate, seconds):
    work = tempfile.mkdtemp(prefix="zorvane-dense-")
    try:
        midi = os.path.join(work, "mix.mid")
        wav = os.path.join(work, "mix.wav")
        with open(midi, "wb") as f:
            f.write(dense_midi(seconds))
        # FluidSynth renders at most 96 kHz: render at 48 kHz and resample.
        subprocess.run([program("fluidsynth"), "-n", "-i", "-q", "-R", "0", "-C", "0", "-g", "0.6", "-r", "48000",
                        "-F", wav, "-T", "wav", "-O", "float", SOUNDFONT, midi], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if rate != 48000:
            resampled = os.path.join(work, "mix-%d.wav" % rate)
            subprocess.run([program("sox"), wav, "-e", "floating-point", "-b", "32", resampled, "rate", "-v",
                            str(rate)], check=True, stderr=subprocess.DEVNULL)
            wav = resampled
        _, x = read_wav_float(wav)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    frames = int(rate * seconds)
    x = x[:frames]
    if len(x) < frames:
        x = np.vstack([x, np.zeros((frames - len(x), x.shape[1]))])
    return x


SIGNALS = {"pink noise": pink, "dense mix": dense, "two tones": tones}
