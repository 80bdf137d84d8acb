#!/usr/bin/env bash
# Makes the seed files of the JPEG fuzz target and robustness test with
# Debian's cjpeg (libjpeg-turbo-progs): every layout and coding feature the
# decoder reads, each file small. Run from anywhere; writes beside itself.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

/usr/bin/python3 - "$tmp" <<'PY'
import math, sys
d = sys.argv[1]
def picture(w, h, ch):
    out = bytearray()
    for y in range(h):
        for x in range(w):
            for c in range(ch):
                s = 60 + 120 * (x / w if c == 0 else y / h if c == 1 else 1 - x * y / (w * h))
                s += 40 * math.sin(0.4 * (c + 1) * x - 0.3 * y)
                if (x // 7 + y // 5 + c) % 3 == 0:
                    s += 60
                out.append(max(0, min(255, int(s))))
    return out
for name, w, h, ch in [("c", 40, 24, 3), ("g", 40, 24, 1), ("odd", 13, 9, 3)]:
    with open(f"{d}/{name}.{'ppm' if ch == 3 else 'pgm'}", "wb") as f:
        f.write(b"P6\n" if ch == 3 else b"P5\n")
        f.write(f"{w} {h}\n255\n".encode())
        f.write(picture(w, h, ch))
PY

printf '0: 0-0, 0, 0; 1: 0-0, 0, 0; 2: 0-0, 0, 0;\n0: 1-8, 0, 1; 0: 9-63, 0, 0; 0: 1-8, 1, 0;\n1: 1-63, 0, 1; 2: 1-63, 0, 0; 1: 1-63, 1, 0;\n' > "$tmp/scans.txt"

make() { cjpeg "${@:3}" -outfile "$here/$1" "$tmp/$2"; }
make grey_baseline.jpg g.pgm -quality 75
make grey_progressive.jpg g.pgm -quality 75 -progressive
make grey_restart.jpg g.pgm -quality 90 -restart 1B
make colour_444.jpg c.ppm -quality 80 -sample 1x1
make colour_422.jpg c.ppm -quality 80 -sample 2x1
make colour_440.jpg c.ppm -quality 80 -sample 1x2
make colour_420.jpg c.ppm -quality 80 -sample 2x2
make colour_420_odd.jpg odd.ppm -quality 95 -sample 2x2
make colour_444_wide_tables.jpg c.ppm -quality 1 -sample 1x1
make colour_420_progressive.jpg c.ppm -quality 85 -sample 2x2 -progressive
make colour_422_progressive_restart.jpg c.ppm -quality 70 -sample 2x1 -progressive -restart 2B
make colour_444_scans.jpg c.ppm -quality 85 -sample 1x1 -scans "$tmp/scans.txt"
make colour_arithmetic.jpg c.ppm -quality 80 -arithmetic

# An EXIF resolution segment (big-endian, 300 dots per inch) in place of JFIF.
/usr/bin/python3 - "$here/grey_baseline.jpg" "$here/grey_exif.jpg" <<'PY'
import struct, sys
src = open(sys.argv[1], "rb").read()
app0 = 2 + 2 + struct.unpack(">H", src[4:6])[0]
tiff = b"MM" + struct.pack(">HI", 42, 8) + struct.pack(">H", 3)
tiff += struct.pack(">HHII", 282, 5, 1, 50) + struct.pack(">HHII", 283, 5, 1, 58)
tiff += struct.pack(">HHIHH", 296, 3, 1, 2, 0) + struct.pack(">I", 0)
tiff += struct.pack(">IIII", 300, 1, 300, 1)
payload = b"Exif\0\0" + tiff
open(sys.argv[2], "wb").write(src[:2] + b"\xff\xe1" + struct.pack(">H", len(payload) + 2) + payload + src[app0:])
PY
ls -l "$here"/*.jpg
