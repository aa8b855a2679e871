// ML-SMOTE: synthetic instances for the minority labels.
//
// Every instance holding a minority label (IRLbl above MeanIR) seeds one synthetic
// instance per such label. Its features are seed + u (partner - seed), the partner
// being a random one of the seed's k nearest neighbours, and its labels are the
// ranking vote of the seed and its neighbours: a label is kept when more than half
// of those k + 1 instances hold it.
#include "resampling/ml-smote.h"

#include <cstdint>
#include <cstdlib>

#include "core/dataset-search.h"
#include "core/error.h"
#include "core/matrix.h"
#include "core/parameters.h"
#include "core/random.h"
#include "data/ml-dataset.h"
#include "multilabel/mlknn.h"
#include "resampling/resampling-common.h"
#include "single/knn-cache.h"

namespace {

// Largest cache, in units of 2^30 bytes, that ML-SMOTE builds.
constexpr double kMaximumCacheGigabytes = 256.0;

}  // namespace

// Works in two parts: first the feature row of x, then its labels by counting votes. Row x of each
// array must already have a slot, but its contents are allocated here, so nothing may be stored in
// data[x] or labels[x] beforehand. When seed and partner are the same instance each difference is
// zero and x repeats the seed's features.
void AddNewInstance(double **data, int **in_index, int **labels, int *n_labels, int x, int seed,
                    int partner, const int *neighbors, int features, int label_count, int k) {
  AllocateOrExit(&data[x], static_cast<uint32_t>(features), "AddNewInstance", "data[new]");
  // The sparse branch below writes just the features found in one of the two rows, so the rest
  // must already read as zero.
  for (int f = 0; f < features; f++) data[x][f] = 0.0;
  AllocateOrExit(&labels[x], static_cast<uint32_t>(label_count), "AddNewInstance", "labels[new]");
  if (in_index == nullptr) {
    for (int f = 0; f < features; f++) {
      const double u = RandomUniform();
      data[x][f] = data[seed][f] + u * (data[partner][f] - data[seed][f]);
    }
  } else {
    const int *a = in_index[seed];
    const int *b = in_index[partner];
    int i = 1, j = 1;
    // Merges two rows whose position 0 holds the count and whose feature numbers start at 1 in
    // ascending order. An exhausted row reports features + 1, larger than a real feature, so the
    // other row wins. With seed features 2, 5 and partner features 5, 7, the steps handle 2 from
    // the seed, 5 from both and 7 from the partner.
    while (i <= a[0] || j <= b[0]) {
      const int fa = i <= a[0] ? a[i] : features + 1;
      const int fb = j <= b[0] ? b[j] : features + 1;
      const double u = RandomUniform();
      if (fa == fb) {
        // Values are read by position in the sparse row (i, j) but written by feature number,
        // because data[x] is still a dense row until the conversion after the loop.
        data[x][fa - 1] = data[seed][i] + u * (data[partner][j] - data[seed][i]);
        i++;
        j++;
      } else if (fa < fb) {
        data[x][fa - 1] = data[seed][i] + u * (0.0 - data[seed][i]);
        i++;
      } else {
        data[x][fb - 1] = u * data[partner][j];
        j++;
      }
    }
    ConvertToSparseFormat(&data[x], &in_index[x], features);
  }

  int *counts;
  ALLOCATE(counts, label_count);
  for (int l = 0; l < label_count; l++) counts[l] = 0;
  for (int j = 0; j < n_labels[seed]; j++) counts[labels[seed][j]]++;
  for (int m = 0; m < k; m++) {
    const int b = neighbors[m];
    if (b < 0) continue;
    for (int j = 0; j < n_labels[b]; j++) counts[labels[b][j]]++;
  }
  int count = 0;
  for (int l = 0; l < label_count; l++) {
    // The integer division still gives a strict majority of the k + 1 voters: k = 4 needs 3 of 5
    // votes, and k = 5 needs 4 of 6.
    if (counts[l] > (k + 1) / 2) labels[x][count++] = l;
  }
  FREE(counts);
  // An empty vote would leave x without labels, so one is drawn: with 10 labels and a draw of 0.37
  // it is label 3. This must come before the resize, which cuts the row down to count entries.
  if (count == 0 && label_count > 0) {
    labels[x][0] = static_cast<int>(label_count * RandomUniform());
    count = 1;
  }
  ResizeOrExit(&labels[x], static_cast<size_t>(count), "AddNewInstance", "labels[new]");
  n_labels[x] = count;
}

