#!/usr/bin/env bash
# scripts/check-programs on PATHs built for the purpose: a folder of links to
# every program in scripts/packages/programs.txt, then the same less one
# program. Each run without a program must fail and name that program and
# its Debian package, and nothing else.
#   check_programs_test.sh SOURCE_DIR
set -euo pipefail
root=$1
source "$root/scripts/lib/packages.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

entries=$(program_entries)
declare -A package_of=()
names=()
while read -r program package; do
  [[ $program == */* ]] && continue # absolute paths and modules do not depend on PATH
  package_of[$program]=$package
  names+=("$program")
done <<<"$entries"
[ ${#names[@]} -gt 10 ] || fail "only ${#names[@]} programs read from the list"

# Links to every listed program, from this machine's PATH.
mkdir "$work/all"
for program in "${names[@]}"; do
  path=$(command -v "$program") || fail "$program is not installed here"
  ln -s "$path" "$work/all/$program"
done

# check WITHOUT [SET...]: runs the check on a PATH of every listed program but
# WITHOUT (none for "-"); leaves the exit code in $status and the output in $out.
check() {
  local without=$1 bin=$work/bin
  shift
  rm -rf "$bin"
  cp -a "$work/all" "$bin"
  rm -f "$bin/$without"
  status=0
  out=$(PATH=$bin "$BASH" "$root/scripts/check-programs" "$@" 2>&1) || status=$?
}

check -
[ "$status" -eq 0 ] || fail "every program present, yet: $out"

# One program of each kind: the build set's, a test tool named as its package,
# one whose package has another name, and names with a dot, capitals and '+'.
for program in sox serdi lv2info jalv.gtk3 Xvfb clang++-14; do
  [ -n "${package_of[$program]:-}" ] || fail "$program is not in the list"
  check "$program"
  want="  $program (Debian package ${package_of[$program]})"
  [ "$status" -eq 1 ] || fail "without $program: exit $status"
  grep -qxF -- "$want" <<<"$out" || fail "without $program, the message lacks '$want': $out"
  [ "$(grep -c '(Debian package' <<<"$out")" -eq 1 ] || fail "without $program, more is missing: $out"
done
echo "ok: a missing program is named with its package"

# The demo checks only the build set: test tools may be absent, sox may not.
check serdi build
[ "$status" -eq 0 ] || fail "the build set asks for serdi: $out"
check sox build
[ "$status" -eq 1 ] && grep -qF "sox (Debian package sox)" <<<"$out" || fail "the build set does not ask for sox: $out"

# A listed program whose package no list installs (serdi listed, sordi
# installed instead) is refused even where the program happens to be present.
mkdir "$work/copy"
cp -r "$root/scripts" "$work/copy/"
sed -i 's/^serdi$/# serdi removed/' "$work/copy/scripts/packages/test-lv2.txt"
status=0
out=$("$work/copy/scripts/check-programs" 2>&1) || status=$?
[ "$status" -eq 1 ] && grep -qxF "  serdi (package serdi)" <<<"$out" || fail "an unlisted package passed: $out"
grep -qF "a package that no list installs" <<<"$out" || fail "the reason is not given: $out"

# So is a list that no set installs.
echo xvfb >"$work/copy/scripts/packages/gui.txt"
status=0
out=$("$work/copy/scripts/check-programs" 2>&1) || status=$?
[ "$status" -eq 1 ] && grep -qxF "  gui.txt" <<<"$out" || fail "a list outside the sets passed: $out"
echo "ok: the build set's check and the list's consistency"
