// Vectors of doubles, which the tests use beside the program's matrices: they end the run on
// exhausted memory as the program's own blocks do.
#ifndef DOUBLE_THRESHOLD_TESTS_DOUBLE_VECTOR_H
#define DOUBLE_THRESHOLD_TESTS_DOUBLE_VECTOR_H

// Sets *vector to a new, uninitialised block of n doubles. Never returns on failure (n
// negative, a byte count that cannot be represented, exhausted memory): prints the
// out-of-memory message of vectors and exits with 1.
void alloc_vector(double **vector, long n);

// Releases a vector made by alloc_vector.
void disalloc_vector(double *vector);

#endif
