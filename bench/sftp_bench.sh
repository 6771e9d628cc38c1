#!/bin/bash
# selvaron --batch over SFTP beside OpenSSH's sftp -b, scp and lftp, in one
# run: one 200 MiB file on loopback against each server kind (OpenSSH's sshd,
# dropbear with OpenSSH's sftp-server, proftpd's mod_sftp), with the cipher
# and MAC each client settled on; and against sshd, 500 files of 4 KiB in 10
# directories, on loopback and over a slow network (two network namespaces
# joined with MS ms each way by shared/tools/latency.sh: the server in one,
# every client in the other). Every client logs in with the same key.
# Beside the program, the SFTP client alone (bench/sftp_upload_driver): Put
# for the big file, PutList, every request in flight together, for both.
#
#   bench/sftp_bench.sh [BUILD_DIR] [MS]   (default: build, 20 ms each way;
#                                           MS 0 runs the loopback part only)
# Needs root (the servers serve the test account; network namespaces), a
# build with selvaron, selvaron_sftp_server and sftp_upload_driver, OpenSSH's
# sftp and scp, dropbear, lftp, GNU time, gcc and iproute2.
#
# Targets: 200 MiB at most 1.0 x sftp's wall time against each server; 500
# files at 41 ms on one connection at most 0.25 x sftp -b; peak memory at
# most 40 MB.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build}" && pwd)
ms=${2:-20}

selvaron=$build/app/selvaron
launcher=$build/tests/support/selvaron_sftp_server
driver=$build/bench/sftp_upload_driver
source "$here/bench_lib.sh"
need "$selvaron" "$launcher" "$driver" /usr/bin/time sftp scp lftp ssh-keygen /usr/sbin/dropbear

# Our program finds the key where OpenSSH's tools do; the others are given it.
home=$work/home
mkdir -p "$home/.ssh"
key=$home/.ssh/id_ed25519
ssh-keygen -q -t ed25519 -N '' -C bench -f "$key"
make_big_file
big=$work/big.list
site=$work/small.list
ssh_options="-i $key -o BatchMode=yes -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null"
# OpenSSH's sftp held to the pair libssh2 1.10 can offer, for comparison.
ctr_options="-c aes128-ctr -o MACs=hmac-sha2-256"

# start_kind KIND: one server of that kind, the key authorised; sets port,
# user, root, fingerprint and state (the server's folder).
start_kind() {
  rm -f "$work/server_in" "$work/server_out"
  start_server --kind "$1" --authorize "$key.pub"
  fingerprint=$ca  # the launcher's fifth field is the host key's fingerprint
  state=$(dirname "$root")
  chmod 777 "$root"
}

stop_kind() {
  exec 3>&-
  wait "$server_pid" 2>/dev/null || true
  server_pid=
}

# ciphers HOST PORT PREFIX...: "ours: cipher mac; sftp: cipher mac".
ciphers() {
  local host=$1 port_=$2
  shift 2
  local ours theirs
  ours=$("$@" "$driver" "$host" "$port_" "$user" "$key" "$fingerprint" cipher)
  theirs=$("$@" sftp -v -b /dev/null $ssh_options -P "$port_" "$user@$host" 2>&1 |
    sed -n 's/.*kex: client->server cipher: \([^ ]*\) MAC: \([^ ]*\).*/\1 \2/p' | head -1)
  echo "selvaron: $ours; sftp: $theirs"
}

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

# big_set NAME HOST PORT PREFIX...: every client sends the big file to one
# server; fills fig[NAME.big.*] and cipher[NAME].
declare -A fig cipher
big_set() {
  local net=$1 host=$2 port_=$3
  shift 3
  local pre=("$@")
  local ours=(env -u SSH_AUTH_SOCK HOME="$home" "$selvaron" --batch --trust-fingerprint "$fingerprint")
  local lftp_open="set sftp:connect-program 'ssh -a -x $ssh_options'; set net:max-retries 1; open -u $user, sftp://$host:$port_"
  local drive=("$driver" "$host" "$port_" "$user" "$key" "$fingerprint")
  cipher[$net]=$(ciphers "$host" "$port_" "${pre[@]}")
  sftp_config "$big" "$host" "$port_" "$work/$net.big.cfg"
  sftp_batch "$big" >"$work/big.sftp"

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
  fig[$net.big.ctr]=$(measure "${pre[@]}" sftp -q -b "$work/big.sftp" $ssh_options $ctr_options -P "$port_" "$user@$host")
  check_uploaded "sftp -b (aes128-ctr)" "$big"
  clear_uploads "$big"
  fig[$net.big.ours]=$(measure "${pre[@]}" "${ours[@]}" "$work/$net.big.cfg")
  check_uploaded "selvaron --batch" "$big"
  clear_uploads "$big"
  fig[$net.big.put]=$(measure "${pre[@]}" "${drive[@]}" put "$work/big/big.bin" "$root/big.bin")
  check_uploaded "SftpClient Put" "$big"
  clear_uploads "$big"
  fig[$net.big.list]=$(measure "${pre[@]}" "${drive[@]}" list "$big" "$root")
  check_uploaded "SftpClient PutList" "$big"
  clear_uploads "$big"
}

