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
  cp "$artifacts"/*.png "$kept/" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { session_fail "$@"; }

mkdir "$work/lv2"
ln -s "$bundle" "$work/lv2/zorvane.lv2"
export LV2_PATH="$work/lv2:/usr/lib/lv2"
vendor=$(sed -n 's/^@prefix vendor: <\(.*\)>\.$/\1/p' "$bundle/manifest.ttl")
[ -n "$vendor" ] || fail "no vendor prefix in the manifest"
# The pictures are made in the session's folder and kept, whatever the
# outcome, in the build's artifacts/jalv-editor.
artifacts=$work/pictures
kept="${ZORVANE_BINARY_DIR:-$work}/artifacts/jalv-editor"
mkdir -p "$artifacts" "$kept"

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
# xdotool, tried again after a moment: on a loaded machine its connection
# to the X server now and then fails to open.
xdo() { "$xdotool" "$@" || { sleep 0.5; "$xdotool" "$@"; } || { sleep 2; "$xdotool" "$@"; }; }
# A click or a drag at layout units of the default size, in the editor's
# window.
at() { xdo mousemove --window "$editor" "$1" "$2"; }
shot() { session_shot "$editor" "$artifacts/$1.png" >/dev/null || fail "blank editor in $1.png"; }
# settled NAME: a screenshot once the editor has stopped changing (two
# screenshots in a row alike: a hover look has faded, a frame has landed).
settled() {
  shot "$1"
  wait_for 120 settled_again "$1" || fail "the editor never came to rest for $1.png"
}
settled_again() {
  shot "$1-next"
  local d
  d=$(region_difference "$artifacts/$1.png" "$artifacts/$1-next.png" "$(session_size "$editor")+0+0") || return 1
  mv "$artifacts/$1-next.png" "$artifacts/$1.png"
  check "$d" '==' 0
}
# shows NAME TEST...: screenshots NAME until the shell test TEST holds of
# it, for at most two minutes (what the editor shows follows the host's
# and the audio's changes a few frames later, and on a loaded machine
# later still). TEST may read the picture's own variables it computes.
shows() {
  local name=$1
  shift
  wait_for 120 shows_now "$name" "$@"
}
shows_now() { shot "$1" && "${@:2}"; }
# sizes_are EDITOR_SIZE HOST_SIZE: the editor's window and jalv's have them.
sizes_are() { [ "$(session_size "$editor")" = "$1" ] && [ "$(session_size "$top")" = "$2" ]; }
# save NAME: jalv saves the state now; value NAME SYMBOL: a port's value in it.
save() { session_save_state "$work/$1"; }
value() { session_state_value "$work/$1" "$2"; }
# saved NAME SYMBOL CONDITION: jalv's state saved as NAME, again while the
# port's value v fails the awk CONDITION, for at most a minute: the
# editor's change reaches jalv through its UI ring and its audio thread,
# on a loaded machine after the first save maybe. Sets v.
saved() {
  local deadline=$((SECONDS + 60))
  while :; do
    save "$1"
    v=$(value "$1" "$2")
    awk -v v="$v" "BEGIN { exit !($3) }" && return 0
    [ "$SECONDS" -lt "$deadline" ] || return 0
  done
}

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
    settled spectrum-before
    session_play_tone
    tone_moved() {
      view=$(region_difference "$artifacts/spectrum-before.png" "$artifacts/spectrum-tone.png" 339x62+120+318)
      check "$view" '>' 2
    }
    shows spectrum-tone tone_moved || fail "the tone did not move the spectrum view ($view)"
    above=$(region_difference "$artifacts/spectrum-before.png" "$artifacts/spectrum-tone.png" 576x296+0+0)
    session_stop_tone
    at_rest() {
      rest=$(region_difference "$artifacts/spectrum-before.png" "$artifacts/spectrum-after.png" 339x62+120+318)
      check "$rest" '<' 0.5
    }
    shows spectrum-after at_rest || fail "the spectrum view did not come back to rest ($rest)"
    echo "spectrum: the view changed by $view with the tone, the panel above it by $above; after the tone $rest"
    check "$above" '<' 0.1 || fail "the tone changed the panel above the spectrum view"
    ;;

  pitch)
    # A drag upward on the Pitch knob raises the pitch; the knob turns on
    # the screen and nothing far from it changes.
    at 149 153
    xdo mousedown 1
    for i in $(seq 1 15); do at 149 $((153 - 4 * i)); sleep 0.02; done
    xdo mouseup 1
    at 300 10 # away from every control: no hover look
    saved pitch p1 'v > 0.52'
    pitch=$v
    echo "pitch: a 60-pixel drag up sets p1 $pitch ($(awk -v p="$pitch" 'BEGIN { printf "%+.2f", p * 48 - 24 }') st)"
    check "$pitch" '>' 0.52 || fail "the drag did not raise Pitch ($pitch)"
    check "$pitch" '<=' 1 || fail "Pitch beyond its range ($pitch)"
    knob_turned() {
      knob=$(region_difference "$artifacts/open.png" "$artifacts/pitch.png" 164x164+67+71)
      check "$knob" '>' 1
    }
    shows pitch knob_turned || fail "the Pitch knob did not turn on the screen ($knob)"
    settled pitch
    knob=$(region_difference "$artifacts/open.png" "$artifacts/pitch.png" 164x164+67+71)
    delay=$(region_difference "$artifacts/open.png" "$artifacts/pitch.png" 106x110+12+298)
    echo "pitch: the knob's box changed by $knob, the delay section by $delay"
    check "$delay" '<' 0.5 || fail "the delay section changed with Pitch"
    ;;

  dot)
    # A click on the -7 dot sets -7 semitones, on +12 +12.
    for dot in "-7 88 81" "12 244 116"; do
      set -- $dot
      at "$2" "$3"
      xdo click 1
      expected=$(awk -v s="$1" 'BEGIN { print (s + 24) / 48 }')
      saved "dot$1" p1 "v - $expected < 1e-4 && $expected - v < 1e-4"
      echo "dot $1: p1 $v (expected $expected)"
      check "$(awk -v a="$v" -v b="$expected" 'BEGIN { d = a - b; print d < 0 ? -d : d }')" '<' 1e-4 ||
        fail "the $1 dot set p1 $v"
    done
    ;;

  tap)
    # Four taps 500 ms apart on the tempo button set Time near 500 ms
    # and switch the delay on (it is off by default).
    save tap0
    check "$(value tap0 p18)" '==' 0 || fail "Delay is on before the taps"
    at 300 10
    settled tap-before
    # The editor times a tap when its event thread takes the click, and a
    # loaded machine may hold up one of them (xdotool's own pause too): a
    # series that lands off is tapped again, up to five times. The host has
    # a series' value once Time differs from what it was before it.
    before=$(value tap0 p19)
    for attempt in 1 2 3 4 5; do
      at 48 388
      sleep 2 # a series of taps starts after a pause of 1.51 s
      xdo click --repeat 4 --delay 500 1
      at 300 10
      saved tap p19 "v != $before"
      time=$v
      ms=$(awk -v p="$time" 'BEGIN { printf "%.1f", 40 * exp(p * log(25)) }')
      check "$ms" '>' 460 && check "$ms" '<' 540 && break
      echo "tap: series $attempt gave Time $ms ms; tapped again"
      before=$time
    done
    delay=$(value tap p18)
    echo "tap: p19 $time, Time $ms ms; Delay p18 $delay"
    check "$ms" '>' 460 || fail "Time $ms ms after taps 500 ms apart"
    check "$ms" '<' 540 || fail "Time $ms ms after taps 500 ms apart"
    check "$delay" '==' 1 || fail "the taps left Delay off"
    # The delay's switch lights up on the screen.
    switch_lit() {
      switch=$(region_difference "$artifacts/tap-before.png" "$artifacts/tap.png" 16x16+17+301)
      check "$switch" '>' 2
    }
    shows tap switch_lit || fail "the Delay switch did not light up ($switch)"
    echo "tap: the Delay switch's box changed by $switch"
    ;;

  resize)
    # The host's resize requests: jalv's window resized from outside; the
    # editor's window follows, and what it shows is the default picture's
    # layout at the new size. A size between two valid ones shows the
    # smaller valid size, centred.
    settled default
    for size in 648x466 720x518 792x569 864x621 936x673 1008x725 1051x756 1152x828 700x500 576x414; do
      w=${size%x*}
      h=${size#*x}
      xdo windowsize "$top" "$w" $((h + menu_bar))
      wait_for 60 session_has_size "$editor" "$size" ||
        fail "the editor window is $(session_size "$editor"), not $size"
      # A resized window keeps its old pixels until the editor's next
      # frame reaches it.
      scaled_layout() {
        picture="$artifacts/host-$size.png"
        if [ "$size" = 700x500 ]; then
          "$convert" "$picture" -crop 648x466+26+17 +repage "$artifacts/host-700x500-content.png"
          picture="$artifacts/host-700x500-content.png"
        fi
        d=$(layout_difference "$artifacts/default.png" "$picture")
        check "$d" '<' 4
      }
      shows "host-$size" scaled_layout || fail "the layout at $size is not the default one scaled ($d)"
      echo "host resize to $size: layout difference $d"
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
      sleep 0.1 # the pace of a hand
      xdo mousedown 1
      xdo mousemove_relative -- $((w - cw)) $((h - ch))
      xdo mouseup 1
      host_size="${w}x$((h + menu_bar))"
      wait_for 60 sizes_are "$target" "$host_size" || true
      echo "resizer to $target: the editor window is $(session_size "$editor"), jalv's $(session_size "$top")"
      sizes_are "$target" "$host_size" || fail "the resizer did not take the editor to $target and jalv to $host_size"
      if [ "$target" = 432x311 ]; then
        # At the smallest size the editor shows its whole layout.
        settled resizer-432x311
        d=$(layout_difference "$artifacts/open.png" "$artifacts/resizer-432x311.png")
        echo "resizer: at 432x311, layout difference $d"
        check "$d" '<' 4 || fail "the layout at 432x311 is not the default one scaled ($d)"
      fi
    done
    hints=$(session_size_hints "$editor")
    [ "$hints" = "min 432x311 max 1152x828 base 576x414" ] || fail "the editor window's size hints are $hints"
    as_opened() {
      d=$(layout_difference "$artifacts/open.png" "$artifacts/resized-back.png")
      check "$d" '<' 1
    }
    shows resized-back as_opened || fail "the editor resized back does not look as it opened ($d)"
    echo "resizer: back at 576x414, difference to the first picture $d"
    ;;

  *)
    fail "unknown step $step"
    ;;
  esac
done
echo "PASS: $steps"
