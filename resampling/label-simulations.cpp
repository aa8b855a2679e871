// Missing, noisy and partial label simulations.
//
// They let an experiment measure how the multi-label methods cope with incomplete
// (missing), wrong (noisy) or ambiguous (partial multi-label) training labels. The
// draws follow the system's rule: an event of probability p happens when p > u, and
// an index in [0, n) is (int)(u x n).
#include "resampling/label-simulations.h"

#include <cstdint>

#include "core/error.h"
#include "core/matrix.h"
#include "core/random.h"
#include "core/vector.h"

namespace {

// Replaces list i by the set flags of `flags` (ascending), giving an instance
// without flags one random label.
void RebuildLabelList(int **labels, int *n_labels, int i, const int *flags, int label_count) {
  int count = 0;
  for (int l = 0; l < label_count; l++) count += flags[l] != 0 ? 1 : 0;
  int *list;
  // Four bytes per label, with the allocation floor of ten bytes.
  AllocateOrExit(&list, static_cast<uint32_t>(count), "NoiseLabels", "labels[i]");
  int m = 0;
  for (int l = 0; l < label_count; l++) {
    if (flags[l] != 0) list[m++] = l;
  }
  if (labels[i] != nullptr) FREE(labels[i]);
  labels[i] = list;
  n_labels[i] = m;
  if (m == 0) {
    labels[i][0] = RandomIndex(0, label_count);
    n_labels[i] = 1;
  }
}

}  // namespace

double MissLabels(int **labels, int *n_labels, int instances, double ratio) {
  double total = 0.0;
  double removed = 0.0;
  for (int i = 0; i < instances; i++) {
    total += n_labels[i];
    int j = 0;
    while (j < n_labels[i] && n_labels[i] != 1) {
      if (RandomEvent(ratio)) {
        labels[i][j] = labels[i][n_labels[i] - 1];
        n_labels[i]--;
        removed += 1.0;
      } else {
        j++;
      }
    }
    if (n_labels[i] > 1) SortInts(labels[i], n_labels[i]);
  }
  // Without any relevant label there is nothing to remove: the ratio is 0.
  return total > 0.0 ? removed / total : 0.0;
}

void NoiseLabels(int **labels, int *n_labels, int label_count, int instances, double ratio) {
  int *flags;
  ALLOCATE(flags, label_count);
  for (int i = 0; i < instances; i++) {
    for (int l = 0; l < label_count; l++) flags[l] = 0;
    for (int j = 0; j < n_labels[i]; j++) flags[labels[i][j]] = 1;
    for (int l = 0; l < label_count; l++) {
      if (RandomEvent(ratio)) flags[l] = 1 - flags[l];
    }
    RebuildLabelList(labels, n_labels, i, flags, label_count);
  }
  FREE(flags);
}

void PartialMultiLabelSimulate(int **labels, int *n_labels, int label_count, int instances,
                               double ratio) {
  int **flags;
  AllocateIntegerMatrix(&flags, instances, label_count);
  long relevant = 0;
  for (int i = 0; i < instances; i++) {
    for (int l = 0; l < label_count; l++) flags[i][l] = 0;
    for (int j = 0; j < n_labels[i]; j++) flags[i][labels[i][j]] = 1;
    relevant += n_labels[i];
  }
  const long target = static_cast<long>(relevant * ratio);
  const long limit = 10 * target;
  long added = 0;
  for (long draws = 0; added < target && draws < limit; draws++) {
    const int i = RandomIndex(0, instances);
    const int l = RandomIndex(0, label_count);
    if (flags[i][l] == 0) {
      flags[i][l] = 1;
      added++;
    }
  }
  for (int i = 0; i < instances; i++) RebuildLabelList(labels, n_labels, i, flags[i], label_count);
  FreeIntegerMatrix(&flags, instances);
}
