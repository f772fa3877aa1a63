#!/usr/bin/env bash
# The bash completion offers the command words, each command's options, the values of the
# options that take a fixed set, and the areas of a sample board. Exits 77 (a skip) with the
# reason when bash-completion, whose helpers the script uses, is missing.
#   completion_test.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
source_dir="$1" build="$2"
helpers=/usr/share/bash-completion/bash_completion
[ -r "$helpers" ] || { echo "SKIPPED: $helpers is missing (Debian package bash-completion)"; exit 77; }
# shellcheck source=/dev/null
source "$helpers"
# shellcheck source=/dev/null
source "$source_dir/completion/cvfbedit"

# What the completion offers for a command line typed up to its end, sorted, on one line.
offered() {
  local line="$1"
  COMP_LINE="$line" COMP_POINT=${#line}
  read -r -a COMP_WORDS <<<"$line"
  [[ "$line" == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _cvfbedit cvfbedit "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | paste -sd ' '
}

board="$(mktemp -d)"
trap 'rm -rf "$board"' EXIT
"$build/make_sample_board" "$board" >/dev/null || { echo "FAIL: no sample board"; exit 1; }
export PATH="$build:$PATH" CV_DRIVE_C="$board/c"
unset CV

globals="--dry-run --help --home --json --progress= --quiet --version"
failures=0
while IFS='|' read -r line expected; do
  [ -n "$line" ] || continue
  got="$(offered "$line")"
  if [ "$got" != "$expected" ]; then
    echo "FAIL: '$line' offers '$got', expected '$expected'"
    failures=$((failures + 1))
  fi
done <<EOF_CASES
cvfbedit |add areas check describe dupes edit export find help history import list mv offline pack repair rm sort undo watch
cvfbedit p|pack
cvfbedit --json o|offline
cvfbedit --home /srv/bbs li|list
cvfbedit --|$globals
cvfbedit list --|--dry-run --help --home --json --long --progress= --quiet --since --version
cvfbedit add 7 --u|--uploader
cvfbedit add 7 --d|--describe --dry-run
cvfbedit dupes --c|--content
cvfbedit export --format |all files html json
cvfbedit export --format h|html
cvfbedit find --text |
cvfbedit find *.ZIP --|--dry-run --help --home --json --progress= --quiet --since --text --version
cvfbedit --home C:\BBS describe G|Games\ Archive General\ Utilities
cvfbedit --home C:\BBS export --format json G|Games\ Archive General\ Utilities
cvfbedit offline 7 X.ZIP --|--delete --dry-run --force --help --home --json --max-drop --no-pack --progress= --quiet --to --version
cvfbedit -|$globals -V -h -q
cvfbedit pack --all --d|--dry-run
cvfbedit r|repair rm
cvfbedit edit 1 README --u|--uploader --uploader-number
cvfbedit edit 1 README --line 2 T|
cvfbedit edit 1 README --date |today
cvfbedit rm 1 X.ZIP --d|--delete-file --dry-run
cvfbedit --home C:\BBS mv 1 X.ZIP --to G|Games\ Archive General\ Utilities
cvfbedit import 1 FILES.BBS --format |auto descript.ion files.bbs
cvfbedit import 1 FILES.BBS --e|--encoding
cvfbedit import 1 FILES.BBS --encoding |cp437 utf-8
cvfbedit sort 1 --by |date name size uploader
cvfbedit sort 1 --by size --r|--reverse
cvfbedit export --all --s|--since
cvfbedit check --a|--all --archives
cvfbedit add 7 --test|--test --test-archives --test-timeout
cvfbedit add 7 --test |
cvfbedit w|watch
cvfbedit watch 7 /srv/in --s|--settle
cvfbedit watch 7 /srv/in --q|--quarantine --quiet
cvfbedit --home C:\BBS watch G|Games\ Archive General\ Utilities
cvfbedit repair 3 --d|--drop-missing --dry-run
cvfbedit repair --all --a|--adopt --all
cvfbedit --home C:\BBS repair 1 G|Games\ Archive General\ Utilities
cvfbedit --home C:\BBS check G|Games\ Archive General\ Utilities
cvfbedit --progress=a|always auto
cvfbedit --progress n|never
cvfbedit help o|offline
cvfbedit add 7 --uploader |
cvfbedit pack 1|
cvfbedit --home C:\BBS pack G|Games\ Archive General\ Utilities
cvfbedit --home C:\BBS list 3 |
cvfbedit --home C:\BBS offline 4 |CHESS.ZIP MINES.ZIP
cvfbedit --home C:\BBS offline 4 CHESS.ZIP m|MINES.ZIP
cvfbedit --home C:\BBS describe 4 c|CHESS.ZIP
cvfbedit --home C:\BBS add p|Programming\ Languages\,\ Tools\ and\ Sources
EOF_CASES
[ $failures -eq 0 ] && echo "the completion offers every case of its table"
exit $((failures > 0))
