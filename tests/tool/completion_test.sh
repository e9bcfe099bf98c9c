#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The bash completion as bash runs it: COMP_WORDS and COMP_CWORD set as for a
# line typed so far, _tgatool called, COMPREPLY compared. The option lists are
# held to tgatool's own help, so an option added to the tool and not to the
# completion (or dropped from one only) shows here.
#
# completion_test.sh COMPLETION TGATOOL FOLDER
set -u
completion=$1
tgatool=$2
folder=$3

# shellcheck source=/dev/null
source "$completion" || { echo "cannot source $completion"; exit 1; }

rm -rf "$folder" && mkdir -p "$folder/sub dir" "$folder/out" && cd "$folder" || exit 1
touch a.tga B.TGA c.png 'my photo.tga' notes.txt x.tgz x.pga d.targa e.pam f.PPM

failures=0
passed=0

# complete "WORD..." : COMPREPLY for the line whose last word is being typed, one a line, sorted.
complete_line() {
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _tgatool
  printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort
}

# expect NAME "WANT, one a line" WORD...
expect() {
  local name=$1 want=$2
  shift 2
  local got
  got=$(complete_line "$@")
  want=$(printf '%s\n' "$want" | LC_ALL=C sort)
  if [[ $got == "$want" ]]; then
    passed=$((passed + 1))
  else
    failures=$((failures + 1))
    printf 'FAILED: %s\n  line: %s\n  want: %s\n  got:  %s\n' "$name" "$*" "${want//$'\n'/ }" "${got//$'\n'/ }"
  fi
}

nl=$'\n'
lines() { local IFS=$nl; echo "$*"; }

# The option column of a help text: the lines "  -x, --long VALUE   what it does".
help_options() {
  "$tgatool" help "$@" | sed -nE 's/^  (-[^ ].*)$/\1/p' | sed -E 's/   .*//' | tr ',' '\n' |
    sed -E 's/^ +//; s/ .*//' | grep -E '^-' | LC_ALL=C sort -u
}

tool_options=$(help_options)
if [[ -z $tool_options ]]; then
  echo "FAILED: no options read from '$tgatool help'"
  exit 1
fi

expect "commands" "$(lines info check convert thumbnail help)" tgatool ""
expect "commands by their start" "$(lines check convert)" tgatool c
expect "after --plugin PATH, still the commands" "$(lines check convert)" tgatool --plugin ./m.so c
expect "the tool's options" "$(grep -vx -- -- <<<"$tool_options")" tgatool -
expect "help's topics" "$(lines info check convert thumbnail help all)" tgatool help ""
expect "convert's options by their start" "$(lines --to)" tgatool convert --t
expect "--to values" "$(lines png tga pam ppm pgm pnm)" tgatool convert --to ""
expect "--to values, started" "$(lines pam pgm png pnm ppm)" tgatool convert a.tga --to p
expect "--depth values" "$(lines 8 16 24 32)" tgatool convert --depth ""
expect "no guess for a number of jobs" "" tgatool convert -j ""
expect "no guess for rows" "" tgatool convert --rows ""
expect "--out-dir wants a folder" "$(lines out 'sub dir')" tgatool convert --to png --out-dir ""
expect "check: TGA files and folders, a name with a space kept whole" \
  "$(lines a.tga B.TGA d.targa 'my photo.tga' out 'sub dir')" tgatool check ""
expect "convert: TGA, PNG and netpbm files and folders" \
  "$(lines a.tga B.TGA c.png d.targa e.pam f.PPM 'my photo.tga' out 'sub dir')" tgatool convert ""
expect "images by their start" "$(lines 'my photo.tga')" tgatool info --json m
expect "the command is found after options" "--scan" tgatool -q info --s
expect "a file after a finished option" \
  "$(lines a.tga B.TGA c.png d.targa e.pam f.PPM 'my photo.tga' out 'sub dir')" tgatool -q info --scan ""

# Each command: the tool's options (but -V and --version, which come before
# a command) and the command's own, as their help lists them.
for command in info check convert; do
  own=$(help_options "$command")
  want=$(printf '%s\n%s\n' "$(grep -vx -e --version -e -V <<<"$tool_options")" "$own" | grep . | LC_ALL=C sort -u)
  expect "$command's options, as its help lists them" "$want" tgatool "$command" -
done

echo "completion: $passed passed, $failures failed"
[[ $failures -eq 0 ]]
