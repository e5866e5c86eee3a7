#!/bin/sh
# Installs the build into a temporary prefix and checks the program and its manual page there.
# Usage: install_check.sh BUILD_DIR
set -eu
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$1" --prefix "$prefix" > /dev/null
test -x "$prefix/bin/double-threshold"
test -f "$prefix/share/man/man1/double-threshold.1"
MANWIDTH=80 man -l "$prefix/share/man/man1/double-threshold.1" 2>&1 | grep -q "hysteresis"
printf '\n' | "$prefix/bin/double-threshold" | grep -q "DOUBLE THRESHOLDING"
