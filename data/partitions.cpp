// Data partitions.
//
// DataPartition cuts a dataset into strata of bounded size by one of the methods of
// the `partitions` table: Random (shuffled blocks, or class lists dealt round-robin
// when stratified), Board and Equal (recursive halving along shuffled features or
// principal components), RProtos (the instances farthest from random prototypes),
// OneInput and GrandTour (slices along one feature or a grand-tour direction),
// 2DGrandTour (a grid along two tour directions) and kMeans (bounded k-means
// subsets). Strata that miss a class are then removed. Example: Random with n = 10
// and three strata of room 4 gives blocks of 3 and the tenth instance to a random
// stratum.
#include "data/partitions.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "core/distance.h"
#include "core/error.h"
#include "core/matrix.h"
#include "core/names.h"
#include "core/parameters.h"
#include "core/pca.h"
#include "core/random.h"
#include "core/rotation.h"
#include "core/vector.h"
#include "data/grand-tour.h"
#include "data/kmeans.h"
#include "data/sl-common.h"

using sldata::AllocateWithMessage;

namespace {

// Who set the one-direction tour up last: the one-input method restarts it on every
// call; the class-decoupled method keeps following the tour it started. Tracking
// the owner lets either run after the other (each restarts a tour it did not
// start) instead of ending the process on "already initialized".
enum TourOwner { kNoTour, kOneInputTour, kClassDecoupledTour };
// This outlives the calls and is shared by PartitionateOneInput and PartitionateOneInputKCD. Code
// that restarts the one-direction tour must set it too, or the class-decoupled method would go on
// with a tour it did not start.
TourOwner tour_owner = kNoTour;

// Halving levels of Board and Equal: ceil(log2 k), but never more than the
// coordinates available (one per level).
int HalvingLevels(int k, int coordinates) {
  // k = 5 passes 1, 2 and 4 and stops at 8, so it needs 3 levels, or 2 when there are just two
  // coordinates. k = 1 needs none, and the callers then leave all instances in subset 0.
  int levels = 0;
  while ((1 << levels) < k) levels++;
  return levels < coordinates ? levels : coordinates;
}

double Dot(const double *x, const double *y, int n) {
  double s = 0.0;
  for (int i = 0; i < n; i++) s += x[i] * y[i];
  return s;
}

// The value of feature f of a row: dense, or looked up in its sparse index row.
double FeatureValue(const double *row, const int *index, int f) {
  // Index rows hold feature numbers from 1, start at position 1 and end with -1, hence the
  // comparison with f + 1. A feature that is not listed has the value 0.
  if (index == nullptr) return row[f];
  for (int t = 1; index[t] != -1; t++)
    if (index[t] == f + 1) return row[t];
  return 0.0;
}

// Sizes are counted afresh, so earlier contents of `count` do not matter. Entries outside 0 .. k -
// 1 are left out instead of being used as an index, and `count` needs room for k values.
void CountSizes(const int *partition, int n, int *count, int k) {
  for (int s = 0; s < k; s++) count[s] = 0;
  for (int i = 0; i < n; i++)
    if (partition[i] >= 0 && partition[i] < k) count[partition[i]]++;
}

// Sorted positions 0 .. k e - 1 go to subset position / e, the rest to random
// subsets; `to_sort` is sorted from the largest value down.
void SliceSorted(const IndexValue *to_sort, int size, int k, int *partition) {
  // With size = 10 and k = 3, e is 3: positions 0 to 8 fill subsets 0, 1 and 2, and position 9 is
  // drawn. With size < k, e is 0 and the test j < k * e fails for all positions, so they are all
  // drawn and the division by e is not reached.
  const int e = size / k;
  for (int j = 0; j < size; j++)
    partition[to_sort[j].index] = j < k * e ? j / e : RandomIndex(0, k);
}

// The direction of a grand-tour partition: the first principal direction, or a
// random unit vector (features draws 2u - 1).
void StartDirection(const GlobalParameters *options, double **data, int n, int features,
                    double *direction) {
  // One component is asked for, and the address of `direction` stands in for a matrix with a
  // single row, so the result lands in the caller's array of `features` values.
  if (options->use_pcs) {
    PrincipalComponentsAnalysis(data, n, features, 1, nullptr, &direction, nullptr, nullptr, 0);
    return;
  }
  for (int f = 0; f < features; f++) direction[f] = 2.0 * RandomUniform() - 1.0;
  normalize(features, direction);
}

// Moves the stratum arrays to the new count: surplus strata are released, new
// strata get arrays of max_size entries.
void ResizeStrata(int before, int after, int max_size, double ****stratum_data,
                  int **stratum_instances, int ***stratum_labels, int ***stratum_list,
                  int ****stratum_index, bool with_index, int ***stratum_S) {
  // Surplus strata are released before the outer arrays shrink, since realloc would drop the last
  // pointers to them. What is freed are the arrays of row pointers; the rows they point to belong
  // to the caller's dataset.
  for (int s = after; s < before; s++) {
    FREE((*stratum_labels)[s]);
    FREE((*stratum_list)[s]);
    FREE((*stratum_data)[s]);
    if (with_index) FREE((*stratum_index)[s]);
    if (stratum_S != nullptr) FREE((*stratum_S)[s]);
  }
  // The element type is deduced from the argument, so one lambda serves the counts and the pointer
  // arrays alike. The lower bound on the bytes keeps the request above zero, where realloc may
  // return null without being out of memory.
  auto resize = [after](auto **p, const char *message) {
    using T = std::remove_reference_t<decltype(**p)>;
    const size_t bytes = static_cast<size_t>(after) * sizeof(T);
    T *q = static_cast<T *>(realloc(*p, bytes < 10 ? 10 : bytes));
    if (q == nullptr) OnErrorExit(kMemoryError, message);
    *p = q;
  };
  resize(stratum_instances, "DataPartition: *stratum_instances");
  resize(stratum_labels, "DataPartition: *stratum_labels");
  resize(stratum_list, "DataPartition: *stratum_list");
  resize(stratum_data, "DataPartition: *stratum_data");
  if (with_index) resize(stratum_index, "DataPartition: *stratum_index");
  if (stratum_S != nullptr) resize(stratum_S, "DataPartition: *stratum_S");
  // New strata can be set up once the outer arrays have grown. Their entries start unset, with an
  // instance count of 0; DataPartition fills the data, label, list and index arrays but does not
  // write the S arrays.
  for (int s = before; s < after; s++) {
    (*stratum_instances)[s] = 0;
    AllocateOrExit(&(*stratum_labels)[s], max_size, "DataPartition", "(*stratum_labels)[i]");
    AllocateOrExit(&(*stratum_list)[s], max_size, "DataPartition", "(*stratum_list)[i]");
    AllocateOrExit(&(*stratum_data)[s], max_size, "DataPartition", "(*stratum_data)[i]");
    if (with_index)
      AllocateOrExit(&(*stratum_index)[s], max_size, "DataPartition", "(*stratum_index)[i]");
    if (stratum_S != nullptr)
      AllocateOrExit(&(*stratum_S)[s], max_size, "DataPartition", "(*stratum_S)[i]");
  }
}

}  // namespace

