#!/bin/sh
# Renders the manual page with every groff warning on; fails on any warning. Skips (77) where
# groff is missing, unless DT_TOOLS_REQUIRED is set.
# Usage: manual_check.sh PAGE
if ! command -v groff >/dev/null 2>&1; then
  echo "groff is not installed (Debian: groff-base)"
  [ -n "${DT_TOOLS_REQUIRED:-}" ] && exit 1
  exit 77
fi
out=$(groff -man -Tutf8 -ww -z "$1" 2>&1) || { printf '%s\n' "$out"; exit 1; }
[ -z "$out" ] || { printf '%s\n' "$out"; exit 1; }
