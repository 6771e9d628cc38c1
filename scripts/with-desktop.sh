#!/usr/bin/env bash
# Runs a command on a private virtual desktop: an Xvfb display, a D-Bus
# session with the accessibility bus (so a test can read window titles,
# labels and buttons as a person sees them) and, through with-keyring.sh, an
# unlocked gnome-keyring.
set -euo pipefail

if [ -z "${SELVARON_DESKTOP_SESSION:-}" ]; then
  export SELVARON_DESKTOP_SESSION=1
  exec dbus-run-session -- "$0" "$@"
fi

scratch=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

# Xvfb picks a free display number and tells it through the pipe.
exec {display_fd}<> <(:)
Xvfb -displayfd "$display_fd" -screen 0 1280x1024x24 -nolisten tcp >"$scratch/xvfb.log" 2>&1 &
pids+=($!)
read -r -t 20 display_number <&"$display_fd"
export DISPLAY=":$display_number"

export XDG_RUNTIME_DIR=$scratch/run
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
/usr/libexec/at-spi-bus-launcher --launch-immediately >"$scratch/atspi.log" 2>&1 &
pids+=($!)
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_ACCESSIBILITY=1 NO_AT_BRIDGE=0
unset QT_QPA_PLATFORM


for _ in $(seq 100); do
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.a11y.Bus 2>/dev/null | grep -q 'boolean true' && break
  sleep 0.1
done

# A program registers with the accessibility registry when it starts; the
# registry must already answer, or the program stays invisible to the test.
timeout 20 /usr/bin/python3 -c 'import pyatspi; pyatspi.Registry.getDesktop(0).childCount' 2>/dev/null || true

# The keyring joins this same D-Bus session.
set +e
SELVARON_KEYRING_SESSION=1 "$(dirname "$0")/with-keyring.sh" "$@"
status=$?
set -e
exit $status