// ---- Partition methods ----

void PartitionateBoard(int *partition, int *count, double **data, int n, int k, int features) {
  // All instances start in subset 0, and level l splits each of the 2^l subsets j along one
  // shuffled feature, sending half of it to j + 2^l. With n = 10 and k = 4 the first level gives 5
  // and 5, the second 3, 3, 2 and 2.
  int *order = nullptr;
  IndexValue *to_sort = nullptr;
  AllocateOrExit(&order, features, "PartitionateBoard", "features");
  ALLOCATE(to_sort, n);
  for (int f = 0; f < features; f++) order[f] = f;
  RandomizeVector(order, features);
  for (int i = 0; i < n; i++) partition[i] = 0;
  const int levels = HalvingLevels(k, features);
  for (int level = 0; level < levels; level++) {
    const int f = order[level];
    for (int j = 0; j < (1 << level); j++) {
      int c = 0;
      // Instances moved at this level get numbers from 2^level on, while j stays below that, so
      // they are not picked up again before the next level.
      for (int i = 0; i < n; i++)
        if (partition[i] == j) to_sort[c++] = {i, data[i][f]};
      SortIndexValues(to_sort, c);
      // The c / 2 largest values move. With an odd count the median stays, so c = 5 moves 2 and
      // keeps 3.
      for (int t = 0; t < c / 2; t++) partition[to_sort[t].index] = j + (1 << level);
    }
  }
  // The number of subsets is 2^levels and not k, so `count` needs that much room and k = 5 can
  // yield subsets 0 to 7. DataPartition places the ones beyond its strata elsewhere.
  CountSizes(partition, n, count, 1 << levels);
  FREE(order);
  FREE(to_sort);
}

