#!/bin/bash
# selvaron --batch over SFTP beside OpenSSH's sftp -b, scp and lftp, in one
# run, against the same sshd: one 200 MiB file, and 500 files of 4 KiB in 10
# directories; on loopback and over a slow network (two network namespaces
# joined with MS ms each way by shared/tools/latency.sh: the server in one,
# every client in the other). Every client logs in with the same key.
#
#   bench/sftp_bench.sh [BUILD_DIR] [MS]   (default: build, 20 ms each way;
#                                           MS 0 runs the loopback part only)
# Needs root (sshd serves the test account; network namespaces), a build with
# selvaron and selvaron_sftp_server, OpenSSH's sftp and scp, lftp, GNU time,
# gcc and iproute2.
#
# Targets: 200 MiB at most 1.2 x sftp's wall time, on loopback and at 41 ms;
# 500 files at 41 ms with --parallel 1 no slower than sftp -b, with
# --parallel 4 faster than lftp mirror -R --parallel=4; peak memory < 40 MB.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build}" && pwd)
ms=${2:-20}

selvaron=$build/app/selvaron
launcher=$build/tests/support/selvaron_sftp_server
source "$here/bench_lib.sh"
need "$selvaron" "$launcher" /usr/bin/time sftp scp lftp ssh-keygen

# Our program finds the key where OpenSSH's tools do; the others are given it.
home=$work/home
mkdir -p "$home/.ssh"
key=$home/.ssh/id_ed25519
ssh-keygen -q -t ed25519 -N '' -C bench -f "$key"
start_server --authorize "$key.pub"
fingerprint=$ca  # the launcher's fifth field is the host key's fingerprint
state=$(dirname "$root")
make_big_file
make_small_site
big=$work/big.list
site=$work/small.list
ssh_options="-i $key -o BatchMode=yes -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null"

# sftp_config LIST HOST PORT OUT: the upload list as our configuration, the
# server's directories named from the machine's root as SSH sees them.
sftp_config() {
  sed "s|^/|$root/|" "$1" >"$work/absolute.list"
  "$here/list_to_config.py" "$work/absolute.list" "sftp://$2:$3" "$user" "" "$4"
}

# sftp_batch LIST: the same uploads as sftp -b commands.
sftp_batch() {
  awk -F'\t' -v r="$root" '{ n = split($2, p, "/"); printf "put %s %s%s/%s\n", $2, r, ($1 == "/" ? "" : $1), p[n] }' "$1"
}

# run_set NAME HOST PORT PREFIX...: every client against one sshd; fills fig[NAME.*].
declare -A fig
run_set() {
  local net=$1 host=$2 port_=$3
  shift 3
  local pre=("$@")
  local ours=(env -u SSH_AUTH_SOCK HOME="$home" "$selvaron" --batch --trust-fingerprint "$fingerprint")
  local lftp_open="set sftp:connect-program 'ssh -a -x $ssh_options'; set net:max-retries 1; open -u $user, sftp://$host:$port_"
  sftp_config "$big" "$host" "$port_" "$work/$net.big.cfg"
  sftp_config "$site" "$host" "$port_" "$work/$net.small.cfg"
  sftp_batch "$big" >"$work/big.sftp"
  sftp_batch "$site" >"$work/small.sftp"

  clear_uploads "$big"
  fig[$net.big.sftp]=$(measure "${pre[@]}" sftp -q -b "$work/big.sftp" $ssh_options -P "$port_" "$user@$host")
  check_uploaded "sftp -b" "$big"
  clear_uploads "$big"
  fig[$net.big.scp]=$(measure "${pre[@]}" scp -q $ssh_options -P "$port_" "$work/big/big.bin" "$user@$host:$root/big.bin")
  check_uploaded scp "$big"
  clear_uploads "$big"
  fig[$net.big.lftp]=$(measure "${pre[@]}" lftp -c "$lftp_open; put $work/big/big.bin -o $root/big.bin")
  check_uploaded lftp "$big"
  clear_uploads "$big"
  fig[$net.big.ours]=$(measure "${pre[@]}" "${ours[@]}" "$work/$net.big.cfg")
  check_uploaded "selvaron --batch" "$big"
  clear_uploads "$big"

  clear_uploads "$site"
  fig[$net.small.sftp]=$(measure "${pre[@]}" sftp -q -b "$work/small.sftp" $ssh_options -P "$port_" "$user@$host")
  check_uploaded "sftp -b" "$site"
  clear_uploads "$site"
  fig[$net.small.scp]=$(measure "${pre[@]}" scp -q -r $ssh_options -P "$port_" "$work/site/." "$user@$host:$root/")
  check_uploaded "scp -r" "$site"
  clear_uploads "$site"
  fig[$net.small.p1]=$(measure "${pre[@]}" "${ours[@]}" --parallel 1 "$work/$net.small.cfg")
  check_uploaded "selvaron --parallel 1" "$site"
  clear_uploads "$site"
  fig[$net.small.lftp4]=$(measure "${pre[@]}" lftp -c "$lftp_open; mirror -R --parallel=4 $work/site $root")
  check_uploaded "lftp mirror -R --parallel=4" "$site"
  clear_uploads "$site"
  fig[$net.small.p4]=$(measure "${pre[@]}" "${ours[@]}" --parallel 4 "$work/$net.small.cfg")
  check_uploaded "selvaron --parallel 4" "$site"
  clear_uploads "$site"
}

