// Grand-tour rotations (Asimov, "The grand tour", SIAM J. Sci. Stat. Comput. 6,
// 1985): random target angles reached by linear interpolation, the current angles
// applied as a product of plane (Givens) rotations.
#include "core/rotation.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/random.h"

namespace {

constexpr double kTwoPi = 2.0 * 3.141592653589793;

// The segment counters of nextAlpha, shared by every tour of the process.
struct SegmentState {
  double t = 1.0;     // interpolation weight of the last target
  double step = 0.0;  // decrement of t per step, 1 / nsteps
  int nsteps = 0;     // steps of the current segment
  int cstep = 0;      // steps taken in the current segment
};
SegmentState segment;

// The one-direction generator's state between mode 2 and mode 4.
struct DirectionState {
  int initialized = 0;
  int dim = 0;
  long p = 0;
  double stepSize = 0.0;
  double *alpha = nullptr;
  double *last = nullptr;
  double *next = nullptr;
  double *ivec = nullptr;
};
DirectionState direction;

[[noreturn]] void TourFailure(const char *text) {
  fputs(text, stderr);
  fflush(nullptr);
  exit(-1);
}

double *AllocateAngles(long count) {
  // Exact-size blocks; the tours report their own failures on standard error.
  double *v =
      static_cast<double *>(calloc(count > 0 ? static_cast<size_t>(count) : 1, sizeof(double)));
  if (v == nullptr) TourFailure("getVec error: out of memory\n");
  return v;
}

double Distance(long p, const double *a, const double *b) {
  double s = 0.0;
  for (long k = 0; k < p; k++) s += (a[k] - b[k]) * (a[k] - b[k]);
  return sqrt(s);
}

// A segment shorter than two steps would never meet its end test (one step) or
// divide by zero (none): it takes two, the start and the target. A length beyond
// the int range (a tiny step size) is held at its largest value instead of
// overflowing the conversion.
void StartSegment(double length) {
  int nsteps = 2;
  if (length >= static_cast<double>(INT_MAX))
    nsteps = INT_MAX;
  else if (length > 2.0)
    nsteps = static_cast<int>(length);
  segment.nsteps = nsteps;
  segment.cstep = 0;
  segment.t = 1.0;
  segment.step = 1.0 / segment.nsteps;
}

}  // namespace

void nextAlpha(int d, long p, double *last, double *next, double *alpha, double stepSize) {
  if (!(stepSize > 0.0))
    TourFailure("Error in nextAlpha: stepSize must be positive and non zero\n");
  if (alpha == nullptr) {
    for (long k = 0; k < p; k++) last[k] = 0.0;
    for (long k = 0; k < p; k++) next[k] = RandomUniform() * kTwoPi;
    const double D = Distance(p, next, last);
    StartSegment(360.0 * D / (stepSize * kTwoPi) + 0.5);
    return;
  }
  for (long k = 0; k < p; k++) alpha[k] = segment.t * last[k] + (1.0 - segment.t) * next[k];
  segment.cstep++;
  if (segment.cstep == segment.nsteps - 1) {
    memcpy(last, next, sizeof(double) * static_cast<size_t>(p));
    for (long k = 0; k < p; k++) next[k] = RandomUniform() * kTwoPi;
    const double D = Distance(p, next, last);
    StartSegment(stepSize * 360.0 / 0.0175 * D / (kTwoPi * sqrt(d)) + 0.5);
  } else {
    segment.t -= segment.step;
  }
}

void applyRotation(int d, const double *angles, double *x) {
  long k = 0;
  for (int i = 0; i < d - 1; i++)
    for (int j = i + 1; j < d; j++) {
      const double c = cos(angles[k]), s = sin(angles[k]);
      k++;
      const double xi = x[i], xj = x[j];
      x[i] = c * xi + s * xj;
      x[j] = c * xj - s * xi;
    }
}

void getVec(int mode, int d, double stepSize) {
  if (mode != 2) return;
  if (direction.initialized) TourFailure("getVec error: already initialized\n");
  if (!(stepSize > 0.0))
    TourFailure("Error in nextAlpha: stepSize must be positive and non zero\n");
  direction.dim = d;
  direction.stepSize = stepSize;
  direction.p = static_cast<long>(d) * (d - 1) / 2;
  direction.alpha = AllocateAngles(direction.p);
  direction.last = AllocateAngles(direction.p);
  direction.next = AllocateAngles(direction.p);
  nextAlpha(d, direction.p, direction.last, direction.next, nullptr, stepSize);
  direction.ivec = AllocateAngles(d);
  direction.ivec[0] = 1.0;
  direction.initialized = 1;
}

void getVec(int mode, double *vector) {
  if (mode != 1 && mode != 3) return;
  if (!direction.initialized) TourFailure("getVec error: no initialization\n");
  if (mode == 1) {
    memcpy(direction.ivec, vector, sizeof(double) * static_cast<size_t>(direction.dim));
    normalize(direction.dim, direction.ivec);
    return;
  }
  nextAlpha(direction.dim, direction.p, direction.last, direction.next, direction.alpha,
            direction.stepSize);
  memcpy(vector, direction.ivec, sizeof(double) * static_cast<size_t>(direction.dim));
  applyRotation(direction.dim, direction.alpha, vector);
}

void getVec(int mode) {
  if (mode != 4) return;
  free(direction.alpha);
  free(direction.ivec);
  free(direction.last);
  free(direction.next);
  // Everything back to the state of a fresh process, so the next start repeats a
  // first use exactly.
  direction = DirectionState();
}

double norm(int n, const double *v) {
  double s = 0.0;
  for (int i = 0; i < n; i++) s += v[i] * v[i];
  return sqrt(s);
}

void normalize(int n, double *v) {
  const double length = norm(n, v);
  for (int i = 0; i < n; i++) v[i] /= length;
}

void zeros(int n, double *v) {
  for (int i = 0; i < n; i++) v[i] = 0.0;
}

void ones(int n, double *v) {
  for (int i = 0; i < n; i++) v[i] = 1.0;
}

void printvec(int n, const double *v) {
  printf("[");
  for (int i = 0; i < n; i++) printf("%6.4lf ", v[i]);
  printf("]\n");
}
