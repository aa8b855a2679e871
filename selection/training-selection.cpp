// Instance selection in front of a base learner's training.
#include "selection/training-selection.h"

#include <cstdio>
#include <vector>

#include "core/error.h"
#include "core/matrix.h"
#include "core/names.h"
#include "core/parameters.h"
#include "selection/instance-selection.h"
#include "single/knn-cache.h"

int *SelectTrainingInstances(const GlobalParameters *options, double **rows, int n,
                             const int *labels, int F, int C, int **index, const int *mask,
                             const int *instance_mask) {
  if (!options->instance_selection || n <= 0) return nullptr;
  const int algorithm = options->instance_selection_algorithm;
  if (algorithm == ISALGORITHM_SMOTE)
    OnErrorExit(kInvalidArguments, "SMOTE does not select instances for a base learner");
  // A feature mask that keeps every feature is no subspace: the methods that
  // refuse subspaces run on it.
  bool every_feature = true;
  for (int f = 0; mask && f < F && every_feature; f++) every_feature = mask[f] != 0;
  if (every_feature) mask = nullptr;
  GlobalParameters copy = *options;
  copy.instance_selection = false;

  // The dispatcher works on its own arrays: the kept instances' row and index
  // pointers (the rows themselves stay the caller's) and a copy of their labels.
  std::vector<int> list;
  for (int i = 0; i < n; i++)
    if (instance_mask == nullptr || instance_mask[i] != 0) list.push_back(i);
  int m = static_cast<int>(list.size());
  if (m == 0) return nullptr;
  double **l_rows = nullptr;
  int *l_labels = nullptr, **l_index = nullptr, *S = nullptr;
  AllocateOrExit(&l_rows, static_cast<uint32_t>(m), "SelectTrainingInstances", "l_rows");
  AllocateOrExit(&l_labels, static_cast<uint32_t>(m), "SelectTrainingInstances", "l_labels");
  // The evolutionary selection with local k writes a k per instance after S.
  AllocateOrExit(&S, static_cast<uint32_t>(2 * m), "SelectTrainingInstances", "S");
  if (index) AllocateOrExit(&l_index, static_cast<uint32_t>(m), "SelectTrainingInstances", "l_index");
  int count[2] = {0, 0};
  for (int j = 0; j < m; j++) {
    l_rows[j] = rows[list[j]];
    l_labels[j] = labels[list[j]];
    if (index) l_index[j] = index[list[j]];
    if (l_labels[j] == 0 || l_labels[j] == 1) count[l_labels[j]]++;
    S[j] = S[m + j] = 0;
  }
  const int interest = C == 2 ? (count[1] <= count[0] ? 1 : 0) : -1;

  int **neighbors = nullptr;
  double **distances = nullptr;
  int size = 0;
  if (copy.is_use_cache)
    ConstructAllNeighborsCache(l_rows, m, F, &distances, &neighbors, nullptr, l_index, &size, mask,
                               false);
  int generation = 0;
  double evaluations = 0.0;
  InstanceSelectionAlgorithm(&copy, algorithm, &S, &l_rows, &m, F, copy.random_selection_ratio,
                             &l_labels, C, l_index, neighbors, distances, interest, &generation,
                             nullptr, nullptr, &evaluations, nullptr, false, nullptr, false, mask);
  if (neighbors) FreeCacheMatrix(&neighbors, m);
  if (distances) FreeScalarMatrix(&distances, m);

  int *selection = nullptr;
  AllocateOrExit(&selection, static_cast<uint32_t>(n), "SelectTrainingInstances", "selection");
  for (int i = 0; i < n; i++) selection[i] = 0;
  int kept = 0;
  for (int j = 0; j < m; j++) {
    selection[list[j]] = S[j] * (instance_mask ? instance_mask[list[j]] : 1);
    kept += S[j] != 0;
  }
  if (options->verbose > 0)
    fprintf(options->output_file, "Instance selection %s: %d of %d instances kept\n",
            isalgorithm[algorithm], kept, m);
  FREE(l_rows);
  FREE(l_labels);
  FREE(S);
  if (l_index) FREE(l_index);
  return selection;
}