void PartitionateEqual(int *partition, int *count, double **data, int n, int k, const int *labels,
                       int features, int classes, bool use_pcs) {
  (void)labels;
  (void)classes;
  // The halving follows PartitionateBoard, but the lower half of a subset moves and the
  // coordinates may be principal component scores instead of features.
  const int levels = HalvingLevels(k, features);
  int *order = nullptr;
  IndexValue *to_sort = nullptr;
  AllocateOrExit(&order, features, "PartitionateEqual", "features");
  AllocateOrExit(&to_sort, n, "PartitionateEqual", "to_sort");
  double **scores = nullptr;
  int coordinates = features;
  // A level uses up one coordinate, so as many components as levels are enough. With k = 1 there
  // are no levels and the analysis is skipped, since it would be asked for no components.
  if (use_pcs && levels > 0) {
    PrincipalComponentsAnalysis(data, n, features, levels, &scores, nullptr, nullptr, nullptr, 0);
    coordinates = levels;
  }
  for (int f = 0; f < coordinates; f++) order[f] = f;
  RandomizeVector(order, coordinates);
  // Scores have one row per instance, like the data, so the loops below can read either through
  // the same [i][f].
  double **coordinate_rows = scores != nullptr ? scores : data;
  for (int i = 0; i < n; i++) partition[i] = 0;
  for (int level = 0; level < levels; level++) {
    const int f = order[level];
    for (int j = 0; j < (1 << level); j++) {
      int c = 0;
      for (int i = 0; i < n; i++)
        if (partition[i] == j) to_sort[c++] = {i, coordinate_rows[i][f]};
      // With c = 5 positions 2 and 3 of the sorted list move and positions 0, 1 and 4 stay.
      SortIndexValues(to_sort, c);
      // The lower half moves: with an odd count the median goes and the smallest stays.
      for (int t = c / 2; t < 2 * (c / 2); t++) partition[to_sort[t].index] = j + (1 << level);
    }
  }
  CountSizes(partition, n, count, 1 << levels);
  // The score matrix has n rows and is used for this call alone, so it is released here; without
  // principal components there is nothing to release.
  if (scores != nullptr) FreeScalarMatrix(&scores, n);
  FREE(order);
  FREE(to_sort);
}

void PartitionateEqualKCD(int *partition, int *count, double **data, int n, int k,
                          const int *labels, int features, int classes) {
  // Each class is halved on its own inside each subset, so the class shares stay close to those of
  // the whole dataset. Apart from that the levels work as in PartitionateBoard.
  int *order = nullptr;
  IndexValue *to_sort = nullptr;
  AllocateOrExit(&order, features, "PartitionateEqual", "features");
  AllocateOrExit(&to_sort, n, "PartitionateEqual", "to_sort");
  for (int f = 0; f < features; f++) order[f] = f;
  RandomizeVector(order, features);
  for (int i = 0; i < n; i++) partition[i] = 0;
  const int levels = HalvingLevels(k, features);
  for (int level = 0; level < levels; level++) {
    const int f = order[level];
    for (int j = 0; j < (1 << level); j++)
      for (int y = 0; y < classes; y++) {
        // The sort buffer is refilled for each class. Labels must lie in 0 .. classes - 1, because
        // an instance with another label would match no pass and stay in subset 0.
        int c = 0;
        for (int i = 0; i < n; i++)
          if (partition[i] == j && labels[i] == y) to_sort[c++] = {i, data[i][f]};
        SortIndexValues(to_sort, c);
        // Here the larger half moves: c = 3 moves 2 and c = 1 moves its single instance. A class
        // with one instance thus moves at each level and ends in the last subset, 1 and then 3
        // with two levels.
        for (int t = 0; t < c - c / 2; t++) partition[to_sort[t].index] = j + (1 << level);
      }
  }
  CountSizes(partition, n, count, 1 << levels);
  FREE(order);
  FREE(to_sort);
}

