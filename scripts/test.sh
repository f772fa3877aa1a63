#!/usr/bin/env bash
# Builds the editor and runs every test: unit, screen and end-to-end (the built program in tmux).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh

cmake --preset ci >/dev/null
cmake --build --preset ci
ctest --preset ci
