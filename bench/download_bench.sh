#!/bin/bash
# Download speed of the FTP client beside curl, against vsftpd on loopback:
#  (a) one 200 MB file (RETR), in active and in passive mode,
#  (b) a listing of 20000 files (LIST).
# Our side is download_driver (blocking Connect, TypeBinary, then Get or Dir
# into a local file); curl fetches the same over the same modes. Prints wall
# time, CPU time (user+sys) and peak memory of each, and ratios.
#
#   bench/download_bench.sh [BUILD_DIR]      (default: build)
#
# Needs root (vsftpd from scripts/unpack-ftp-servers.sh runs as root and
# serves the selvaron-ftp user), a build with download_driver and
# selvaron_ftp_server, curl and GNU time.
set -euo pipefail

build=${1:-build}
driver=$build/bench/download_driver
launcher=$build/tests/support/selvaron_ftp_server
source "$(dirname "$0")/bench_lib.sh"
need "$driver" "$launcher" /usr/bin/time curl
start_server vsftpd

head -c $((200 * 1024 * 1024)) /dev/urandom >"$root/big.bin"
mkdir -p "$root/many"
(cd "$root/many" && seq -f 'file-%05g.txt' 20000 | xargs touch)
chmod -R a+rX "$root"

ours() { measure "$driver" 127.0.0.1 "$port" "$user" "$password" "$@"; }
theirs() { measure curl -sS --disable-epsv --disable-eprt --user "$user:$password" "$@"; }

check_same() {
  cmp -s "$root/big.bin" "$1" || { echo "$1 arrived damaged" >&2; exit 1; }
  rm -f "$1"
}

url=ftp://127.0.0.1:$port
active_ours=$(ours get big.bin "$work/a.bin");                check_same "$work/a.bin"
active_curl=$(theirs -P - -o "$work/a.bin" "$url/big.bin");   check_same "$work/a.bin"
passive_ours=$(ours get big.bin "$work/p.bin" passive);       check_same "$work/p.bin"
passive_curl=$(theirs -o "$work/p.bin" "$url/big.bin");       check_same "$work/p.bin"
list_ours=$(ours dir many "$work/list.txt")
lines=$(wc -l <"$work/list.txt")
[[ $lines -eq 20000 ]] || { echo "the listing has $lines lines, not 20000" >&2; exit 1; }
list_mb=$(awk -v b="$(stat -c %s "$work/list.txt")" 'BEGIN { printf "%.2f", b / 1048576 }')
list_curl=$(theirs -o "$work/list-curl.txt" "$url/many/")

echo "vsftpd on 127.0.0.1:$port"
report "(a) 200 MB, active" 200 "$active_ours" "$active_curl"
report "(a) 200 MB, passive" 200 "$passive_ours" "$passive_curl"
report "(b) LIST of 20000" "$list_mb" "$list_ours" "$list_curl"
