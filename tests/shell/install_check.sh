#!/bin/sh
# Installs the build into a temporary prefix and checks the program and its manual page there.
# Skips (77) where man is missing, unless DT_TOOLS_REQUIRED is set.
# Usage: install_check.sh BUILD_DIR
set -eu
if ! command -v man >/dev/null 2>&1; then
  echo "man is not installed (Debian: man-db)"
  [ -n "${DT_TOOLS_REQUIRED:-}" ] && exit 1
  exit 77
fi
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$1" --prefix "$prefix" > /dev/null
test -x "$prefix/bin/double-threshold"
test -f "$prefix/share/man/man1/double-threshold.1"
MANWIDTH=80 man -l "$prefix/share/man/man1/double-threshold.1" 2>&1 | grep -q "hysteresis"
printf '\n' | "$prefix/bin/double-threshold" 2>/dev/null | grep -q "DOUBLE THRESHOLDING"
# As the README says: with PREFIX/bin on PATH the shell finds the program and man its page, and
# PREFIX/share/man on MANPATH with a trailing colon keeps the system's pages.
PATH="$prefix/bin:$PATH" sh -c 'command -v double-threshold' | grep -qx "$prefix/bin/double-threshold"
(unset MANPATH; PATH="$prefix/bin:$PATH" man -w double-threshold) |
  grep -qx "$prefix/share/man/man1/double-threshold.1"
MANPATH="$prefix/share/man:" man -w double-threshold | grep -qx "$prefix/share/man/man1/double-threshold.1"
