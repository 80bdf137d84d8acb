#!/usr/bin/env bash
# Zorvane's editor in Ardour 7's GUI, on an Xvfb of the test's own: a
# session made from the command line (ardour7-lua) holds the plug-in on a
# stereo track; Ardour opens it on the dummy backend, the mixer shows the
# strip, and a double click on the plug-in opens its editor in Ardour's
# plug-in window, embedded at 576x414 and painted; a drag on its Pitch knob
# reaches Ardour, which saves the new value with the session.
#
#   ardour_gui_test.sh BUNDLE.vst3 CLASS_ID
#
# Ardour has no way to open a plug-in window from its command line, so the
# test clicks where Ardour 7.3 on a 1600x1200 screen puts the mixer button
# and the strip's first processor.
set -euo pipefail
bundle=$1 uid=$2
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../support/ardour_home.sh"
# The X server and screenshot helpers of the jalv tests.
source "$here/../lv2/jalv_session.sh"
xdotool=$ZORVANE_PROGRAM_XDOTOOL
xwininfo=$ZORVANE_PROGRAM_XWININFO
ardour_pid=""
stop() {
  jalv_pid=$ardour_pid # stopped first, as jalv would be
  session_stop
  rm -rf "$work"
}
trap stop EXIT
fail() {
  [ -n "${DISPLAY:-}" ] && "$ZORVANE_PROGRAM_IMPORT" -window root "$artifacts/ardour-fail.png" 2>/dev/null || true
  echo "FAIL: $*"
  exit 1
}
session_fail() { fail "$@"; }
artifacts="${ZORVANE_BINARY_DIR:-$work}/artifacts"
mkdir -p "$artifacts"

# Ardour's first-run wizard is skipped, and its engine starts on the dummy
# backend without asking.
touch "$HOME/.config/ardour7/.a7"
cat > "$HOME/.config/ardour7/config" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<Ardour><Config><Option name="hide-dummy-backend" value="0"/></Config>
<Extra><AudioMIDISetup><EngineStates>
<State backend="None (Dummy)" driver="Normal Speed" device="Silence" input-device="" output-device=""
 sample-rate="48000" buffer-size="1024" n-periods="0" input-latency="0" output-latency="0" lm-input=""
 lm-output="" active="1" use-buffered-io="0" midi-option="1 in, 1 out, Silence" lru="1"><MIDIDevices/></State>
</EngineStates></AudioMIDISetup></Extra></Ardour>
XML
LD_LIBRARY_PATH=/usr/lib/ardour7 "$scanner" -f "$HOME/.vst3/$name.vst3" >/dev/null 2>&1

session=$work/session
cat > "$work/session.lua" <<LUA
AudioEngine:set_backend("None (Dummy)", "", "")
assert(create_session("$session", "s", 48000), "no session")
local track = Session:new_audio_track(2, 2, nil, 1, "Stereo", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true):front()
local plugin = ARDOUR.LuaAPI.new_plugin(Session, "$uid", ARDOUR.PluginType.VST3, "")
assert(not plugin:isnil(), "no plug-in")
assert(track:add_processor_by_index(plugin, 0, nil, true) == 0, "insert failed")
assert(Session:save_state("", false, false, false, false, false) == 0, "save failed")
close_session()
LUA
(cd "$work" && timeout 600 "$ardour_lua" "$work/session.lua" >"$work/lua.log" 2>&1) ||
  { cat "$work/lua.log"; fail "the session was not made"; }

session_start_x

"$ZORVANE_PROGRAM_ARDOUR" -n -a "$session/s.ardour" >"$work/ardour.log" 2>&1 &
ardour_pid=$!

# Ardour's windows come, change and go while the test looks at them: every
# look at the window tree survives a window that goes away during it
# (session_tree, session_viewable).
# shown NAME-REGEX: the first mapped top-level window of that name.
shown() {
  session_tree -root | sed -n "s/^ *\(0x[0-9a-f]*\) \"$1\": .*/\1/p" | while read -r w; do
    if session_viewable "$w"; then echo "$w"; break; fi
  done
}
geometry() { # geometry WINDOW: x y w h
  { "$xwininfo" -id "$1" 2>/dev/null || true; } | awk '/Absolute upper-left X/ { x = $4 }
    /Absolute upper-left Y/ { y = $4 } /Width:/ { w = $2 } /Height:/ { h = $2 } END { print x, y, w, h }'
}
ardour_running() { kill -0 "$ardour_pid" 2>/dev/null || fail "Ardour quit: $(tail -5 "$work/ardour.log")"; }

