#!/bin/bash
# Upload speed over explicit TLS (ftpes://) of the FTP client beside curl,
# against vsftpd on loopback with TLS required for log-in and data and a
# certificate from the test CA:
#  (a) one 200 MB file,
#  (b) 500 files of 4 KB spread over 10 existing directories.
# Our side is upload_driver with "--tls explicit --ca-file CA" (the CA file is
# also in SSL_CERT_FILE); curl uploads the same files with --ssl-reqd over one
# reused connection. Both use passive mode, as the upload run does under TLS.
# Prints wall time, CPU time (user+sys) and peak memory of each, and ratios.
# When the driver fails (one without TLS does), curl's figures are printed
# alone and the script exits 1.
#
#   bench/tls_upload_bench.sh [BUILD_DIR]      (default: build)
#
# curl (7.88 in Debian 12) offers a TLS 1.3 session ticket only once, so its
# second data connection of a session fails the resumption vsftpd demands;
# for the 500 files it runs with TLS 1.2, whose session can be resumed any
# number of times. Our client must resume under TLS 1.3 as well.
#
# Needs root (vsftpd from scripts/unpack-ftp-servers.sh runs as root and
# serves the selvaron-ftp user), a build with upload_driver and
# selvaron_ftp_server, curl, openssl and GNU time.
set -euo pipefail

build=${1:-build}
driver=$build/bench/upload_driver
launcher=$build/tests/support/selvaron_ftp_server
source "$(dirname "$0")/bench_lib.sh"
need "$driver" "$launcher" /usr/bin/time curl openssl
start_server vsftpd --tls explicit
[[ -n $ca ]] || { echo "the server named no CA file" >&2; exit 1; }

make_big_file
make_small_site
for set in big small; do curl_config "$work/$set.list" 127.0.0.1 "$port" >"$work/$set.curl"; done
lists=("$work/big.list" "$work/small.list")

ours() {
  SSL_CERT_FILE=$ca try_measure "$driver" --tls explicit --ca-file "$ca" 127.0.0.1 "$port" "$user" "$password" "$1"
}
theirs() { measure curl -sS --ssl-reqd --cacert "$ca" --user "$user:$password" "$@"; }

big_ours=$(ours "$work/big.list")
small_ours=$(ours "$work/small.list")
if [[ $big_ours != failed && $small_ours != failed ]]; then
  check_uploaded selvaron "${lists[@]}"
fi
clear_uploads "${lists[@]}"
big_curl=$(theirs -K "$work/big.curl")
small_curl=$(theirs --tls-max 1.2 -K "$work/small.curl")
check_uploaded curl "${lists[@]}"

echo "vsftpd on 127.0.0.1:$port, explicit TLS required, passive mode"
report "(a) 1 x 200 MB" 200 "$big_ours" "$big_curl"
report "(b) 500 x 4 KB" 2 "$small_ours" "$small_curl"
echo "targets: (a) wall <= 1.5 x curl; (b) wall <= 1.2 x curl; peak <= 40 MB"
[[ $big_ours != failed && $small_ours != failed ]]
