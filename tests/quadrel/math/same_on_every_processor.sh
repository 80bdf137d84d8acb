#!/usr/bin/env bash
# The plug-ins' code holds no instruction and calls no maths library
# function whose result depends on the processor, so that the pictures and
# renders the tests pin come out the same everywhere.
# - Instructions: the estimates, whose bits each processor chooses: the
#   reciprocal and reciprocal square root in every form (SSE and AVX;
#   AVX-512's 14- and 28-bit ones; half, float and double; scalar and
#   packed; 3DNow!'s and its refining steps) and AVX-512ER's 2^x; fused
#   multiply-adds (FMA3, FMA4, AVX-512's complex and four-iteration ones),
#   which round once where the source rounds twice and which some
#   processors lack; the x87 transcendental instructions, whose last bits
#   differ between makers. Only mnemonics are read, never symbol names.
# - Functions: glibc picks its exp, log, pow, sin, cos, tan, atan (and what
#   calls them) by processor, and its long double functions use the x87
#   instructions. Only the exactly rounded functions below may be imported;
#   the rest comes from quadrel/math/portable.h.
# The script VM is left out (a script's maths is its own affair), but the
# layout scripts that the editor runs call none of Num's transcendental
# methods.
#   same_on_every_processor.sh SCRIPT_DIR... -- LIBRARY.a...
set -euo pipefail
scripts=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do scripts+=("$1"); shift; done
shift
libm=$(ldconfig -p | awk '/libm\.so\.6 .*x86-64/ && !found {print $NF; found = 1}') # reads to the end: no SIGPIPE
[ -n "$libm" ] || { echo "no libm.so.6 found"; exit 1; }
exact='^(sqrtf?|fabsf?|floorf?|ceilf?|truncf?|roundf?|l?lroundf?|l?lrintf?|rintf?|nearbyintf?|fmodf?|remainderf?|ldexpf?|scalbnf?|frexpf?|modff?|copysignf?|fminf?|fmaxf?|fmaf?)$'
nm -D --defined-only "$libm" | awk '{print $3}' | sed 's/@.*//' | sort -u >"${TMPDIR:-/tmp}/libm-$$.syms"
trap 'rm -f "${TMPDIR:-/tmp}/libm-$$.syms"' EXIT
estimates='(v|pf)?rcp[0-9a-z]*|(v|pf)?rsqrt[0-9a-z]*|pfrsqit1|vexp2p[sd]'
fused='v4?fc?n?m(add|sub)[0-9a-z]*'
x87='fsin|fcos|fsincos|fptan|fpatan|f2xm1|fyl2x|fyl2xp1'
status=0
for lib in "$@"; do
  # The words of each instruction before its operands: the mnemonic and any
  # prefix.
  odd=$(objdump -d --no-show-raw-insn "$lib" |
    awk -F'\t' 'NF >= 2 { n = split($2, w, " "); for (i = 1; i <= n && w[i] !~ /^[%$<(*0-9-]/; ++i) print w[i] }' |
    grep -x -E "$estimates|$fused|$x87" | sort -u || true)
  if [ -n "$odd" ]; then
    echo "$(basename "$lib") holds $(echo $odd | tr ' ' ','): use exactly rounded operations"
    status=1
  fi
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
[ $status -eq 0 ] && echo "$# libraries: exactly rounded instructions and maths functions only"
exit $status
