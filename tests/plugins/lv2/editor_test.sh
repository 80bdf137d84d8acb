#!/usr/bin/env bash
# The Zorvane editor as a musician uses it in jalv.gtk3, on an X server
# and a JACK server (dummy driver) of the test's own: the mouse comes from
# xdotool, the values are read back from the host (jalv's saved state),
# and the pictures are the screen's (ImageMagick's import).
#
#   editor_test.sh BUNDLE_DIR [STEP...]
#
# Steps (all by default): open, spectrum, pitch, dot, tap, resize, resizer.
set -euo pipefail
bundle=$(cd "$1" && pwd)
shift
steps=${*:-open spectrum pitch dot tap resize resizer}
here=$(cd "$(dirname "$0")" && pwd)
xdotool=$ZORVANE_PROGRAM_XDOTOOL
convert=$ZORVANE_PROGRAM_CONVERT
import=$ZORVANE_PROGRAM_IMPORT

work=$(mktemp -d)
. "$here/jalv_session.sh"
cleanup() {
  session_stop
  rm -rf "$work"
}
trap cleanup EXIT
fail() { session_fail "$@"; }

mkdir "$work/lv2"
ln -s "$bundle" "$work/lv2/zorvane.lv2"
export LV2_PATH="$work/lv2:/usr/lib/lv2"
vendor=$(sed -n 's/^@prefix vendor: <\(.*\)>\.$/\1/p' "$bundle/manifest.ttl")
[ -n "$vendor" ] || fail "no vendor prefix in the manifest"
artifacts="${ZORVANE_BINARY_DIR:-$work}/artifacts/jalv-editor"
mkdir -p "$artifacts"

# True when a number compares as asked: check VALUE OP LIMIT.
check() { awk -v v="$1" -v l="$3" "BEGIN { exit !(v $2 l) }"; }
# Mean difference (0-255) of two pictures inside a region WxH+X+Y.
region_difference() {
  "$convert" "$1" "$2" -crop "$3" +repage -compose difference -composite \
    -format '%[fx:mean*255]' info:
}
# Mean difference (0-255) of two pictures of one layout at any two sizes:
# both brought down to the same small grid of cells.
layout_difference() {
  "$convert" \( "$1" -filter box -resize 96x69! \) \( "$2" -filter box -resize 96x69! \) \
    -compose difference -composite -format '%[fx:mean*255]' info:
}
# xdotool, tried once more after a moment: on a loaded machine its
# connection to the X server now and then fails to open.
xdo() { "$xdotool" "$@" || { sleep 0.5; "$xdotool" "$@"; }; }
# A click or a drag at layout units of the default size, in the editor's
# window.
at() { xdo mousemove --window "$editor" "$1" "$2"; }
shot() { session_shot "$editor" "$artifacts/$1.png" >/dev/null || fail "blank editor in $1.png"; }
# A screenshot once the editor has drawn all of its new size: two pictures
# in a row alike.
settled_shot() {
  local previous="$work/settled-previous.png"
  shot "$1"
  for _ in $(seq 100); do
    cp "$artifacts/$1.png" "$previous"
    shot "$1"
    check "$(region_difference "$previous" "$artifacts/$1.png" "$(session_size "$editor")+0+0")" '==' 0 && return
    sleep 0.1
  done
  fail "the editor's picture does not settle ($1.png)"
}
# until_true SECONDS COMMAND...: runs COMMAND every 0.1 s until it succeeds;
# fails when it still does not after SECONDS.
until_true() {
  local end=$((SECONDS + $1))
  shift
  until "$@"; do
    [ "$SECONDS" -lt "$end" ] || return 1
    sleep 0.1
  done
}
# sizes_are EDITOR_SIZE HOST_SIZE: the editor's window and jalv's have them.
sizes_are() { [ "$(session_size "$editor")" = "$1" ] && [ "$(session_size "$top")" = "$2" ]; }
# save NAME: jalv saves the state now; value NAME SYMBOL: a port's value in it.
save() { session_save_state "$work/$1"; }
value() { session_state_value "$work/$1" "$2"; }

