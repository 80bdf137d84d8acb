#!/usr/bin/env bash
# Regenerates the seed corpus of the image readers: small PNG files of every
# colour type and depth, QOI files from qoiconv and Vexa files of every codec.
#   tests/lumbra/fuzz/make_corpus.sh build/tools/vexa/vexa-encode
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
enc=$(realpath "$1")
out=$here/corpus
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
rm -rf "$out"
mkdir -p "$out"

# A deterministic 12 x 9 picture with varying alpha.
convert -seed 3 -size 12x9 plasma: \( -size 12x9 gradient:white-black \) \
  -alpha off -compose CopyOpacity -composite "$tmp/base.png"

png() {  # name, options
  local name=$1; shift
  convert "$tmp/base.png" "$@" -define png:exclude-chunks=date,time,bKGD "$out/$name.png"
}
png grey1-interlaced -alpha off -colorspace Gray -depth 8 -define png:color-type=0 -define png:bit-depth=1 -interlace PNG
png grey2 -alpha off -colorspace Gray -depth 8 -define png:color-type=0 -define png:bit-depth=2
png grey4 -alpha off -colorspace Gray -depth 8 -define png:color-type=0 -define png:bit-depth=4
png grey8-phys -alpha off -colorspace Gray -depth 8 -units PixelsPerInch -density 96
png grey16 -alpha off -colorspace Gray -depth 16 -define png:color-type=0
png rgb8 -alpha off -depth 8 -define png:color-type=2
png rgb16-interlaced -alpha off -depth 16 -define png:color-type=2 -interlace PNG
png palette4 -alpha off +dither -colors 16 -depth 8 -define png:color-type=3 -define png:bit-depth=4
convert "$tmp/base.png" -channel A -threshold 50% +channel +dither -colors 40 \
  -define png:exclude-chunks=date,time,bKGD PNG8:"$out/palette8-trns.png"
png greyalpha8 -colorspace Gray -depth 8 -define png:color-type=4
png greyalpha16 -colorspace Gray -depth 16 -define png:color-type=4
png rgba8 -depth 8 -define png:color-type=6
png rgba16-interlaced -depth 16 -define png:color-type=6 -interlace PNG

qoiconv "$out/rgb8.png" "$out/rgb.qoi" >/dev/null
qoiconv "$out/rgba8.png" "$out/rgba.qoi" >/dev/null

for ch in 1 2 3 4; do
  "$enc" --bits 10 --channels $ch "$out/rgba16-interlaced.png" "$out/ten-bit-$ch.vexa"
  "$enc" --bits 8 --channels $ch --stored "$out/rgba8.png" "$out/eight-bit-$ch.vexa"
done
"$enc" --bits 10 --channels 4 --stored --aspect 1 --dpi 72 "$out/rgba8.png" "$out/ten-bit-4-stored.vexa"
"$enc" --bits 8 --channels 3 "$out/rgb8.png" "$out/eight-bit-3-lz4.vexa"