# small_set NAME HOST PORT PREFIX...: every client sends the 500 files to
# one server; fills fig[NAME.small.*].
small_set() {
  local net=$1 host=$2 port_=$3
  shift 3
  local pre=("$@")
  local ours=(env -u SSH_AUTH_SOCK HOME="$home" "$selvaron" --batch --trust-fingerprint "$fingerprint")
  local lftp_open="set sftp:connect-program 'ssh -a -x $ssh_options'; set net:max-retries 1; open -u $user, sftp://$host:$port_"
  local drive=("$driver" "$host" "$port_" "$user" "$key" "$fingerprint")
  sftp_config "$site" "$host" "$port_" "$work/$net.small.cfg"
  sftp_batch "$site" >"$work/small.sftp"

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
  fig[$net.small.list]=$(measure "${pre[@]}" "${drive[@]}" list "$site" "$root")
  check_uploaded "SftpClient PutList" "$site"
  clear_uploads "$site"
}

row() { read -r w c m <<<"$2"; printf "  %-40s %8.2f %8.2f %9.1f\n" "$1" "$w" "$c" "$(awk -v m="$m" 'BEGIN { print m / 1024 }')"; }

report_big() {
  local net=$1
  echo "  cipher and MAC: ${cipher[$net]}"
  printf "  %-40s %8s %8s %9s\n" "1 x 200 MiB" "wall s" "cpu s" "peak MB"
  row "sftp -b" "${fig[$net.big.sftp]}"
  row "sftp -b (aes128-ctr hmac-sha2-256)" "${fig[$net.big.ctr]}"
  row "scp" "${fig[$net.big.scp]}"
  row "lftp put (sftp://)" "${fig[$net.big.lftp]}"
  row "selvaron --batch" "${fig[$net.big.ours]}"
  row "SftpClient Put" "${fig[$net.big.put]}"
  row "SftpClient PutList" "${fig[$net.big.list]}"
  echo "  200 MiB / sftp: selvaron $(ratio "${fig[$net.big.ours]}" "${fig[$net.big.sftp]}"), Put $(ratio "${fig[$net.big.put]}" "${fig[$net.big.sftp]}"), PutList $(ratio "${fig[$net.big.list]}" "${fig[$net.big.sftp]}");   PutList / sftp on aes128-ctr: $(ratio "${fig[$net.big.list]}" "${fig[$net.big.ctr]}")"
}

report_small() {
  local net=$1
  printf "  %-40s %8s %8s %9s\n" "500 x 4 KiB in 10 directories" "wall s" "cpu s" "peak MB"
  row "sftp -b (one connection)" "${fig[$net.small.sftp]}"
  row "scp -r (one connection)" "${fig[$net.small.scp]}"
  row "selvaron --batch --parallel 1" "${fig[$net.small.p1]}"
  row "SftpClient PutList (one connection)" "${fig[$net.small.list]}"
  row "lftp mirror -R --parallel=4 (sftp://)" "${fig[$net.small.lftp4]}"
  row "selvaron --batch --parallel 4" "${fig[$net.small.p4]}"
  echo "  500 files / sftp -b: --parallel 1 $(ratio "${fig[$net.small.p1]}" "${fig[$net.small.sftp]}"), PutList $(ratio "${fig[$net.small.list]}" "${fig[$net.small.sftp]}");   --parallel 4 / lftp --parallel=4: $(ratio "${fig[$net.small.p4]}" "${fig[$net.small.lftp4]}")"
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

for kind in dropbear proftpd; do
  start_kind "$kind"
  big_set "$kind" 127.0.0.1 "$port"
  stop_kind
done
start_kind openssh
make_small_site
big_set openssh 127.0.0.1 "$port"
small_set openssh 127.0.0.1 "$port"
echo "sshd on loopback, key log-in"
report_big openssh
report_small openssh
echo
echo "dropbear (OpenSSH's sftp-server) on loopback, key log-in"
report_big dropbear
echo
echo "proftpd mod_sftp on loopback, key log-in"
report_big proftpd
if [[ $ms != 0 ]]; then
  start_slow_server
  big_set slow 127.77.0.1 "$slow_port" ip netns exec "$cli_ns"
  small_set slow 127.77.0.1 "$slow_port" ip netns exec "$cli_ns"
  echo
  echo "sshd over ${ms} ms each way (latency.sh), key log-in"
  report_big slow
  report_small slow
fi
echo
echo "targets: 200 MiB <= 1.0 x sftp on each server; at 41 ms, 500 files on one connection <= 0.25 x sftp -b; peak memory <= 40 MB"
