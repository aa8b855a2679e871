// Neighbour rows of the local-k searches: per instance the training instances by
// increasing distance divided by their weight, cut to a length and closed by the
// markers -1 (numbers) and -1.0 (distances), with row-pointer arrays over them.
#pragma once

#include <vector>

struct NeighbourRows {
  std::vector<std::vector<int>> order;
  std::vector<std::vector<double>> distance;
  std::vector<int *> order_pointers;
  std::vector<double *> distance_pointers;

  // Makes `count` rows of x = query(r) against the n training rows (see SortedRow).
  void Build(int count, const double *const *queries, int **query_index, double **rows, int n,
             int features, const double *weights, int **index, int length, bool shuffle);
  int **order_rows() { return order_pointers.data(); }
  double **distance_rows() { return distance_pointers.data(); }
  // The largest distance at entries 0 .. reach of every row.
  double Largest(int reach) const;
};

// One row: the n training instances by increasing distance from x (sparse with
// x_index and the index rows) divided by their weight (weights NULL: 1), cut to
// `length` entries and closed by the markers. Equal distances stay in instance
// order, or in a random order with `shuffle`.
void SortedRow(const double *x, const int *x_index, double **rows, int n, int features,
               const double *weights, int **index, int length, bool shuffle,
               std::vector<int> *order, std::vector<double> *distance);

// A fingerprint of a training set's values (FNV-1a over the rows, with their index
// rows when sparse, the counts and the weights): the local-k searches keep state per
// training set, and a set freed and another allocated in its place must not be
// taken for it.
unsigned long long SetFingerprint(double **rows, int n, int features, int **index,
                                  const double *weights);