void PartitionateRandomPrototypes(int *partition, int *count, double **data, int n, int k,
                                  int features, int **index) {
  // The quota is n / k rounded up, so k quotas cover all instances. With n = 10 and k = 4 it is 3
  // and the subsets take 3, 3, 3 and 1; with n = 5 and k = 4 they take 2, 2, 1 and 0.
  const int quota = (n + k - 1) / k;
  for (int s = 0; s < k; s++) count[s] = 0;
  // The value -1 marks an instance that no prototype has taken yet.
  for (int i = 0; i < n; i++) partition[i] = -1;
  double **prototypes = nullptr;
  AllocateOrExit(&prototypes, k, "PartitionateRandomPrototypes", "prototypes");
  for (int p = 0; p < k; p++)
    AllocateOrExit(&prototypes[p], features + 1, "PartitionateRandomPrototypes", "prototypes[i]");
  for (int f = 0; f < features; f++) {
    // A prototype's value is drawn evenly between the smallest and largest value of the feature.
    // The first instance sets both bounds, and a feature missing from a sparse row enters as 0.
    double lowest = 0.0, highest = 0.0;
    for (int i = 0; i < n; i++) {
      const double v = FeatureValue(data[i], index != nullptr ? index[i] : nullptr, f);
      if (i == 0 || v < lowest) lowest = v;
      if (i == 0 || v > highest) highest = v;
    }
    for (int p = 0; p < k; p++) prototypes[p][f] = lowest + RandomUniform() * (highest - lowest);
  }
  int **protos_index = nullptr;
  if (index != nullptr) {
    AllocateOrExit(&protos_index, k, "PartitionateRandomPrototypes", "protos_index");
    double *dense = nullptr;
    AllocateOrExit(&dense, features, "PartitionateRandomPrototypes", "prototypes[i]");
    for (int p = 0; p < k; p++) {
      AllocateOrExit(&protos_index[p], features + 2, "PartitionateRandomPrototypes",
                     "protos_index[i]");
      // The dense values are copied first because the sparse form is written into the same array
      // one position higher: storing feature 0 at position 1 would destroy feature 1 before it is
      // read.
      memcpy(dense, prototypes[p], sizeof(double) * features);
      // Entries are packed from position 1. The dense prototype {0.5, 0, 2} becomes the values 0.5
      // and 2 at positions 1 and 2 with the indices 1 and 3, then -1. Position 0 of the index row
      // holds the entry count, which explains its features + 2 places.
      int m = 0;
      prototypes[p][0] = 0.0;
      for (int f = 0; f < features; f++)
        if (fabs(dense[f]) > 1e-6) {
          m++;
          prototypes[p][m] = dense[f];
          protos_index[p][m] = f + 1;
        }
      protos_index[p][0] = m;
      protos_index[p][m + 1] = -1;
    }
    FREE(dense);
  }
  IndexValue *to_sort = nullptr;
  AllocateOrExit(&to_sort, n, "PartitionateRandomPrototypes", "to_sort");
  int unassigned = n;
  for (int p = 0; p < k; p++) {
    int c = 0;
    // Just the instances still free are measured, and the sort puts the farthest first. Earlier
    // prototypes therefore choose from more instances, and later ones get what is left.
    for (int i = 0; i < n; i++)
      if (partition[i] < 0)
        to_sort[c++] = {i, EuclideanDistanceSparseData(
                               data[i], prototypes[p], features,
                               index != nullptr ? index[i] : nullptr,
                               protos_index != nullptr ? protos_index[p] : nullptr)};
    SortIndexValues(to_sort, c);
    // Once fewer instances than the quota remain, the prototype takes them all, and those after it
    // take none. The sizes add up to n.
    const int take = quota < unassigned ? quota : unassigned;
    for (int t = 0; t < take; t++) partition[to_sort[t].index] = p;
    count[p] = take;
    unassigned -= take;
  }
  FREE(to_sort);
  FreeScalarMatrix(&prototypes, k);
  if (protos_index != nullptr) FreeIntegerMatrix(&protos_index, k);
}

void PartitionateOneInput(const GlobalParameters *options, int *partition, int *count,
                          double **data, int n, int k, const int *labels, int features,
                          int classes, int method) {
  (void)labels;
  (void)classes;
  // Each instance is reduced to one number, its projection on the tour direction or its value of a
  // random feature. The sorted numbers are then cut into k slices, with the largest values in
  // subset 0.
  IndexValue *to_sort = nullptr;
  ALLOCATE(to_sort, n);
  if (method == PARTITIONS_GRANDTOUR) {
    double *coeffs = nullptr;
    ALLOCATE(coeffs, features);
    StartDirection(options, data, n, features, coeffs);
    // A fresh tour on every call, whoever started the one before.
    getVec(4);
    getVec(2, features, options->angle_step);
    getVec(1, coeffs);
    getVec(3, coeffs);
    // Recording the owner tells the next class-decoupled call that its own tour was replaced, so
    // it starts anew.
    tour_owner = kOneInputTour;
    for (int i = 0; i < n; i++) to_sort[i] = {i, Dot(data[i], coeffs, features)};
    FREE(coeffs);
  } else {
    // One feature is drawn per call and read directly from the row, which requires dense data.
    const int f = RandomIndex(0, features);
    for (int i = 0; i < n; i++) to_sort[i] = {i, data[i][f]};
  }
  SortIndexValues(to_sort, n);
  SliceSorted(to_sort, n, k, partition);
  CountSizes(partition, n, count, k);
  FREE(to_sort);
}

