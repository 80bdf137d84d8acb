# Sourced by install-deps and check-programs: the package sets and the
# program list under scripts/packages/. Plain bash only, so that the program
# check still runs on a PATH that lacks the very tools it looks for.
#
# Sets: "build" is build.txt (the build and the demo), "test" every
# test-*.txt (the tools the tests run, on top of build); any other NAME is
# NAME.txt alone, e.g. test-lv2.

packages_dir=.
[[ ${BASH_SOURCE[0]} != */* ]] || packages_dir=${BASH_SOURCE[0]%/*}
packages_dir=$(cd "$packages_dir/../packages" && pwd)

# package_lists SET... : the list files of the sets, one a line; an unknown
# set ends the script.
package_lists() {
  local set file
  for set in "$@"; do
    case $set in
    build) echo "$packages_dir/build.txt" ;;
    test)
      for file in "$packages_dir"/test-*.txt; do
        [ -e "$file" ] && echo "$file"
      done
      ;;
    *)
      if [[ $set == */* || ! -f $packages_dir/$set.txt ]]; then
        echo "unknown package set '$set' (build, test or the name of a list in $packages_dir)" >&2
        exit 2
      fi
      echo "$packages_dir/$set.txt"
      ;;
    esac
  done
}

# list_words FILE... : the words of the files, one a line, without comments.
list_words() {
  local file line words
  for file in "$@"; do
    while IFS= read -r line || [ -n "$line" ]; do
      read -ra words <<<"${line%%#*}"
      [ ${#words[@]} -eq 0 ] || printf '%s\n' "${words[@]}"
    done <"$file"
  done
}

# program_entries : "program package" for each line of programs.txt.
program_entries() {
  local line program package rest
  while IFS= read -r line || [ -n "$line" ]; do
    line=${line%%#*}
    read -r program package rest <<<"$line"
    [ -n "$program" ] || continue
    if [ -z "$package" ] || [ -n "$rest" ]; then
      echo "$packages_dir/programs.txt: expected 'program package', got '$line'" >&2
      exit 2
    fi
    echo "$program $package"
  done <"$packages_dir/programs.txt"
}
