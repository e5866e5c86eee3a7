#!/usr/bin/env bash
# Builds the greymap fuzzer with clang and runs it for a bounded time (default 60 s) from the
# committed seed corpus, with limits on memory; any crash, leak, hang or excess allocation
# fails. Findings are left in build-fuzz/findings/.
# Usage: fuzz/run.sh [SECONDS]
set -euo pipefail
usage="usage: fuzz/run.sh [SECONDS]   (default 60)"
case "${1:-}" in
  -h|--help) echo "$usage"; exit 0 ;;
  *[!0-9]*) echo "run.sh: SECONDS is not a whole number: $1" >&2; echo "$usage" >&2; exit 2 ;;
esac
if [ $# -gt 1 ]; then echo "$usage" >&2; exit 2; fi
cd "$(dirname "$0")/.."
seconds="${1:-60}"
cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DDT_FUZZ=ON -DDT_TESTS=OFF >/dev/null
cmake --build build-fuzz -j"$(nproc)" --target greymap_fuzzer
mkdir -p build-fuzz/corpus build-fuzz/findings
./build-fuzz/fuzz/greymap_fuzzer build-fuzz/corpus fuzz/corpus \
  -max_total_time="$seconds" -max_len=4096 -timeout=10 \
  -rss_limit_mb=1024 -malloc_limit_mb=64 \
  -artifact_prefix=build-fuzz/findings/ -print_final_stats=1
