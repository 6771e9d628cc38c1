#!/usr/bin/env bash
# Builds FTP-Selvaron and starts it in the interactive mode in a demo folder.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh demo
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSELVARON_TESTS=OFF
cmake --build build --target selvaron
mkdir -p .demo
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found. Run the demo under a virtual one: xvfb-run -a scripts/demo.sh" >&2
  exit 1
fi
cd .demo && exec ../build/app/selvaron
