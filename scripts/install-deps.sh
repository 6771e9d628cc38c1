#!/usr/bin/env bash
# Installs the Debian packages a role needs, and only those still missing, so a
# second run is quick and needs no network.
#   scripts/install-deps.sh build   compiler, Qt and its German texts, QtKeychain, libssh2
#   scripts/install-deps.sh demo    build + the demo FTP server and a display
#   scripts/install-deps.sh test    everything the test suite starts
#   scripts/install-deps.sh package build + what makes and checks the Debian package
set -euo pipefail

# qt6-translations-l10n: Qt's own dialogs (the file browser) in German.
build_pkgs=(build-essential cmake ninja-build pkg-config libssl-dev libssh2-1-dev qt6-base-dev qt6-svg-dev
            qtkeychain-qt6-dev qt6-translations-l10n)
demo_pkgs=(python3-pyftpdlib xvfb xauth xdotool gnome-keyring dbus dbus-x11)
test_pkgs=(faketime libgtest-dev libgmock-dev googletest clang libclang-rt-14-dev
           python3-pyftpdlib python3-twisted python3-openssl openssl
           xvfb xauth xdotool at-spi2-core python3-pyatspi python3-gi gir1.2-atspi-2.0 python3-xlib
           gnome-keyring dbus dbus-x11 libsecret-tools python3-secretstorage
           dante-server microsocks curl lftp time openssh-server openssh-client dropbear-bin
           desktop-file-utils groff-base lintian file)
package_pkgs=(dpkg-dev file lintian)

role=${1:-build}
case "$role" in
  build) want=("${build_pkgs[@]}") ;;
  demo)  want=("${build_pkgs[@]}" "${demo_pkgs[@]}") ;;
  test)  want=("${build_pkgs[@]}" "${test_pkgs[@]}") ;;
  package) want=("${build_pkgs[@]}" "${package_pkgs[@]}") ;;
  *) echo "usage: $0 build|demo|test|package" >&2; exit 2 ;;
esac

missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The FTP servers provide the same virtual package and cannot be installed
# together, so the test suite runs them from unpacked copies.
if [ "$role" = test ] && [ -x "$(dirname "$0")/unpack-ftp-servers.sh" ]; then
  "$(dirname "$0")/unpack-ftp-servers.sh"
fi
