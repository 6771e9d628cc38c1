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

# Runs a command under GNU time; prints "wall cpu peak_kb", or stops the
# benchmark when it fails.
measure() {
  local out=$work/time.out
  /usr/bin/time -f '%e %U %S %M' -o "$out" "$@" >/dev/null 2>"$work/stderr" || {
    echo "failed: $*" >&2
    cat "$work/stderr" >&2
    exit 1
  }
  awk '{ printf "%s %.2f %s\n", $1, $2 + $3, $4 }' "$out"
}

# try_measure COMMAND...: as measure, but a failure prints "failed" and the
# command's error output (on stderr) instead of stopping the benchmark.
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

# report NAME MEGABYTES "OURS" "CURLS", each figure as measure prints it;
# "failed" for ours shows curl's figures alone.
report() {
  local name=$1 mb=$2 ours=$3 theirs=$4
  if [[ $ours == failed ]]; then
    read -r tw tc tm <<<"$theirs"
    awk -v n="$name" -v mb="$mb" -v tw="$tw" -v tc="$tc" -v tm="$tm" 'BEGIN {
      printf "%-22s %10s %10s %12s %12s\n", n, "wall s", "cpu s", "cpu ms/MB", "peak MB"
      printf "  %-20s %10s\n", "selvaron", "failed"
      printf "  %-20s %10.2f %10.2f %12.2f %12.1f\n\n", "curl", tw, tc, 1000 * tc / mb, tm / 1024
    }'
    return
  fi
  read -r ow oc om <<<"$ours"
  read -r tw tc tm <<<"$theirs"
  awk -v n="$name" -v mb="$mb" -v ow="$ow" -v oc="$oc" -v om="$om" -v tw="$tw" -v tc="$tc" -v tm="$tm" 'BEGIN {
    printf "%-22s %10s %10s %12s %12s\n", n, "wall s", "cpu s", "cpu ms/MB", "peak MB"
    printf "  %-20s %10.2f %10.2f %12.2f %12.1f\n", "selvaron", ow, oc, 1000 * oc / mb, om / 1024
    printf "  %-20s %10.2f %10.2f %12.2f %12.1f\n", "curl", tw, tc, 1000 * tc / mb, tm / 1024
    printf "  %-20s %10.2f %10.2f %12s %12.2f\n\n", "ratio selvaron/curl", (tw > 0 ? ow / tw : 0),
           (tc > 0 ? oc / tc : 0), "", (tm > 0 ? om / tm : 0)
  }'
}

# make_upload_files: one 200 MB file (list $work/big.list, curl config
# $work/big.curl) and 500 files of 4 KB in the server's directories d0..d9
# ($work/small.list, $work/small.curl). Needs $work, $root and $port.
make_upload_files() {
  mkdir -p "$work/big" "$work/small"
  head -c $((200 * 1024 * 1024)) /dev/urandom >"$work/big/big.bin"
  printf '/\t%s\n' "$work/big/big.bin" >"$work/big.list"
  : >"$work/small.list"
  : >"$work/small.curl"
  for d in $(seq 0 9); do
    mkdir -p "$root/d$d"
    chmod 777 "$root/d$d"
    for f in $(seq 0 49); do
      file=$work/small/f$d-$f.bin
      head -c 4096 /dev/urandom >"$file"
      printf '/d%s\t%s\n' "$d" "$file" >>"$work/small.list"
      printf 'upload-file = "%s"\nurl = "ftp://127.0.0.1:%s/d%s/"\n' "$file" "$port" "$d" >>"$work/small.curl"
    done
  done
  chmod 777 "$root"
  printf 'upload-file = "%s"\nurl = "ftp://127.0.0.1:%s/"\n' "$work/big/big.bin" "$port" >"$work/big.curl"
}
