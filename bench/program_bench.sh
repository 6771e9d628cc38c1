#!/bin/bash
# The whole program in the upload-only mode, on a virtual display, against
# vsftpd on loopback, beside the bare client driver, curl and lftp, in one
# run:  (a) one 200 MB file,  (b) 500 files of 4 KB in 10 directories.
# For selvaron, "run" is the time from pressing Enter to the program's end
# (what the progress display can cost); "wall" includes start-up and window.
#
#   bench/program_bench.sh [BUILD_DIR]     (default: build; a Release build
#                                           gives the figures worth quoting)
# Needs root (vsftpd), a build with selvaron, upload_driver and
# selvaron_ftp_server, and the test packages (Xvfb, xdotool, curl, lftp).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build}" && pwd)

if [[ -z ${SELVARON_DESKTOP_SESSION:-} ]]; then
  exec "$here/../scripts/with-desktop.sh" "$0" "$build"
fi

selvaron=$build/app/selvaron
driver=$build/bench/upload_driver
launcher=$build/tests/support/selvaron_ftp_server
source "$here/bench_lib.sh"
need "$selvaron" "$driver" "$launcher" /usr/bin/time curl lftp xdotool
start_server vsftpd

make_big_file
make_small_site
lists=("$work/big.list" "$work/small.list")

# The same lists for curl (one connection, reused) and lftp.
to_lftp() {
  echo "set ftp:passive-mode off; set net:max-retries 1; open -u $user,$password 127.0.0.1:$port"
  awk -F'\t' '{ printf "put -O %s %s\n", $1, $2 }' "$1"
  echo bye
}
for set in big small; do
  curl_config "$work/$set.list" 127.0.0.1 "$port" >"$work/$set.curl"
  to_lftp "$work/$set.list" >"$work/$set.lftp"
  "$here/list_to_config.py" "$work/$set.list" "127.0.0.1:$port" "$user" "$password" "$work/$set.cfg"
done

# checked WHO: every file arrived byte for byte; the server is emptied for
# the next client.
checked() {
  check_uploaded "$1" "${lists[@]}"
  clear_uploads "${lists[@]}"
}

# selvaron SET: prints "wall cpu peak run" for the program with that set.
program() {
  local out=$work/time.out stamp=$work/enter.stamp
  rm -f "$stamp"
  ( xdotool search --sync --name '^Upload$' windowfocus --sync >/dev/null
    date +%s.%N >"$stamp"
    xdotool key Return ) &
  local presser=$!
  # Without the accessibility bridge, as on most desktops: it mirrors every
  # label change onto D-Bus.
  (cd "$work" && env -u QT_LINUX_ACCESSIBILITY_ALWAYS_ON QT_ACCESSIBILITY=0 \
     /usr/bin/time -f '%e %U %S %M' -o "$out" "$selvaron" "$1.cfg" >/dev/null 2>"$work/stderr")
  local ended
  ended=$(date +%s.%N)
  wait "$presser"
  awk -v s="$(cat "$stamp")" -v e="$ended" '{ printf "%s %.2f %s %.2f\n", $1, $2 + $3, $4, e - s }' "$out"
}

declare -A fig
for set in big small; do
  fig[$set.driver]=$(measure "$driver" 127.0.0.1 "$port" "$user" "$password" "$work/$set.list")
done
checked driver
for set in big small; do fig[$set.program]=$(program "$set"); done
checked selvaron
for set in big small; do fig[$set.curl]=$(measure curl -sS --disable-epsv --disable-eprt -P - --user "$user:$password" -K "$work/$set.curl"); done
checked curl
for set in big small; do fig[$set.lftp]=$(measure lftp -f "$work/$set.lftp"); done
checked lftp

row() {  # NAME "wall cpu peak [run]"
  read -r w c m r <<<"$2"
  printf "  %-16s %8.2f %8s %8.2f %9.1f\n" "$1" "$w" "${r:--}" "$c" "$(awk -v m="$m" 'BEGIN { print m / 1024 }')"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }

echo "vsftpd on 127.0.0.1:$port, active mode"
for set in big small; do
  [[ $set == big ]] && echo "(a) 1 x 200 MB" || echo "(b) 500 x 4 KB"
  printf "  %-16s %8s %8s %8s %9s\n" "" "wall s" "run s" "cpu s" "peak MB"
  row "selvaron" "${fig[$set.program]}"
  row "upload_driver" "${fig[$set.driver]}"
  row "curl" "${fig[$set.curl]}"
  row "lftp" "${fig[$set.lftp]}"
  read -r pw pc _ pr <<<"${fig[$set.program]}"
  read -r dw dc _ <<<"${fig[$set.driver]}"
  read -r cw _ <<<"${fig[$set.curl]}"
  echo "  selvaron run / driver wall: $(ratio "$pr" "$dw")   selvaron cpu / driver cpu: $(ratio "$pc" "$dc")   selvaron run / curl wall: $(ratio "$pr" "$cw")"
  echo
done
echo "targets: progress display <= 1.10 x the bare driver; (a) run <= 1.5 x curl"
