#!/usr/bin/env bash
# The LV2 bundle in Debian's LV2 hosts and tools.
#
#   host_test.sh MODE BUNDLE_DIR
#
# MODE: validate (lv2_validate), info (lv2info), render (lv2file), jalv
# (jalv on a JACK server of its own), jalv-gui (jalv.gtk3 showing the
# editor, on an Xvfb and a JACK server of its own). Only the bundle under test is on
# LV2_PATH, besides the LV2 specifications themselves.
set -euo pipefail
mode=$1
bundle=$(cd "$2" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
# The programs, as scripts/packages/programs.txt names them (ctest passes them).
sox=$ZORVANE_PROGRAM_SOX lv2file=$ZORVANE_PROGRAM_LV2FILE lv2info=$ZORVANE_PROGRAM_LV2INFO
lv2_validate=$ZORVANE_PROGRAM_LV2_VALIDATE jalv=$ZORVANE_PROGRAM_JALV
jack_lsp=$ZORVANE_PROGRAM_JACK_LSP
xprop=$ZORVANE_PROGRAM_XPROP # jalv-gui's other programs: jalv_session.sh
check=("$ZORVANE_PROGRAM_PYTHON3" "$here/../audio_check.py")

work=$(mktemp -d)
# The X and JACK servers of the jalv modes, and the waits (jalv_session.sh).
source "$here/jalv_session.sh"
cleanup() {
  session_stop
  rm -rf "$work"
}
trap cleanup EXIT

mkdir "$work/lv2"
ln -s "$bundle" "$work/lv2/zorvane.lv2"
export LV2_PATH="$work/lv2:/usr/lib/lv2"
vendor=$(sed -n 's/^@prefix vendor: <\(.*\)>\.$/\1/p' "$bundle/manifest.ttl")
uri="${vendor}stereo"
[ -n "$vendor" ] || { echo "no vendor prefix in the manifest"; exit 1; }

fail() { echo "FAIL: $*"; exit 1; }
expect() { # expect FILE PATTERN: a line of FILE matches the extended regex
  grep -Eq -- "$2" "$1" || fail "no line matching '$2'"
}

case "$mode" in
validate)
  # The only finding allowed: doap:maintainer on the plug-in, whose domain
  # the DOAP schema declares as doap:Project.
  "$lv2_validate" "$bundle/manifest.ttl" >"$work/out" 2>&1 || true
  cat "$work/out"
  summary=$(grep -E '^Found [0-9]+ errors' "$work/out" || true)
  [ -n "$summary" ] || fail "lv2_validate gave no summary"
  errors=$(grep -c '^error:' "$work/out" || true)
  expected=$(grep -A3 '^error:' "$work/out" | grep -c 'usefulinc.com/ns/doap#maintainer' || true)
  [ "$errors" -le 1 ] || fail "$errors errors"
  [ "$errors" -eq "$expected" ] || fail "an error other than the doap:maintainer domain"
  if grep -q '^warning:' "$work/out"; then fail "warnings"; fi
  ;;

info)
  "$lv2info" "$uri" >"$work/out"
  cat "$work/out"
  expect "$work/out" '^[[:space:]]+Name:[[:space:]]+Zorvane$'
  expect "$work/out" '^[[:space:]]+Class:[[:space:]]+Pitch Shifter Plugin$'
  expect "$work/out" 'Has latency:[[:space:]]+yes, reported by port 29'
  expect "$work/out" "${vendor}ui\$"
  expect "$work/out" 'Class:[[:space:]]+http://lv2plug.in/ns/extensions/ui#X11UI'
  # What the manifest requires is what instantiation refuses to go without
  # (the module test instantiates with exactly these).
  required=$(sed -n '/Required Features:/,/Optional Features:/{/Optional Features:/!p}' "$work/out" | grep -o 'http[^[:space:]]*')
  [ "$required" = "http://lv2plug.in/ns/ext/urid#map" ] || fail "required features: $required"
  expect "$work/out" 'Optional Features:[[:space:]]+http://lv2plug.in/ns/ext/options#options'
  for i in $(seq 0 24); do expect "$work/out" "Symbol:[[:space:]]+p$i\$"; done
  [ "$(grep -c 'lv2core#ControlPort' "$work/out")" -eq 26 ] || fail "control port count"
  [ "$(grep -c 'lv2core#AudioPort' "$work/out")" -eq 4 ] || fail "audio port count"
  for s in input_25 input_26 output_0 output_1 latency lv2_events_in; do
    expect "$work/out" "Symbol:[[:space:]]+$s\$"
  done
  expect "$work/out" 'Type:[[:space:]]+http://lv2plug.in/ns/ext/atom#AtomPort'
  presets=$(sed -n '/Presets:/,/^$/p' "$work/out" | sed '1d;/^$/d' | wc -l)
  [ "$presets" -eq 10 ] || fail "$presets presets"
  for name in Default Approaching "Octaver Support" "Quint Support" "Broken Radio" \
      "Lunar Attraction" Chorusey "Upper Scale" "Magical Effect" "Endless Fall"; do
    expect "$work/out" "^[[:space:]]+$name\$"
  done
  ;;

