#!/usr/bin/env bash
# Runs end-to-end test cases many times over and counts the runs each failed:
# a case that fails once in twenty is a fault to find, not a test to retry.
#
#   scripts/repeat-e2e.sh [-n RUNS] [-b BUILD_DIR] MODULE.CLASS.TEST...
#
# Each case runs alone, with the build's binary and test servers; the failed
# runs' output is kept under /tmp/repeat-e2e.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=20
build=build
while getopts "n:b:" option; do
  case $option in
    n) runs=$OPTARG ;;
    b) build=$OPTARG ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
build=$(cd "$build" && pwd)
export SELVARON_BINARY=$build/app/selvaron
export SELVARON_FTP_SERVER=$build/tests/support/selvaron_ftp_server
export SELVARON_SFTP_SERVER=$build/tests/support/selvaron_sftp_server
kept=/tmp/repeat-e2e
mkdir -p "$kept"
status=0
for case in "$@"; do
  failed=0
  started=$(date +%s)
  for run in $(seq "$runs"); do
    if ! (cd tests/e2e && /usr/bin/python3 -m unittest "$case") >"$kept/$case.$run.txt" 2>&1; then
      failed=$((failed + 1))
    else
      rm -f "$kept/$case.$run.txt"
    fi
  done
  printf '%2d of %2d failed  %4d s  %s\n' "$failed" "$runs" $(($(date +%s) - started)) "$case"
  [[ $failed -eq 0 ]] || status=1
done
exit $status
