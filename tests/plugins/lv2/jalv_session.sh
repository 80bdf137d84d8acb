# Zorvane's LV2 editor in jalv.gtk3, on an X server and a JACK server of the
# session's own (sourced by the host tests and by scripts/editor-screenshot).
#
# The caller sets `work` (a scratch folder it removes) and the programs
# named by scripts/packages/programs.txt in the environment
# (ZORVANE_PROGRAM_XVFB, _JACKD, _JACK_LSP, _JALV_GTK3, _XDOTOOL, _XWININFO,
# _XPROP, _IMPORT, _CONVERT). Each start_* function records the process id it
# started in xvfb_pid, jackd_pid or jalv_pid; session_stop stops exactly
# those, newest first.
#
# Every step waits for a condition (a window mapped, a port listed, a file
# written) with a deadline that only bounds a hang (tests/support/wait.sh).

source "$(dirname "${BASH_SOURCE[0]}")/../../support/wait.sh"

xvfb_pid=""
jackd_pid=""
jalv_pid=""
tone_pid=""

session_fail() { echo "FAIL: $*"; exit 1; }

# An Xvfb on a free display, told through a pipe; exports DISPLAY.
session_start_x() {
  exec 4> >(cat >"$work/display")
  "$ZORVANE_PROGRAM_XVFB" -displayfd 4 -screen 0 1600x1200x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  exec 4>&-
  wait_for 60 test -s "$work/display" || { cat "$work/xvfb.log"; session_fail "Xvfb did not start"; }
  export DISPLAY=":$(head -n1 "$work/display")"
  wait_for 60 session_x_answers || { cat "$work/xvfb.log"; session_fail "Xvfb on $DISPLAY does not answer"; }
}
session_x_answers() { "$ZORVANE_PROGRAM_XWININFO" -root >/dev/null 2>&1; }

# A JACK server on the dummy driver, under a name of this session's own.
# A machine runs at most eight JACK servers at once, whoever started them
# ("Too many servers already active"): a server that could not start is
# started again, two seconds apart, until another one has gone.
session_start_jack() {
  local server="zorvane-$1-$$"
  export JACK_DEFAULT_SERVER=$server JACK_NO_AUDIO_RESERVATION=1 JACK_NO_START_SERVER=1
  jack_start_at=0
  wait_for 600 session_jack_started || { cat "$work/jackd.log"; session_fail "the JACK server did not start"; }
}
session_jack_started() {
  if [ -z "$jackd_pid" ] || ! kill -0 "$jackd_pid" 2>/dev/null; then
    [ "$SECONDS" -ge "$jack_start_at" ] || return 1
    [ -z "$jackd_pid" ] || wait "$jackd_pid" 2>/dev/null || true
    "$ZORVANE_PROGRAM_JACKD" -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 256 >>"$work/jackd.log" 2>&1 &
    jackd_pid=$!
    jack_start_at=$((SECONDS + 2))
  fi
  session_jack_up
}
session_jack_up() { "$ZORVANE_PROGRAM_JACK_LSP" >/dev/null 2>&1; }

# jalv.gtk3 with the plug-in's own UI: session_start_jalv URI [OPTION...].
# Its output goes to $work/jalv.out (line-buffered, so that the dumped UI
# writes arrive as they happen). Sets `top` (jalv's window) and `editor`
# (the 576x414 window of the editor, embedded inside jalv's).
# On a loaded machine jalv.gtk3 has been seen failing to open a display
# that answered a moment later (and then crashing on its way out, with any
# plug-in): a jalv that ends before showing the editor for that reason is
# started again, twice at most.
session_start_jalv() {
  local uri=$1 try
  shift
  for try in 1 2 3; do
    stdbuf -oL "$ZORVANE_PROGRAM_JALV_GTK3" "$@" "$uri" >"$work/jalv.out" 2>&1 </dev/null &
    jalv_pid=$!
    top=""
    editor=""
    wait_for 180 session_jalv_shown_or_gone || break
    session_jalv_editor_shown && return 0
    wait "$jalv_pid" 2>/dev/null || true
    jalv_pid=""
    grep -q "Cannot open display" "$work/jalv.out" || break
    echo "jalv.gtk3 could not open $DISPLAY (try $try):"
    cat "$work/jalv.out"
    wait_for 60 session_x_answers || break
  done
  session_tree -root | head -50
  cat "$work/jalv.out"
  session_fail "no 576x414 editor window inside jalv's"
}
session_jalv_shown_or_gone() { session_jalv_editor_shown || ! kill -0 "$jalv_pid" 2>/dev/null; }

