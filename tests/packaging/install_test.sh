#!/usr/bin/env bash
# `cmake --install` into a fresh prefix installs exactly the files of installed_files.txt, and the
# program runs from there with the project's version.
#   install_test.sh BUILD_DIR VERSION
set -euo pipefail
build="$1" version="$2"
here="$(cd "$(dirname "$0")" && pwd)"
prefix="$(mktemp -d)"
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null
diff -u "$here/installed_files.txt" <(cd "$prefix" && find . ! -type d | sed 's|^\./||' | LC_ALL=C sort) ||
  { echo "FAIL: the installed files differ from installed_files.txt (- expected, + installed)"; exit 1; }

answer="$("$prefix/bin/cvfbedit" --version)"
[ "$answer" = "cvfbedit $version" ] ||
  { echo "FAIL: the installed --version prints '$answer', not 'cvfbedit $version'"; exit 1; }
# The help is read whole before it is searched: grep -q ends at its first match, and with
# pipefail the program's next write into the closed pipe would fail the test.
help="$("$prefix/bin/cvfbedit" --help)"
grep -q '^Usage: cvfbedit' <<<"$help" ||
  { echo "FAIL: the installed --help prints no usage line"; exit 1; }

# The version is written in one place; the changelog's latest entry and the manual follow it.
entry="$(gzip -dc "$prefix/share/doc/cvfbedit/changelog.gz" | head -1)"
[[ "$entry" == "cvfbedit ($version) "* ]] ||
  { echo "FAIL: the changelog's latest entry is '$entry', not version $version"; exit 1; }
title="$(gzip -dc "$prefix/share/man/man1/cvfbedit.1.gz" | grep '^\.TH')"
[[ "$title" == *"\"cvfbedit $version\""* ]] ||
  { echo "FAIL: the manual's title line '$title' does not name version $version"; exit 1; }
echo "installed exactly the listed files; --version and --help run from $prefix"