// Selection is fixed by the state at entry: irlbl and mean_ir stay untouched until the end, and
// both seeds and neighbours come from the first n instances. Instances made for one label
// therefore change neither which later labels qualify nor their seeds.
void MultiLabelSmote(const GlobalParameters *params, int *instances, double ***data, int ***labels,
                     int **n_labels, int label_count, int features, int ***in_index, double *irlbl,
                     double *mean_ir, double *cvir, int *label_frequency, const int *feature_mask) {
  const int n = *instances;
  const int k = params->ml_knn_k;
  const bool sparse = in_index != nullptr && *in_index != nullptr;
  int *bag, *neighbors;
  ALLOCATE(bag, n);
  ALLOCATE(neighbors, k > 0 ? k : 1);

  int **cache = nullptr;
  int cache_size = 0;
  // Four bytes for each of n (n + 2) entries, computed in double so that a large n does not
  // overflow an int. 100,000 instances need about 37.3 GiB and use the cache; 262,143 is the
  // largest n that stays under the limit.
  const double gigabytes = 4.0 * n * (n + 2.0) / 1073741824.0;
  if (params->use_neighbors_cache && gigabytes < kMaximumCacheGigabytes && n > 0) {
    ConstructAllNeighborsCache(*data, n, features, nullptr, &cache, nullptr,
                               sparse ? *in_index : nullptr, &cache_size, feature_mask,
                               params->ml_evaluate_with_leave_one_out);
  }

  int made = 0;
  for (int l = 0; l < label_count; l++) {
    if (!(irlbl[l] > *mean_ir)) continue;
    int bag_size = 0;
    for (int h = 0; h < n; h++) {
      if (LabelInList(l, (*labels)[h], (*n_labels)[h])) bag[bag_size++] = h;
    }
    for (int b = 0; b < bag_size; b++) {
      const int s = bag[b];
      // Synthetic instances sit after position n, so the searches never see them.
      GetkNeighborsForML((*data)[s], *data, n, sparse ? *in_index : nullptr, features,
                         sparse ? (*in_index)[s] : nullptr, k, neighbors, nullptr, cache, s, false,
                         nullptr, label_count, nullptr, 0, feature_mask);
      // Entries of -1 mark missing neighbours. The draw covers the first found positions, so it
      // relies on the valid entries standing at the front. With none found, the seed serves as its
      // own partner.
      int found = 0;
      for (int m = 0; m < k; m++) found += neighbors[m] >= 0 ? 1 : 0;
      int partner = s;
      if (found > 0) {
        const int position = found < k ? RandomIndex(0, found) : RandomIndex(0, k);
        partner = neighbors[position];
      }
      const int x = n + made;
      const size_t grown = static_cast<size_t>(x) + 1;
      // Growing an array can move it, so the calls after this point read *data, *labels, *n_labels
      // and *in_index again instead of keeping pointers from before the resize.
      ResizeOrExit(data, grown, "MultiLabelSmote", "*data");
      ResizeOrExit(labels, grown, "MultiLabelSmote", "*labels");
      ResizeOrExit(n_labels, grown, "MultiLabelSmote", "*n_labels");
      if (sparse) ResizeOrExit(in_index, grown, "MultiLabelSmote", "*index");
      AddNewInstance(*data, sparse ? *in_index : nullptr, *labels, *n_labels, x, s, partner,
                     neighbors, features, label_count, k > 0 ? k : 0);
      made++;
    }
  }
  // The cache was built with n rows, so it is released with the count at entry, not the grown one.
  if (cache != nullptr) FreeCacheMatrix(&cache, n);
  *instances = n + made;
  ComputeLabelImbalance(*instances, *labels, *n_labels, label_count, irlbl, mean_ir, cvir,
                        label_frequency);
  FREE(bag);
  FREE(neighbors);
}
