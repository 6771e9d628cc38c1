#!/bin/bash
# Upload speed of the SFTP client beside OpenSSH's own sftp, against sshd on
# loopback: one 200 MiB file, each side logging in with the same key. Prints
# wall time, CPU time (user+sys, ssh's included for sftp) and peak memory of
# each, and their ratios.
#
#   bench/sftp_bench.sh [BUILD_DIR] [BUFFER_BYTES...]   (default: build)
#
# With BUFFER_BYTES, our side is measured once per write buffer size given.
# Needs root (sshd serves the selvaron-ftp test account), a build with
# sftp_upload_driver and selvaron_sftp_server, OpenSSH's sftp and GNU time.
set -euo pipefail

build=${1:-build}
shift || true
buffers=("$@")
driver=$build/bench/sftp_upload_driver
launcher=$build/tests/support/selvaron_sftp_server
source "$(dirname "$0")/bench_lib.sh"
need "$driver" "$launcher" /usr/bin/time sftp ssh-keygen

ssh-keygen -q -t ed25519 -N '' -C bench -f "$work/key"
start_server --authorize "$work/key.pub"
fingerprint=$ca  # the launcher's fifth field is the host key's fingerprint
make_big_file
big=$work/big/big.bin
target=$root/big.bin

ours() { measure "$driver" 127.0.0.1 "$port" "$user" "$work/key" "$fingerprint" "$big" "$target" "$@"; }
check() { cmp -s "$big" "$target" || { echo "$1: big.bin missing or damaged" >&2; exit 1; }; rm -f "$target"; }

echo "put $big $target" >"$work/batch"
theirs=$(measure sftp -q -b "$work/batch" -i "$work/key" -P "$port" -o BatchMode=yes \
                 -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null "$user@127.0.0.1")
check sftp
mine=$(ours)
check sftp_upload_driver

echo "sshd on 127.0.0.1:$port, key log-in"
report "1 x 200 MiB" 200 "$mine" "$theirs" sftp
for buffer in "${buffers[@]}"; do
  figures=$(ours "$buffer")
  check "sftp_upload_driver $buffer"
  report "buffer $buffer B" 200 "$figures" "$theirs" sftp
done
