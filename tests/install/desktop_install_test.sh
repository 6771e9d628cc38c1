#!/usr/bin/env bash
# desktop_install_test.sh CMAKE BUILD_DIR
# A desktop finds the program through its menu entry, and the entry through
# the icon name, so all three must land where the freedesktop paths expect.
set -euo pipefail
cmake=$1
build=$2

prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

"$cmake" --install "$build" --prefix "$prefix" >/dev/null

status=0
fail() { echo "FAIL: $*" >&2; status=1; }

bin=$prefix/bin/selvaron
entry=$prefix/share/applications/selvaron.desktop
icon=$prefix/share/icons/hicolor/scalable/apps/selvaron.svg

[ -f "$bin" ] && [ -x "$bin" ] || fail "$bin missing or not executable"
[ -f "$entry" ] || fail "$entry missing"
[ -s "$icon" ] || fail "$icon missing or empty"

if [ -f "$entry" ]; then
  # desktop-file-validate exits 0 on hints and warnings, so any output fails.
  report=$(desktop-file-validate "$entry" 2>&1) || fail "desktop-file-validate rejected $entry"
  [ -z "$report" ] || fail "desktop-file-validate: $report"
  # The entry reaches the program and the icon by name only; both names must
  # match what was installed beside it.
  exec_name=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")
  icon_name=$(sed -n 's/^Icon=//p' "$entry")
  [ "$prefix/bin/$exec_name" = "$bin" ] || fail "Exec=$exec_name is not the installed program"
  [ "$prefix/share/icons/hicolor/scalable/apps/$icon_name.svg" = "$icon" ] ||
    fail "Icon=$icon_name is not the installed icon"
fi

exit $status
