#!/usr/bin/env bash
# package_test.sh CPACK BUILD_DIR CHECK_SCRIPT
# Packs the finished build into a scratch folder and checks the package; cpack
# copies files only, so it never competes with a build for the targets.
set -euo pipefail
cpack=$1
build=$2
check=$3

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# The package's folders get the umask's modes; installed ones are 0755.
(umask 022 && cd "$build" && "$cpack" -G DEB -B "$out" >/dev/null)
debs=("$out"/selvaron_*_amd64.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { echo "FAIL: cpack made ${debs[*]}" >&2; exit 1; }
"$check" "${debs[0]}"