void PartitionateOneInputKCD(const GlobalParameters *options, int *partition, int *count,
                             double **data, int n, int k, const int *labels, int features,
                             int classes, int method) {
  // The sorting and slicing of PartitionateOneInput is done class by class, with one direction or
  // feature shared by all classes, so each subset gets a similar share of each class.
  IndexValue *to_sort = nullptr;
  AllocateOrExit(&to_sort, n, "PartitionateEqual", "to_sort");
  double *coeffs = nullptr;
  int f = 0;
  if (method == PARTITIONS_GRANDTOUR) {
    ALLOCATE(coeffs, features);
    StartDirection(options, data, n, features, coeffs);
    if (tour_owner != kClassDecoupledTour) {
      // The first call (or the first after the one-input method restarted the tour)
      // starts this method's tour; later calls follow it.
      getVec(4);
      getVec(2, features, options->angle_step);
      getVec(1, coeffs);
      tour_owner = kClassDecoupledTour;
    }
    getVec(3, coeffs);
  } else {
    f = RandomIndex(0, features);
  }
  // A class of 7 with k = 3 has slices of 2, so six instances fill subsets 0 to 2 and the seventh
  // is drawn. A class smaller than k is drawn entirely. Labels must lie in 0 .. classes - 1, as
  // other instances would get no entry in `partition`.
  for (int y = 0; y < classes; y++) {
    int c = 0;
    for (int i = 0; i < n; i++)
      if (labels[i] == y)
        to_sort[c++] = {i, coeffs != nullptr ? Dot(data[i], coeffs, features) : data[i][f]};
    SortIndexValues(to_sort, c);
    SliceSorted(to_sort, c, k, partition);
  }
  // The sizes are counted after all classes have been sliced, because each class adds to the same
  // subsets.
  CountSizes(partition, n, count, k);
  if (coeffs != nullptr) FREE(coeffs);
  FREE(to_sort);
}

void RandomPartitionKCD(int *partition, int *count, int n, int k, const int *labels, int classes,
                        int max_size) {
  int **class_list = nullptr;
  int *class_count = nullptr, *taken = nullptr;
  AllocateOrExit(&class_list, classes, "RandomPartition", "class_list");
  AllocateOrExit(&class_count, classes, "RandomPartition", "class_count");
  AllocateOrExit(&taken, classes, "RandomPartition", "class_c");
  for (int y = 0; y < classes; y++) {
    // `taken` marks how far a shuffled class list has been dealt out. It carries over from the
    // proportional pass to the random one, so no instance is placed twice.
    class_count[y] = taken[y] = 0;
    AllocateOrExit(&class_list[y], n, "RandomPartition", "class_list[i]");
  }
  for (int i = 0; i < n; i++) {
    const int y = labels[i];
    class_list[y][class_count[y]++] = i;
  }
  for (int y = 0; y < classes; y++) RandomizeVector(class_list[y], class_count[y]);
  for (int s = 0; s < k; s++) count[s] = 0;
  // A class gets its proportional share of a subset of b instances, less one, rounded up. With n =
  // 100 and k = 4, b is 25: classes of 60 and 40 put 14 and 9 into each subset, and the 8 left
  // over are placed at random. A class of 3 has x = -0.25 and is placed wholly at random.
  const int b = n / k;
  for (int s = 0; s < k; s++)
    for (int y = 0; y < classes; y++) {
      const double x = static_cast<double>(class_count[y]) * b / n - 1.0;
      if (x <= 0.0) continue;
      for (int t = 0; t < x && taken[y] < class_count[y]; t++) {
        partition[class_list[y][taken[y]++]] = s;
        count[s]++;
      }
    }
  // Room is enforced only when the subsets can hold every instance; otherwise the
  // redraw could never end.
  const bool room = static_cast<long>(k) * max_size >= n;
  for (int y = 0; y < classes; y++)
    while (taken[y] < class_count[y]) {
      // Drawing again until a subset has room keeps the sizes within max_size, which works because
      // the proportional pass places fewer than b instances per subset once a class gets a share.
      int s;
      do {
        s = RandomIndex(0, k);
      } while (room && count[s] >= max_size);
      partition[class_list[y][taken[y]++]] = s;
      count[s]++;
    }
  for (int y = 0; y < classes; y++) FREE(class_list[y]);
  FREE(class_list);
  FREE(class_count);
  FREE(taken);
}

// ---- Functions on partitions ----

void RandomPartition(int *partition, int *count, int n, int k) {
  int *list = nullptr;
  ALLOCATE(list, n);
  for (int i = 0; i < n; i++) list[i] = i;
  RandomizeVector(list, n);
  // With n = 11 and k = 3, q is 3 and two instances remain.
  const int q = n / k;
  for (int s = 0; s < k; s++) {
    for (int t = s * q; t < s * q + q; t++) partition[list[t]] = s;
    count[s] = q;
  }
  // The fewer than k leftovers go to consecutive subsets from a random start, wrapping at k, so
  // the sizes differ by at most 1 and no subset is favoured.
  int a = RandomIndex(0, k);
  for (int t = k * q; t < n; t++) {
    partition[list[t]] = a;
    count[a]++;
    a = (a + 1) % k;
  }
  FREE(list);
}

