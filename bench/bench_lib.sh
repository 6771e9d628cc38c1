# Shared by the benchmark scripts: check the tools, start one real FTP server
# through the test launcher, time a command, and print our figures beside
# curl's. Source it after setting `launcher`; it makes the scratch folder
# `work` and installs the EXIT trap that stops the server and removes it.

work=$(mktemp -d /tmp/selvaron-bench-XXXXXX)

server_pid=
bench_cleanup() {
  # Closing its standard input is what stops the launcher and its server.
  exec 3>&- || true
  [[ -n $server_pid ]] && wait "$server_pid" 2>/dev/null
  rm -rf "$work"
}
trap bench_cleanup EXIT

# need TOOL...: stops the benchmark when a program or binary is missing.
need() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 2; }
  done
}

# start_server KIND [LAUNCHER OPTIONS...]: sets port, user, password and root,
# and ca (the test CA's file) when the options ask for TLS.
start_server() {
  mkfifo "$work/server_in"
  "$launcher" "$@" <"$work/server_in" >"$work/server_out" &
  server_pid=$!
  exec 3>"$work/server_in"
  for _ in $(seq 100); do [[ -s $work/server_out ]] && break; sleep 0.1; done
  ca=
  read -r port user password root ca <"$work/server_out" || { echo "$1 did not start" >&2; exit 1; }
}

# try_measure COMMAND...: runs it under GNU time and prints "wall cpu
# peak_kb"; a failure prints "failed" and the command's last error lines (on
# stderr) instead.
try_measure() {
  local out=$work/time.out
  if /usr/bin/time -f '%e %U %S %M' -o "$out" "$@" >/dev/null 2>"$work/stderr"; then
    awk '{ printf "%s %.2f %s\n", $1, $2 + $3, $4 }' "$out"
  else
    echo "failed: $*" >&2
    tail -5 "$work/stderr" >&2
    echo failed
  fi
}

# measure COMMAND...: as try_measure, but a failure stops the benchmark.
measure() {
  local figures
  figures=$(try_measure "$@")
  [[ $figures != failed ]] || exit 1
  echo "$figures"
}

# report NAME MEGABYTES "OURS" "THEIRS" [PEER], each figure as measure prints
# it; PEER names the other program (curl unless given). "failed" for ours
# shows the peer's figures alone.
report() {
  local name=$1 mb=$2 ours=$3 theirs=$4 peer=${5:-curl}
  if [[ $ours == failed ]]; then
    read -r tw tc tm <<<"$theirs"
    awk -v n="$name" -v mb="$mb" -v tw="$tw" -v tc="$tc" -v tm="$tm" -v p="$peer" 'BEGIN {
      printf "%-22s %10s %10s %12s %12s\n", n, "wall s", "cpu s", "cpu ms/MB", "peak MB"
      printf "  %-20s %10s\n", "selvaron", "failed"
      printf "  %-20s %10.2f %10.2f %12.2f %12.1f\n\n", p, tw, tc, 1000 * tc / mb, tm / 1024
    }'
    return
  fi
  read -r ow oc om <<<"$ours"
  read -r tw tc tm <<<"$theirs"
  awk -v n="$name" -v mb="$mb" -v ow="$ow" -v oc="$oc" -v om="$om" -v tw="$tw" -v tc="$tc" -v tm="$tm" -v p="$peer" 'BEGIN {
    printf "%-22s %10s %10s %12s %12s\n", n, "wall s", "cpu s", "cpu ms/MB", "peak MB"
    printf "  %-20s %10.2f %10.2f %12.2f %12.1f\n", "selvaron", ow, oc, 1000 * oc / mb, om / 1024
    printf "  %-20s %10.2f %10.2f %12.2f %12.1f\n", p, tw, tc, 1000 * tc / mb, tm / 1024
    printf "  %-20s %10.2f %10.2f %12s %12.2f\n\n", "ratio selvaron/" p, (tw > 0 ? ow / tw : 0),
           (tc > 0 ? oc / tc : 0), "", (tm > 0 ? om / tm : 0)
  }'
}

