#!/usr/bin/env bash
# Builds the editor and runs every test: unit, screen and end-to-end (the built program in tmux),
# then the whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer, then each
# fuzz target for a few seconds from its seeds. Any failure fails the script.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh clang libclang-rt-14-dev

logs="$(mktemp -d)"
trap 'rm -rf "$logs"' EXIT

# Runs one test preset and remembers how many tests it ran.
suite() {
  cmake --preset "$1" >/dev/null
  cmake --build --preset "$1"
  ctest --preset "$1" | tee "$logs/$1.log"
}

suite ci
suite asan
scripts/fuzz.sh "${CV_FUZZ_SECONDS:-5}"

total=0
for log in "$logs"/*.log; do
  n=$(sed -n 's/.*tests passed, 0 tests failed out of \([0-9]*\).*/\1/p' "$log")
  total=$((total + ${n:-0}))
done
echo
echo "tests: $total passed, 0 failed"
