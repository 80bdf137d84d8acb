#!/usr/bin/env bash
# Builds a fuzz target with clang-14 (libFuzzer, ASan, UBSan) over the
# sources of the given folders under src/ (Lumbra's by default) and runs it
# for a while from its seed files. The pixel limit is lowered so that each
# image run stays quick; the code paths are the same.
#   run_fuzz.sh <source dir> <work dir> <target .cpp> <seed glob> [seconds] [folders]
set -euo pipefail
src=$1
work=$2
target=$3
seeds=$4
seconds=${5:-25}
folders=${6:-lumbra}
name=$(basename "$target" .cpp)
sources=()
for folder in $folders; do
  sources+=("$src/src/$folder"/*.cpp)
done
mkdir -p "$work"
"$ZORVANE_PROGRAM_CLANGXX_14" -std=c++20 -O1 -g -fno-omit-frame-pointer \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -DLUMBRA_MAX_DECODED_PIXELS=262144 \
  -I"$src/src" -I"$(dirname "$target")" "${sources[@]}" "$target" \
  -llz4 -lz -lpthread -o "$work/$name"
rm -rf "$work/corpus"
mkdir -p "$work/corpus"
# shellcheck disable=SC2086 # the glob is meant to expand here
cp $seeds "$work/corpus/"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
"$work/$name" -max_total_time="$seconds" -max_len=8192 -timeout=10 -rss_limit_mb=3072 \
  -print_final_stats=1 -artifact_prefix="$work/" "$work/corpus"
