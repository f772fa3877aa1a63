#!/usr/bin/env bash
# Builds the editor and its benchmarks (Release, in build-bench/) and runs every benchmark. Each
# figure is printed beside a baseline measured in the same run, with the ratio of the two, so
# that the machine's speed drops out. The report is Markdown on standard output; the build's
# own output goes to standard error. `scripts/bench.sh > BENCHMARKS.md` records a run.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build-bench
benches=(
  file_ops_bench
  statistics_editor_bench
  startup_bench
  pack_memory_bench
  list_bench
  reports_bench
  describe_bench
  check_bench
  live_board_bench
  limits_bench
  in_place_board_bench
  record_commands_bench
  upload_bench
)

# bsdtar (libarchive-tools) is the baseline of describe_bench; strace counts the system calls of
# adding files.
scripts/deps.sh libarchive-tools strace >&2
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCV_TESTS=OFF >&2
cmake --build "$build" --target cvfbedit make_sample_board "${benches[@]}" >&2
export CV_BUILD_DIR="$PWD/$build" # upload_bench runs the built cvfbedit

# The rows every benchmark prints as "<figure>  <value> <unit>   <baseline>  <value> <unit>
# ratio <r>" become "figure<TAB>value<TAB>baseline<TAB>value<TAB>ratio"; the statistics
# editor's PgDn line has its own wording.
table_rows() {
  sed -nE \
    -e 's/^PgDn: ([0-9.]+) us per key; plain read of the same bytes: ([0-9.]+) us per page; ratio ([0-9.]+)$/statistics editor, PgDn of a page\t\1 us\tplain read of the same bytes\t\2 us\t\3/p' \
    -e 's/^(.*[^ ])  +([0-9.]+) (s|us|KiB|calls|x) +(.*[^ ])  +([0-9.]+) (s|us|KiB|calls|x) +ratio ([0-9.]+)$/\1\t\2 \3\t\4\t\5 \6\t\7/p'
}

machine() {
  echo '```'
  echo "date:        $(date -u '+%Y-%m-%d %H:%M UTC')"
  echo "nproc:       $(nproc)"
  echo "kernel:      $(uname -srm)"
  local cxx
  cxx=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt")
  echo "compiler:    $cxx ($("$cxx" --version | head -n1)), -O3 (CMake Release)"
  echo "/tmp:        $(df -hT /tmp | awk 'NR == 2 { print $2 " on " $1 ", " $5 " free" }')"
  echo "ncurses:     $(ncursesw6-config --version 2>/dev/null || echo unknown)"
  lscpu | head -n 15
  echo '```'
}

