#!/bin/bash
# selvaron --batch beside curl and lftp, in one run: 500 files of 4 KB in 10
# directories against vsftpd, on loopback and over a slow network (two
# network namespaces joined with 20 ms each way by shared/tools/latency.sh,
# the server in one, every client in the other: 41 ms round trip).
#
#   bench/batch_bench.sh [BUILD_DIR] [MS]   (default: build, 20 ms each way;
#                                            MS 0 runs the loopback part only)
# Needs root (vsftpd, network namespaces), a build with selvaron and
# selvaron_ftp_server, curl, lftp, gcc and iproute2. Every client runs in
# passive mode (PASV), as selvaron's batch mode does by default.
#
# Targets at 41 ms round trip: --parallel 1 at most 0.6 x curl's wall time;
# --parallel 4 at most 0.6 x lftp mirror -R --parallel=4; on loopback no
# slower than the one-command-at-a-time way (--active, which pipelines
# nothing). Each row shows the round trips per file its time stands for
# (wall time / files / round trip).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build}" && pwd)
ms=${2:-20}

selvaron=$build/app/selvaron
launcher=$build/tests/support/selvaron_ftp_server
source "$here/bench_lib.sh"
need "$selvaron" "$launcher" /usr/bin/time curl lftp
start_server vsftpd

make_small_site
site=$work/small.list

# The slow network: the same root and account, served by a second vsftpd in
# the server's namespace.
start_slow_server() {
  slow_network_up "$ms"
  mkdir -p "$work/empty" && chmod 755 "$work/empty"
  slow_port=2121
  cat >"$work/vsftpd-slow.conf" <<CONF
listen=YES
listen_ipv6=NO
listen_address=127.77.0.1
listen_port=$slow_port
background=NO
anonymous_enable=NO
local_enable=YES
write_enable=YES
local_umask=022
local_root=$root
chroot_local_user=YES
allow_writeable_chroot=YES
secure_chroot_dir=$work/empty
pam_service_name=selvaron-ftp-test
userlist_enable=NO
tcp_wrappers=NO
ssl_enable=NO
seccomp_sandbox=NO
isolate=NO
isolate_network=NO
connect_from_port_20=NO
port_promiscuous=YES
xferlog_enable=NO
dirmessage_enable=NO
max_per_ip=0
max_clients=0
CONF
  local vsftpd=${SELVARON_FTP_SERVERS:-/opt/selvaron-ftp-servers}/vsftpd/usr/sbin/vsftpd
  ip netns exec "$srv_ns" "$vsftpd" "$work/vsftpd-slow.conf" </dev/null >"$work/slow.log" 2>&1 &
  echo $! >"$work/slow.pid"
  await_slow_server "$slow_port" vsftpd
}

# run_set NAME HOST PORT PREFIX...: every client against one server; fills fig[NAME.*].
declare -A fig
run_set() {
  local net=$1 host=$2 port_=$3
  shift 3
  local pre=("$@")
  "$here/list_to_config.py" "$site" "$host:$port_" "$user" "$password" "$work/$net.cfg"
  curl_config "$site" "$host" "$port_" >"$work/$net.curl"
  local lftp_open="set ftp:passive-mode on; set net:max-retries 1; open -u $user,$password $host:$port_"

  clear_uploads "$site"
  fig[$net.curl]=$(measure "${pre[@]}" curl -sS --disable-epsv --user "$user:$password" -K "$work/$net.curl")
  check_uploaded curl "$site"
  clear_uploads "$site"
  fig[$net.p1]=$(measure "${pre[@]}" "$selvaron" --batch --parallel 1 "$work/$net.cfg")
  check_uploaded "selvaron --parallel 1" "$site"
  clear_uploads "$site"
  fig[$net.p1_plain]=$(measure "${pre[@]}" "$selvaron" --batch --parallel 1 --no-pipelining "$work/$net.cfg")
  check_uploaded "selvaron --parallel 1 --no-pipelining" "$site"
  if [[ $net == loop ]]; then
    clear_uploads "$site"
    fig[$net.p1_active]=$(measure "${pre[@]}" "$selvaron" --batch --parallel 1 --active "$work/$net.cfg")
    check_uploaded "selvaron --parallel 1 --active" "$site"
  fi
  clear_uploads "$site"
  fig[$net.lftp4]=$(measure "${pre[@]}" lftp -c "$lftp_open; mirror -R --parallel=4 $work/site /")
  check_uploaded "lftp mirror -R --parallel=4" "$site"
  fig[$net.lftp_newer]=$(measure "${pre[@]}" lftp -c "$lftp_open; mirror -R --only-newer --parallel=4 $work/site /")
  clear_uploads "$site"
  fig[$net.p4]=$(measure "${pre[@]}" "$selvaron" --batch --parallel 4 "$work/$net.cfg")
  check_uploaded "selvaron --parallel 4" "$site"
  clear_uploads "$site"
  fig[$net.oc_first]=$(measure "${pre[@]}" "$selvaron" --batch --only-changed --parallel 4 "$work/$net.cfg")
  check_uploaded "selvaron --only-changed" "$site"
  fig[$net.oc_second]=$(measure "${pre[@]}" "$selvaron" --batch --only-changed --parallel 4 "$work/$net.cfg")
  fig[$net.oc_second8]=$(measure "${pre[@]}" "$selvaron" --batch --only-changed --parallel 8 "$work/$net.cfg")
  fig[$net.oc_second1]=$(measure "${pre[@]}" "$selvaron" --batch --only-changed --parallel 1 "$work/$net.cfg")
  fig[$net.oc_second1_plain]=$(measure "${pre[@]}" "$selvaron" --batch --only-changed --parallel 1 --no-pipelining \
    "$work/$net.cfg")
  "${pre[@]}" "$selvaron" --batch --only-changed --parallel 4 "$work/$net.cfg" | tail -1 >"$work/$net.oc_summary"
}

