// Random rotations for grand tours. A vector of p = d(d - 1)/2 angles, one per
// coordinate plane (i, j), i < j, in the order (0,1), (0,2), ..., (0,d-1), (1,2), ...,
// (d-2,d-1), is interpolated step by step from its last target to a new random
// target; the start vector rotated by the current angles is the next direction.
//
// The segment counters of nextAlpha and the one-direction generator getVec are
// process-wide: one tour at a time, from one thread. The lower-case vector helpers of
// the same family take the count first and the vector second.
//
// The tour functions report their errors on standard error and end the process with
// exit(-1), status 255.
#pragma once

// With alpha NULL, starts a tour: last becomes 0, next p draws u * 2 pi, and the
// segment counters are reset. Otherwise moves alpha one step towards next
// (alpha = t last + (1 - t) next) and begins a new segment when the current one ends.
// A stepSize not above 0 ends the process ("Error in nextAlpha: stepSize must be
// positive and non zero") before changing any state. A segment always takes at least
// two steps, so it ends on its target even when its computed length rounds to 0 or 1.
void nextAlpha(int d, long p, double *last, double *next, double *alpha, double stepSize);

// The one-direction generator, by mode:
//   getVec(2, d, stepSize) starts it (d >= 1): start vector (1, 0, ..., 0), a new tour;
//   getVec(1, v)           sets the start vector to v / |v| (d doubles);
//   getVec(3, output)      advances one step and writes the rotated start vector;
//   getVec(4)              releases it, so that a later getVec(2, ...) starts afresh.
// Mode 2 on a started generator ends the process with "getVec error: already
// initialized"; modes 1 and 3 on a released one with "getVec error: no
// initialization". Calls whose arguments do not fit their mode do nothing.
void getVec(int mode, int d, double stepSize);
void getVec(int mode, double *vector);
void getVec(int mode);

// Rotates x in place by the plane rotations of all p angles, in angle order:
// (x_i, x_j) becomes (cos a x_i + sin a x_j, cos a x_j - sin a x_i).
void applyRotation(int d, const double *angles, double *x);

double norm(int n, const double *v);
// Divides every entry by the Euclidean norm (a zero vector gives NaN entries).
void normalize(int n, double *v);
void zeros(int n, double *v);
void ones(int n, double *v);
// "[" then each entry as "%6.4lf ", then "]" and a newline, on standard output.
void printvec(int n, const double *v);
