#!/usr/bin/env bash
# The shipped cron and systemd examples run as installed: installed into a fresh prefix, the
# crontab's command names the installed program and, run as cron runs it on a clean sample
# board, prints nothing at all; the times of the crontab, the timer and the README agree.
#   examples_test.sh BUILD_DIR MAKE_SAMPLE_BOARD SOURCE_DIR
set -euo pipefail
build="$1" make_board="$2" source="$3"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
examples="$prefix/share/doc/cvfbedit/examples"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The crontab: its variable lines and its one job line.
crontab="$examples/cvfbedit.crontab"
job="$(grep -Ev '^[[:space:]]*(#|$)|^[A-Za-z_]+=' "$crontab")"
read -r minute hour _ _ _ command <<<"$job"
[[ "$command" == "$prefix/bin/cvfbedit "* ]] || fail "the crontab runs '$command', not the installed $prefix/bin/cvfbedit"

# Run as cron runs it: sh -c, cron's PATH, the crontab's variables; only the drive points at the
# sample board.
"$make_board" "$work/board" >/dev/null
declare -a vars=()
while IFS= read -r line; do vars+=("$line"); done < <(grep -E '^[A-Za-z_]+=' "$crontab" | grep -v '^CV_DRIVE_C=')
set +e
env -i PATH=/usr/bin:/bin "${vars[@]}" CV_DRIVE_C="$work/board/c" sh -c "$command" >"$work/out" 2>"$work/err"
code=$?
set -e
[ $code -eq 0 ] || fail "the crontab's command ended with $code: $(cat "$work/err")"
[ ! -s "$work/out" ] || fail "the crontab's command printed on stdout (cron would mail it): $(cat "$work/out")"
[ ! -s "$work/err" ] || fail "the crontab's command printed on stderr (cron would mail it): $(cat "$work/err")"

# The service starts the installed program.
exec_start="$(sed -n 's/^ExecStart=//p' "$examples/cvfbedit-pack.service")"
[[ "$exec_start" == "$prefix/bin/cvfbedit "* ]] || fail "the service runs '$exec_start', not the installed program"
[ -x "${exec_start%% *}" ] || fail "${exec_start%% *} is not executable"

# One time everywhere: the crontab's, the timer's and the README's.
time="$(printf '%02d:%02d' "$hour" "$minute")"
grep -q "^OnCalendar=\*-\*-\* $time:00$" "$examples/cvfbedit-pack.timer" ||
  fail "the timer does not start at $time, the crontab's time"
grep -q "^$minute $hour \* \* \* " "$source/README.md" || fail "the README's cron line is not at $time"
grep -q "at $time" "$examples/cvfbedit-pack.timer" || fail "the timer's comment does not say $time"

[ $failures -eq 0 ] && echo "the installed examples run $prefix/bin/cvfbedit at $time, silently on a clean board"
exit $((failures > 0))
