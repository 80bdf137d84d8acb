#!/usr/bin/env bash
# The two deliverables carry one effect: the same input, rendered with the
# same parameter values by the LV2 build in lv2file and by the VST3 build
# through our VST3 test host, must agree.
#
#   agree_test.sh LV2_BUNDLE VST3_BUNDLE VST3_RENDER
set -euo pipefail
lv2_bundle=$(cd "$1" && pwd)
vst3_bundle=$(cd "$2" && pwd)
render=$3
here=$(cd "$(dirname "$0")" && pwd)
sox=$ZORVANE_PROGRAM_SOX lv2file=$ZORVANE_PROGRAM_LV2FILE lv2ls=$ZORVANE_PROGRAM_LV2LS
python=$ZORVANE_PROGRAM_PYTHON3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

mkdir lv2
ln -s "$lv2_bundle" lv2/zorvane.lv2
export LV2_PATH="$work/lv2:/usr/lib/lv2"
uri=$("$lv2ls" | grep -i zorvane | head -n 1)
[ -n "$uri" ] || { echo "the LV2 bundle is not visible to lilv"; exit 1; }

# A chord with a noise burst, so that pitch, formant, delay and the colours
# all have something to work on.
"$sox" -n -r 48000 -c 2 -b 32 -e float in.wav synth 4 pluck 220 pluck 277 pluck 330 \
  synth 4 whitenoise amod 3 gain -9
"$sox" in.wav -t f32 in.raw

# Every parameter is set, to normalized values that a float holds exactly:
# LV2 hosts start from the manifest's defaults, which are written to six
# digits, while the VST3 build starts from the exact ones. Pitch +6.75,
# Formant +3, L/R Shift, Stereo Link 50 %, Wet 81 %, Rate, Game, Tube, EQ,
# delay with ping-pong, pan and diffusion.
values=(0:1 1:0.640625 2:0.5625 3:0.625 4:0.5 5:0.25 6:0.5 7:0.5 8:0.5 9:0.8125
        10:1 11:1 12:1 13:0.375 14:0.5 15:0.6875 16:0.34375 17:0.671875 18:1
        19:0.3125 20:0.78125 21:1 22:0.3125 23:0.625 24:1)
lv2_args=()
vst3_args=()
for v in "${values[@]}"; do
  lv2_args+=(-p "p${v%%:*}:${v#*:}")
  vst3_args+=(--param "${v%%:*}=${v#*:}")
done

"$lv2file" -i in.wav -o lv2.wav "${lv2_args[@]}" "$uri"
"$sox" lv2.wav -t f32 lv2.raw
"$render" --rate 48000 --block 512 "${vst3_args[@]}" "$vst3_bundle" in.raw vst3.raw 2>/dev/null
"$python" "$here/audio_check.py" agree lv2.raw vst3.raw -80
