#!/usr/bin/env bash
# A plug-in library loaded, used and unloaded 20 times under valgrind must
# leave nothing behind but the static C++ runtime's emergency exception
# pool, one block per load (static_runtime.supp says why it stays).
#
#   unload_test.sh LOAD_CYCLES lv2|vst3 LIBRARY
set -euo pipefail
driver=$1
format=$2
library=$3
cycles=20
here=$(cd "$(dirname "$0")" && pwd)
log=$(mktemp)
trap 'rm -f "$log"' EXIT

# --keep-debuginfo: the pool's stack lies in the library, unloaded by the
# time the leaks are reported.
status=0
"$ZORVANE_PROGRAM_VALGRIND" --fair-sched=yes --leak-check=full --show-leak-kinds=all --errors-for-leak-kinds=all \
  --keep-debuginfo=yes --suppressions="$here/static_runtime.supp" --error-exitcode=9 \
  "$driver" "$format" "$library" "$cycles" >"$log" 2>&1 || status=$?
grep -E 'lost:|reachable:|suppressed:|ERROR SUMMARY' "$log" || true
if [ "$status" -ne 0 ]; then
  cat "$log"
  echo "FAIL: valgrind exit status $status"
  exit 1
fi
# Exactly one pool block per load; anything else is ours.
grep -Eq "suppressed: [0-9,]+ bytes in $cycles blocks" "$log" ||
  { echo "FAIL: not one runtime pool block per load"; exit 1; }
