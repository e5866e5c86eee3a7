// The header of a greymap in netpbm's own format ("P5" raw, "P2" plain): unsigned decimal
// width, height and maximum separated by whitespace, comments from '#' to the line end
// wherever whitespace may stand, one whitespace byte, or a CR LF, before the raster.
#ifndef DOUBLE_THRESHOLD_NETPBM_HEADER_H
#define DOUBLE_THRESHOLD_NETPBM_HEADER_H

#include <cstdio>

#include "greymap/header_state.h"

// Reads the header by the netpbm greymap format ("P5" or "P2" already seen; plain for "P2").
// Returns false when it is not valid in that format; otherwise fills in the header, maximum
// included.
bool read_netpbm_header(std::FILE *file, greymap_header *header, bool plain);

#endif
