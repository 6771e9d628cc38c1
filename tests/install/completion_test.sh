#!/usr/bin/env bash
# completion_test.sh COMPLETION PROGRAM
# What bash offers after a TAB, asked from the completion function as bash
# would ask it; the batch options offered are exactly those --batch --help
# names.
set -euo pipefail
completion=$(realpath "$1")
program=$(realpath "$2")

status=0
fail() { echo "FAIL: $*" >&2; status=1; }

folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
mkdir "$folder/sites"
touch "$folder/site.cfg" "$folder/my site.cfg" "$folder/notes.txt"

# The words typed so far, the last one being completed: the sorted offers.
offers() {
  (
    cd "$folder"
    # shellcheck source=/dev/null
    source "$completion"
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    _selvaron
    printf '%s\n' "${COMPREPLY[@]}" | sort
  )
}

expect() {
  local wanted=$1
  shift
  local got
  got=$(offers "$@" | paste -sd' ')
  [ "$got" = "$wanted" ] || fail "selvaron ${*:2}<TAB>: offers \"$got\", not \"$wanted\""
}

expect "--retries" selvaron --batch --re
expect "--batch --help --version" selvaron -
expect "my site.cfg site.cfg sites" selvaron ""
expect "my site.cfg site.cfg sites" selvaron --batch --mkdir ""
expect "1 2 3 4 5 6 7 8" selvaron --batch --parallel ""
expect "" selvaron site.cfg ""

documented=$(env -u DISPLAY -u WAYLAND_DISPLAY "$program" --batch --help | sed -n 's/^  \(--[a-z-]*\).*/\1/p' | sort | paste -sd' ')
expect "$documented" selvaron --batch --mkdir --
exit $status
