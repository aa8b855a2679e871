// Grand tours (Asimov, "The grand tour: a tool for viewing multidimensional data",
// 1985): two start directions are rotated by interpolated random plane rotations, so
// that they stay orthonormal while they sweep the space. BidimensionalGrandTour
// slices the data along the first direction and each slice along the second.
#include "data/grand-tour.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/error.h"
#include "core/parameters.h"
#include "core/pca.h"
#include "core/random.h"
#include "core/rotation.h"
#include "core/vector.h"

namespace {

// The process-wide two-direction generator.
struct TwoDirectionState {
  int initialized = 0;
  int dim = 0;
  // Number of coordinate planes, one per pair of axes, and the length of alpha, last and next.
  long p = 0;
  double stepSize = 0.0;
  double *alpha = nullptr;
  double *last = nullptr;
  double *next = nullptr;
  // The start directions. A step rotates copies of them, so they change only at set-up, by command
  // 1 or on release.
  double *ivec1 = nullptr;
  double *ivec2 = nullptr;
};
// The three getVec2D overloads share this single tour. Command 2 sets it up, 1 optionally replaces
// the start directions, 3 yields the next pair and 4 releases it; two tours cannot run side by
// side.
TwoDirectionState tour;

[[noreturn]] void TourError(const char *message) {
  fputs(message, stderr);
  fflush(nullptr);
  exit(-1);
}

double *ExactDoubles(long count) {
  // At least one element is requested, because calloc may return null for a size of zero and that
  // would be taken for exhausted memory. The zero fill is relied on by the start directions.
  double *p = static_cast<double *>(calloc(count > 0 ? count : 1, sizeof(double)));
  if (p == nullptr) TourError("getVec2D error: out of memory\n");
  return p;
}

double Dot(const double *x, const double *y, int n) {
  double s = 0.0;
  for (int i = 0; i < n; i++) s += x[i] * y[i];
  return s;
}

}  // namespace

void getVec2D(int command, int dimension, double step) {
  if (command != 2) return;
  // An active tour must be released with command 4 first; otherwise its arrays would be lost.
  if (tour.initialized) TourError("getVec2D error: already initialized\n");
  if (dimension < 2) TourError("getVec2D error: dimension must be at least 2\n");
  tour.dim = dimension;
  tour.stepSize = step;
  // The cast comes before the product so that it is computed as a long. Dimension 4 gives 4 * 3 /
  // 2 = 6 planes.
  tour.p = static_cast<long>(dimension) * (dimension - 1) / 2;
  tour.alpha = ExactDoubles(tour.p);
  tour.last = ExactDoubles(tour.p);
  tour.next = ExactDoubles(tour.p);
  nextAlpha(tour.dim, tour.p, tour.last, tour.next, nullptr, tour.stepSize);
  tour.ivec1 = ExactDoubles(dimension);
  tour.ivec2 = ExactDoubles(dimension);
  // The default start is the first two coordinate axes, which are orthonormal and need a dimension
  // of at least 2.
  tour.ivec1[0] = 1.0;
  tour.ivec2[1] = 1.0;
  tour.initialized = 1;
}

void getVec2D(int command, double *first, double *second) {
  if (command != 1 && command != 3) return;
  if (!tour.initialized) TourError("getVec2D error: no initialization\n");
  if (command == 1) {
    // Command 1 reads dim entries from each argument and leaves them unchanged, whereas command 3
    // writes to them. Only the lengths are adjusted here, so the caller must pass directions that
    // are already orthogonal.
    memcpy(tour.ivec1, first, sizeof(double) * tour.dim);
    memcpy(tour.ivec2, second, sizeof(double) * tour.dim);
    normalize(tour.dim, tour.ivec1);
    normalize(tour.dim, tour.ivec2);
    return;
  }
  // The angles advance before they are applied. Both copies then receive the same rotation from
  // the start directions, so rounding does not build up from one rotated pair to the next.
  nextAlpha(tour.dim, tour.p, tour.last, tour.next, tour.alpha, tour.stepSize);
  memcpy(first, tour.ivec1, sizeof(double) * tour.dim);
  memcpy(second, tour.ivec2, sizeof(double) * tour.dim);
  applyRotation(tour.dim, tour.alpha, first);
  applyRotation(tour.dim, tour.alpha, second);
}

void getVec2D(int command) {
  if (command != 4 || !tour.initialized) return;
  free(tour.alpha);
  free(tour.ivec1);
  free(tour.ivec2);
  free(tour.last);
  free(tour.next);
  // Clearing the pointers and the flag makes a repeated release harmless and permits a new set-up.
  tour = TwoDirectionState();
}

// u must have unit length, as the projection is not divided by its squared length. For u = (1, 0)
// and v = (3, 4) the projection is 3, leaving (0, 4) to be normalised; a v parallel to u leaves
// nothing.
void gram_schmidt(int size, const double *u, double *v) {
  const double projection = Dot(u, v, size);
  for (int i = 0; i < size; i++) v[i] -= projection * u[i];
  normalize(size, v);
}

