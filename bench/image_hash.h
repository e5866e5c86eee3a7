// The hash that the generated images take their randomness from: the same arguments give the
// same value on every machine, so that an image is the same wherever it is made.
#ifndef DOUBLE_THRESHOLD_BENCH_IMAGE_HASH_H
#define DOUBLE_THRESHOLD_BENCH_IMAGE_HASH_H

#include <cstdint>

// A well-mixed 32-bit value of x, y and seed.
inline uint32_t hash(uint32_t x, uint32_t y, uint32_t seed) {
    uint32_t h = x * 0x8da6b343u ^ y * 0xd8163841u ^ seed * 0xcb1ab31fu;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return h;
}

#endif
