#!/usr/bin/env bash
# scripts/check-package.sh selvaron_VERSION_amd64.deb
# Checks a built package as a user's apt would meet it: the files a desktop,
# man and bash look for, the dependencies, lintian's verdict, and the
# program itself, unpacked into a scratch root and run from there without a
# display. Needs dpkg and lintian.
set -euo pipefail
deb=$(realpath "$1")

status=0
fail() { echo "FAIL: $*" >&2; status=1; }

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT

version=$(dpkg-deb -f "$deb" Version)
[ "$(basename "$deb")" = "selvaron_${version}_amd64.deb" ] || fail "$deb is not named for version $version"

contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
for path in usr/bin/selvaron usr/share/applications/selvaron.desktop \
            usr/share/icons/hicolor/scalable/apps/selvaron.svg usr/share/man/man1/selvaron.1.gz \
            usr/share/bash-completion/completions/selvaron usr/share/doc/selvaron/copyright \
            usr/share/doc/selvaron/changelog.gz; do
  grep -qx "\./$path" <<<"$contents" || fail "$path missing"
done
closed=$(dpkg-deb -c "$deb" | awk '$1 ~ /^d/ && $1 != "drwxr-xr-x" {print $6}')
[ -z "$closed" ] || fail "folders not open to all (0755): $closed"
outside=$(grep -v '^\./usr/\(bin\|share\)/' <<<"$contents" | grep -vx '\./\(usr/\)\?' || true)
[ -z "$outside" ] || fail "files outside /usr/bin and /usr/share: $outside"

depends=$(dpkg-deb -f "$deb" Depends)
# The Qt libraries come from dpkg-shlibdeps, the translations are named.
for dep in libqt6core6 libqt6widgets6 libqt6keychain1 qt6-translations-l10n libqt6svg6 libssh2-1; do
  grep -qE "(^|, )$dep( |,|$)" <<<"$depends" || fail "Depends lacks $dep: $depends"
done
recommends=$(dpkg-deb -f "$deb" Recommends)
[ "$recommends" = "gnome-keyring | kwalletmanager" ] || fail "Recommends: $recommends"

# Warnings and notes are printed; an error fails.
report=$(lintian --fail-on error "$deb" 2>&1) || fail "lintian reports errors"
grep -v 'running with root privileges' <<<"$report" || true

dpkg -x "$deb" "$root"
program=$root/usr/bin/selvaron
headless=(env -u DISPLAY -u WAYLAND_DISPLAY)
out=$("${headless[@]}" "$program" --version) || fail "selvaron --version failed"
[ "$out" = "selvaron $version" ] || fail "selvaron --version says \"$out\", the package is $version"
out=$("${headless[@]}" "$program" --batch --help) || fail "selvaron --batch --help failed"
grep -q -- '--password-stdin' <<<"$out" || fail "selvaron --batch --help lists no options"
gzip -t "$root/usr/share/man/man1/selvaron.1.gz" || fail "the manual page is no gzip file"

[ $status -eq 0 ] && echo "package ok: $deb"
exit $status
