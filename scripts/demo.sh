#!/usr/bin/env bash
# The program's main job against a local demo: builds selvaron, starts an FTP
# server on loopback with an empty root, writes a small web site and a
# configuration that points at the server, runs `selvaron demo.cfg`, and when
# the program ends lists what arrived on the server.
#
#   scripts/demo.sh          on a desktop: press Enter, then type the password
#   scripts/demo.sh --auto   presses the keys itself (for xvfb-run)
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD

scripts/install-deps.sh demo
cmake -S . -B build-demo -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSELVARON_TESTS=OFF >/dev/null
cmake --build build-demo --target selvaron

if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found. Run the demo on a virtual one, where it presses the keys itself:" >&2
  echo "    xvfb-run -a scripts/demo.sh --auto" >&2
  exit 1
fi

work=$(mktemp -d)
server=
cleanup() { [ -n "$server" ] && kill "$server" 2>/dev/null; wait 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT

/usr/bin/python3 scripts/demo_server.py "$work" >"$work/port" 2>"$work/server.log" &
server=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.1; done
port=$(head -n1 "$work/port")
echo "Demo FTP server on 127.0.0.1:$port, user demo, password: selvaron"
echo "Upload list: $(ls "$work/site" | tr '\n' ' ')"

if [ "${1:-}" = --auto ]; then
  # Enter starts the upload; the login prompt then asks for the password.
  ( sleep 2; xdotool key Return; sleep 1.5; xdotool type --delay 20 selvaron; xdotool key Return ) &
else
  echo "Press Enter in the upload window, then type the password."
fi
(cd "$work" && "$top/build-demo/app/selvaron" demo.cfg)

echo "Arrived on the server:"
(cd "$work/server" && find . -type f -printf '  %P (%s bytes)\n' | sort)
