// Reading the raster of an input greymap, the samples after its header.
//
// One parser per layout (raw bytes, raw words, plain decimal) reads the samples and checks
// them; it hands them, a run at a time, to one of three sinks: the pixels of an image matrix
// (read_greymap_raster), nothing but the count (read_greymap_raster without a matrix), and the
// bytes held for a file that cannot be measured (gather_greymap_raster). So a raster gives the
// same fault, with the same facts, whichever sink takes it.
#ifndef DOUBLE_THRESHOLD_GREYMAP_RASTER_H
#define DOUBLE_THRESHOLD_GREYMAP_RASTER_H

#include <cstdio>

#include "faults/fault.h"
#include "greymap/greymap_header.h"
#include "greymap/piece_walk.h"

// The fewest bytes of raster that width x height samples in the header's layout can take.
long least_raster_bytes(const greymap_header *header, long width, long height);

// Reads the width x height samples that follow the header (its held bytes beyond the header
// first, then file) in row order into the pixels of image, leaving its dummy boundary alone;
// with image nullptr, only reads and checks them. Returns no fault, or the raster's fault about
// name (faults/fault.h gives its facts): a raw raster that ends early FAULT_TRUNCATED, one with
// a sample above the header's maximum FAULT_RAW_ABOVE_MAXIMUM; a plain one
// FAULT_PLAIN_TRUNCATED, or FAULT_PLAIN_ABOVE_MAXIMUM or FAULT_PLAIN_NOT_A_NUMBER for a broken
// sample. After a fault the pieces (piece_walk.h) before the one where it lies are stored, that
// one and those after it not. Nothing after the samples is read, beyond what the library
// buffers.
fault read_greymap_raster(std::FILE *file, const char *name, const greymap_header *header,
                          double **image, long width, long height);

// Reads the same samples, with the same faults, into *bytes: a new block that grows as the
// bytes arrive, so that it never holds much more than came (a megabyte, or a quarter). Raw
// samples are held as they are in the file; plain ones as one byte each, or two, most
// significant first, where the maximum is above 255; *words says which. For a file that cannot
// be measured before it is read, whose pixels may never come. *bytes is released with
// disalloc_bytes, also after a fault (it may be nullptr then).
fault gather_greymap_raster(std::FILE *file, const char *name, const greymap_header *header,
                            long width, long height, unsigned char **bytes, bool *words);

// Whether gather_greymap_raster holds the samples of the header's raster in two bytes each.
bool held_in_words(const greymap_header *header);

// The most memory that read_greymap_raster holds for width x height samples (both above 0) of
// the header's layout beside the matrix it reads into, or, without a matrix (into_matrix
// false), in all: its parser's buffers.
unsigned long raster_footprint(const greymap_header *header, long width, long height,
                               bool into_matrix);

// The most memory that gather_greymap_raster holds for width x height samples (both above 0) of
// the header's layout: the samples held, and its parser's buffers.
unsigned long gathered_footprint(const greymap_header *header, long width, long height);

// The most memory held at once while store_held_raster stores the width x height samples (both
// above 0) gathered in words or not into a new matrix from alloc_matrix, whose pages are backed
// as they are first written: the matrix as far as it is written, and the held bytes not yet
// handed back.
unsigned long held_store_footprint(bool words, long width, long height);

// Stores the width x height samples that gather_greymap_raster gathered whole into the pixels
// of image, leaving its dummy boundary alone, as read_greymap_raster stores them. The bytes
// are spent: their pages are handed back as they are stored, so that bytes and matrix together
// hold little more than the matrix.
void store_held_raster(unsigned char *bytes, bool words, double **image, long width, long height);

// The first of count raw samples (one byte each, or two most significant first, words) above
// maximum, from 0, or -1 when none is. A maximum of -1 (not examined) or the largest of the
// layout is never exceeded. The check of a raw raster, for the program and the MPI form's bands.
long first_above(const unsigned char *bytes, long count, bool words, long maximum);

#endif
