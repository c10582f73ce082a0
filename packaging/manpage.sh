#!/usr/bin/env bash
# Writes a program's manual page, gzipped, from the program's own --help and --version (with
# help2man), so the manual says what the program says. A program that lists commands in its
# help gets each command's --help as well.
#   manpage.sh PROGRAM "what it does" SEE-ALSO OUTPUT.gz
set -euo pipefail
program=$1 what=$2 see_also=$3 out=$4

include=$(mktemp)
trap 'rm -f "$include" "$out.tmp"' EXIT

# Roff for help text shown as it is: backslashes and minus signs escaped, and no line taken for
# a request.
as_roff() { sed -e 's/\\/\\e/g' -e 's/-/\\-/g' -e "s/^[.']/\\\\\&&/"; }

commands=$("$program" --help | sed -n '/^Commands:$/,/^$/s/^  \([a-z0-9-]\+\) .*/\1/p')
if [ -n "$commands" ]; then
  echo '[COMMANDS]'
  for c in $commands; do
    printf '.SS %s\n.nf\n' "$c"
    "$program" "$c" --help | as_roff
    printf '.fi\n'
  done
fi >"$include"
printf '[SEE ALSO]\n.BR %s (1)\n' "$see_also" >>"$include"

help2man --no-info --name="$what" --include="$include" "$program" >"$out.tmp"
gzip -9n <"$out.tmp" >"$out"