# Sets `top` and `editor` once jalv's window holds the mapped editor.
session_jalv_editor_shown() {
  top=$("$ZORVANE_PROGRAM_XDOTOOL" search --onlyvisible --name 'Zorvane' 2>/dev/null | head -n1 || true)
  [ -n "$top" ] || return 1
  editor=$(session_child_window "$top" 576x414)
  [ -n "$editor" ] && session_viewable "$editor"
}

# session_tree [-root | -id WINDOW]: xwininfo's window tree. A window that
# goes away while xwininfo walks the tree stops it ("Can't query window
# tree", BadWindow): the walk is then made again.
session_tree() {
  local out _
  for _ in $(seq 20); do
    out=$("$ZORVANE_PROGRAM_XWININFO" -tree "$@" 2>/dev/null) && { printf '%s\n' "$out"; return 0; }
    sleep 0.05
  done
  return 1
}

# session_viewable WINDOW: the window exists and is mapped, as are its
# ancestors.
session_viewable() {
  "$ZORVANE_PROGRAM_XWININFO" -id "$1" 2>/dev/null | grep -q 'Map State: IsViewable'
}

# session_child_window WINDOW WxH: the unnamed window of that size below
# WINDOW (the editor's own window has no name); empty when there is none.
session_child_window() {
  session_tree -id "$1" |
    sed -n "s/^ *\(0x[0-9a-f]*\) (has no name): () *$2+.*/\1/p" | tail -n1 || true
}

# session_size WINDOW: "WIDTHxHEIGHT" as the X server has it.
session_size() {
  { "$ZORVANE_PROGRAM_XWININFO" -id "$1" 2>/dev/null || true; } |
    awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w "x" h }'
}

# session_has_size WINDOW WxH: the window is that size now.
session_has_size() { [ "$(session_size "$1")" = "$2" ]; }

# session_size_hints WINDOW: "min WxH max WxH base WxH" from the window's
# WM_NORMAL_HINTS (a size it does not give is left out).
session_size_hints() {
  "$ZORVANE_PROGRAM_XPROP" -id "$1" WM_NORMAL_HINTS |
    awk '/minimum size:/ { m = $(NF - 2) "x" $NF } /maximum size:/ { M = $(NF - 2) "x" $NF }
         /base size:/ { b = $(NF - 2) "x" $NF }
         END { s = ""; if (m) s = "min " m; if (M) s = s (s ? " " : "") "max " M
               if (b) s = s (s ? " " : "") "base " b; print s }'
}

# session_shot WINDOW FILE: a screenshot of the window once it shows the
# lit panel (a mean brightness above 0.15; the unpainted window is black).
# Prints the mean.
session_shot() {
  local lit=0
  shot_mean=0
  wait_for 120 session_lit "$1" "$2" || lit=1
  echo "$shot_mean"
  return $lit
}
session_lit() {
  "$ZORVANE_PROGRAM_IMPORT" -window "$1" "$2" 2>/dev/null || return 1
  shot_mean=$("$ZORVANE_PROGRAM_CONVERT" "$2" -format '%[fx:mean]' info: 2>/dev/null) || return 1
  awk -v m="$shot_mean" 'BEGIN { exit !(m > 0.15) }'
}

