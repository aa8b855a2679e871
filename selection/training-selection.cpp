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

namespace {

// A feature mask that keeps every feature is no subspace: the methods that
// refuse subspaces run on it.
const int *RealSubspace(const int *mask, int F) {
  if (mask == nullptr) return nullptr;
  // One dropped feature is enough to keep the mask: {1, 0, 1} is returned as it is, while {1, 1,
  // 1} becomes null.
  for (int f = 0; f < F; f++)
    if (mask[f] == 0) return mask;
  return nullptr;
}

}  // namespace

// Packs the instances the mask keeps into arrays of length m, runs the selection method on those,
// then spreads its answer S back over the n original positions through `list`.
int *SelectTrainingInstances(const GlobalParameters *options, double **rows, int n,
                             const int *labels, int F, int C, int **index, const int *mask,
                             const int *instance_mask) {
  if (!options->instance_selection || n <= 0) return nullptr;
  const int algorithm = options->instance_selection_algorithm;
  if (algorithm == ISALGORITHM_SMOTE)
    OnErrorExit(kInvalidArguments, "SMOTE does not select instances for a base learner");
  mask = RealSubspace(mask, F);
  GlobalParameters copy = *options;
  copy.instance_selection = false;

  // The dispatcher works on its own arrays: the kept instances' row and index
  // pointers (the rows themselves stay the caller's) and a copy of their labels.
  std::vector<int> list;
  // `list` maps a packed position to the caller's instance: a mask {2, 0, 1, 1} gives {0, 2, 3}.
  // Everything up to the release of the packed arrays relies on this order.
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
    // Other labels are skipped because `count` has two slots; the counts matter only when C is 2.
    if (l_labels[j] == 0 || l_labels[j] == 1) count[l_labels[j]]++;
    S[j] = S[m + j] = 0;
  }
  // Counts of 30 and 10 for classes 0 and 1 give class 1, 10 and 30 give class 0, and any C other
  // than 2 gives -1.
  const int interest = C == 2 ? (count[1] <= count[0] ? 1 : 0) : -1;

  int **neighbors = nullptr;
  double **distances = nullptr;
  int size = 0;
  // The caches are built over the packed rows, the same set the method receives, and stay null
  // when the option is off.
  if (copy.is_use_cache)
    ConstructAllNeighborsCache(l_rows, m, F, &distances, &neighbors, nullptr, l_index, &size, mask,
                               false);
  int generation = 0;
  double evaluations = 0.0;
  // The arrays and m go by address because this call also serves SMOTE, which replaces them; SMOTE
  // itself was refused above.
  InstanceSelectionAlgorithm(&copy, algorithm, &S, &l_rows, &m, F, copy.random_selection_ratio,
                             &l_labels, C, l_index, neighbors, distances, interest, &generation,
                             nullptr, nullptr, &evaluations, nullptr, false, nullptr, false, mask);
  if (neighbors) FreeCacheMatrix(&neighbors, m);
  if (distances) FreeScalarMatrix(&distances, m);

  int *selection = nullptr;
  AllocateOrExit(&selection, static_cast<uint32_t>(n), "SelectTrainingInstances", "selection");
  // Instances outside the mask have no entry in S, so they must start at 0 to count as dropped.
  for (int i = 0; i < n; i++) selection[i] = 0;
  int kept = 0;
  for (int j = 0; j < m; j++) {
    // With the mask {2, 0, 1, 1} and S = {1, 0, 1}, the result is {2, 0, 0, 1} and `kept` is 2 of
    // 3: a mask entry above 1 survives as a multiplicity.
    selection[list[j]] = S[j] * (instance_mask ? instance_mask[list[j]] : 1);
    kept += S[j] != 0;
  }
  if (options->verbose > 0)
    fprintf(options->output_file, "Instance selection %s: %d of %d instances kept\n",
            isalgorithm[algorithm], kept, m);
  // Just the packed arrays are released; the rows they pointed to still belong to the caller.
  FREE(l_rows);
  FREE(l_labels);
  FREE(S);
  if (l_index) FREE(l_index);
  return selection;
}

// Builds a set that owns its rows, lets the dispatcher resize it in place, then hands it over by
// copying the struct into *out.
bool SMOTETrainingSet(const GlobalParameters *options, double **rows, int n, const int *labels,
                      int F, int C, int **index, const int *mask, const int *instance_mask,
                      ResampledSet *out) {
  if (!options->instance_selection || options->instance_selection_algorithm != ISALGORITHM_SMOTE)
    return false;
  GlobalParameters copy = *options;
  copy.instance_selection = false;
  // SMOTE frees and reallocates the rows it is given: it works on copies.
  int m = 0;
  for (int i = 0; i < n; i++) m += instance_mask == nullptr || instance_mask[i] != 0;
  ResampledSet set;
  // At least one element is requested, so an empty selection does not ask for a zero-sized block.
  AllocateOrExit(&set.rows, static_cast<uint32_t>(m > 0 ? m : 1), "SMOTETrainingSet", "rows");
  AllocateOrExit(&set.labels, static_cast<uint32_t>(m > 0 ? m : 1), "SMOTETrainingSet", "labels");
  for (int i = 0; i < n; i++) {
    if (instance_mask && instance_mask[i] == 0) continue;
    double *row = nullptr;
    // Sparse input gets no row copy: its entry stays null, and `index` goes on to the dispatcher.
    if (index == nullptr) {
      AllocateOrExit(&row, static_cast<uint32_t>(F > 0 ? F : 1), "SMOTETrainingSet", "row");
      for (int f = 0; f < F; f++) row[f] = rows[i][f];
    }
    set.rows[set.n] = row;
    set.labels[set.n++] = labels[i];
  }
  int *S = nullptr;
  // The dispatcher's signature takes S, but its content is not read here: the result is in the
  // rows, labels and count of `set`.
  AllocateOrExit(&S, static_cast<uint32_t>(m > 0 ? m : 1), "SMOTETrainingSet", "S");
  InstanceSelectionAlgorithm(&copy, ISALGORITHM_SMOTE, &S, &set.rows, &set.n, F, 0.0,
                             &set.labels, C, index, nullptr, nullptr, -1, nullptr, nullptr,
                             nullptr, nullptr, nullptr, false, nullptr, false,
                             RealSubspace(mask, F));
  // Rows and labels are not freed here, since the caller takes them over through *out.
  FREE(S);
  if (options->verbose > 0)
    fprintf(options->output_file, "Instance selection SMOTE: %d instances from %d\n", set.n, m);
  *out = set;
  return true;
}

// Frees row by row up to the current n, which covers the synthetic rows too, and skips entries
// left null. Setting n to 0 leaves an empty set.
void ReleaseResampledSet(ResampledSet *set) {
  for (int i = 0; i < set->n; i++)
    if (set->rows[i]) FREE(set->rows[i]);
  FREE(set->rows);
  FREE(set->labels);
  set->n = 0;
}