session_start_x
session_start_jack editor
cd "$work"
session_start_jalv "${vendor}stereo"
[ "$(session_size "$editor")" = 576x414 ] || fail "the editor opened at $(session_size "$editor")"
# jalv's window holds its menu bar above the editor.
top_size=$(session_size "$top")
menu_bar=$((${top_size#*x} - 414))
[ "${top_size%x*}" = 576 ] && [ "$menu_bar" -gt 0 ] || fail "jalv's window opened at $top_size"
shot open
# The editor shows what it is: away from the unlit black of an empty
# buffer everywhere, and not one flat colour.
mean=$("$convert" "$artifacts/open.png" -format '%[fx:mean*255]' info:)
spread=$("$convert" "$artifacts/open.png" -format '%[fx:standard_deviation*255]' info:)
echo "open: mean $mean, spread $spread"
check "$spread" '>' 20 || fail "a flat editor picture"

for step in $steps; do
  case "$step" in
  open) ;;

  spectrum)
    # A tone from another JACK client played into the plug-in moves the
    # spectrum view and nothing above it; once the tone stops, the view
    # comes back to rest.
    at 300 10
    sleep 0.5
    shot spectrum-before
    session_play_tone
    sleep 1
    shot spectrum-tone
    session_stop_tone
    sleep 2
    shot spectrum-after
    view=$(region_difference "$artifacts/spectrum-before.png" "$artifacts/spectrum-tone.png" 339x62+120+318)
    above=$(region_difference "$artifacts/spectrum-before.png" "$artifacts/spectrum-tone.png" 576x296+0+0)
    rest=$(region_difference "$artifacts/spectrum-before.png" "$artifacts/spectrum-after.png" 339x62+120+318)
    echo "spectrum: the view changed by $view with the tone, the panel above it by $above; after the tone $rest"
    check "$view" '>' 2 || fail "the tone did not move the spectrum view"
    check "$above" '<' 0.1 || fail "the tone changed the panel above the spectrum view"
    check "$rest" '<' 0.5 || fail "the spectrum view did not come back to rest"
    ;;

  pitch)
    # A drag upward on the Pitch knob raises the pitch; the knob turns on
    # the screen and nothing far from it changes.
    at 149 153
    xdo mousedown 1
    for i in $(seq 1 15); do at 149 $((153 - 4 * i)); sleep 0.02; done
    xdo mouseup 1
    at 300 10 # away from every control: no hover look
    sleep 0.5
    save pitch
    pitch=$(value pitch p1)
    echo "pitch: a 60-pixel drag up sets p1 $pitch ($(awk -v p="$pitch" 'BEGIN { printf "%+.2f", p * 48 - 24 }') st)"
    check "$pitch" '>' 0.52 || fail "the drag did not raise Pitch ($pitch)"
    check "$pitch" '<=' 1 || fail "Pitch beyond its range ($pitch)"
    shot pitch
    knob=$(region_difference "$artifacts/open.png" "$artifacts/pitch.png" 164x164+67+71)
    delay=$(region_difference "$artifacts/open.png" "$artifacts/pitch.png" 106x110+12+298)
    echo "pitch: the knob's box changed by $knob, the delay section by $delay"
    check "$knob" '>' 1 || fail "the Pitch knob did not turn on the screen"
    check "$delay" '<' 0.5 || fail "the delay section changed with Pitch"
    ;;

  dot)
    # A click on the -7 dot sets -7 semitones, on +12 +12.
    for dot in "-7 88 81" "12 244 116"; do
      set -- $dot
      at "$2" "$3"
      xdo click 1
      sleep 0.3
      save "dot$1"
      value=$(value "dot$1" p1)
      expected=$(awk -v s="$1" 'BEGIN { print (s + 24) / 48 }')
      echo "dot $1: p1 $value (expected $expected)"
      check "$(awk -v a="$value" -v b="$expected" 'BEGIN { d = a - b; print d < 0 ? -d : d }')" '<' 1e-4 ||
        fail "the $1 dot set p1 $value"
    done
    ;;

  tap)
    # Four taps 500 ms apart on the tempo button set Time near 500 ms
    # and switch the delay on (it is off by default).
    save tap0
    check "$(value tap0 p18)" '==' 0 || fail "Delay is on before the taps"
    at 300 10
    sleep 0.3
    shot tap-before
    at 48 388
    sleep 1.7 # a series of taps starts after a pause of 1.51 s
    xdo click --repeat 4 --delay 500 1
    at 300 10
    sleep 0.3
    save tap
    time=$(value tap p19)
    delay=$(value tap p18)
    ms=$(awk -v p="$time" 'BEGIN { printf "%.1f", 40 * exp(p * log(25)) }')
    echo "tap: p19 $time, Time $ms ms; Delay p18 $delay"
    check "$ms" '>' 460 || fail "Time $ms ms after taps 500 ms apart"
    check "$ms" '<' 540 || fail "Time $ms ms after taps 500 ms apart"
    check "$delay" '==' 1 || fail "the taps left Delay off"
    # The delay's switch lights up on the screen.
    sleep 1.6
    shot tap
    switch=$(region_difference "$artifacts/tap-before.png" "$artifacts/tap.png" 16x16+17+301)
    echo "tap: the Delay switch's box changed by $switch"
    check "$switch" '>' 2 || fail "the Delay switch did not light up"
    ;;

  resize)
    # The host's resize requests: jalv's window resized from outside; the
    # editor's window follows, and what it shows is the default picture's
    # layout at the new size. A size between two valid ones shows the
    # smaller valid size, centred.
    shot default
    for size in 648x466 720x518 792x569 864x621 936x673 1008x725 1051x756 1152x828 700x500 576x414; do
      w=${size%x*}
      h=${size#*x}
      xdo windowsize "$top" "$w" $((h + menu_bar))
      for _ in $(seq 50); do [ "$(session_size "$editor")" = "$size" ] && break; sleep 0.1; done
      [ "$(session_size "$editor")" = "$size" ] || fail "the editor window is $(session_size "$editor"), not $size"
      sleep 0.5
      shot "host-$size"
      picture="$artifacts/host-$size.png"
      if [ "$size" = 700x500 ]; then
        "$convert" "$picture" -crop 648x466+26+17 +repage "$artifacts/host-700x500-content.png"
        picture="$artifacts/host-700x500-content.png"
      fi
      d=$(layout_difference "$artifacts/default.png" "$picture")
      echo "host resize to $size: layout difference $d"
      check "$d" '<' 4 || fail "the layout at $size is not the default one scaled ($d)"
    done
    ;;

  resizer)
    # The editor's own resizer, one drag per size from the bottom-right
    # corner: the editor asks the host, and its window goes to twice the
    # default, then takes every valid size down to three quarters of the
    # default and back up, jalv's window following each step (the editor's
    # size plus the menu bar). jalv lays out by the size hints of the
    # editor's window: its limits, and as base size its size.
    hints=$(session_size_hints "$editor")
    echo "resizer: the editor window's size hints: $hints"
    [ "$hints" = "min 432x311 max 1152x828 base $(session_size "$editor")" ] ||
      fail "the editor window's size hints are $hints"
    down="1051x756 1008x725 936x673 864x621 792x569 720x518 648x466 576x414 504x362 432x311"
    up="504x362 576x414 648x466 720x518 792x569 864x621 936x673 1008x725 1051x756 1152x828"
    for target in 1152x828 $down $up 576x414; do
      w=${target%x*}
      h=${target#*x}
      current=$(session_size "$editor")
      cw=${current%x*}
      ch=${current#*x}
      # The window counts moves from the first one after the pointer
      # enters: one small move before the press.
      at $((cw - 11)) $((ch - 11))
      at $((cw - 10)) $((ch - 10))
      xdo mousedown 1
      xdo mousemove_relative -- $((w - cw)) $((h - ch))
      xdo mouseup 1
      host_size="${w}x$((h + menu_bar))"
      until_true 30 sizes_are "$target" "$host_size" || true
      echo "resizer to $target: the editor window is $(session_size "$editor"), jalv's $(session_size "$top")"
      sizes_are "$target" "$host_size" || fail "the resizer did not take the editor to $target and jalv to $host_size"
      if [ "$target" = 432x311 ]; then
        # At the smallest size the editor shows its whole layout.
        settled_shot resizer-432x311
        d=$(layout_difference "$artifacts/open.png" "$artifacts/resizer-432x311.png")
        echo "resizer: at 432x311, layout difference $d"
        check "$d" '<' 4 || fail "the layout at 432x311 is not the default one scaled ($d)"
      fi
    done
    hints=$(session_size_hints "$editor")
    [ "$hints" = "min 432x311 max 1152x828 base 576x414" ] || fail "the editor window's size hints are $hints"
    settled_shot resized-back
    d=$(layout_difference "$artifacts/open.png" "$artifacts/resized-back.png")
    echo "resizer: back at 576x414, difference to the first picture $d"
    check "$d" '<' 1 || fail "the editor resized back does not look as it opened"
    ;;

  *)
    fail "unknown step $step"
    ;;
  esac
done
echo "PASS: $steps"
