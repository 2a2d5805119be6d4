#!/bin/sh
# Writes a program's manual page: the hand-written part TEMPLATE (roff) with
# the lines @SYNOPSIS@, @DESCRIPTION@ and @OPTIONS@ replaced by what the
# program's own --help prints, so that the page's options are always those
# of the program.
#
#   mkman.sh PROGRAM TEMPLATE OUT [DROP]
#
# PROGRAM is the built program; its --help is read with an empty
# environment in an empty folder, so the page does not depend on the
# machine that builds it.  The first --help line is the synopsis ("Usage:
# ..."), the lines that are not indented are the description, and every
# line indented by two spaces starts an option (its names, two or more
# blanks, its text; deeper lines carry its text on).  A paragraph whose first
# line matches the extended regular expression DROP is left out (the state
# of this machine, which --help shows and a page must not).
set -eu
program=$1
template=$2
out=$3
drop=${4:-}

empty=$(mktemp -d)
trap 'rm -rf "$empty"' EXIT
help=$(cd "$empty" && env -i "$program" --help)
version=$(env -i "$program" --version | head -n 1)
name=$(basename "$program")

printf '%s\n' "$help" | awk -v drop="$drop" -v tmpl="$template" -v name="$name" \
  -v version="$version" '
function esc(s) {
  gsub(/\\/, "\\e", s)
  gsub(/-/, "\\-", s)
  if (s ~ /^[.'\'']/) s = "\\&" s
  return s
}
function flush() {
  if (tag != "") opts = opts ".TP\n.B " esc(tag) "\n" esc(text) "\n"
  tag = ""; text = ""
}
NR == 1 { sub(/^[Uu]sage: */, ""); synopsis = esc($0); next }
/^$/ { flush(); para = 1; dropping = 0; if (desc != "") desc = desc ".PP\n"; next }
para && drop != "" && $0 ~ drop { dropping = 1 }
{ para = 0 }
dropping { next }
/^  [^ ]/ {
  flush()
  line = substr($0, 3)
  at = match(line, /   */)
  if (at) { tag = substr(line, 1, at - 1); text = substr(line, at + RLENGTH) }
  else tag = line
  next
}
/^   / && tag != "" { t = $0; sub(/^ +/, "", t); text = text " " t; next }
{ flush(); desc = desc esc($0) "\n" }
END {
  flush()
  sub(/(\.PP\n)+$/, "", desc)
  gsub(/\.PP\n(\.PP\n)+/, ".PP\n", desc)
  printf ".TH %s 1 \"\" \"%s\" \"PDP-11 tools\"\n", toupper(name), version
  while ((getline l < tmpl) > 0) {
    if (l == "@SYNOPSIS@") printf ".B %s\n", synopsis
    else if (l == "@DESCRIPTION@") printf "%s", desc
    else if (l == "@OPTIONS@") printf "%s", opts
    else print l
  }
}' > "$out.tmp"
mv "$out.tmp" "$out"
