#!/usr/bin/env bash
# Runs a command inside a private D-Bus session that has an unlocked
# gnome-keyring serving the Secret Service, with a throw-away home folder:
# the real credential store, without touching the user's own keyring.
set -euo pipefail

if [ -z "${SELVARON_KEYRING_SESSION:-}" ]; then
  export SELVARON_KEYRING_SESSION=1
  exec dbus-run-session -- "$0" "$@"
fi

scratch=$(mktemp -d)
export HOME=$scratch XDG_RUNTIME_DIR=$scratch/run XDG_DATA_HOME=$scratch/data XDG_CONFIG_HOME=$scratch/config
mkdir -p "$XDG_RUNTIME_DIR" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME"
chmod 700 "$XDG_RUNTIME_DIR"

printf 'selvaron-test-keyring' | gnome-keyring-daemon --foreground --unlock --components=secrets \
  >"$scratch/keyring.log" 2>&1 &
keyring=$!
cleanup() { kill "$keyring" 2>/dev/null || true; wait "$keyring" 2>/dev/null || true; rm -rf "$scratch"; }
trap cleanup EXIT

for _ in $(seq 100); do
  if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
       org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'; then
    break
  fi
  sleep 0.1
done

set +e
"$@"
status=$?
set -e
[ $status -eq 0 ] || cat "$scratch/keyring.log" >&2
exit $status
