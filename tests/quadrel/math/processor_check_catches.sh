#!/usr/bin/env bash
# The processor check (same_on_every_processor.sh) against a library that
# holds one of each instruction it must refuse, each named in its report,
# and against one whose exactly rounded instructions and look-alike symbol
# names it must let pass.
#   processor_check_catches.sh CHECK_SCRIPT
set -euo pipefail
check=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
# One instruction a line: every estimate form, the fused multiply-adds, the
# x87 transcendental instructions.
refused=(
  'rcpss %xmm0,%xmm1' 'rcpps %xmm0,%xmm1' 'rsqrtss %xmm0,%xmm1' 'rsqrtps %xmm0,%xmm1'
  'vrcpss %xmm0,%xmm1,%xmm2' 'vrcpps %ymm0,%ymm1' 'vrsqrtss %xmm0,%xmm1,%xmm2' 'vrsqrtps %ymm0,%ymm1'
  'vrcp14ss %xmm1,%xmm2,%xmm3' 'vrcp14sd %xmm1,%xmm2,%xmm3' 'vrcp14ps %zmm1,%zmm2' 'vrcp14pd %zmm1,%zmm2{%k1}'
  'vrsqrt14ss %xmm1,%xmm2,%xmm3' 'vrsqrt14sd %xmm1,%xmm2,%xmm3' 'vrsqrt14ps %zmm1,%zmm2' 'vrsqrt14pd %ymm1,%ymm2'
  'vrcp28ss %xmm1,%xmm2,%xmm3' 'vrcp28sd %xmm1,%xmm2,%xmm3' 'vrcp28ps %zmm1,%zmm2' 'vrcp28pd %zmm1,%zmm2'
  'vrsqrt28ss %xmm1,%xmm2,%xmm3' 'vrsqrt28sd %xmm1,%xmm2,%xmm3' 'vrsqrt28ps %zmm1,%zmm2' 'vrsqrt28pd %zmm1,%zmm2'
  'vrcpph %zmm1,%zmm2' 'vrcpsh %xmm1,%xmm2,%xmm3' 'vrsqrtph %zmm1,%zmm2' 'vrsqrtsh %xmm1,%xmm2,%xmm3'
  'vexp2ps %zmm1,%zmm2' 'vexp2pd %zmm1,%zmm2'
  'pfrcp %mm0,%mm1' 'pfrcpit1 %mm0,%mm1' 'pfrcpit2 %mm0,%mm1' 'pfrsqrt %mm0,%mm1' 'pfrsqit1 %mm0,%mm1'
  'vfmadd132sd %xmm0,%xmm1,%xmm2' 'vfnmsub231ps %ymm0,%ymm1,%ymm2' 'vfmaddsub213pd %zmm0,%zmm1,%zmm2'
  'vfmsubadd132ps %xmm0,%xmm1,%xmm2' 'vfmaddps %xmm3,%xmm2,%xmm1,%xmm0' 'vfnmaddsd %xmm3,%xmm2,%xmm1,%xmm0'
  'vfmaddcph %zmm1,%zmm2,%zmm3' 'vfcmaddcph %zmm1,%zmm2,%zmm3' 'v4fmaddps (%rax),%zmm4,%zmm1'
  'fsin' 'fcos' 'fsincos' 'fptan' 'fpatan' 'f2xm1' 'fyl2x' 'fyl2xp1'
)
printf '.text\n.globl refused\nrefused:\n' >"$dir/refused.s"
printf '%s\n' "${refused[@]}" >>"$dir/refused.s"
# Exactly rounded neighbours of the refused ones, and calls to functions
# whose names look like refused mnemonics.
cat >"$dir/allowed.s" <<'ASM'
.text
.globl rcpss, fsin
rcpss: ret
fsin: ret
  call rcpss
  call fsin
  sqrtss %xmm0,%xmm1
  vsqrtpd %zmm1,%zmm2
  divps %xmm0,%xmm1
  vdivsd %xmm0,%xmm1,%xmm2
  mulsd %xmm0,%xmm1
  vgetexppd %zmm1,%zmm2
  vscalefps %zmm1,%zmm2,%zmm3
  vrndscalepd $0,%zmm1,%zmm2
  fsqrt
  fprem
ASM
status=0
for name in refused allowed; do
  as "$dir/$name.s" -o "$dir/$name.o"
  ar rc "$dir/lib$name.a" "$dir/$name.o"
done
if report=$("$check" -- "$dir/librefused.a"); then
  echo "the check let through a library of refused instructions: $report"
  status=1
fi
for line in "${refused[@]}"; do
  mnemonic=${line%% *}
  if ! grep -q -w -- "$mnemonic" <<<"$report"; then
    echo "the check does not name $mnemonic"
    status=1
  fi
done
if ! report=$("$check" -- "$dir/liballowed.a"); then
  echo "the check refused exactly rounded instructions: $report"
  status=1
fi
[ $status -eq 0 ] && echo "${#refused[@]} refused instructions named; their exactly rounded neighbours pass"
exit $status
