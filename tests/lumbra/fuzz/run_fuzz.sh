#!/usr/bin/env bash
# Fuzzes a fuzz target that the build made (tests/fuzz) for a while, from a
# fresh copy of its seed files.
#   run_fuzz.sh <fuzzer> <work dir> <seed glob> [seconds]
set -euo pipefail
fuzzer=$1
work=$2
seeds=$3
seconds=${4:-25}
rm -rf "$work/corpus"
mkdir -p "$work/corpus"
# shellcheck disable=SC2086 # the glob is meant to expand here
cp $seeds "$work/corpus/"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
"$fuzzer" -max_total_time="$seconds" -max_len=8192 -timeout=10 -rss_limit_mb=3072 \
  -print_final_stats=1 -artifact_prefix="$work/" "$work/corpus"
