// The neighbour cache of an evolutionary selection search: the order of every
// training instance's neighbours, built once per run so that the k-NN evaluations
// of the candidates walk cached rows instead of computing distances.
#pragma once

struct GlobalParameters;

// The size of the cache of n instances, (n + 2) n 4 bytes, in units of 2^30 bytes.
double SearchCacheGigabytes(int n);

// Builds the neighbour order (no distance matrix) into *cache (*rows rows) when
// "Use neighbors cache" is on and the cache stays below 256 units of 2^30 bytes and
// below half the machine's memory; each instance comes last in its own row with
// "ML evaluate with leave-one-out". Returns whether it was built (*cache NULL
// otherwise); release it with FreeIntegerMatrix(cache, *rows).
bool BuildSearchCache(const GlobalParameters *params, double **data, int n, int features,
                      int **index, int ***cache, int *rows);
