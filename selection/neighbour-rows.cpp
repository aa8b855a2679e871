// Neighbour rows of the local-k searches.
#include "selection/neighbour-rows.h"

#include "core/distance.h"
#include "core/random.h"
#include "core/vector.h"

// The whole training set is measured and sorted before the cut, so a short length saves memory but
// not distance work. Previous contents of the two output vectors are replaced.
void SortedRow(const double *x, const int *x_index, double **rows, int n, int features,
               const double *weights, int **index, int length, bool shuffle,
               std::vector<int> *order, std::vector<double> *distance) {
  std::vector<int> list(n);
  for (int j = 0; j < n; j++) list[j] = j;
  // Ties follow the order in which the pairs are filled, so shuffling here is what randomises
  // equal distances.
  if (shuffle) RandomizeVector(list.data(), n);
  std::vector<IndexValue> pairs(n);
  for (int p = 0; p < n; p++) {
    const int j = list[p];
    // A weight of 2 turns a distance of 3 into 1.5, so heavier instances rank nearer. Weights must
    // not be 0.
    const double d = EuclideanDistanceSparseData(x, rows[j], features, x_index,
                                                 index != nullptr ? index[j] : nullptr) /
                     (weights != nullptr ? weights[j] : 1.0);
    // The distance is negated because the sort puts the largest value first; the sign is turned
    // back when the row is copied out.
    pairs[p] = {j, -d};
  }
  SortIndexValues(pairs.data(), n);
  if (length > n) length = n;
  if (length < 0) length = 0;
  // One extra entry keeps the closing marker after the cut: with n = 5 and length 8 the row has 6
  // entries, the last one -1.
  order->assign(length + 1, -1);
  distance->assign(length + 1, -1.0);
  for (int p = 0; p < length; p++) {
    (*order)[p] = pairs[p].index;
    (*distance)[p] = -pairs[p].value;
  }
}

// The pointer arrays are filled only after every row has its final size, since resizing a row
// could move its storage. They point into this object's own vectors, so a copied NeighbourRows
// would still refer to the rows of the source.
void NeighbourRows::Build(int count, const double *const *queries, int **query_index,
                          double **rows, int n, int features, const double *weights, int **index,
                          int length, bool shuffle) {
  order.assign(count, {});
  distance.assign(count, {});
  for (int i = 0; i < count; i++)
    SortedRow(queries[i], query_index != nullptr ? query_index[i] : nullptr, rows, n, features,
              weights, index, length, shuffle, &order[i], &distance[i]);
  order_pointers.clear();
  distance_pointers.clear();
  for (auto &row : order) order_pointers.push_back(row.data());
  for (auto &row : distance) distance_pointers.push_back(row.data());
}

// The bound p + 1 < size leaves out the closing marker, so a reach beyond the row is harmless.
// Without any rows the result is 0.
double NeighbourRows::Largest(int reach) const {
  double largest = 0.0;
  for (const auto &row : distance)
    for (int p = 0; p <= reach && p + 1 < static_cast<int>(row.size()); p++)
      if (row[p] > largest) largest = row[p];
  return largest;
}

namespace {

void Mix(unsigned long long *hash, const void *data, size_t bytes) {
  const unsigned char *p = static_cast<const unsigned char *>(data);
  for (size_t b = 0; b < bytes; b++) {
    *hash ^= p[b];
    *hash *= 1099511628211ULL;
  }
}

}  // namespace

// Hashing works on the raw bytes, so 0.0 and -0.0 give different fingerprints although they
// compare equal.
unsigned long long SetFingerprint(double **rows, int n, int features, int **index,
                                  const double *weights) {
  unsigned long long hash = 14695981039346656037ULL;
  Mix(&hash, &n, sizeof n);
  Mix(&hash, &features, sizeof features);
  for (int i = 0; i < n; i++) {
    if (index != nullptr) {
      // The search for the end marker starts at entry 1, and entry 0 is hashed without being
      // tested. For an index row 7, 2, 5, -1 this gives p = 3: three numbers and three values
      // enter the hash, the marker does not.
      int p = 1;
      while (index[i][p] != -1) p++;
      Mix(&hash, index[i], sizeof(int) * p);
      Mix(&hash, rows[i], sizeof(double) * p);
    } else {
      Mix(&hash, rows[i], sizeof(double) * features);
    }
  }
  if (weights != nullptr) Mix(&hash, weights, sizeof(double) * n);
  return hash;
}
