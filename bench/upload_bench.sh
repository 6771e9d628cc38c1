#!/bin/bash
# Upload speed of the FTP client beside curl, against vsftpd on loopback:
#  (a) one 200 MB file,
#  (b) 500 files of 4 KB spread over 10 existing directories.
# Our side is upload_driver (blocking Connect and TypeBinary, then Cwd and
# PutAsync per file, as the upload run does); curl uploads the same files over
# one reused connection. Both use active mode (PORT), as the upload run does.
# Prints wall time, CPU time (user+sys) and peak memory of each, and ratios.
#
#   bench/upload_bench.sh [BUILD_DIR]      (default: build)
#
# Needs root (vsftpd from scripts/unpack-ftp-servers.sh runs as root and
# serves the selvaron-ftp user), a build with upload_driver and
# selvaron_ftp_server, curl and GNU time.
set -euo pipefail

build=${1:-build}
driver=$build/bench/upload_driver
launcher=$build/tests/support/selvaron_ftp_server
source "$(dirname "$0")/bench_lib.sh"
need "$driver" "$launcher" /usr/bin/time curl
start_server vsftpd

make_big_file
make_small_site
for set in big small; do curl_config "$work/$set.list" 127.0.0.1 "$port" >"$work/$set.curl"; done
lists=("$work/big.list" "$work/small.list")

ours() { measure "$driver" 127.0.0.1 "$port" "$user" "$password" "$1"; }
theirs() { measure curl -sS --disable-epsv --disable-eprt -P - --user "$user:$password" -K "$1"; }

big_ours=$(ours "$work/big.list")
small_ours=$(ours "$work/small.list")
check_uploaded upload_driver "${lists[@]}"
clear_uploads "${lists[@]}"
big_curl=$(theirs "$work/big.curl")
small_curl=$(theirs "$work/small.curl")
check_uploaded curl "${lists[@]}"

echo "vsftpd on 127.0.0.1:$port, active mode"
report "(a) 1 x 200 MB" 200 "$big_ours" "$big_curl"
report "(b) 500 x 4 KB" 2 "$small_ours" "$small_curl"
echo "targets: (a) wall <= 1.5 x curl, cpu/MB <= 2 x curl; (b) wall <= curl; peak < 30 MB"