# Every benchmark makes its files under TMPDIR; this one goes with everything in it even when a
# run is interrupted.
work=$(mktemp -d "${TMPDIR:-/tmp}/cvfb-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
details="$work/details.md"
export TMPDIR="$work"

failed=()
for bench in "${benches[@]}"; do
  echo "## $bench" >>"$details"
  echo '```' >>"$details"
  if ! "$build/$bench" >>"$details" 2>&1; then
    echo "($bench FAILED)" >>"$details"
    failed+=("$bench")
  fi
  echo '```' >>"$details"
  echo >>"$details"
done

echo "# Benchmarks"
echo
echo "Each figure beside its baseline from the same run; ratio = figure / baseline (lower is better)."
echo
table_rows <"$details" | awk -F '\t' '
  BEGIN {
    printf "| %-44s | %12s | %-46s | %12s | %6s |\n", "Figure", "Value", "Baseline", "Value", "Ratio"
    printf "|%s|%s|%s|%s|%s|\n", "----------------------------------------------", "-------------:",
           "------------------------------------------------", "-------------:", "-------:"
  }
  { printf "| %-44s | %12s | %-46s | %12s | %6s |\n", $1, $2, $3, $4, $5 }'
echo
cat <<'TEXT'
The baselines:

- **the board of `file_ops_bench`**: every host directory and data file is spelt in another case
  than the board's DOS paths (`Bbs/Data/UDSTAT.CVN` for `C:\BBS\DATA\udstat.cvn`), so that no
  lookup finds its exact spelling, and the data directory holds the bases of 201 areas. `sync`
  runs, untimed, before every timed run.
- **pack of 32,000 records** (`file_ops_bench`): `cp` of the base's two files plus a `stat` of
  every file in the area's directory, the least a pack must do (read both files, write both,
  know each file's size). 29,000 of the 32,000 files are present. Medians of five.
- **check of 32,000 records** (`check_bench`): the same baseline as the pack (`cp` of the base's
  two files plus a `stat` of every file of the area's directory) for the same area of 32,000
  records with 29,000 files present in mixed case; medians of seven alternating runs.
- **adding 2,005 files** (`file_ops_bench`): 2,000 files of 16 KiB and 5 of 20 MiB, against `cp`
  of the same files into an empty directory, medians of five; once through the plain function
  (`CopyAndRegisterFiles`) and once through the add-files dialog on the headless toolkit (source
  typed, every file tagged, F10, No to erasing: the list and the hold window included). The
  ratio of these rows is the median of the five repetitions' own ratios (each add against the
  `cp` run just before it), which a change of the machine's load between repetitions moves less.
  **500 and 8,000 files** of 16 KiB through the function, both in each of the same five
  repetitions; the last of these rows divides the ratio at 8,000 files by the ratio at 500,
  which stays near 1 when no cost grows with the run. The add copies the next file on a second
  thread while it registers the one before; **CPU time** is the user and system time of all its
  threads (`getrusage`) against cp's, to show what that costs the machine.
- **system calls per added file** (`file_ops_bench`): `strace -f -c` of an add of 400 files
  minus one of 200, divided by 200, against the same for `cp` of the same files.
- **statistics editor, PgDn** (`statistics_editor_bench`): a base of 32,767 files paged from the
  first page to the last; per key, against a plain `pread` of the same index records and twenty
  description records. Its output below also gives the reads per page and the bytes the terminal
  receives per key.
- **start-up** (`startup_bench`): `cvfbedit` on the sample board under a pseudo-terminal (80 x 25,
  `TERM=xterm`), from the fork to the moment the output holds the menu title "Main Menu", then
  Esc; against `/bin/cat` of a file holding exactly the bytes the editor sent up to that title,
  in the same harness, and against a process that only sets up the terminal through the
  editor's terminal backend and draws one full screen holding the title. Medians of 21 runs of
  each, alternating.
- **list** (`list_bench`): `cvfbedit list` of an area of 32,767 files (text, and `--json --long`)
  into a file, against `cat` of the base's two files into a file; medians of 9 runs, alternating.
- **pack peak RSS** (`pack_memory_bench`): the pack in a fresh child process, its `VmHWM`, against
  a child of the same program that only reads both files sequentially in 64 KiB blocks. The
  1,000,000-record index (17 MB, description file 426 MB) is more than a `fileCount` can hold;
  the row "pack peak RSS, 1,000,000 records" compares the pack's peak on 1,000,000 records with
  its peak on 10,000. The base of 32,767 records "out of order" has its index name the
  descriptions scattered (record i names description 7919 i mod n + 1), as a base reordered in
  place does: the pack reads them scattered, and so do its looks for the board's rewrites.
- **dupes --content** (`reports_bench`): 255 areas holding 30,000 files, 300 of them in 100
  groups of one size (1 MiB each; two alike and one differing in its last byte), the rest of
  sizes of their own; the whole report from the area records on, against `sha256sum` of only
  the 300 same-size files. Best of 5 of each, alternating, page cache warm.
- **export --format all** (`reports_bench`): the same board's list of all areas written to a
  file (through a temporary and a rename), against `cat` of all 510 base files into a
  file. Best of 5 of each, alternating.
- **describe of 2,000 zip archives** (`describe_bench`): `describe --force` of a base whose
  2,000 archives each hold a 16 KiB file and a FILE_ID.DIZ, against a shell loop running
  `bsdtar -xOf ARCHIVE FILE_ID.DIZ` on each. The second row reads each archive in a child of its
  own (a dry run), to show what batching the archives per child saves.
- **pack time** (`pack_memory_bench`): against `cp` of both files, and against `cp` followed by
  `sync` of the copies, since a pack flushes its new files to the disk before they replace the
  old ones.
- **at the format's limits** (`limits_bench`): a board of `make_sample_board --areas 255
  --files-per-area 2000 --seed 1` (510,000 records, each file on disk, 0 to 4 KiB), the largest
  that fits this machine in the time of a run: 255 x 32,767 (8.4 million files) would take tens
  of GB of inodes and blocks and most of an hour to make. Each command runs as the built program
  under `-q`, the median of three runs after one that warms the caches: `pack --all` against `cp`
  of the bases plus a stat of every file; `check --all` against `cat` of the bases plus a stat of
  every file; `repair --all` with nothing to do against `check --all`; `export --format all`
  against `cat` of the bases; `export --format json` against the text export; `dupes --content`
  against `sha256sum` of every non-empty file. **Peak RSS** (the kernel's maximum resident set
  of each process, from `wait4`) on that board against the same command on 16 areas of as many
  files: the commands that work an area at a time stay flat. `dupes --content` holds every listed
  file of the board to pair them, so its memory follows the number of files, not of areas.
- **4,000 uploads beside maintenance** (`live_board_bench`): a board process uploading to an
  area of 2,000 files (each file a while before its two records, appended without a lock) while
  a loop runs packs, adds, take-offlines and repairs, half of them adopting, on the same area;
  against the same board process, with the same seed, alone. Its output below gives the uploads
  made, registered exactly once, registered twice and lost (both 0, or the run fails) and what
  check finds after the last pack.
- **pack of 30,000 beside a board editing in place** (`in_place_board_bench`): fifteen packs of
  an area of 30,000 records while a board process rewrites a record in place every 10 ms (a
  download counter and the description) and uploads every 20 ms; median pack time against the
  median of five packs of the same base with the board idle. Its output gives the packs
  finished and refused (0, or the run fails) and the uploads and edits the packed base lacks
  (both 0, or the run fails).
- **check --archives of 600 archives** (`upload_bench`): an area of zips, 7z and tar.gz archives
  of 64 KiB to 1 MiB whose members do not compress, each read whole in the bounded children
  (every member's data, checksums verified, half the processors' children at once), against one
  `cat` of all the archives into /dev/null, and against `cat` run on each archive in turn (a
  shell loop's cost); medians of three, page cache warm. The reading is decompression (LZMA of
  the 7z members above all), which `cat` does not do.
- **watch at 100 files/s** (`upload_bench`): `cvfbedit watch --settle 1` on a sample board while
  the benchmark writes 500 files of 16 KiB, one every 10 ms; the worst time from a file's
  settling (its close plus the settle time) to its JSON line, against the settle time.
  **watch idle**: the processor time of a watch over 5 s in which nothing arrives (getrusage of
  the child, its start-up included), against the wall time.
TEXT
echo
echo "# Machine"
echo
machine
echo
echo "# Output of each benchmark"
echo
cat "$details"
if [ ${#failed[@]} -gt 0 ]; then
  echo "bench.sh: failed: ${failed[*]}" >&2
  exit 1
fi