# Ardour may warn in a small dialog whose OK button sits at its bottom
# right (the session's engine differs from the one just started): whenever
# one shows, it is answered.
dismiss_dialog() {
  local dialog x y w h
  dialog=$(session_tree -root | sed -n 's/^ *\(0x[0-9a-f]*\) "Ardour": ("ardour[^)]*)  *\([0-9]*\)x\([0-9]*\)+.*/\1 \2 \3/p' |
    awk '$2 > 100 && $2 < 700 && $3 > 50 && $3 < 300 { print $1 }' | while read -r d; do
      if session_viewable "$d"; then echo "$d"; break; fi
    done)
  [ -n "$dialog" ] || return 0
  read -r x y w h <<<"$(geometry "$dialog")"
  [ -n "$h" ] || return 0
  echo "answering Ardour's dialog $dialog ($w x $h)"
  "$xdotool" mousemove $((x + w - 25)) $((y + h - 12)) click 1
}

main_shown() {
  ardour_running
  dismiss_dialog
  main=$(shown 's - Ardour')
  [ -n "$main" ]
}
main=""
wait_for 300 main_shown || { tail -20 "$work/ardour.log"; fail "Ardour's editor window never came"; }

# region X Y W H: the pixels of that box of Ardour's main window, as a
# signature (equal pictures, equal signatures).
region() {
  local x y w h
  read -r x y w h <<<"$(geometry "$main")"
  [ -n "$h" ] || return 1
  "$ZORVANE_PROGRAM_IMPORT" -window root -crop "${3}x${4}+$((x + $1))+$((y + $2))" +repage "$work/region.png" 2>/dev/null &&
    "$ZORVANE_PROGRAM_CONVERT" "$work/region.png" -format '%#' info: 2>/dev/null
}
# steady X Y W H: the box shows the same pixels twice in a row, other than
# `away` (what it showed before); sets `seen`.
seen=""
away=""
steady() {
  local now
  ardour_running
  dismiss_dialog
  now=$(region "$@") || return 1
  [ "$now" = "$seen" ] && [ "$now" != "$away" ] && return 0
  seen=$now
  return 1
}
# The strip's first processor, once the mixer shows: Ardour 7.3 on a
# 1600x1200 screen puts it here.
processor="300 201 60 12"

# The mixer, then a double click on the strip's first processor. Both are
# clicked once their place shows the pixels it will keep: the main
# window laid out, then the mixer drawn where the editor's rulers were.
wait_for 120 steady $processor || fail "Ardour's main window never held still"
away=$seen
read -r x y w h <<<"$(geometry "$main")"
"$xdotool" mousemove $((x + w - 21)) $((y + 72)) click 1
wait_for 120 steady $processor || fail "the mixer never showed"

# plugin_window_shown: Ardour's window of the plug-in is mapped; sets
# plugin_window.
plugin_window_shown() {
  local w
  ardour_running
  dismiss_dialog
  w=$(shown "Stereo: $name[^\"]*")
  [ -n "$w" ] && plugin_window=$w
}
plugin_window=""
read -r x y w h <<<"$(geometry "$main")"
"$xdotool" mousemove $((x + 330)) $((y + 207)) click --repeat 2 --delay 50 1
wait_for 120 plugin_window_shown || fail "no plug-in window after the double click"
editor_shown() {
  editor=$(session_child_window "$plugin_window" 576x414)
  [ -n "$editor" ] && session_viewable "$editor"
}
editor=""
wait_for 120 editor_shown || { session_tree -id "$plugin_window"; fail "no 576x414 editor inside Ardour's plug-in window"; }
shot="$artifacts/zorvane_ardour_editor.png"
mean=$(session_shot "$editor" "$shot") || fail "the editor in Ardour stayed blank ($mean)"
"$ZORVANE_PROGRAM_IMPORT" -window root "$artifacts/ardour-with-editor.png" 2>/dev/null || true
echo "Ardour's plug-in window $(geometry "$plugin_window") holds the editor $editor, screenshot $shot (mean $mean)"

# A drag up on Pitch reaches Ardour: the editor's edits go to the host on
# its run loop, and Ardour stores the new value in the session it saves.
"$xdotool" mousemove --window "$editor" 148 152
"$xdotool" mousemove --window "$editor" 149 153
"$xdotool" mousedown 1
for i in $(seq 1 15); do "$xdotool" mousemove --window "$editor" 149 $((153 - 4 * i)); done
"$xdotool" mouseup 1
# saved_pitch: the session file holds Pitch (parameter 1) above its default.
last_save=-10
saved_pitch() {
  ardour_running
  # Asked again every few seconds: a key press can come before the edit.
  if [ $((SECONDS - last_save)) -ge 3 ]; then
    "$xdotool" key --window "$main" ctrl+s 2>/dev/null || true
    last_save=$SECONDS
  fi
  pitch=$(sed -n '/type="vst3"/,/<\/Processor>/s/.*<Port id="1" value="\([0-9.e-]*\)".*/\1/p' "$session/s.ardour" | head -1)
  [ -n "$pitch" ] && awk -v p="$pitch" 'BEGIN { exit !(p > 0.52 && p <= 1) }'
}
pitch=""
wait_for 120 saved_pitch || fail "the drag on Pitch did not reach Ardour's session (Pitch ${pitch:-missing})"
echo "PASS: the editor's drag on Pitch reached Ardour, which saved Pitch $pitch"
