#!/usr/bin/env bash
# The pinned bits hold on other processors: the editor's reference pictures,
# two of the engine's render digests and the generated art, made again
# under qemu-x86_64 emulating the baseline x86-64 processor (SSE2 only: four
# lanes, and the maths library's and numpy's code for processors without
# FMA or AVX) and one with AVX2 and FMA (eight lanes). Emulation answers what
# the processor leaves open (the estimate instructions, for one) its own
# way, as another maker's processor would.
#   other_processors.sh QEMU PYTHON PICTURE_TEST RENDERS_SCRIPT RENDER ARTGEN VEXA_ENCODE ASSETS
set -euo pipefail
qemu=$1 python=$2 picture=$3 renders=$4 render=$5 artgen=$6 vexa=$7 assets=$8
cases=preset3-loaded,preset7-96000
status=0
for cpu in qemu64 max; do
  echo "== -cpu $cpu: the reference pictures"
  "$qemu" -cpu "$cpu" "$picture" --gtest_filter=EditorPicture.LooksLikeItsReferencePictures >"pictures-$cpu.log" 2>&1 ||
    { tail -40 "pictures-$cpu.log"; status=1; }
  echo "== -cpu $cpu: renders $cases"
  "$python" "$renders" --launcher "$qemu -cpu $cpu" --cases "$cases" "$render" || status=1
  echo "== -cpu $cpu: the art"
  "$qemu" -cpu "$cpu" "$python" "$artgen" --vexa-encode "$vexa" --check "$assets" | tail -3 || status=1
done
exit $status
