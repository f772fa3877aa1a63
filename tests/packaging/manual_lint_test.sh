#!/usr/bin/env bash
# The manual page lints clean in groff and mandoc, and man renders it without a warning. Exits 77
# (a skip) with the reason when one of the three is missing.
#   manual_lint_test.sh MANUAL
set -euo pipefail
page="$1"
for tool in groff:groff-base mandoc:mandoc man:man-db; do
  command -v "${tool%%:*}" >/dev/null ||
    { echo "SKIPPED: ${tool%%:*} is not installed (Debian package ${tool#*:})"; exit 77; }
done

status=0
# Runs a command on the page; anything it says, on either stream where $1 is "all" or on stderr
# where it is "stderr", fails the test.
check() {
  local streams="$1" name="$2"; shift 2
  local said code=0
  if [ "$streams" = all ]; then said="$("$@" 2>&1)" || code=$?; else said="$("$@" 2>&1 >/dev/null)" || code=$?; fi
  if [ -n "$said" ] || [ $code -ne 0 ]; then
    echo "FAIL: $name on the manual (exit status $code) says:"
    echo "$said"
    status=1
  fi
}
check all "groff -man -ww -z" groff -man -ww -z "$page"
check all "mandoc -T lint" mandoc -T lint "$page"
check stderr "man -l" env MANWIDTH=80 man --warnings -E UTF-8 -l "$page"
[ $status -eq 0 ] && echo "the manual lints clean in groff and mandoc and renders in man"
exit $status
