#!/usr/bin/env bash
# Builds the editor and runs every test: unit, screen and end-to-end (the built program in tmux),
# then the whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer, then each
# fuzz target for a few seconds from its seeds.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh clang libclang-rt-14-dev

cmake --preset ci >/dev/null
cmake --build --preset ci
ctest --preset ci

cmake --preset asan >/dev/null
cmake --build --preset asan
ctest --preset asan

scripts/fuzz.sh "${CV_FUZZ_SECONDS:-5}"
