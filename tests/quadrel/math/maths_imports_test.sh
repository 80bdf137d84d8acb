#!/usr/bin/env bash
# The plug-ins' code calls no maths library function whose result depends
# on the processor: glibc picks its exp, log, pow, sin, cos, tan, atan (and
# what calls them) by processor, and its long double functions use the x87
# transcendental instructions, whose last bits differ between makers. Only
# the exactly rounded functions below may be imported; the rest comes from
# quadrel/math/portable.h. The script VM is left out (a script's maths is
# its own affair), but the layout scripts the editor runs, whose results the
# reference pictures pin, call none of its transcendental methods.
#   maths_imports_test.sh SCRIPT_DIR... -- LIBRARY.a...
set -euo pipefail
scripts=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do scripts+=("$1"); shift; done
shift
libm=$(ldconfig -p | awk '/libm\.so\.6 .*x86-64/ {print $NF; exit}')
[ -n "$libm" ] || { echo "no libm.so.6 found"; exit 1; }
exact='^(sqrtf?|fabsf?|floorf?|ceilf?|truncf?|roundf?|l?lroundf?|l?lrintf?|rintf?|nearbyintf?|fmodf?|remainderf?|ldexpf?|scalbnf?|frexpf?|modff?|copysignf?|fminf?|fmaxf?|fmaf?)$'
nm -D --defined-only "$libm" | awk '{print $3}' | sed 's/@.*//' | sort -u >"${TMPDIR:-/tmp}/libm-$$.syms"
trap 'rm -f "${TMPDIR:-/tmp}/libm-$$.syms"' EXIT
status=0
for lib in "$@"; do
  found=$(nm -u -A "$lib" | awk '{print $NF}' | sed 's/@.*//' | sort -u |
    comm -12 - "${TMPDIR:-/tmp}/libm-$$.syms" | grep -v -E "$exact" || true)
  if [ -n "$found" ]; then
    echo "$(basename "$lib") calls $(echo $found | tr ' ' ','): use quadrel/math/portable.h"
    status=1
  fi
done
# Num's transcendental methods in the layout scripts: .sin .cos .tan .atan
# .asin .acos .pow .exp .log .log2 .cbrt (sqrt is exact).
for dir in "${scripts[@]}"; do
  hits=$(grep -n -E '\.(sin|cos|tan|atan|asin|acos|pow|exp|log|log2|cbrt)\b' "$dir"/*.wren || true)
  if [ -n "$hits" ]; then
    echo "a layout script calls a maths method whose bits depend on the processor:"
    echo "$hits"
    status=1
  fi
done
[ $status -eq 0 ] && echo "$# libraries: exact maths functions only"
exit $status
