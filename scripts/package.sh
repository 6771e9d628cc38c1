#!/usr/bin/env bash
# Builds the Debian package selvaron_VERSION_amd64.deb in build-package/, with
# the hardening flags Debian's own packages get, checks it
# (scripts/check-package.sh) and prints its path as the last line. Install it
# with: apt-get install ./build-package/selvaron_VERSION_amd64.deb
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh package >&2

build=build-package
flags() { DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1"; }
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSELVARON_TESTS=OFF -DSELVARON_BENCH=OFF \
  -DCMAKE_CXX_FLAGS="$(flags CPPFLAGS) $(flags CXXFLAGS)" -DCMAKE_EXE_LINKER_FLAGS="$(flags LDFLAGS)" >&2
cmake --build "$build" -j "$(nproc)" >&2

rm -f "$build"/selvaron_*.deb
# The package's folders get the umask's modes; installed ones are 0755.
(umask 022 && cd "$build" && cpack -G DEB) >&2
debs=("$build"/selvaron_*_amd64.deb)
deb=$(realpath "${debs[0]}")
scripts/check-package.sh "$deb" >&2
echo "$deb"