void FusionPartitions(const int *fine, int *coarse, int *k, int n, int *count) {
  // The number of fine subsets is taken from the largest entry plus one. Entries must not be
  // negative, since they index fine_size.
  int m = 0;
  for (int i = 0; i < n; i++)
    if (fine[i] + 1 > m) m = fine[i] + 1;
  int *fine_size = nullptr;
  ALLOCATE(fine_size, m);
  for (int j = 0; j < m; j++) fine_size[j] = 0;
  for (int i = 0; i < n; i++) fine_size[fine[i]]++;
  // Neighbouring fine subsets are joined until a group reaches n / *k. Sizes 3, 4, 2 and 5 with *k
  // = 2 have the target 7 and give the groups {0, 1} and {2, 3}.
  const int target = n / *k;
  int t = 0, j = 0;
  while (j < m) {
    int size = 0;
    // At least one fine subset goes into a group, and the last group may stay below the target.
    // Sizes 3, 3, 3 and 1 with *k = 3 give 4 groups, so *k can grow and `count` needs room for up
    // to m values.
    do {
      for (int i = 0; i < n; i++)
        if (fine[i] == j) coarse[i] = t;
      size += fine_size[j];
      j++;
    } while (j < m && size < target);
    count[t] = size;
    t++;
  }
  *k = t;
  FREE(fine_size);
}

void MixSubsets(int *partition, const int *old_partition, int *count, int k, int n) {
  // Subsets are paired at random, and each instance of a pair goes to either side with even
  // chance. The pair keeps its total but not its sizes, and one side may end up empty. With an odd
  // k the last subset in the shuffled list is unchanged.
  int *list = nullptr;
  ALLOCATE(list, k);
  for (int s = 0; s < k; s++) list[s] = s;
  RandomizeVector(list, k);
  for (int i = 0; i < n; i++) partition[i] = old_partition[i];
  for (int p = 0; p + 1 < k; p += 2)
    for (int i = 0; i < n; i++)
      if (old_partition[i] == list[p] || old_partition[i] == list[p + 1])
        partition[i] = RandomUniform() < 0.5 ? list[p] : list[p + 1];
  CountSizes(partition, n, count, k);
  FREE(list);
}

void RemoveEmptyAndSmallClusters(int *clusters, int *count, int *partition, int n,
                                 int minimum_size) {
  // The position stays put after a removal, because the last cluster has taken over its number and
  // must be examined as well.
  int position = 0;
  while (position < *clusters) {
    const int last = *clusters - 1;
    // An empty cluster has no instances to hand over, so the last cluster just takes its number.
    // This keeps the numbers 0 .. *clusters - 1 without gaps.
    if (count[position] == 0) {
      count[position] = count[last];
      for (int i = 0; i < n; i++)
        if (partition[i] == last) partition[i] = position;
      (*clusters)--;
    } else if (count[position] < minimum_size && *clusters > 1) {
      for (int i = 0; i < n; i++) {
        if (partition[i] != position) continue;
        int target;
        // The instance must leave its cluster, so a draw of the same number is repeated. The test
        // for more than one cluster above guarantees that another number exists.
        do {
          target = RandomIndex(0, *clusters);
        } while (target == position);
        partition[i] = target;
        count[target]++;
      }
      // After the moves, so that instances just moved into the last cluster follow it.
      for (int i = 0; i < n; i++)
        if (partition[i] == last) partition[i] = position;
      // The old count is overwritten without being reduced during the moves, and count[last]
      // already includes the instances just moved there.
      count[position] = count[last];
      (*clusters)--;
    } else {
      // A last remaining cluster is kept whatever its size: there is no other
      // cluster to take its instances.
      position++;
    }
  }
}

bool CheckPartition(const GlobalParameters *options, int k, const int *partition,
                    const int *count, int n) {
  // The result is true for a bad partition and false when all is in order. Sizes are recounted and
  // compared with `count`, and the checks go on after the first problem so that the others can be
  // reported too.
  int *counted = AllocateWithMessage<int>(k, "CheckPartition");
  for (int c = 0; c < k; c++) counted[c] = 0;
  bool bad = false;
  for (int i = 0; i < n; i++) {
    if (partition[i] < 0 || partition[i] >= k) {
      bad = true;
      if (options->show_progress >= 2) printf("Bad cluster %d for instance %d\n", partition[i] + 1, i + 1);
      fflush(stdout);
      // Skipping the rest keeps an entry outside 0 .. k - 1 from being used as an index into
      // `counted`.
      continue;
    }
    counted[partition[i]]++;
  }
  for (int c = 0; c < k; c++)
    if (counted[c] != count[c]) {
      bad = true;
      if (options->show_progress >= 2)
        printf("Bad cluster count %d != %d for cluster %d\n", count[c], counted[c], c + 1);
      fflush(stdout);
    }
  FREE(counted);
  return bad;
}

// ---- The partition of a dataset into strata ----