row() { read -r w c m <<<"$2"; printf "  %-40s %8.2f %8.2f %9.1f\n" "$1" "$w" "$c" "$(awk -v m="$m" 'BEGIN { print m / 1024 }')"; }

report_set() {
  local net=$1
  printf "  %-40s %8s %8s %9s\n" "1 x 200 MiB" "wall s" "cpu s" "peak MB"
  row "sftp -b" "${fig[$net.big.sftp]}"
  row "scp" "${fig[$net.big.scp]}"
  row "lftp put (sftp://)" "${fig[$net.big.lftp]}"
  row "selvaron --batch" "${fig[$net.big.ours]}"
  printf "  %-40s %8s %8s %9s\n" "500 x 4 KiB in 10 directories" "wall s" "cpu s" "peak MB"
  row "sftp -b (one connection)" "${fig[$net.small.sftp]}"
  row "scp -r (one connection)" "${fig[$net.small.scp]}"
  row "selvaron --batch --parallel 1" "${fig[$net.small.p1]}"
  row "lftp mirror -R --parallel=4 (sftp://)" "${fig[$net.small.lftp4]}"
  row "selvaron --batch --parallel 4" "${fig[$net.small.p4]}"
  echo "  200 MiB / sftp: $(ratio "${fig[$net.big.ours]}" "${fig[$net.big.sftp]}")   500 files --parallel 1 / sftp -b: $(ratio "${fig[$net.small.p1]}" "${fig[$net.small.sftp]}")   --parallel 4 / lftp --parallel=4: $(ratio "${fig[$net.small.p4]}" "${fig[$net.small.lftp4]}")"
}

# The slow network: the same sshd configuration, host key and root, served
# by a second sshd in the server's namespace.
start_slow_server() {
  slow_network_up "$ms"
  slow_port=2222
  grep -v -e '^Port ' -e '^ListenAddress ' -e '^PidFile ' "$state/sshd_config" >"$work/sshd-slow.conf"
  printf 'Port %s\nListenAddress 127.77.0.1\nPidFile %s\n' "$slow_port" "$work/slow.pid" >>"$work/sshd-slow.conf"
  ip netns exec "$srv_ns" /usr/sbin/sshd -D -e -f "$work/sshd-slow.conf" </dev/null >"$work/slow.log" 2>&1 &
  await_slow_server "$slow_port" sshd
}

run_set loop 127.0.0.1 "$port"
echo "sshd on loopback, key log-in"
report_set loop
if [[ $ms != 0 ]]; then
  start_slow_server
  run_set slow 127.77.0.1 "$slow_port" ip netns exec "$cli_ns"
  echo
  echo "sshd over ${ms} ms each way (latency.sh), key log-in"
  report_set slow
fi
echo
echo "targets: 200 MiB <= 1.2 x sftp (loopback and 41 ms); at 41 ms, 500 files --parallel 1 <= sftp -b, --parallel 4 < lftp --parallel=4; peak memory < 40 MB"
