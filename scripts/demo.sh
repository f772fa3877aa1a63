#!/usr/bin/env bash
# Builds the editor, makes a sample board under build/sample-board on first use, and opens the
# editor on it.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh

cmake --preset default >/dev/null
cmake --build --preset default

board="$PWD/build/sample-board"
[ -d "$board" ] || build/make_sample_board "$board"

export CV='C:\BBS'
export CV_DRIVE_C="$board/c"
exec build/cvfbedit