void BidimensionalGrandTour(const GlobalParameters *options, int *partition, int *count,
                            double **data, int n, int *k, const int *labels, int features,
                            int classes) {
  if (features < 2)
    OnErrorExit(kInvalidArguments, "2D Grand tour partition needs at least two features");
  // The requested number, at least 1, is replaced by a grid of e by c, and count must have room
  // for the result, which can be larger: 5 gives 2 * 3 = 6, while 7 also gives 6 and 9 stays 9.
  const int e = static_cast<int>(sqrt(static_cast<double>(*k)));
  const int c = e * e == *k ? e : e + 1;
  *k = e * c;
  int *class_count = nullptr;
  IndexValue *to_sort = nullptr;
  double *old[2] = {nullptr, nullptr}, *base[2] = {nullptr, nullptr};
  ALLOCATE(class_count, classes);
  ALLOCATE(to_sort, n);
  ALLOCATE(old[0], features);
  ALLOCATE(old[1], features);
  ALLOCATE(base[0], features);
  ALLOCATE(base[1], features);

  if (options->use_pcs) {
    PrincipalComponentsAnalysis(data, n, features, 2, nullptr, base, nullptr, nullptr, 0);
  } else {
    for (int f = 0; f < features; f++) {
      base[0][f] = 2.0 * RandomUniform() - 1.0;
      base[1][f] = 2.0 * RandomUniform() - 1.0;
    }
    // gram_schmidt relies on a unit first direction, so this has to come before it.
    normalize(features, base[0]);
    gram_schmidt(features, base[0], base[1]);
  }
  // A tour left set up by an earlier partition is released first, so that every
  // partition starts a fresh tour with the draws of a first use.
  getVec2D(4);
  getVec2D(2, features, options->angle_step);
  getVec2D(1, base[0], base[1]);
  // The pair is overwritten with its rotated form, so the cuts below use the directions after one
  // tour step.
  getVec2D(3, base[0], base[1]);

  // First cut: e slices along base[0].
  for (int i = 0; i < n; i++) {
    to_sort[i].index = i;
    to_sort[i].value = Dot(data[i], base[0], features);
  }
  SortIndexValues(to_sort, n);
  // With n = 10 and e = 3, ranks 0 to 8 fill slices of 3 and rank 9 gets a random slice. If n < e,
  // s is 0 and every row is drawn, so j / s is not evaluated.
  const int s = n / e;
  for (int j = 0; j < n; j++)
    partition[to_sort[j].index] = j < e * s ? j / s : RandomIndex(0, e);
  // Second cut: each slice into c pieces along base[1].
  int w = e;
  // The first piece of slice i keeps number i and its other c - 1 pieces are numbered from w. For
  // e = 2 and c = 3, slice 0 becomes 0, 2, 3 and slice 1 becomes 1, 4, 5. New numbers start at e,
  // so later slices do not pick up rows already moved.
  for (int i = 0; i < e; i++) {
    int size = 0;
    for (int t = 0; t < n; t++)
      if (partition[t] == i) {
        to_sort[size].index = t;
        to_sort[size].value = Dot(data[t], base[1], features);
        size++;
      }
    SortIndexValues(to_sort, size);
    const int t = size / c;
    // The first t ranks already carry the right number. With size 7 and c = 3, t is 2: ranks 2 and
    // 3 go to the second piece, 4 and 5 to the third, and rank 6 is drawn.
    for (int j = t; j < size; j++) {
      const int instance = to_sort[j].index;
      if (j < c * t) {
        partition[instance] = w + j / t - 1;
      } else {
        const int h = RandomIndex(0, c);
        // A draw of 0 means the first piece, whose number is i and not based on w, so the row is
        // left alone.
        if (h > 0) partition[instance] = w + h - 1;
      }
    }
    w += c - 1;
  }
  for (int j = 0; j < *k; j++) count[j] = 0;
  for (int i = 0; i < n; i++) count[partition[i]]++;

  if (options->verbose > 0 && options->output_file != nullptr) {
    FILE *out = options->output_file;
    fprintf(out, "Partition info: ");
    for (int j = 0; j < *k; j++) fprintf(out, "%d ", count[j]);
    fprintf(out, "\n");
    fprintf(out, "Class distribution info:\n");
    for (int j = 0; j < *k; j++) {
      // The tally is reused for each subset. Labels index it directly and must lie between 0 and
      // classes - 1.
      for (int y = 0; y < classes; y++) class_count[y] = 0;
      for (int i = 0; i < n; i++)
        if (partition[i] == j) class_count[labels[i]]++;
      fprintf(out, "Subset %4d: ", j);
      for (int y = 0; y < classes; y++) fprintf(out, "%3d ", class_count[y]);
      fprintf(out, "\n");
    }
  }
  FREE(class_count);
  FREE(to_sort);
  FREE(old[0]);
  FREE(old[1]);
  FREE(base[0]);
  FREE(base[1]);
}
