// SVM text export, class remapping and the class-imbalance measures.
//
// The imbalance degree (Ortigosa-Hernández et al., 2017) places a distribution p
// between the balanced one e and the most imbalanced distribution with the same
// number m of minority classes: ID = d(p, e) / d(reference, e) + (m - 1), with the
// Euclidean distance d; so it lies in [m - 1, m) for m minority classes.
#include "data/svm-export.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "core/distance.h"
#include "core/error.h"

namespace {

// Shrinks *p to `count` cells (at least 10 bytes); failure ends the run with the
// given message.
template <typename T>
void Shrink(T **p, int count, const char *message) {
  size_t bytes = static_cast<size_t>(count > 0 ? count : 0) * sizeof(T);
  // The floor keeps the request above zero: realloc of 0 bytes may release the block and return
  // null, which the next test would take for a failure. So a count of 0 still leaves a valid
  // block.
  if (bytes < 10) bytes = 10;
  T *q = static_cast<T *>(realloc(*p, bytes));
  if (q == nullptr) OnErrorExit(kMemoryError, message);
  *p = q;
}

// Removes and renumbers the instances of one set (the walk of RemapClasses).
void RemapSet(double **data, int *n, int *labels, int **index, const int *remove, const int *map) {
  int i = 0;
  while (i < *n) {
    const int c = labels[i];
    if (remove[c]) {
      FREE(data[i]);
      if (index != nullptr) FREE(index[i]);
      // The last instance fills the gap and i stays put, because the instance moved in has not
      // been looked at and still has its old class number. With labels {0, 1, 2} and class 1
      // removed, position 1 receives label 2, which the next pass turns into 1. The order of the
      // instances is not kept.
      const int last = *n - 1;
      data[i] = data[last];
      labels[i] = labels[last];
      if (index != nullptr) index[i] = index[last];
      (*n)--;
    } else {
      labels[i] = map[c];
      i++;
    }
  }
}

}  // namespace

void SaveSVMTextData(double **data, int **index, const int *labels, int instances,
                     const char *path) {
  FILE *f = fopen(path, "w");
  if (f == nullptr) OnErrorExit(kFileError, "Cannot open file for sparse data in SVM text format");
  for (int i = 0; i < instances; i++) {
    fprintf(f, "%d", labels[i]);
    // Values start at position 1 of the row and end before the index -1, so every row needs that
    // end mark. %g writes six significant digits: 0.123456789 becomes 0.123457.
    for (int k = 1; index[i][k] != -1; k++) fprintf(f, " %d:%g", index[i][k], data[i][k]);
    fprintf(f, "\n");
  }
  fclose(f);
}

void RemapClasses(double ***train_data, int *train_instances, int **train_labels,
                  int ***train_index, double ***test_data, int *test_instances,
                  int **test_labels, int ***test_index, int *classes) {
  const int k = *classes;
  int *count_train = nullptr, *count_test = nullptr, *remove = nullptr, *map = nullptr;
  ALLOCATE(count_train, k);
  ALLOCATE(count_test, k);
  ALLOCATE(remove, k);
  for (int c = 0; c < k; c++) count_train[c] = count_test[c] = 0;
  // Labels index the counts directly, so they must lie in 0 .. k - 1.
  for (int i = 0; i < *train_instances; i++) count_train[(*train_labels)[i]]++;
  for (int i = 0; i < *test_instances; i++) count_test[(*test_labels)[i]]++;
  int removed = 0;
  for (int c = 0; c < k; c++) {
    remove[c] = count_train[c] == 0 || count_test[c] == 0;
    removed += remove[c];
  }
  if (removed > 0) {
    ALLOCATE(map, k);
    int kept = 0;
    for (int c = 0; c < k; c++) {
      // With classes 1 and 3 of four removed, map is {0, 1, 1, 2} and kept ends at 2. The entries
      // of removed classes are not read, since RemapSet tests remove first.
      map[c] = kept;
      if (!remove[c]) kept++;
    }
    *classes = kept;
    RemapSet(*train_data, train_instances, *train_labels,
             train_index != nullptr ? *train_index : nullptr, remove, map);
    RemapSet(*test_data, test_instances, *test_labels,
             test_index != nullptr ? *test_index : nullptr, remove, map);
    // The counts were already lowered by RemapSet. realloc may move a block, so pointers to these
    // arrays copied earlier by the caller must not be used afterwards.
    Shrink(train_data, *train_instances, "RemapClasses: *train_data");
    Shrink(test_data, *test_instances, "RemapClasses: *test_data");
    Shrink(train_labels, *train_instances, "RemapClasses: *train_labels");
    Shrink(test_labels, *test_instances, "RemapClasses: *test_labels");
    if (train_index != nullptr && *train_index != nullptr)
      Shrink(train_index, *train_instances, "RemapClasses: *train_index");
    if (test_index != nullptr && *test_index != nullptr)
      Shrink(test_index, *test_instances, "RemapClasses: *test_index");
    FREE(map);
  }
  FREE(count_train);
  FREE(count_test);
  FREE(remove);
}

void GetCIMetrics(int train_instances, int test_instances, const int *train_labels,
                  const int *test_labels, int classes, double *imbalance_ratio,
                  double *imbalance_degree, double *third) {
  const int k = classes;
  // The k added here matches the 1.0 each class starts with, so the shares sum to 1 and none is
  // zero. Two classes of 7 and 1 instances give shares 0.8 and 0.2, ratio 4 and degree 0.6.
  const double total = train_instances + test_instances + k;
  double *p = nullptr, *e = nullptr, *reference = nullptr;
  ALLOCATE(p, k);
  ALLOCATE(e, k);
  ALLOCATE(reference, k);
  for (int c = 0; c < k; c++) p[c] = 1.0;
  for (int i = 0; i < train_instances; i++) p[train_labels[i]] += 1.0;
  for (int i = 0; i < test_instances; i++) p[test_labels[i]] += 1.0;
  double largest = 0.0, smallest = 1e21;
  int minority = 0;
  for (int c = 0; c < k; c++) {
    p[c] /= total;
    e[c] = 1.0 / k;
    if (p[c] > largest) largest = p[c];
    if (p[c] < smallest) smallest = p[c];
    if (p[c] < 1.0 / k) minority++;
  }
  *imbalance_ratio = largest / smallest;
  for (int c = 0; c < k; c++) {
    // For k = 4 and two minority classes the reference is {0, 0, 0.25, 0.75}: the last class takes
    // what the others leave.
    if (c < minority)
      reference[c] = 0.0;
    else if (c < k - 1)
      reference[c] = 1.0 / k;
    else
      reference[c] = 1.0 - static_cast<double>(k - minority - 1) / k;
  }
  // Without minority classes the reference equals e up to rounding, so the threshold avoids a
  // division by nearly zero and a degree of about -1.
  const double span = EuclideanDistance(reference, e, k);
  *imbalance_degree = span > 1e-6 ? EuclideanDistance(p, e, k) / span + (minority - 1) : 0.0;
  *third = 0.0;
  FREE(p);
  FREE(e);
  FREE(reference);
}
