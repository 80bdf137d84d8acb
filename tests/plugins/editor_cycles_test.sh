#!/usr/bin/env bash
# The editor's teardown under valgrind, on an Xvfb of its own: OPENS
# open/close cycles of the editor while the audio runs, then CREATES
# create/destroy cycles of the plug-in with the editor left open. Nothing
# may leak, no access may be invalid, and no thread may be left running.
#
#   editor_cycles_test.sh EDITOR_CYCLES lv2|vst3 LIBRARY OPENS CREATES
#
# CI runs a few cycles of each; the full counts (50 and 20) take minutes
# under valgrind and run by hand with the same script.
set -euo pipefail
driver=$1
format=$2
library=$3
opens=$4
creates=$5
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
# The X server of the jalv tests, on a free display.
source "$here/lv2/jalv_session.sh"
cleanup() {
  session_stop
  rm -rf "$work"
}
trap cleanup EXIT
session_start_x

# Every kind of leak counts, reachable blocks too: with the last window
# the editor closes its X connection. --keep-debuginfo: the library is
# unloaded by the time the leaks are reported. --fair-sched: valgrind runs
# one thread at a time, and without it the real-time audio thread and the
# window's timer can keep the drawing thread waiting past any deadline.
status=0
"$ZORVANE_PROGRAM_VALGRIND" --fair-sched=yes --leak-check=full --show-leak-kinds=all \
  --errors-for-leak-kinds=all --keep-debuginfo=yes \
  --suppressions="$here/static_runtime.supp" --error-exitcode=9 \
  "$driver" "$format" "$library" "$opens" "$creates" >"$work/log" 2>&1 || status=$?
grep -E 'editor_cycles|lost:|reachable:|ERROR SUMMARY' "$work/log" || true
if [ "$status" -ne 0 ]; then
  cat "$work/log"
  echo "FAIL: exit status $status"
  exit 1
fi
grep -q 'ERROR SUMMARY: 0 errors' "$work/log" || { cat "$work/log"; echo "FAIL: valgrind errors"; exit 1; }
echo "PASS: $format, $opens open/close cycles, $creates create/destroy cycles"
