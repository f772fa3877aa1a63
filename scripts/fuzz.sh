#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer) in
# build-fuzz and runs each one for the given number of seconds (default 60), starting from the
# seeds in fuzz/corpus. What a run finds worth keeping goes to build-fuzz/corpus, never into
# the repository; an input that fails is saved as build-fuzz/artifacts/<target>-crash-... and
# fails the script.
#
#   scripts/fuzz.sh [seconds]      run every target
#   scripts/fuzz.sh --write-seeds  rewrite fuzz/corpus with the seed generator
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh clang libclang-rt-14-dev

build=build-fuzz
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DCV_FUZZ=ON -DCV_TESTS=OFF -DCV_WERROR=ON >/dev/null
cmake --build "$build" --target fuzz_targets

if [ "${1:-}" = "--write-seeds" ]; then
  rm -rf fuzz/corpus
  "$build/make_seeds" fuzz/corpus
  echo "Seeds written to fuzz/corpus"
  exit 0
fi

seconds="${1:-60}"
case "$seconds" in
  '' | *[!0-9]*) echo "usage: scripts/fuzz.sh [seconds] | --write-seeds" >&2; exit 2 ;;
esac

# The generator's seeds of this build join the committed ones, so a change of a record layout
# is fuzzed from inputs of the new layout at once.
rm -rf "$build/seeds"
"$build/make_seeds" "$build/seeds"

mkdir -p "$build/artifacts"
for source in fuzz/*_fuzz.cpp; do
  target="$(basename "$source" .cpp)"
  mkdir -p "$build/corpus/$target"
  echo "== $target: ${seconds}s"
  log="$build/artifacts/$target.log"
  if ! "$build/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="$build/artifacts/$target-" \
      "$build/corpus/$target" "fuzz/corpus/$target" "$build/seeds/$target" >"$log" 2>&1; then
    tail -n 60 "$log" >&2
    echo "$target failed; its log is $log" >&2
    exit 1
  fi
  grep -E '^#[0-9]+[[:space:]]+DONE' "$log" || tail -n 3 "$log"
done
