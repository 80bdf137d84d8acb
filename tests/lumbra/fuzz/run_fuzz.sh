#!/usr/bin/env bash
# Builds the image readers' fuzz target with clang-14 (libFuzzer, ASan,
# UBSan) and runs it for a while from the seed corpus. The pixel limit is
# lowered so that each run stays quick; the code paths are the same.
#   run_fuzz.sh <source dir> <work dir> [seconds]
set -euo pipefail
src=$1
work=$2
seconds=${3:-25}
mkdir -p "$work"
clang++-14 -std=c++20 -O1 -g -fno-omit-frame-pointer \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -DLUMBRA_MAX_DECODED_PIXELS=262144 \
  -I"$src/src" "$src"/src/lumbra/*.cpp "$src/tests/lumbra/fuzz/lumbra_fuzz.cpp" \
  -llz4 -lz -o "$work/lumbra_fuzz"
rm -rf "$work/corpus"
mkdir -p "$work/corpus"
cp "$src"/tests/lumbra/fuzz/corpus/* "$work/corpus/"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
"$work/lumbra_fuzz" -max_total_time="$seconds" -max_len=8192 -timeout=10 -rss_limit_mb=3072 \
  -print_final_stats=1 -artifact_prefix="$work/" "$work/corpus"
