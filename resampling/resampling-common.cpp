// Array helpers shared by the multi-label resamplers.
#include "resampling/resampling-common.h"

#include "data/ml-dataset.h"
#include "data/ml-statistics.h"

// Makes a deep copy of the source at position n, so either instance can later be changed or freed
// alone. The outer arrays may move while growing, so callers must read them again through their
// pointers after each call.
void AppendCloneOfInstance(double ***data, int ***labels, int **n_labels, int ***in_index,
                           int *instances, int source, int features, int label_count) {
  const int n = *instances;
  const size_t grown = static_cast<size_t>(n) + 1;
  ResizeOrExit(data, grown, "MLRandomOversampling", "*data");
  ResizeOrExit(n_labels, grown, "MLRandomOversampling", "*n_labels");
  ResizeOrExit(labels, grown, "MLRandomOversampling", "*labels");
  // Room for label_count labels, not just those copied, lets the clone's list grow later without a
  // new allocation.
  AllocateOrExit(&(*labels)[n], static_cast<uint32_t>(label_count), "MLRandomOversampling",
                 "(*labels)[*instances]");
  (*n_labels)[n] = (*n_labels)[source];
  for (int j = 0; j < (*n_labels)[source]; j++) (*labels)[n][j] = (*labels)[source][j];
  if (in_index != nullptr && *in_index != nullptr) {
    // The index array grows before the copy because the sparse helper fills the clone's values and
    // indices together.
    ResizeOrExit(in_index, grown, "MLRandomOversampling", "*index");
    AllocateAndCopySparseInstance((*data)[source], &(*data)[n], (*in_index)[source],
                                  &(*in_index)[n]);
  } else {
    AllocateOrExit(&(*data)[n], static_cast<uint32_t>(features), "MLRandomOversampling",
                   "(*data)[*instances]");
    for (int f = 0; f < features; f++) (*data)[n][f] = (*data)[source][f];
  }
  *instances = n + 1;
}

// Constant-time removal that does not keep the order: deleting 1 of 5 moves row 4 into slot 1. A
// caller walking the set must look at p again before advancing.
void DeleteInstanceMovingLast(double **data, int **labels, int *n_labels, int **in_index,
                              int *instances, int p) {
  const int last = *instances - 1;
  FREE(labels[p]);
  FREE(data[p]);
  if (in_index != nullptr) FREE(in_index[p]);
  data[p] = data[last];
  labels[p] = labels[last];
  n_labels[p] = n_labels[last];
  if (in_index != nullptr) in_index[p] = in_index[last];
  // The moved row now belongs to slot p, so the old slot is cleared to leave it a single owner.
  if (last != p) {
    data[last] = nullptr;
    labels[last] = nullptr;
    if (in_index != nullptr) in_index[last] = nullptr;
  }
  *instances = last;
}

void ComputeLabelImbalance(int n, int **labels, const int *n_labels, int L, double *irlbl,
                           double *mean_ir, double *cvir, int *label_frequency) {
  double cardinality, density, proportion, variation;
  int diversity;
  double *distribution;
  ALLOCATE(distribution, L + 1);
  MLDatasetInfo(n, labels, n_labels, 0, nullptr, nullptr, L, &cardinality, &density, &diversity,
                &proportion, nullptr, mean_ir, irlbl, &variation, label_frequency, 0, distribution,
                false);
  // The variation goes through a local so that callers may pass a null cvir; the other outputs are
  // handed straight on.
  if (cvir != nullptr) *cvir = variation;
  FREE(distribution);
}

void ReportSearchStop(FILE *out, bool restarts, int generation, int evaluations) {
  fprintf(out, "Reached limit%s at generation %d and %d evaluations\n",
          restarts ? " of REINITILIZATIONS" : "", generation, evaluations);
  fprintf(out, "@Actual number of evaluations: %d\n", evaluations);
}