# session_play_tone: another JACK client (jack_simple_client) plays its
# sine tones into the plug-in's two inputs (ZORVANE_PROGRAM_JACK_SIMPLE_CLIENT
# and _JACK_CONNECT); session_stop_tone stops it.
session_play_tone() {
  "$ZORVANE_PROGRAM_JACK_SIMPLE_CLIENT" >"$work/tone.log" 2>&1 &
  tone_pid=$!
  wait_for 60 session_port jack_simple_client:output2 || session_fail "the tone's client has no JACK outputs"
  local client
  client=$("$ZORVANE_PROGRAM_JACK_LSP" | sed -n 's/^\(.*\):input_25$/\1/p' | head -n1)
  [ -n "$client" ] || session_fail "the plug-in has no JACK inputs"
  "$ZORVANE_PROGRAM_JACK_CONNECT" jack_simple_client:output1 "$client:input_25"
  "$ZORVANE_PROGRAM_JACK_CONNECT" jack_simple_client:output2 "$client:input_26"
}
# session_port NAME: JACK lists the port.
session_port() { "$ZORVANE_PROGRAM_JACK_LSP" 2>/dev/null | grep -qxF "$1"; }
session_stop_tone() {
  if [ -n "$tone_pid" ]; then
    kill "$tone_pid" 2>/dev/null || true
    wait "$tone_pid" 2>/dev/null || true
  fi
  tone_pid=""
}

# Stops what the session started, newest first; a process that ignores
# SIGTERM for two seconds (jalv with a dialog open does) gets SIGKILL.
session_stop() {
  local pid
  session_stop_tone
  for pid in "$jalv_pid" "$jackd_pid" "$xvfb_pid"; do
    [ -n "$pid" ] || continue
    kill "$pid" 2>/dev/null || true
    wait_for 2 session_gone "$pid" || kill -9 "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  jalv_pid=""
  jackd_pid=""
  xvfb_pid=""
}
session_gone() { ! kill -0 "$1" 2>/dev/null; }

# session_save_state DIR: jalv saves the plug-in's state (every control
# port's value) into DIR, a folder of jalv's working folder, through
# its own "Save" command: Ctrl+S in its window, a name typed into the file
# dialog, Return. jalv must run with its menu (no -n).
session_save_state() {
  local dir=$1
  rm -rf "$dir"
  # The key goes to the window under the pointer when that lies inside the
  # focused one: the pointer waits on jalv's menu bar, off the editor.
  "$ZORVANE_PROGRAM_XDOTOOL" mousemove --window "$top" 500 10
  "$ZORVANE_PROGRAM_XDOTOOL" windowfocus --sync "$top" 2>/dev/null || true
  "$ZORVANE_PROGRAM_XDOTOOL" key ctrl+s
  # Typed keys go to the window that has the focus when the X server
  # takes them, and with no window manager nothing gives it to the dialog:
  # the test does, once the dialog is mapped, and types when it has it.
  wait_for 60 session_dialog_focused || session_fail "jalv opened no Save State dialog"
  "$ZORVANE_PROGRAM_XDOTOOL" type "$(basename "$dir")"
  # The name entry offers completions as it is typed into, and a Return
  # that comes while one shows only takes it: Return again, two seconds
  # apart, for as long as the dialog is there.
  return_at=0
  wait_for 60 session_saved_or_return "$dir" || session_fail "jalv saved no state in $dir"
}
session_saved_or_return() {
  session_state_saved "$1" && return 0
  if [ "$SECONDS" -ge "$return_at" ] && session_dialog >/dev/null; then
    "$ZORVANE_PROGRAM_XDOTOOL" key Return
    return_at=$((SECONDS + 2))
  fi
  return 1
}
# session_dialog: jalv's mapped Save State dialog.
session_dialog() {
  local dialog
  dialog=$("$ZORVANE_PROGRAM_XDOTOOL" search --onlyvisible --name '^Save State' 2>/dev/null | head -n1)
  [ -n "$dialog" ] && echo "$dialog"
}
session_dialog_focused() {
  local dialog
  dialog=$(session_dialog) || return 1
  [ "$("$ZORVANE_PROGRAM_XDOTOOL" getwindowfocus 2>/dev/null)" = "$dialog" ] && return 0
  "$ZORVANE_PROGRAM_XDOTOOL" windowfocus --sync "$dialog" 2>/dev/null
  return 1
}
# jalv writes the state once its dialog is gone; the file is whole when it
# holds every control port.
session_state_saved() {
  [ -s "$1/state.ttl" ] && [ -n "$(session_state_value "$1" p24)" ] && ! session_dialog >/dev/null
}

# session_state_value DIR SYMBOL: the value jalv saved for a control port.
session_state_value() {
  awk -v sym="\"$2\"" '$1 == "lv2:symbol" && $2 == sym { getline; gsub(/[^0-9.eE+-]/, "", $2); print $2; exit }' "$1/state.ttl"
}
