#!/usr/bin/env bash
# The bash completion offers the command words, each command's options and the values of the
# options that take a fixed set. Exits 77 (a skip) with the reason when bash-completion, whose
# helpers the script uses, is missing.
#   completion_test.sh SOURCE_DIR
set -uo pipefail
source_dir="$1"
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
cvfbedit |add areas check describe dupes export find help list offline pack repair
cvfbedit p|pack
cvfbedit --json re|repair
cvfbedit --home /srv/bbs li|list
cvfbedit --|$globals
cvfbedit list --|--dry-run --help --home --json --long --progress= --quiet --version
cvfbedit add 7 --u|--uploader
cvfbedit offline 7 X.ZIP --|--delete --dry-run --help --home --json --no-pack --progress= --quiet --to --version
cvfbedit -|$globals -V -h -q
cvfbedit repair --all --d|--drop-missing --dry-run
cvfbedit --progress=a|always auto
cvfbedit export --format |all files html json
cvfbedit help c|check
cvfbedit find --text |
EOF_CASES
[ $failures -eq 0 ] && echo "the completion offers every case of its table"
exit $((failures > 0))
