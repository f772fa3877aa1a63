#!/usr/bin/env bash
# The .deb that cpack makes holds the files of installed_files.txt under /usr, with the project's
# version, and lintian finds no error and no warning in it. Exits 77 (a skip) with the reason when
# the Debian tools are missing.
#   deb_test.sh BUILD_DIR VERSION
set -euo pipefail
build="$1" version="$2"
here="$(cd "$(dirname "$0")" && pwd)"
skip() { echo "SKIPPED: $*"; exit 77; }

command -v dpkg-deb >/dev/null || skip "dpkg-deb is not installed (Debian package dpkg)"
command -v dpkg-shlibdeps >/dev/null ||
  skip "dpkg-shlibdeps, which finds the package's dependencies, is not installed (dpkg-dev)"

out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
cpack -G DEB -B "$out" --config "$build/CPackConfig.cmake" >"$out/cpack.log" 2>&1 ||
  { cat "$out/cpack.log"; echo "FAIL: cpack could not make the package"; exit 1; }
debs=("$out"/*.deb)
[ ${#debs[@]} -eq 1 ] || { echo "FAIL: cpack made ${#debs[@]} .deb files, not one"; exit 1; }
deb="${debs[0]}"

# Directories aside (dpkg-deb lists every parent), the contents are the installed files.
diff -u <(sed 's|^|/usr/|' "$here/installed_files.txt") \
  <(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { sub(/^\./, "", $6); print $6 }' | LC_ALL=C sort) ||
  { echo "FAIL: the package's files differ from installed_files.txt under /usr (- expected)"; exit 1; }
for field in Package:cvfbedit Version:"$version"; do
  [ "$(dpkg-deb -f "$deb" "${field%%:*}")" = "${field#*:}" ] ||
    { echo "FAIL: the package's ${field%%:*} is not ${field#*:}"; exit 1; }
done
# The examples name the program where the package puts it.
for example in cvfbedit.crontab cvfbedit-pack.service; do
  dpkg-deb --fsys-tarfile "$deb" | tar -xO "./usr/share/doc/cvfbedit/examples/$example" |
    grep -q '/usr/bin/cvfbedit -q pack --all$' ||
    { echo "FAIL: the package's $example does not run /usr/bin/cvfbedit"; exit 1; }
done
dpkg-deb -f "$deb" Depends | grep -q 'libc6' ||
  { echo "FAIL: the package's dependencies were not found from its shared libraries"; exit 1; }

command -v lintian >/dev/null || skip "lintian is not installed; the package's contents are right"
TMPDIR="$out" lintian --tag-display-limit 0 "$deb" >"$out/lintian.log" 2>"$out/lintian.err" || true
cat "$out/lintian.log"
if grep -q '^[EW]: ' "$out/lintian.log"; then
  echo "FAIL: lintian reports errors or warnings on $(basename "$deb")"
  exit 1
fi
grep -v 'running with root privileges' "$out/lintian.err" >&2 || true
echo "$(basename "$deb"): the installed files, version $version, lintian clean of errors and warnings"
