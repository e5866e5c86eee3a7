#!/bin/sh
# Runs the program once on the sample under valgrind memcheck; fails on any memory error, on
# anything left allocated at the end, or when the run does not succeed. With "pipe" the sample
# reaches the program through a FIFO, not as a regular file. Each run has a scratch directory of
# its own, so that both runs may go at once.
# Usage: memcheck.sh VALGRIND PROGRAM SAMPLE [pipe]
set -u
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
input="$3"
if [ "${4:-}" = pipe ]; then
  input=memcheck-input.fifo
  mkfifo "$input" || exit 1
  cat "$3" > "$input" &
  writer=$!
fi
output=$(printf '%s\n' "$input" 100 180 memcheck-result.pgm |
  "$1" -q --error-exitcode=99 --leak-check=full --show-leak-kinds=all \
    --errors-for-leak-kinds=all "$2" 2>&1)
status=$?
# A run that failed before it opened the FIFO leaves the writer waiting there.
[ -n "${writer:-}" ] && kill "$writer" 2>/dev/null
printf '%s\n' "$output"
[ "$status" -eq 0 ] && printf '%s' "$output" | grep -q "output image memcheck-result.pgm successfully written"