render)
  cd "$work"
  "$sox" -n -r 48000 -c 2 -b 32 -e float noise.wav synth 3 whitenoise gain -12
  "$sox" -n -r 48000 -c 2 -b 32 -e float sine.wav synth 3 sine 440 gain -6
  "$sox" noise.wav -t f32 noise.raw
  # "Enabled" off: the input, delayed by the latency.
  "$lv2file" -i noise.wav -o bypass.wav -p p0:0 "$uri"
  "$sox" bypass.wav -t f32 bypass.raw
  "${check[@]}" delay noise.raw bypass.raw 853 || fail "bypass is not the input delayed by 853"
  # "Pitch" +12 semitones: an octave up.
  "$lv2file" -i sine.wav -o up.wav -p p1:0.75 "$uri"
  "$sox" up.wav -t f32 up.raw
  "${check[@]}" frequency up.raw 880 2 || fail "440 Hz did not become 880 Hz"
  # A factory preset applied by the host: "Octaver Support" adds the octave
  # below at half wet; the default leaves 220 Hz out.
  "$lv2file" -i sine.wav -o octaver.wav -P "Octaver Support" "$uri"
  "$lv2file" -i sine.wav -o default.wav -P "Default" "$uri"
  "$sox" octaver.wav -t f32 octaver.raw
  "$sox" default.wav -t f32 default.raw
  "${check[@]}" tone octaver.raw 220 -12 || fail "no octave below with Octaver Support"
  "${check[@]}" tone default.raw 220 40 || fail "an octave below with Default"
  ;;

jalv-gui)
  # The plug-in's own X11 UI, embedded in jalv's window at 576x414.
  session_start_x
  session_start_jack gui
  session_start_jalv "$uri" -n zorvane-gui
  # The LV2 build announces no XEmbed.
  "$xprop" -id "$editor" _XEMBED_INFO | grep -q 'not found' || fail "_XEMBED_INFO on the LV2 editor"
  shot="${ZORVANE_BINARY_DIR:-$work}/zorvane_lv2_jalv.png"
  mean=$(session_shot "$editor" "$shot") || fail "blank editor screenshot ($mean) $shot"
  echo "editor $editor, screenshot $shot, mean $mean"
  ;;

jalv)
  session_start_jack test

  mkfifo "$work/commands"
  # Line-buffered, so that its answers and complaints arrive in order.
  stdbuf -oL "$jalv" -n zorvane-test -x "$uri" <"$work/commands" >"$work/jalv.out" 2>&1 &
  jalv_pid=$!
  exec 3>"$work/commands"
  jalv_ports() { "$jack_lsp" 2>/dev/null | grep -q '^zorvane-test:output_1$'; }
  wait_for 120 jalv_ports || { cat "$work/jalv.out"; fail "jalv's ports never showed in JACK"; }
  # jalv hands the plug-in's latency port to JACK: the outputs lie 853
  # frames behind the inputs.
  "$jack_lsp" -l >"$work/latency"
  sed -n '/^zorvane-test:/,$p' "$work/latency"
  for port in output_0 output_1; do
    grep -A1 "^zorvane-test:$port\$" "$work/latency" | grep -q 'playback latency = \[ 853 853 \]' ||
      fail "$port does not report 853 frames"
  done
  for port in input_25 input_26; do
    grep -A2 "^zorvane-test:$port\$" "$work/latency" | grep -q 'capture latency = \[ 853 853 \]' ||
      fail "$port does not report 853 frames"
  done

  # Each factory preset, applied by jalv, sets the controls the bank says.
  # The next is sent once jalv has answered the last one's marker.
  answered() { [ "$(grep -c 'invalid command' "$work/jalv.out")" -ge "$1" ]; }
  for n in $(seq 0 9); do
    echo "preset ${vendor}preset$n" >&3
    echo "controls" >&3
    echo "-" >&3
    wait_for 60 answered $((n + 1)) || { cat "$work/jalv.out"; fail "jalv did not answer preset $n"; }
  done
  exec 3>&-
  wait "$jalv_pid" || true
  jalv_pid=""
  "${check[@]}" presets "$work/jalv.out" || { cat "$work/jalv.out"; fail "presets"; }
  ;;

*)
  echo "unknown mode $mode"
  exit 2
  ;;
esac
echo "PASS: $mode"
