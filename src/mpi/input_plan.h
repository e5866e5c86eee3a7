// The input of a run as rank 0 found it, for every rank: where its raster lies in which file,
// or that rank 0 holds the raster and sends each rank its band.
#ifndef DOUBLE_THRESHOLD_INPUT_PLAN_H
#define DOUBLE_THRESHOLD_INPUT_PLAN_H

#include <sys/stat.h>

// Which file a name led rank 0 to, so that every rank opens that very file: its device and
// inode. A device number is its host's own, so a rank on another host checks the inode alone.
struct file_identity {
    long device;
    long inode;
};

// The identity of the file of status.
inline file_identity identity_of(const struct stat &status) {
    file_identity identity;
    identity.device = static_cast<long>(status.st_dev);
    identity.inode = static_cast<long>(status.st_ino);
    return identity;
}

// The input's size and samples, as the header gives them, and how its samples reach the ranks.
struct input_plan {
    long width;
    long height;
    long maximum;        // as the header gives it; -1 where its layout does not examine it
    long raster;         // where the raw raster starts in the file
    int sample_bytes;    // 1 or 2
    bool from_root;      // the samples come from rank 0, not from the file
    file_identity file;  // the file rank 0 read the header from, which every rank reads
};

#endif
