#!/bin/sh
# Runs the README's install lines as written, each in a fresh copy of the sources with HOME in a
# scratch directory, and checks that each puts its program and manual page under ~/.local. The
# line of double-threshold-mpi is run only where MPI is built (second argument ON).
# Usage: readme_install_check.sh SOURCE_DIR MPI_BUILT
set -eu
source_dir=$1
mpi_built=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
grep -E '^    cmake -S \. -B build && .*cmake --install build --component ' "$source_dir/README.md" |
  sed 's/^    //' > "$scratch/lines"
[ "$(wc -l < "$scratch/lines")" -ge 1 ] || { echo "no install line in the README"; exit 1; }
n=0
while IFS= read -r line; do
  n=$((n + 1))
  program=double-threshold
  case "$line" in
    *"--component mpi"*)
      program=double-threshold-mpi
      [ "$mpi_built" = ON ] || continue
      ;;
  esac
  copy="$scratch/copy-$n"
  mkdir -p "$copy" "$scratch/home-$n"
  (cd "$source_dir" && tar cf - --exclude='./build*' --exclude=./.git .) | (cd "$copy" && tar xf -)
  if ! (cd "$copy" && HOME="$scratch/home-$n" sh -c "$line" > "$scratch/log-$n" 2>&1); then
    echo "the README's line failed: $line"
    tail -20 "$scratch/log-$n"
    exit 1
  fi
  test -x "$scratch/home-$n/.local/bin/$program"
  test -f "$scratch/home-$n/.local/share/man/man1/$program.1"
done < "$scratch/lines"
