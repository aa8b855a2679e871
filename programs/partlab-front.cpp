// The semi-supervised front: hide, label again, remove.
#include "programs/partlab-front.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/error.h"
#include "core/names.h"
#include "core/parameters.h"
#include "core/random.h"
#include "programs/self-training.h"
#include "selection/ml-data-partition.h"

namespace {

// Shrinks *array to `count` entries (at least 10 bytes), ending the run with
// status 4 and `message` when that fails.
template <typename T>
void ShrinkArray(T **array, int count, const char *message) {
  // The 10-byte floor keeps the request above zero even when no instance is left, because realloc
  // with size 0 may return NULL without having failed, and the check below would take that for
  // lack of memory.
  const size_t bytes = std::max<size_t>(10, sizeof(T) * static_cast<size_t>(count));
  void *p = realloc(static_cast<void *>(*array), bytes);
  if (p == nullptr) OnErrorExit(kMemoryError, message);
  *array = static_cast<T *>(p);
}

}  // namespace

// Negating the count hides an instance without losing anything: its size can be restored by
// negating again, and its list is untouched. A count of 0 has no negative form, so such an
// instance would not be hidden; the driver rejects instances without labels before it calls this.
void SemiSuperviseDataset(int *n_labels, int n, double ratio) {
  int *list;
  AllocateOrExit(&list, static_cast<uint32_t>(n), "SemiSuperviseDataset", "list");
  for (int i = 0; i < n; i++) list[i] = i;
  RandomizeVector(list, n);
  // With n = 10 and ratio 0.25 the limit is 2.5, so i = 0, 1 and 2 pass and three instances are
  // hidden; a count of 3 becomes -3.
  for (int i = 0; i < n && i < n * ratio; i++) n_labels[list[i]] = -n_labels[list[i]];
  FREE(list);
}

int SemiSupervisedMultiLabelAlgorithm(GlobalParameters *params, double ***data, int ***in_index,
                                      int ***labels, int **n_labels, int *n, int L, int features) {
  if (params->semi_supervised_multi_label_method !=
      SEMI_SUPERVISED_ML_METHOD_EVOLUTIONARYSELFTRAINING) {
    return 0;
  }
  return EvolutionarySelfTraining(params, data, in_index, labels, n_labels, n, L, features);
}

void SemiSupervisedMultiLabel(GlobalParameters *params, int *n, double ***data, int ***labels,
                              int **n_labels, int L, int features, int ***in_index) {
  FILE *out = params->output_file;
  int labelled = 0;
  if (!PartitionRequested(params, *n)) {
    labelled =
        SemiSupervisedMultiLabelAlgorithm(params, data, in_index, labels, n_labels, n, L, features);
  } else {
    // Dense data may arrive as a NULL address or as the address of a NULL array, so both are
    // tested before *in_index is read.
    const bool sparse = in_index != nullptr && *in_index != nullptr;
    MLPartition partition;
    AllocateMLPartition(&partition, AnnouncePartition(params, *n), params->subset_size, sparse,
                        "ClassImbalanceMethodMultiLabel");
    PartitionTrainingSet(params, &partition, *data, *n, *labels, *n_labels,
                         sparse ? *in_index : nullptr, features);
    WriteSubsetSizes(out, partition);
    const int subsets = partition.subsets;
    // Every subset's labelling runs on its own copy of the option record and its
    // own generator state, so the subsets do not depend on each other or on the
    // number of threads.
    ForEachWithMemberState(0, subsets, [&](int i) {
      GlobalParameters local = *params;
      // The method may replace a subset's arrays and change its size, so it gets the addresses
      // inside the partition, and the join below picks up the results from there.
      const int got = SemiSupervisedMultiLabelAlgorithm(
          &local, &partition.data[i], &partition.index[i], &partition.labels[i],
          &partition.n_labels[i], &partition.instances[i], L, features);
      // The count of labelled instances over the subsets.
#pragma omp atomic
      labelled += got;
      fprintf(out, "Finished subset %d/%d\n", i + 1, subsets);
      fflush(out);
    });
    fprintf(out, "Finished all %d subsets\n", subsets);
    fflush(out);
    JoinMLPartition(partition, data, labels, n_labels, in_index, n,
                    "ClassImbalanceMethodMultiLabel");
    FreeMLPartition(&partition);
  }
  fprintf(out, "@Labeled instances: %d\n", labelled);
  fflush(out);
}

void RemoveUnlabeledInstances(double ***data, int ***labels, int **n_labels, int ***in_index,
                              int *n) {
  const bool sparse = *in_index != nullptr;
  int i = 0;
  while (i < *n) {
    // Counts {2, -1, 3, -2} become {2, -2, 3} and then {2, 3}: i stays in place after a removal
    // because the instance moved in from the end has not been tested yet. The order of the
    // instances is not kept.
    if ((*n_labels)[i] >= 0) {
      i++;
      continue;
    }
    FREE((*data)[i]);
    FREE((*labels)[i]);
    if (sparse) FREE((*in_index)[i]);
    const int last = *n - 1;
    (*data)[i] = (*data)[last];
    (*labels)[i] = (*labels)[last];
    (*n_labels)[i] = (*n_labels)[last];
    if (sparse) (*in_index)[i] = (*in_index)[last];
    *n = last;
  }
  ShrinkArray(data, *n, "RemoveUnlabeledInstances: *data");
  ShrinkArray(labels, *n, "RemoveUnlabeledInstances: *labels");
  ShrinkArray(n_labels, *n, "RemoveUnlabeledInstances: *n_labels");
  if (sparse) ShrinkArray(in_index, *n, "RemoveUnlabeledInstances: *index");
}
