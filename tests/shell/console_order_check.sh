#!/bin/sh
# The units of src/console/ include one another only downward, in the order below (the order
# that CONTRIBUTING.md's layout gives, from the top down): no unit includes one above it or
# itself through another, so that no two are tied both ways. Also every unit of the room is in
# the order, so that a new one is placed there.
# Usage: console_order_check.sh SOURCE_DIRECTORY
set -u
room="$1/src/console"
order="dialogue line_editing busy_terminal name_completion wide_characters typed_ahead
answer_source home_expansion prompt_line"
status=0
# The position of a unit in the order, or nothing.
position() {
  i=0
  for unit in $order; do
    i=$((i + 1))
    [ "$unit" = "$1" ] && { echo "$i"; return; }
  done
}
for file in "$room"/*.h "$room"/*.cpp; do
  name=$(basename "$file")
  unit=${name%.*}
  here=$(position "$unit")
  if [ -z "$here" ]; then
    echo "$name: the unit $unit is not in the console room's order" >&2
    status=1
    continue
  fi
  for included in $(sed -n 's|^#include "console/\([a-z_]*\)\.h".*|\1|p' "$file"); do
    [ "$included" = "$unit" ] && continue  # a unit's own header
    there=$(position "$included")
    if [ -z "$there" ] || [ "$there" -le "$here" ]; then
      echo "$name includes console/$included.h, which is not below $unit" >&2
      status=1
    fi
  done
done
exit $status
