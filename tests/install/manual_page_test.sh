#!/usr/bin/env bash
# manual_page_test.sh MANUAL_PAGE PROGRAM
# The page formats without a single groff warning, and it documents every
# option the batch mode's --help names, so the two cannot drift apart.
set -euo pipefail
page=$1
program=$2

status=0
fail() { echo "FAIL: $*" >&2; status=1; }

warnings=$(groff -man -ww -z "$page" 2>&1) || fail "groff failed"
[ -z "$warnings" ] || fail "groff warns: $warnings"

options=$(env -u DISPLAY -u WAYLAND_DISPLAY "$program" --batch --help | sed -n 's/^  \(--[a-z-]*\).*/\1/p')
[ -n "$options" ] || fail "no options in --batch --help"
for option in $options --version; do
  # In roff each minus of an option is written \-.
  grep -qF -- "${option//-/\\-}" "$page" || fail "$option is not in the manual page"
done
exit $status
