// A greymap header as it is read: what it says, the bytes read to find out, and the limits of
// the reading. Shared by the header's readers (greymap_header, pam_header, header_bytes) and the
// raster's, which all work on it; it includes none of them.
#ifndef DOUBLE_THRESHOLD_HEADER_STATE_H
#define DOUBLE_THRESHOLD_HEADER_STATE_H

// Longest header line that counts, in characters, without its line end (line-by-line headers).
constexpr int LINE_LENGTH = 79;

// Most bytes a header may take, comment lines included.
constexpr long HEADER_LIMIT = 1L << 20;

// Longest tuple type of a PAM header, in bytes, as netpbm takes it.
constexpr int PAM_TUPLE_TYPE_LENGTH = 255;

// The largest maximum grey value a greymap may give (samples of two bytes), as netpbm takes it.
constexpr long GREYMAP_LARGEST_MAXIMUM = 65535;

// How the samples of the raster are stored.
enum greymap_raster {
    RASTER_BYTES,  // one byte per sample
    RASTER_WORDS,  // two bytes per sample, most significant first
    RASTER_PLAIN,  // decimal numbers separated by whitespace and comments
};

// Whether samples stored so can be read at their offsets in a regular file (by other processes
// than the one that read the header): those of a fixed width can, decimal numbers cannot.
inline bool raster_at_offsets(greymap_raster raster) {
    return raster != RASTER_PLAIN;
}

// A header as read: what it says, and the bytes read from the file to find out, some of which
// may lie beyond the header (the first bytes of the raster).
struct greymap_header {
    long width;
    long height;
    long maximum;  // the maximum grey value; -1 when the header's layout does not examine it
    greymap_raster raster;
    unsigned char *bytes;  // the bytes read from the file, HEADER_LIMIT at most
    long size;             // how many bytes are held
    long raster_start;     // where the raster begins within bytes
    bool ended;            // the file ended while the header was read
};

#endif
