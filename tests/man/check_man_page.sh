#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Compares the manual page with the tool's own help, so that the two cannot
# drift apart:
#   - the commands `nb57 --help` lists are the .SS subsections of COMMANDS;
#   - the options each help lists (`nb57 --help`, `nb57 CMD --help`) are the
#     .TP items of OPTIONS and of that command's subsection (-h/--help only
#     globally: every command takes it);
#   - the exit codes of the help's "Exit status:" line are the .TP items of
#     EXIT STATUS;
#   - the environment variables the help names are the .TP items of
#     ENVIRONMENT;
#   - every example command of every help is in the page.
# Each check goes both ways where both sides are lists.
#
#   check_man_page.sh NB57 PAGE            check PAGE against the tool NB57
#   check_man_page.sh --self-test NB57 PAGE
#        checks that the comparison fails for copies of PAGE with one thing
#        missing or one too many
set -euo pipefail

# The page's text without roff escapes: \- -> -, fonts and \& dropped.
plain_roff() {
  sed -e 's/\\f[BIRP]//g' -e 's/\\f(..//g' -e 's/\\-/-/g' -e 's/\\&//g' -e 's/\\(lc//g' -e 's/\\(rc//g' "$1"
}

# Lines "SCOPE ITEM" for every .TP tag of the page, SCOPE being the .SH
# heading with "_" for spaces, or "COMMANDS/NAME" inside a command's
# subsection. Under OPTIONS and COMMANDS the items are the tag's option
# names, elsewhere its first word.
man_tags() {
  plain_roff "$1" | awk '
    /^\.SH / { sh = $0; sub(/^\.SH +/, "", sh); gsub(/"/, "", sh); gsub(/ /, "_", sh); ss = ""; tag = 0; next }
    /^\.SS / { ss = $2; gsub(/"/, "", ss); tag = 0; next }
    /^\.TP/ { tag = 1; next }
    tag == 1 {
      tag = 0
      line = $0
      sub(/^\.[A-Z]+ +/, "", line)  # a .B/.BR/.I tag line
      gsub(/"/, "", line)
      scope = (sh == "COMMANDS" && ss != "") ? "COMMANDS/" ss : sh
      n = split(line, words, /[ ,=]+/)
      for (i = 1; i <= n; i++) {
        w = words[i]
        if (scope == "OPTIONS" || scope ~ /^COMMANDS\//) {
          if (w ~ /^--?[A-Za-z0-9][-A-Za-z0-9]*$/) print scope, w
        } else if (i == 1 && w != "") {
          print scope, w
        }
      }
    }'
}

man_commands() {
  plain_roff "$1" | awk '/^\.SH / { sh = $2 } /^\.SS / && sh == "COMMANDS" { gsub(/"/, "", $2); print $2 }'
}

# The option names of one help text: the option lines under "Options:" and
# under any other heading of option groups ("Output:"), not those under
# "Positionals:", "Subcommands:" or "Examples:", nor in the footer's prose.
help_options() {
  awk '/^[^ ].*:$/ { o = ($0 !~ /^(Positionals|Subcommands|Examples?):$/); next }
       /^[^ ]/ { o = 0 }
       o && /^  -/ { print $1 }' | tr ',' '\n' | grep -v '^$'
}

help_commands() {
  awk '/^Subcommands:/ { s = 1; next } /^[^ ]/ { s = 0 } s && /^  [a-z]/ { print $1 }'
}

# Example commands: the lines under "Example(s):" that run nb57, without the
# comment after two or more spaces.
help_examples() {
  awk '/^Examples?:$/ { e = 1; next } /^[^ ]/ || /^$/ { e = 0 }
       e && /^  nb57 / { line = $0; sub(/^ +/, "", line); sub(/   *[^ ].*$/, "", line); print line }'
}

failures=0
fail() {
  echo "man page: $*" >&2
  failures=$((failures + 1))
}

# same_sets WHAT "help list" "man list": reports items missing from either side.
same_sets() {
  local what=$1 help_list=$2 man_list=$3 item
  for item in $help_list; do
    grep -qxF -- "$item" <<<"$man_list" || fail "$what: '$item' is in the help but not in the page"
  done
  for item in $man_list; do
    grep -qxF -- "$item" <<<"$help_list" || fail "$what: '$item' is in the page but not in the help"
  done
}

check() {
  local tool=$1 page=$2
  failures=0
  [ -r "$page" ] || { echo "man page: cannot read $page" >&2; return 1; }
  local top tags
  top=$("$tool" --help)
  tags=$(man_tags "$page")

  local commands
  commands=$(help_commands <<<"$top" | sort -u)
  [ -n "$commands" ] || fail "no commands found in 'nb57 --help'"
  same_sets "commands" "$commands" "$(man_commands "$page" | sort -u)"

  same_sets "options of nb57" "$(help_options <<<"$top" | sort -u)" \
    "$(awk '$1 == "OPTIONS" { print $2 }' <<<"$tags" | sort -u)"

  local helps="$top" cmd sub
  for cmd in $commands; do
    sub=$("$tool" "$cmd" --help)
    helps+=$'\n'"$sub"
    same_sets "options of nb57 $cmd" "$(help_options <<<"$sub" | grep -vxE -- '-h|--help' | sort -u)" \
      "$(awk -v s="COMMANDS/$cmd" '$1 == s { print $2 }' <<<"$tags" | sort -u)"
  done

  local codes
  codes=$(grep -o 'Exit status:.*' <<<"$helps" | grep -oE '\b[0-9]+ [a-z]' | cut -d' ' -f1 | sort -u || true)
  [ -n "$codes" ] || fail "no 'Exit status:' line in the help"
  same_sets "exit status" "$codes" "$(awk '$1 == "EXIT_STATUS" { print $2 }' <<<"$tags" | sort -u)"

  same_sets "environment" "$(grep -oE '\bNB57_[A-Z0-9_]+' <<<"$helps" | sort -u || true)" \
    "$(awk '$1 == "ENVIRONMENT" { print $2 }' <<<"$tags" | sort -u)"

  local text example
  text=$(plain_roff "$page" | tr -s ' ')
  while IFS= read -r example; do
    [ -n "$example" ] || continue
    grep -qF -- "$(tr -s ' ' <<<"$example")" <<<"$text" || fail "example '$example' is in the help but not in the page"
  done < <(help_examples <<<"$helps" | sort -u)

  [ "$failures" -eq 0 ]
}

if [ "${1:-}" = "--self-test" ]; then
  tool=$2 page=$3
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  check "$tool" "$page" || { echo "self-test: the page itself does not pass" >&2; exit 1; }
  # Each mutation: a sed program that breaks the page in one way.
  mutations=(
    '/^\\fB\\-\\-warp\\fR/d'                                    # a command's option missing
    '/^\.SH COMMANDS/i .TP\n\\fB\\-\\-bogus\\fR\nStale.'       # a global option too many
    '/^\.SS info/,/^\.SS inspect/{/^\.SS inspect/!d}'            # a command missing
    '/^nb57 encode \\-j 4 \\-o coded\/ \*\.wav$/d'               # an example missing
    '/^\.B 2$/d'                                                 # an exit status missing
    '/^\.B NB57_PLUGIN$/s/NB57_PLUGIN/NB57_PLUGINS/'             # a misspelt variable
  )
  status=0
  for m in "${mutations[@]}"; do
    sed -e "$m" "$page" >"$work/page.1"
    if cmp -s "$page" "$work/page.1"; then
      echo "self-test: the mutation '$m' changed nothing in the page" >&2
      status=1
    elif check "$tool" "$work/page.1" 2>/dev/null; then
      echo "self-test: a page broken by '$m' passed the check" >&2
      status=1
    fi
  done
  [ "$status" -eq 0 ] && echo "self-test: ${#mutations[@]} broken pages caught"
  exit "$status"
fi

[ $# -eq 2 ] || { echo "usage: $0 [--self-test] NB57 PAGE" >&2; exit 2; }
check "$1" "$2" && echo "man page: matches the help of $1"
