#!/usr/bin/env bash
# The installed systemd service and timer, and the watch template as the instance for area 1,
# pass `systemd-analyze verify` (their program exists and runs; every setting is known). Skipped (77), saying why, where systemd-analyze is missing.
#   systemd_verify_test.sh BUILD_DIR
set -euo pipefail
build="$1"
command -v systemd-analyze >/dev/null || { echo "SKIP: systemd-analyze is not installed"; exit 77; }
prefix="$(mktemp -d)"
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
cd "$prefix/share/doc/cvfbedit/examples"
cp cvfbedit-watch@.service cvfbedit-watch@1.service
# --man=no: the manual is installed in the prefix, where man does not look.
if ! out="$(systemd-analyze verify --man=no cvfbedit-pack.service cvfbedit-pack.timer \
  cvfbedit-watch@1.service 2>&1)" || [ -n "$out" ]; then
  echo "FAIL: systemd-analyze verify: $out"
  exit 1
fi
echo "systemd-analyze verify: the services, the timer and the watch template are clean"
