#!/bin/sh
# The states a power loss would leave at this instant of a run, kept for the crash-state tests.
# The call faults library runs it right before a call of the program (DT_PID, DT_CALL and
# DT_CALL_PATHS set), from the lock on the output, with which the commit begins, to the end:
# the file system's image is copied as the disk holds it, then again once the data of every
# file in it, and of those the program holds open there, is written back without a commit of
# the journal, as the kernel's flusher may write it at any time. Nothing else is synced.
#
#   crash_snapshot.sh IMAGE SNAPSHOTS MOUNT LOOP
#
# IMAGE is the file system's image, mounted at MOUNT through the loop device LOOP (as
# /sys/block names it). The copies go to SNAPSHOTS as N.img, a new one only when the device
# was written since the last; SNAPSHOTS/index has a line a state, "N POINT VARIANT CALL PATHS":
# the copy that holds it, the call's number from the commit's start, "held" or "flushed", the
# call and its paths. Processes that share the run (the ranks of an MPI job) take turns.
image=$1
snapshots=$2
mount=$3
loop=$4
PATH=$PATH:/usr/sbin:/sbin

if [ "$DT_CALL" = fcntl_setlk ]; then
    : >>"$snapshots/commit"
fi
[ -e "$snapshots/commit" ] || exit 0
exec 9>>"$snapshots/lock"
flock 9

point=0
copies=0
last=
[ -e "$snapshots/point" ] && read -r point <"$snapshots/point"
[ -e "$snapshots/copies" ] && read -r copies last <"$snapshots/copies"
point=$((point + 1))
echo "$point" >"$snapshots/point"
paths=$(printf '%s' "$DT_CALL_PATHS" | tr '\n' ' ')

# Records the state of variant $1, copying the image where the device was written since the
# last copy, or is being written: the writes completed, their sectors, the requests in flight,
# the discards and the flushes of /sys/block/LOOP/stat.
keep() {
    read -r _ _ _ _ written _ sectors _ flight _ _ discards _ _ _ flushes _ <"/sys/block/$loop/stat"
    now="$written-$sectors-$flight-$discards-$flushes"
    if [ "$now" != "$last" ] || [ "$flight" != 0 ]; then
        copies=$((copies + 1))
        last=$now
        cp --sparse=always "$image" "$snapshots/$copies.img"
        echo "$copies $last" >"$snapshots/copies"
    fi
    echo "$copies $point $1 $DT_CALL $paths" >>"$snapshots/index"
}

keep held
# One xfs_io for all the files, which runs each command on each: opened read-only, their dirty
# pages written and waited for.
set --
for file in "$mount"/* "$mount"/.[!.]* $(find "/proc/$DT_PID/fd" -lname "$mount/*" 2>/dev/null); do
    if [ -f "$file" ]; then
        set -- "$@" "$file"
    fi
done
if [ $# -gt 0 ]; then
    xfs_io -r -c 'sync_range -b 0 0' -c 'sync_range -w 0 0' -c 'sync_range -a 0 0' "$@"
fi
keep flushed
