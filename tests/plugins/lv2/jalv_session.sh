# Zorvane's LV2 editor in jalv.gtk3, on an X server and a JACK server of the
# session's own (sourced by the host tests and by scripts/editor-screenshot).
#
# The caller sets `work` (a scratch folder it removes) and the programs
# named by scripts/packages/programs.txt in the environment
# (ZORVANE_PROGRAM_XVFB, _JACKD, _JACK_LSP, _JALV_GTK3, _XDOTOOL, _XWININFO,
# _XPROP, _IMPORT, _CONVERT). Each start_* function records the process id it
# started in xvfb_pid, jackd_pid or jalv_pid; session_stop stops exactly
# those, newest first.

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
  for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
  [ -s "$work/display" ] || { cat "$work/xvfb.log"; session_fail "Xvfb did not start"; }
  export DISPLAY=":$(head -n1 "$work/display")"
}

# A JACK server on the dummy driver, under a name of this session's own.
# The machine allows only a few JACK servers at once: while other people's
# fill the limit, jackd ends at once, and the session waits for a place.
session_start_jack() {
  local server="zorvane-$1-$$"
  export JACK_DEFAULT_SERVER=$server JACK_NO_AUDIO_RESERVATION=1 JACK_NO_START_SERVER=1
  for _ in $(seq 60); do
    "$ZORVANE_PROGRAM_JACKD" -n "$server" -d dummy -r 48000 -p 256 >"$work/jackd.log" 2>&1 &
    jackd_pid=$!
    for _ in $(seq 300); do
      "$ZORVANE_PROGRAM_JACK_LSP" >/dev/null 2>&1 && return 0
      kill -0 "$jackd_pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -0 "$jackd_pid" 2>/dev/null && break # running, but never answering
    wait "$jackd_pid" 2>/dev/null || true
    jackd_pid=""
    grep -q "Too many servers" "$work/jackd.log" || break
    sleep 2
  done
  cat "$work/jackd.log"
  session_fail "the JACK server did not start"
}

# jalv.gtk3 with the plug-in's own UI: session_start_jalv URI [OPTION...].
# Its output goes to $work/jalv.out (line-buffered, so that the dumped UI
# writes arrive as they happen). Sets `top` (jalv's window) and `editor`
# (the 576x414 window of the editor, embedded inside jalv's).
session_start_jalv() {
  local uri=$1
  shift
  stdbuf -oL "$ZORVANE_PROGRAM_JALV_GTK3" "$@" "$uri" >"$work/jalv.out" 2>&1 </dev/null &
  jalv_pid=$!
  top=""
  editor=""
  for _ in $(seq 150); do
    top=$("$ZORVANE_PROGRAM_XDOTOOL" search --name 'Zorvane' 2>/dev/null | head -n1 || true)
    if [ -n "$top" ]; then
      editor=$(session_child_window "$top" 576x414)
      [ -n "$editor" ] && break
    fi
    sleep 0.1
  done
  [ -n "$editor" ] || {
    "$ZORVANE_PROGRAM_XWININFO" -root -tree | head -50
    cat "$work/jalv.out"
    session_fail "no 576x414 editor window inside jalv's"
  }
}

# session_child_window WINDOW WxH: the unnamed window of that size below
# WINDOW (the editor's own window has no name).
session_child_window() {
  "$ZORVANE_PROGRAM_XWININFO" -tree -id "$1" |
    sed -n "s/^ *\(0x[0-9a-f]*\) (has no name): () *$2+.*/\1/p" | tail -n1
}

# session_size WINDOW: "WIDTHxHEIGHT" as the X server has it.
session_size() {
  "$ZORVANE_PROGRAM_XWININFO" -id "$1" |
    awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w "x" h }'
}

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
  local mean=0
  for _ in $(seq 50); do
    "$ZORVANE_PROGRAM_IMPORT" -window "$1" "$2"
    mean=$("$ZORVANE_PROGRAM_CONVERT" "$2" -format '%[fx:mean]' info:)
    awk -v m="$mean" 'BEGIN { exit !(m > 0.15) }' && break
    sleep 0.1
  done
  echo "$mean"
  awk -v m="$mean" 'BEGIN { exit !(m > 0.15) }'
}

# session_play_tone: another JACK client (jack_simple_client) plays its
# sine tones into the plug-in's two inputs (ZORVANE_PROGRAM_JACK_SIMPLE_CLIENT
# and _JACK_CONNECT); session_stop_tone stops it.
session_play_tone() {
  "$ZORVANE_PROGRAM_JACK_SIMPLE_CLIENT" >"$work/tone.log" 2>&1 &
  tone_pid=$!
  for _ in $(seq 50); do
    "$ZORVANE_PROGRAM_JACK_LSP" | grep -q '^jack_simple_client:output2$' && break
    sleep 0.1
  done
  local client
  client=$("$ZORVANE_PROGRAM_JACK_LSP" | sed -n 's/^\(.*\):input_25$/\1/p' | head -n1)
  [ -n "$client" ] || session_fail "the plug-in has no JACK inputs"
  "$ZORVANE_PROGRAM_JACK_CONNECT" jack_simple_client:output1 "$client:input_25"
  "$ZORVANE_PROGRAM_JACK_CONNECT" jack_simple_client:output2 "$client:input_26"
}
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
    for _ in $(seq 20); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    if kill -0 "$pid" 2>/dev/null; then kill -9 "$pid" 2>/dev/null || true; fi
    wait "$pid" 2>/dev/null || true
  done
  jalv_pid=""
  jackd_pid=""
  xvfb_pid=""
}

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
  local dialog=""
  for _ in $(seq 50); do
    dialog=$("$ZORVANE_PROGRAM_XDOTOOL" search --name 'Save State' 2>/dev/null | head -n1 || true)
    [ -n "$dialog" ] && break
    sleep 0.1
  done
  [ -n "$dialog" ] || session_fail "jalv opened no Save State dialog"
  sleep 0.3
  "$ZORVANE_PROGRAM_XDOTOOL" type "$(basename "$dir")"
  sleep 0.3
  "$ZORVANE_PROGRAM_XDOTOOL" key Return
  for _ in $(seq 50); do [ -s "$dir/state.ttl" ] && break; sleep 0.1; done
  [ -s "$dir/state.ttl" ] || session_fail "jalv saved no state in $dir"
  sleep 0.2
}

# session_state_value DIR SYMBOL: the value jalv saved for a control port.
session_state_value() {
  awk -v sym="\"$2\"" '$1 == "lv2:symbol" && $2 == sym { getline; gsub(/[^0-9.eE+-]/, "", $2); print $2; exit }' "$1/state.ttl"
}
