// The two-direction grand tour and the 2-D grand-tour partition.
//
// getVec2D moves two orthonormal directions through the feature space by the same
// small random plane rotations (the angle interpolation of core/rotation.h, whose
// segment counters it shares with the one-direction tour). It is one process-wide
// generator: one tour at a time, from one thread. Its errors are written on
// standard error and end the process with exit(-1), status 255.
#pragma once

struct GlobalParameters;

// getVec2D(2, dim, step) sets the generator up (dim >= 2; start vectors e0, e1);
// getVec2D(1, first, second) sets the two start vectors (normalised copies);
// getVec2D(3, first, second) advances one step and writes the rotated start
// vectors; getVec2D(4) releases it (nothing when it is not set up). Command 2 on a
// set-up generator ends with "getVec2D error: already initialized", commands 1 and
// 3 on a released one with "getVec2D error: no initialization".
void getVec2D(int command, int dimension, double step);
void getVec2D(int command, double *first, double *second);
void getVec2D(int command);

// v <- v - (u . v) u, then v is normalised (u of unit length).
void gram_schmidt(int size, const double *u, double *v);

// Cuts the dense rows along a tour direction into e slices and each slice along a
// second, orthogonal direction into c pieces (e = (int)sqrt(*k), c = e or e + 1);
// *k becomes e x c and count (room for 2 *k + 1 entries) holds the sizes. Every
// call starts a fresh tour, so the partition can be made any number of times.
// Fewer than two features end the run with status 6.
void BidimensionalGrandTour(const GlobalParameters *options, int *partition, int *count,
                            double **data, int n, int *k, const int *labels, int features,
                            int classes);