# make_big_file: one 200 MB file for the server's root, listed in
# $work/big.list (server directory, tab, local file: an upload list).
make_big_file() {
  mkdir -p "$work/big"
  head -c $((200 * 1024 * 1024)) /dev/urandom >"$work/big/big.bin"
  printf '/\t%s\n' "$work/big/big.bin" >"$work/big.list"
}

# make_small_site: 500 files of 4 KB, 50 in each of the server directories
# d0..d9 (made writable in $root), kept locally as the same tree under
# $work/site (what a mirroring client takes) and listed in $work/small.list.
make_small_site() {
  local d f file
  : >"$work/small.list"
  for d in $(seq 0 9); do
    mkdir -p "$root/d$d" "$work/site/d$d"
    chmod 777 "$root/d$d"
    for f in $(seq 0 49); do
      file=$work/site/d$d/f$f.bin
      head -c 4096 /dev/urandom >"$file"
      printf '/d%s\t%s\n' "$d" "$file" >>"$work/small.list"
    done
  done
  chmod 777 "$root"
}

# curl_config LIST HOST PORT: curl's configuration that uploads every listed
# file over one connection.
curl_config() {
  awk -F'\t' -v h="$2" -v p="$3" \
    '{ printf "upload-file = \"%s\"\nurl = \"ftp://%s:%s%s/\"\n", $2, h, p, ($1 == "/" ? "" : $1) }' "$1"
}

# check_uploaded WHO LIST...: stops the benchmark unless every listed file
# is on the server, byte for byte.
check_uploaded() {
  local who=$1 dir file
  shift
  while IFS=$'\t' read -r dir file; do
    cmp -s "$file" "$root${dir%/}/${file##*/}" || { echo "$who: ${dir%/}/${file##*/} missing or damaged" >&2; exit 1; }
  done < <(cat "$@")
}

# clear_uploads LIST...: removes the listed files from the server.
clear_uploads() {
  local dir file
  while IFS=$'\t' read -r dir file; do rm -f "$root${dir%/}/${file##*/}"; done < <(cat "$@")
}

# The slow network of shared/tools/latency.sh (or SELVARON_LATENCY_SCRIPT):
# its two namespaces, the server's and
# the clients'. Another copy of the script may make others, so that two
# benchmarks can run at once.
latency=${SELVARON_LATENCY_SCRIPT:-$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/../../shared/tools/latency.sh}
srv_ns=${SELVARON_LATENCY_SERVER_NS:-lat_srv}
cli_ns=${SELVARON_LATENCY_CLIENT_NS:-lat_cli}
slow_started=
slow_cleanup() {
  [[ -n $slow_started ]] || return 0
  [[ -f $work/slow.pid ]] && kill "$(cat "$work/slow.pid")" 2>/dev/null || true
  "$latency" down || true
}

# slow_network_up MS: the namespaces, MS ms each way; taken down at the end
# with the server whose process id is in $work/slow.pid.
slow_network_up() {
  need gcc ip
  [[ -x $latency ]] || { echo "missing: $latency" >&2; exit 2; }
  "$latency" up "$1" >/dev/null
  slow_started=1
  trap 'slow_cleanup; bench_cleanup' EXIT
  ip netns exec "$srv_ns" ip link set lo up
}

# await_slow_server PORT NAME: returns once the server in the server's
# namespace answers on 127.77.0.1:PORT, or stops the benchmark.
await_slow_server() {
  for _ in $(seq 50); do
    ip netns exec "$cli_ns" bash -c "exec 3<>/dev/tcp/127.77.0.1/$1" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "the slow $2 did not start" >&2; cat "$work/slow.log" >&2; exit 1
}

# wall "FIGURES" and ratio "OURS" "THEIRS", from figures as measure prints them.
wall() { read -r w _ <<<"$1"; echo "$w"; }
ratio() { awk -v a="$(wall "$1")" -v b="$(wall "$2")" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
