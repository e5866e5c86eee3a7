#!/bin/sh
# Runs the program once on the sample under valgrind memcheck; fails on any memory error, on
# anything left allocated at the end, or when the run does not succeed.
# Usage: memcheck.sh VALGRIND PROGRAM SAMPLE
set -u
output=$(printf '%s\n' "$3" 100 180 memcheck-result.pgm |
  "$1" -q --error-exitcode=99 --leak-check=full --show-leak-kinds=all \
    --errors-for-leak-kinds=all "$2" 2>&1)
status=$?
printf '%s\n' "$output"
[ "$status" -eq 0 ] && printf '%s' "$output" | grep -q "output image memcheck-result.pgm successfully written"