# The round trip in seconds (0 on loopback, where none is shown) and the
# files of the site, for the round trips per file.
rtt=0
files=500
row() {
  read -r w c m <<<"$2"
  printf "  %-46s %8.2f %8.2f %9.1f %9s\n" "$1" "$w" "$c" "$(awk -v m="$m" 'BEGIN { print m / 1024 }')" \
    "$(awk -v w="$w" -v r="$rtt" -v f="$files" 'BEGIN { if (r > 0) printf "%.2f", w / f / r; else print "-" }')"
}

report_set() {
  local net=$1
  printf "  %-46s %8s %8s %9s %9s\n" "500 x 4 KB in 10 directories" "wall s" "cpu s" "peak MB" "RT/file"
  row "curl (one connection)" "${fig[$net.curl]}"
  row "selvaron --batch --parallel 1" "${fig[$net.p1]}"
  row "selvaron --batch --parallel 1 --no-pipelining" "${fig[$net.p1_plain]}"
  [[ -n ${fig[$net.p1_active]:-} ]] && row "selvaron --batch --parallel 1 --active" "${fig[$net.p1_active]}"
  row "lftp mirror -R --parallel=4" "${fig[$net.lftp4]}"
  row "selvaron --batch --parallel 4" "${fig[$net.p4]}"
  row "selvaron --only-changed --parallel 4, 1st run" "${fig[$net.oc_first]}"
  row "lftp mirror -R --only-newer --parallel=4, 2nd" "${fig[$net.lftp_newer]}"
  row "selvaron --only-changed --parallel 4, 2nd run" "${fig[$net.oc_second]}"
  row "selvaron --only-changed --parallel 8, 2nd run" "${fig[$net.oc_second8]}"
  row "selvaron --only-changed --parallel 1, 2nd run" "${fig[$net.oc_second1]}"
  row "  the same, --no-pipelining" "${fig[$net.oc_second1_plain]}"
  echo "  (2nd run said: $(cat "$work/$net.oc_summary"))"
  [[ -n ${fig[$net.p1_active]:-} ]] && echo "  --parallel 1 / --parallel 1 --active: $(ratio "${fig[$net.p1]}" "${fig[$net.p1_active]}")"
  echo "  --parallel 1 / curl: $(ratio "${fig[$net.p1]}" "${fig[$net.curl]}")   --parallel 4 / lftp --parallel=4: $(ratio "${fig[$net.p4]}" "${fig[$net.lftp4]}")   --only-changed 2nd / lftp --only-newer 2nd: $(ratio "${fig[$net.oc_second]}" "${fig[$net.lftp_newer]}") (8 connections: $(ratio "${fig[$net.oc_second8]}" "${fig[$net.lftp_newer]}"))"
  echo "  --only-changed 2nd, --parallel 1 / the same --no-pipelining: $(ratio "${fig[$net.oc_second1]}" "${fig[$net.oc_second1_plain]}")"
}

run_set loop 127.0.0.1 "$port"
echo "vsftpd on loopback, passive mode"
report_set loop
if [[ $ms != 0 ]]; then
  start_slow_server
  run_set slow 127.77.0.1 "$slow_port" ip netns exec "$cli_ns"
  rtt=$(awk -v ms="$ms" 'BEGIN { print (2 * ms + 1) / 1000 }')
  echo
  echo "vsftpd over ${ms} ms each way (latency.sh, $((2 * ms + 1)) ms round trip), passive mode"
  report_set slow
fi
echo
echo "targets at 41 ms round trip: --parallel 1 <= 0.6 x curl; --parallel 4 <= 0.6 x lftp --parallel=4; on loopback --parallel 1 no slower than --active"