void DataPartition(const GlobalParameters *options, double **data, int n, const int *labels,
                   const int *list, int *n_strata, double ****stratum_data,
                   int **stratum_instances, int ***stratum_labels, int classes,
                   int ***stratum_list, int **index, int ****stratum_index, int features,
                   int max_size, int method, bool stratified, int ***stratum_S) {
  // Index rows are distributed if the caller gives both the source and the destination.
  const bool with_index = index != nullptr && stratum_index != nullptr;
  // Strata receive pointers to the caller's rows and not copies, so the rows must outlive them.
  // The instance count doubles as the write position, so it must be zeroed before the first call,
  // and the room must be checked before calling.
  auto append = [&](int s, int i) {
    const int at = (*stratum_instances)[s]++;
    (*stratum_data)[s][at] = data[i];
    (*stratum_labels)[s][at] = labels[i];
    (*stratum_list)[s][at] = list != nullptr ? list[i] : i;
    if (with_index) (*stratum_index)[s][at] = index[i];
  };
  // A single stratum takes the whole dataset in its original order. It skips the room check and
  // the removal of strata with missing classes, so its arrays need n places.
  if (*n_strata == 1) {
    (*stratum_instances)[0] = 0;
    for (int i = 0; i < n; i++) append(0, i);
    return;
  }
  if (method == PARTITIONS_KCLUSTERING || method == PARTITIONS_DECOUPLED ||
      method == PARTITIONS_EBAGGING)
    OnErrorExit(kNotYetImplemented, "eBagging/k Clustering/Decoupled partitions");
  // Every placement below redraws a full stratum; without room for all instances it
  // would never end.
  if (method >= PARTITIONS_RANDOM && method <= PARTITIONS_EBAGGING && static_cast<long>(*n_strata) * max_size < n)
    OnErrorExit(kUnexpectedResult, "Stratum size exceeded");

  if (method == PARTITIONS_RANDOM) {
    for (int s = 0; s < *n_strata; s++) (*stratum_instances)[s] = 0;
    if (!stratified) {
      int *shuffled = nullptr;
      AllocateOrExit(&shuffled, n, "RandomPartition", "list");
      for (int i = 0; i < n; i++) shuffled[i] = i;
      RandomizeVector(shuffled, n);
      const int b = n / *n_strata;
      if (b > max_size) OnErrorExit(kUnexpectedResult, "Stratum size exceeded");
      for (int s = 0; s < *n_strata; s++)
        for (int t = s * b; t < s * b + b; t++) append(s, shuffled[t]);
      // The remainder is drawn among strata with room. The total room was checked above, so while
      // an instance is left some stratum can take it.
      for (int t = *n_strata * b; t < n; t++) {
        int s;
        do {
          s = RandomIndex(0, *n_strata);
        } while ((*stratum_instances)[s] >= max_size);
        append(s, shuffled[t]);
      }
      FREE(shuffled);
    } else {
      int *class_list = AllocateWithMessage<int>(n, "DataPartition: class_list");
      // The position carries over from class to class. With three strata and a start at 1, a class
      // of 4 goes to 1, 2, 0 and 1, and the next class begins at 2. Sizes then differ by at most
      // 1, which stays within max_size because the total room suffices.
      int s = RandomIndex(0, *n_strata);
      for (int y = 0; y < classes; y++) {
        int size = 0;
        for (int i = 0; i < n; i++)
          if (labels[i] == y) class_list[size++] = i;
        RandomizeVector(class_list, size);
        for (int t = 0; t < size; t++) {
          append(s, class_list[t]);
          s = (s + 1) % *n_strata;
        }
      }
      FREE(class_list);
    }
  } else if (method > PARTITIONS_RANDOM && method <= PARTITIONS_KMEANS) {
    // The caller's arrays were made for this many strata. k-means and the 2-D grid receive
    // n_strata itself and can change it, so the old value is needed for the resize.
    const int before = *n_strata;
    // Board and Equal make 2^ceil(log2 k) subsets, the 2-D grid up to 2k.
    int room = 2 * *n_strata + 1;
    while (room < (1 << HalvingLevels(*n_strata, 31))) room *= 2;
    int *partition = nullptr, *count = nullptr;
    ALLOCATE(partition, n);
    ALLOCATE(count, room);
    if (method == PARTITIONS_KMEANS) {
      if (stratified && options->show_progress > 0)
        printf("WARNING: k-Means partition has no stratified version%c", '\n');
      fflush(stdout);
      // The address of `count` is passed, so the array freed at the end is the one this call
      // leaves there.
      DataDivisionkMeans(options, partition, &count, data, n, n_strata, features,
                         options->k_means_maximum_iterations, index, max_size);
    } else {
      const bool decoupled_only = method == PARTITIONS_BOARD || method == PARTITIONS_RPROTOS ||
                                  method == PARTITIONS_2DGRANDTOUR;
      if (stratified && decoupled_only) {
        if (options->show_progress > 0)
          printf("Board/Random prototypes/2D Grand tour partitions have no stratified version%c",
                 '\n');
        fflush(stdout);
      }
      if (!stratified) {
        if (method == PARTITIONS_BOARD)
          PartitionateBoard(partition, count, data, n, *n_strata, features);
        else if (method == PARTITIONS_EQUAL)
          PartitionateEqual(partition, count, data, n, *n_strata, labels, features, classes,
                            options->use_pcs);
        else if (method == PARTITIONS_RPROTOS)
          PartitionateRandomPrototypes(partition, count, data, n, *n_strata, features, index);
        else if (method == PARTITIONS_2DGRANDTOUR)
          BidimensionalGrandTour(options, partition, count, data, n, n_strata, labels, features,
                                 classes);
        else  // OneInput and GrandTour
          PartitionateOneInput(options, partition, count, data, n, *n_strata, labels, features,
                               classes, method);
      } else if (method == PARTITIONS_EQUAL) {
        PartitionateEqualKCD(partition, count, data, n, *n_strata, labels, features, classes);
      } else {
        // The remaining methods arrive here when stratified. Those other than GrandTour are
        // sliced, class by class, along one random feature.
        PartitionateOneInputKCD(options, partition, count, data, n, *n_strata, labels, features,
                                classes, method);
      }
    }
    // The arrays must match the new number of strata before any instance is placed.
    if (*n_strata != before)
      ResizeStrata(before, *n_strata, max_size, stratum_data, stratum_instances, stratum_labels,
                   stratum_list, stratum_index, with_index, stratum_S);
    // The check is repeated because the number of strata may have changed, and without enough room
    // the redraw below would not end.
    if (static_cast<long>(*n_strata) * max_size < n)
      OnErrorExit(kUnexpectedResult, "Stratum size exceeded");
    for (int s = 0; s < *n_strata; s++) (*stratum_instances)[s] = 0;
    for (int i = 0; i < n; i++) {
      // A subset beyond the strata (Board and Equal with k not a power of two) is
      // placed like an instance whose stratum is full.
      int s = partition[i];
      // With 5 strata, Board can produce subsets 5 to 7, whose instances are spread over the
      // strata with room. When a stratum overflows, the instances with lower numbers keep their
      // place.
      while (s < 0 || s >= *n_strata || (*stratum_instances)[s] >= max_size)
        s = RandomIndex(0, *n_strata);
      append(s, i);
    }
    FREE(partition);
    FREE(count);
  }

  // Removal of the strata that miss a class; their arrays go to the end and are
  // released, so strata 0 .. *n_strata - 1 stay the caller's.
  const int before_removal = *n_strata;
  int *class_count = nullptr;
  ALLOCATE(class_count, classes);
  int s = 0;
  while (s < *n_strata) {
    // Labels are used as indices here, so they must lie in 0 .. classes - 1. An empty stratum
    // misses all classes and is removed as well.
    for (int y = 0; y < classes; y++) class_count[y] = 0;
    for (int t = 0; t < (*stratum_instances)[s]; t++) class_count[(*stratum_labels)[s][t]]++;
    bool missing = false;
    for (int y = 0; y < classes; y++) missing = missing || class_count[y] == 0;
    if (!missing) {
      s++;
      continue;
    }
    // Swapping, rather than overwriting, keeps the pointers of the removed stratum for the release
    // below. Since s does not advance, the stratum swapped in is examined next. All arrays must be
    // swapped together, or labels and rows would no longer match.
    const int last = *n_strata - 1;
    auto swap = [&](auto *array) {
      auto kept = array[s];
      array[s] = array[last];
      array[last] = kept;
    };
    swap(*stratum_data);
    swap(*stratum_labels);
    swap(*stratum_list);
    swap(*stratum_instances);
    if (with_index) swap(*stratum_index);
    if (stratum_S != nullptr) swap(*stratum_S);
    (*n_strata)--;
  }
  FREE(class_count);
  // The inner arrays of the removed strata are freed, while the outer arrays keep their length.
  // Instances of a removed stratum are in no stratum afterwards, and *n_strata can drop to 0.
  for (int r = *n_strata; r < before_removal; r++) {
    FREE((*stratum_labels)[r]);
    FREE((*stratum_list)[r]);
    FREE((*stratum_data)[r]);
    if (with_index) FREE((*stratum_index)[r]);
    if (stratum_S != nullptr) FREE((*stratum_S)[r]);
  }
  if (options->output_file != nullptr)
    fprintf(options->output_file, "Removed %d strata (of %d) with empty classes\n",
            before_removal - *n_strata, before_removal);
}
