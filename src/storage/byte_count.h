// Counts of bytes that stop at ULONG_MAX instead of wrapping, for what a run would hold: a count
// that reaches ULONG_MAX could never be held.
#ifndef DOUBLE_THRESHOLD_BYTE_COUNT_H
#define DOUBLE_THRESHOLD_BYTE_COUNT_H

#include <climits>

// a + b, or ULONG_MAX where that cannot be represented.
inline unsigned long saturated_sum(unsigned long a, unsigned long b) {
    return a > ULONG_MAX - b ? ULONG_MAX : a + b;
}

// a * b, or ULONG_MAX where that cannot be represented.
inline unsigned long saturated_product(unsigned long a, unsigned long b) {
    return b != 0 && a > ULONG_MAX / b ? ULONG_MAX : a * b;
}

// value rounded up to a multiple of step (above 0), or ULONG_MAX where that cannot be
// represented.
inline unsigned long rounded_up(unsigned long value, unsigned long step) {
    const unsigned long rest = value % step;
    return rest == 0 ? value : saturated_sum(value, step - rest);
}

#endif
