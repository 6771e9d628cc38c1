#!/usr/bin/env bash
# Unpacks vsftpd, proftpd and pure-ftpd side by side for the test suite, and
# installs ftp-srv beside them.
#
# The three Debian packages all provide ftp-server and conflict with each
# other, so none of them is installed: each .deb is extracted into its own
# folder and the tests start the binaries from there with configuration files
# they generate. The shared libraries those binaries load are ordinary
# packages and are installed with apt-get, and only when missing.
#
#   SELVARON_FTP_SERVERS   cache folder (default /opt/selvaron-ftp-servers);
#                          the servers land in <cache>/vsftpd, <cache>/proftpd
#                          and <cache>/pure-ftpd.
#
# The TLS tests need each server's TLS support: vsftpd and pure-ftpd have it
# built in; proftpd loads mod_tls.so from proftpd-mod-crypto.
#
# ftp-srv, a further TLS server for those tests, comes from the npm registry
# into <cache>/ftp-srv/node_modules (node and npm from apt-get when missing);
# it is installed without running any package scripts.
#
# A second run with everything in place changes nothing and needs no network.
set -euo pipefail

cache=${SELVARON_FTP_SERVERS:-/opt/selvaron-ftp-servers}

# folder name -> Debian packages unpacked into it, and the files whose
# presence means "done". proftpd's TLS module (mod_tls.so) ships in
# proftpd-mod-crypto, which must match proftpd-core's version exactly: both
# are unpacked together, so a folder that lacks the module is made anew.
declare -A package=([vsftpd]=vsftpd [proftpd]="proftpd-core proftpd-mod-crypto" [pure-ftpd]=pure-ftpd)
declare -A marker=([vsftpd]=usr/sbin/vsftpd [proftpd]="usr/sbin/proftpd usr/lib/proftpd/mod_tls.so"
                   [pure-ftpd]=usr/sbin/pure-ftpd)

# What the three binaries link against, plus pam_unix for vsftpd's local-user
# login. Taken from the packages' Depends lines, minus what only their
# maintainer scripts use.
libraries=(libc6 libcap2 libpam0g libpam-modules libpam-runtime libssl3 libwrap0
           libacl1 libcrypt1 libhiredis0.14 libidn2-0 libmemcached11 libmemcachedutil2
           libncursesw6 libtinfo6 libpcre2-8-0 libpcre2-posix3 zlib1g libsodium23)

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)

is_installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}

missing_libraries() {
  local lib
  for lib in "${libraries[@]}"; do
    is_installed "$lib" || echo "$lib"
  done
}

missing_servers() {
  local name file
  for name in "${!package[@]}"; do
    for file in ${marker[$name]}; do
      if [ ! -e "$cache/$name/$file" ]; then
        echo "$name"
        break
      fi
    done
  done
}

updated=no
apt_update_once() {
  if [ "$updated" = no ]; then
    "${sudo_cmd[@]}" apt-get update -qq
    updated=yes
  fi
}

install_libraries() {
  local missing
  mapfile -t missing < <(missing_libraries)
  [ ${#missing[@]} -gt 0 ] || return 0
  echo "Installing server libraries: ${missing[*]}"
  apt_update_once
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# Extracts into a scratch folder first and renames it into place, so a run
# that is interrupted never leaves a half-filled server folder that a later
# run would take for finished.
unpack_server() {
  local name=$1 work deb
  work=$(mktemp -d)
  trap 'rm -rf "$work"' RETURN
  apt_update_once
  # apt's unprivileged download user cannot write into a private scratch
  # folder; downloading as the caller is fine for a file we only unpack.
  # shellcheck disable=SC2086  # the package list is meant to split
  (cd "$work" && apt-get download -qq -o APT::Sandbox::User=root ${package[$name]})
  "${sudo_cmd[@]}" mkdir -p "$cache"
  "${sudo_cmd[@]}" rm -rf "$cache/$name.partial"
  for deb in "$work"/*.deb; do
    "${sudo_cmd[@]}" dpkg-deb -x "$deb" "$cache/$name.partial"
  done
  "${sudo_cmd[@]}" rm -rf "$cache/$name"
  "${sudo_cmd[@]}" mv "$cache/$name.partial" "$cache/$name"
  echo "Unpacked ${package[$name]} into $cache/$name"
}

ftp_srv_version=4.6.3

install_ftp_srv() {
  local target=$cache/ftp-srv work
  [ -e "$target/node_modules/ftp-srv/package.json" ] && return 0
  if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
    apt_update_once
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends nodejs npm
  fi
  work=$(mktemp -d)
  trap 'rm -rf "$work"' RETURN
  (cd "$work" && npm install --ignore-scripts --no-audit --no-fund --silent --prefix "$work" \
     "ftp-srv@$ftp_srv_version")
  "${sudo_cmd[@]}" mkdir -p "$cache"
  "${sudo_cmd[@]}" rm -rf "$target.partial" "$target"
  "${sudo_cmd[@]}" mkdir -p "$target.partial"
  "${sudo_cmd[@]}" cp -a "$work/node_modules" "$target.partial/"
  "${sudo_cmd[@]}" mv "$target.partial" "$target"
  echo "Installed ftp-srv $ftp_srv_version into $target"
}

install_libraries
mapfile -t todo < <(missing_servers)
for name in "${todo[@]}"; do
  unpack_server "$name"
done
install_ftp_srv
