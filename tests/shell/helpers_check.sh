#!/bin/sh
# Every helper program answers --help with its usage (status 0; Google Benchmark's own for
# the benchmark) and refuses an unknown option
# (a non-zero status) instead of taking it for a file name, in a scratch directory that must
# stay empty. Usage: helpers_check.sh SOURCE_DIR HELPER...   (HELPER: a built program)
set -u
source_dir="$1"
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
failed=0
check() {
  name="$1"
  shift
  if ! "$@" --help > help.txt 2>&1 || ! grep -qiE "usage|--benchmark_filter" help.txt; then
    echo "$name --help: no usage, or a failing status"
    failed=1
  fi
  rm -f help.txt
  if "$@" --no-such-option > /dev/null 2>&1; then
    echo "$name --no-such-option: accepted"
    failed=1
  fi
  if [ -n "$(ls -A)" ]; then
    echo "$name wrote files: $(ls -A)"
    failed=1
    rm -rf -- ./* ./.[!.]* 2>/dev/null
  fi
}
for helper in "$@"; do
  check "$(basename "$helper")" "$helper"
done
check pgm_to_png.py /usr/bin/python3 "$source_dir/scripts/pgm_to_png.py"
check make_pictures.sh sh "$source_dir/scripts/make_pictures.sh"
check compare_peers.py /usr/bin/python3 "$source_dir/bench/compare_peers.py"
check compare_layouts.py /usr/bin/python3 "$source_dir/bench/compare_layouts.py"
check plot_growth.py /usr/bin/python3 "$source_dir/bench/plot_growth.py"
check compare_threads.py /usr/bin/python3 "$source_dir/bench/compare_threads.py"
check plot_threads.py /usr/bin/python3 "$source_dir/bench/plot_threads.py"
check peer_opencv.py /usr/bin/python3 "$source_dir/bench/peer_opencv.py"
check peer_skimage.py /usr/bin/python3 "$source_dir/bench/peer_skimage.py"
check run.sh bash "$source_dir/fuzz/run.sh"
check make_corpus.sh bash "$source_dir/fuzz/make_corpus.sh"
exit $failed
