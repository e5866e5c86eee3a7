#!/bin/sh
# Makes the README's pictures from the shipped sample: runs the built program on it and
# converts the input and the result to PNG (examples/sample.png, examples/sample-result.png).
# Usage: scripts/make_pictures.sh [BUILD_DIR]   (after building; default build)
set -eu
usage="usage: scripts/make_pictures.sh [BUILD_DIR]   (default build)"
case "${1:-}" in
  -h|--help) echo "$usage"; exit 0 ;;
  -*) echo "make_pictures.sh: unknown option $1" >&2; echo "$usage" >&2; exit 2 ;;
esac
if [ $# -gt 1 ]; then echo "$usage" >&2; exit 2; fi
cd "$(dirname "$0")/.."
build="${1:-build}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '%s\n' examples/sample.pgm 100 180 "$work/result.pgm" | "$build/double-threshold" > /dev/null
python3 scripts/pgm_to_png.py examples/sample.pgm examples/sample.png
python3 scripts/pgm_to_png.py "$work/result.pgm" examples/sample-result.png
