#!/usr/bin/env bash
# Builds the Wren fuzz target with clang-14 (libFuzzer, ASan, UBSan) and an
# instruction budget per run, and fuzzes it from the conformance corpus.
#   run_fuzz.sh <source dir> <work dir> [seconds]
set -euo pipefail
src=$1
work=$2
seconds=${3:-25}
mkdir -p "$work"
clang++-14 -std=c++20 -O2 -g -fno-omit-frame-pointer \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -DWREN_INSTRUCTION_BUDGET=200000 \
  -I"$src/src" "$src"/src/wren/*.cpp "$src/tests/wren/fuzz/wren_fuzz.cpp" \
  -o "$work/wren_fuzz"
mkdir -p "$work/corpus"
# Seeds: each corpus script behind a flag byte (semicolons accepted).
for f in "$src"/tests/wren/corpus/*.wren; do
  { printf '\001'; cat "$f"; } > "$work/corpus/seed-$(basename "$f" .wren)"
done
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
"$work/wren_fuzz" -max_total_time="$seconds" -max_len=8192 -timeout=10 -rss_limit_mb=3072 \
  -print_final_stats=1 -artifact_prefix="$work/" "$work/corpus"
