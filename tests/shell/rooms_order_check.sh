#!/bin/sh
# No circles in the house: within every room of src/, the units' includes of one another, and
# between the rooms, the rooms' includes of one another, form no loop (tsort finds one), so that
# every include runs downward and a newcomer can read the rooms from the bottom up. A unit is a
# header with its source (NAME.h, NAME.cpp).
# Usage: rooms_order_check.sh SOURCE_DIRECTORY
set -u
src="$1/src"
status=0
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
: > "$scratch/rooms"
for room_dir in "$src"/*/; do
  room=$(basename "$room_dir")
  : > "$scratch/units"
  for file in "$room_dir"*.h "$room_dir"*.cpp; do
    [ -e "$file" ] || continue
    name=$(basename "$file")
    unit=${name%.*}
    echo "$unit $unit" >> "$scratch/units"
    for included in $(sed -n 's|^#include "\([a-z_]*\)/\([a-z_]*\)\.h".*|\1/\2|p' "$file"); do
      other_room=${included%/*}
      other_unit=${included#*/}
      if [ "$other_room" = "$room" ]; then
        [ "$other_unit" = "$unit" ] || echo "$unit $other_unit" >> "$scratch/units"
      else
        echo "$room $other_room" >> "$scratch/rooms"
      fi
    done
  done
  if ! tsort "$scratch/units" > /dev/null 2> "$scratch/loop"; then
    echo "src/$room: its units include one another in a loop:" >&2
    cat "$scratch/loop" >&2
    status=1
  fi
done
if ! tsort "$scratch/rooms" > /dev/null 2> "$scratch/loop"; then
  echo "the rooms of src/ include one another in a loop:" >&2
  cat "$scratch/loop" >&2
  status=1
fi
exit $status
