#!/usr/bin/python3
"""Checks the font's layout against fontTools and hb-shape.

argv: font file, layout file written by the C++ test, the hb-shape program.
Each block of the layout file is
  S size spacing utf8-hex        a string laid out from (0, 0)
  G codepoint x0 y0 x1 y1        one glyph box per code point
  M x0 y0 x1 y1                  its measured box
and lines `X size height` give the height of x. Pen positions come from
hb-shape with kerning as the only feature (advances in font units); glyph
ids, outlines' boxes and the hhea metrics from fontTools. At scale 1 (size
= ascent - descent) every box must match exactly; at other sizes within one
pixel of the float position.
"""
import json
import math
import subprocess
import sys

from fontTools.ttLib import TTFont

FEATURES = "-abvm,-blwm,-ccmp,-locl,-mark,-mkmk,-rlig,-calt,-clig,-curs,-dist,-liga,-rclt,kern"


def shape(hb, font_path, codepoints):
    out = subprocess.run(
        [hb, "--features=" + FEATURES, "--output-format=json", "--no-glyph-names",
         "--direction=ltr", "--script=latn", "--language=en",
         "--unicodes=" + ",".join(f"U+{c:04X}" for c in codepoints), font_path],
        check=True, capture_output=True, text=True).stdout
    return json.loads(out)


def main():
    font_path, layout_path, hb = sys.argv[1:4]
    font = TTFont(font_path)
    ascent, descent = font["hhea"].ascent, font["hhea"].descent
    glyf, cmap = font["glyf"], font.getBestCmap()
    order = font.getGlyphOrder()
    failures = []
    blocks = []
    for line in open(layout_path):
        f = line.split()
        if f[0] == "S":
            blocks.append({"size": float(f[1]), "spacing": float(f[2]),
                           "text": bytes.fromhex(f[3]).decode("utf-8"), "glyphs": []})
        elif f[0] == "G":
            blocks[-1]["glyphs"].append([int(v) for v in f[1:]])
        elif f[0] == "M":
            blocks[-1]["measure"] = [int(v) for v in f[1:]]
        else:
            size, height = float(f[1]), float(f[2])
            xmax = glyf[cmap[ord("x")]].yMax
            if abs(height - xmax * size / (ascent - descent)) > 1e-3 * max(1, size / 100):
                failures.append(f"height of x at {size}: {height}, fontTools {xmax}")
    for b in blocks:
        cps = [ord(ch) for ch in b["text"]]
        scale = b["size"] / (ascent - descent)
        exact = scale == 1.0
        tol = 0 if exact else 1
        shaped = shape(hb, font_path, cps)
        if len(shaped) != len(cps) or len(b["glyphs"]) != len(cps):
            failures.append(f"{b['text']!r}: {len(cps)} code points, {len(shaped)} shaped, "
                            f"{len(b['glyphs'])} laid out")
            continue
        pen = 0.0
        boxes = []
        for i, (cp, got, hbg) in enumerate(zip(cps, b["glyphs"], shaped)):
            name = cmap.get(cp, order[0])
            if font.getGlyphID(name) != hbg["g"]:
                failures.append(f"{b['text']!r}[{i}]: glyph {name} is not hb-shape's {hbg['g']}")
            g = glyf[name]
            if g.numberOfContours == 0:
                want = [math.floor(pen), 0, math.floor(pen), 0]
            else:
                want = [math.floor(pen + g.xMin * scale), math.floor(-g.yMax * scale),
                        math.ceil(pen + g.xMax * scale), math.ceil(-g.yMin * scale)]
            boxes.append(want)
            if got[0] != cp or any(abs(w - v) > tol for w, v in zip(want, got[1:])):
                failures.append(f"{b['text']!r}[{i}] U+{cp:04X} at size {b['size']}: box {got[1:]}, "
                                f"model {want}")
            pen += hbg["ax"] * scale + b["spacing"]
        want = [min(v[0] for v in boxes), min(v[1] for v in boxes),
                max(v[2] for v in boxes), max(v[3] for v in boxes)]
        if any(abs(w - v) > tol for w, v in zip(want, b["measure"])):
            failures.append(f"{b['text']!r} measured {b['measure']}, model {want}")
    for f in failures[:20]:
        print(f)
    print(f"{len(blocks)} strings, {len(failures)} mismatches")
    sys.exit(1 if failures or not blocks else 0)


main()
