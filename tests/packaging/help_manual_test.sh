#!/usr/bin/env bash
# The program's own help, the manual and the bash completion name the same commands and options:
# every command and option that `cvfbedit --help` and `cvfbedit help COMMAND` print is described
# in the manual and offered by the completion, and neither names one that the help lacks.
#   help_manual_test.sh PROGRAM MANUAL COMPLETION
set -uo pipefail
program="$1" manual="$2" completion="$3"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# What a help text lists: "command NAME" from its command section, and "option --NAME" from its
# option section (every spelling of an option: -q,--quiet gives -q and --quiet).
help_items() {
  awk '
    /^[A-Za-z][A-Za-z ]*:$/ { section = $0; next }
    /^$/ { next }
    section ~ /^(Subcommands|Commands):$/ && /^  [a-z]/ { print "command " $1; next }
    section == "Options:" && /^  -/ {
      n = split($1, names, ",")
      for (i = 1; i <= n; i++) if (names[i] ~ /^-/) { o = names[i]; sub(/=.*/, "", o); print "option " o }
    }'
}

# What the manual describes: "command NAME", "option NAME --OPT" and "global --OPT", from the
# tags of its COMMANDS and OPTIONS sections.
manual_items() {
  awk '
    function plain(s) {
      sub(/^\.[A-Z]+[ \t]*/, "", s)
      gsub(/\\f[BIRP]/, "", s); gsub(/\\-/, "-", s); gsub(/\\~/, " ", s); gsub(/\\[|&]/, "", s)
      gsub(/\\c/, "", s); gsub(/"/, " ", s)
      return s
    }
    /^\.SH/ { section = $2; depth = 0; next }
    /^\.RS/ { depth++; next }
    /^\.RE/ { depth--; next }
    /^\.TP/ { tag = 1; next }
    tag {
      tag = 0
      n = split(plain($0), w, /[ \t,|\[\]()]+/)
      if (section == "COMMANDS" && depth == 0) {
        for (i = 1; i <= n && w[i] == ""; i++) ;
        command = w[i]; print "command " command
      } else if (section == "COMMANDS" || section == "OPTIONS") {
        for (i = 1; i <= n; i++) if (w[i] ~ /^-/) {
          o = w[i]; sub(/=.*/, "", o)
          print (section == "OPTIONS" ? "global " o : "option " command " " o)
        }
      }
    }' "$manual"
}

"$program" --help >"$work/help" 2>&1 || { echo "FAIL: cvfbedit --help fails:"; cat "$work/help"; exit 1; }
help_items <"$work/help" | sed -n 's/^option /global /p' >"$work/from_help"
for command in $(help_items <"$work/help" | sed -n 's/^command //p'); do
  echo "command $command" >>"$work/from_help"
  "$program" help "$command" >"$work/help.$command" 2>&1 ||
    { echo "FAIL: cvfbedit help $command fails:"; cat "$work/help.$command"; exit 1; }
  # -h,--help is every command's; the manual gives it once, as a global option.
  help_items <"$work/help.$command" | sed -n 's/^option //p' | grep -vxE -- '-h|--help' |
    sed "s/^/option $command /" >>"$work/from_help"
done
grep -q '^command ' "$work/from_help" || { echo "FAIL: no command found in cvfbedit --help"; exit 1; }

manual_items >"$work/from_manual"
LC_ALL=C sort -u -o "$work/from_help" "$work/from_help"
LC_ALL=C sort -u -o "$work/from_manual" "$work/from_manual"

failures=0
while read -r item; do
  echo "FAIL: the manual does not describe $item, which the help lists"; failures=$((failures + 1))
done < <(LC_ALL=C comm -23 "$work/from_help" "$work/from_manual")
while read -r item; do
  echo "FAIL: the manual describes $item, which the help does not list"; failures=$((failures + 1))
done < <(LC_ALL=C comm -13 "$work/from_help" "$work/from_manual")

# The completion offers exactly these commands and options, in the same form.
# shellcheck source=/dev/null
source "$completion"
{
  for command in $_cvfbedit_commands; do
    echo "command $command"
    for option in $(_cvfbedit_command_options "$command"); do echo "option $command $option"; done
  done
  for option in $_cvfbedit_globals; do echo "global ${option%=}"; done
} | LC_ALL=C sort -u >"$work/from_completion"
while read -r item; do
  echo "FAIL: the completion does not offer $item, which the help lists"; failures=$((failures + 1))
done < <(LC_ALL=C comm -23 "$work/from_help" "$work/from_completion")
while read -r item; do
  echo "FAIL: the completion offers $item, which the help does not list"; failures=$((failures + 1))
done < <(LC_ALL=C comm -13 "$work/from_help" "$work/from_completion")

[ $failures -eq 0 ] && echo "help, manual and completion agree on $(grep -c '^command ' "$work/from_help") commands and $(grep -vc '^command ' "$work/from_help") options"
exit $((failures > 0))
