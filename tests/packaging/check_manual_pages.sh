#!/bin/sh
# The manual pages render with groff's every warning on (-ww) and without a single message, through
# man -l as a sysop reads them, and have the sections a sysop looks for.
# Usage: check_manual_pages.sh PAGE...   Exit 77 (skipped) when groff is not installed.
set -u

if ! command -v groff >/dev/null 2>&1; then
  echo "groff is not installed (Debian package groff-base): skipped"
  exit 77
fi

failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}

for page in "$@"; do
  [ -f "$page" ] || { fail "$page does not exist"; continue; }

  messages=$(LC_ALL=C.UTF-8 groff -ww -man -Tutf8 "$page" 2>&1 >/dev/null)
  [ -z "$messages" ] || fail "groff warns about $page:
$messages"

  text=$(LC_ALL=C.UTF-8 groff -man -Tutf8 -P-cbou "$page" 2>/dev/null)
  for section in NAME SYNOPSIS DESCRIPTION "EXIT STATUS" ENVIRONMENT FILES EXAMPLES "SEE ALSO"; do
    printf '%s\n' "$text" | grep -qx "$section" || fail "$page has no $section section"
  done
  # The version was filled in by the build.
  if printf '%s\n' "$text" | grep -q '@PROJECT_VERSION@'; then
    fail "$page still holds @PROJECT_VERSION@"
  fi

  if command -v man >/dev/null 2>&1; then
    messages=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
    [ -z "$messages" ] || fail "man -l warns about $page:
$messages"
  fi
  # whatis and apropos find the page by its NAME line.
  if command -v lexgrog >/dev/null 2>&1; then
    lexgrog "$page" >/dev/null 2>&1 || fail "lexgrog cannot parse the NAME section of $page"
  fi
done

[ "$failed" -eq 0 ] && echo "manual pages render cleanly: $*"
exit "$failed"
