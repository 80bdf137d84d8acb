#!/usr/bin/python3
"""Generates the editor's art into src/zorvane/assets (see README.md).

    artgen.py --vexa-encode PATH [--out DIR] [--check DIR] [--preview DIR]

--out writes the files (default: the repository's src/zorvane/assets).
--check regenerates into a temporary folder and compares every file byte
for byte with DIR; it exits 1 on any difference.
--preview also writes lit previews and the flat maps as PNG into DIR.
"""
import os

# numpy picks SIMD kernels by processor at run time, and they may round
# differently. The art must come out byte for byte the same everywhere, so
# keep numpy on its baseline code paths. Set before numpy is imported.
os.environ["NPY_DISABLE_CPU_FEATURES"] = (
    "SSSE3 SSE41 POPCNT SSE42 AVX F16C FMA3 AVX2 AVX512F AVX512CD AVX512_SKX AVX512_CLX "
    "AVX512_CNL AVX512_ICL")

import argparse  # noqa: E402
import filecmp  # noqa: E402
import subprocess  # noqa: E402
import sys  # noqa: E402
import tempfile  # noqa: E402
import warnings  # noqa: E402

warnings.filterwarnings("ignore", message=".*NPY_DISABLE_CPU_FEATURES.*")

import numpy as np  # noqa: E402
from PIL import Image  # noqa: E402

import extras  # noqa: E402
import knobs  # noqa: E402
import mark  # noqa: E402
import panel  # noqa: E402
from common import Text, to_u8, to_u16, write_png16  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
ASSETS = os.path.normpath(os.path.join(HERE, "..", "..", "src", "zorvane", "assets"))
FILES = ["diffuse.jpg", "material.jpg", "depth.vexa", "skybox.jpg", "knob-small.vexa",
         "knob-large.vexa", "rawlayer.vexa", "logo.png"]


def save_jpeg(path, rgb, quality):
    # Baseline, 4:4:4 (no chroma subsampling: labels stay crisp), no metadata.
    Image.fromarray(to_u8(rgb), "RGB").save(path, "JPEG", quality=quality, subsampling=0,
                                             optimize=False, progressive=False)


def vexa(encoder, png, out, bits):
    subprocess.run([encoder, "--bits", str(bits), png, out], check=True)


def generate(out, encoder, preview=None):
    os.makedirs(out, exist_ok=True)
    text = Text()
    with tempfile.TemporaryDirectory() as tmp:
        diffuse, material, depth = panel.build(text)
        save_jpeg(os.path.join(out, "diffuse.jpg"), diffuse, 94)
        save_jpeg(os.path.join(out, "material.jpg"), material, 92)
        write_png16(os.path.join(tmp, "depth.png"), to_u16(depth))
        vexa(encoder, os.path.join(tmp, "depth.png"), os.path.join(out, "depth.vexa"), 10)

        sky = extras.skybox(np.random.default_rng(7))
        save_jpeg(os.path.join(out, "skybox.jpg"), sky, 90)

        small, large = knobs.build(np.random.default_rng(11))
        for name, tex in (("knob-small", small), ("knob-large", large)):
            png = os.path.join(tmp, name + ".png")
            write_png16(png, to_u16(tex))
            vexa(encoder, png, os.path.join(out, name + ".vexa"), 10)

        raw = extras.overlay()
        png = os.path.join(tmp, "rawlayer.png")
        Image.fromarray(to_u8(raw), "RGBA").save(png)
        vexa(encoder, png, os.path.join(out, "rawlayer.vexa"), 8)

        logo = mark.logo()
        Image.fromarray(to_u8(logo), "RGBA").save(os.path.join(out, "logo.png"), optimize=False)

    if preview:
        import preview as pv
        os.makedirs(preview, exist_ok=True)
        # Look at what the decoders will see: the JPEGs as stored.
        dj = np.asarray(Image.open(os.path.join(out, "diffuse.jpg")), dtype=np.float64)
        mj = np.asarray(Image.open(os.path.join(out, "material.jpg")), dtype=np.float64)
        sj = np.asarray(Image.open(os.path.join(out, "skybox.jpg")), dtype=np.float64)
        q = lambda t: np.floor(t / 65535 * 1023 + 0.5) / 1023 * 65535  # the 10-bit samples
        for width in (576, 1152):
            img = pv.render(dj, mj, q(np.floor(depth + 0.5)), sj, q(small), q(large), to_u8(logo).astype(float),
                            to_u8(raw).astype(float), width)
            Image.fromarray(to_u8(img)).save(os.path.join(preview, "lit-%d.png" % width))
        Image.fromarray(to_u8(depth / 257)).save(os.path.join(preview, "depth.png"))
        for name, tex in (("knob-small", small), ("knob-large", large)):
            F = tex.shape[0]
            flat = np.concatenate([tex[:, :F, :3] / 257, tex[:, F:2 * F, :3] / 257,
                                   tex[:, 2 * F:, :3] / 257], axis=1)
            Image.fromarray(to_u8(flat)).save(os.path.join(preview, name + ".png"))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawTextHelpFormatter)
    ap.add_argument("--vexa-encode", required=True, help="path of the built vexa-encode tool")
    ap.add_argument("--out", default=ASSETS)
    ap.add_argument("--check", metavar="DIR", help="compare a fresh generation with DIR")
    ap.add_argument("--preview", metavar="DIR")
    args = ap.parse_args()
    if args.check:
        with tempfile.TemporaryDirectory() as tmp:
            generate(tmp, args.vexa_encode)
            bad = [f for f in FILES
                   if not os.path.exists(os.path.join(args.check, f))
                   or not filecmp.cmp(os.path.join(tmp, f), os.path.join(args.check, f), shallow=False)]
        for f in bad:
            print("differs from a fresh generation: %s" % f)
        print("%d passed, %d failed" % (len(FILES) - len(bad), len(bad)))
        return 1 if bad else 0
    generate(args.out, args.vexa_encode, args.preview)
    return 0


if __name__ == "__main__":
    sys.exit(main())
