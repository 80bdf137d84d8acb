#!/usr/bin/env bash
# Fuzzes the Wren fuzz target that the build made (tests/fuzz) from the
# conformance corpus.
#   run_fuzz.sh <fuzzer> <source dir> <work dir> [seconds]
set -euo pipefail
fuzzer=$1
src=$2
work=$3
seconds=${4:-25}
mkdir -p "$work/corpus"
# Seeds: each corpus script behind a flag byte (semicolons accepted).
for f in "$src"/tests/wren/corpus/*.wren; do
  { printf '\001'; cat "$f"; } > "$work/corpus/seed-$(basename "$f" .wren)"
done
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
"$fuzzer" -max_total_time="$seconds" -max_len=8192 -timeout=10 -rss_limit_mb=3072 \
  -print_final_stats=1 -artifact_prefix="$work/" "$work/corpus"
