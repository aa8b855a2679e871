// The multi-label instance-selection driver and its data partition mode.
#include "selection/ml-instance-selection.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>

#include "core/error.h"
#include "core/matrix.h"
#include "core/names.h"
#include "core/parameters.h"
#include "core/random.h"
#include "selection/candidate-fitness.h"
#include "selection/chc-instance-selection.h"
#include "selection/cooperative-coevolution.h"
#include "selection/de-instance-selection.h"
#include "selection/laml-knn-selection.h"
#include "selection/ml-data-partition.h"
#include "selection/three-way.h"

namespace {

// Per-label outcome: "ML instance selection per label", or under CHC three-way
// selection, which the search switches to per-label mode.
bool PerLabelMode(const GlobalParameters *params) {
  // Three-way selection counts only under CHC; with another algorithm the flag leaves the mode to
  // the per-label parameter.
  if (params->ml_instance_selection_algorithm == ML_INSTANCE_SELECTION_CHCIS) {
    return params->ml_instance_selection_per_label || params->three_way_instance_selection;
  }
  return params->ml_instance_selection_per_label;
}

// LAML-kNN instance selection selects no per-label matrix; the refusal comes
// before any work, also in a partitioned run.
void RefuseUnsupportedAlgorithm(const GlobalParameters *params) {
  if (params->ml_instance_selection_algorithm != ML_INSTANCE_SELECTION_LAML_KNNIS) return;
  if (PerLabelMode(params)) {
    OnErrorExit(kNotYetImplemented, "Instance selection per label for LAML-kNN instance selection");
  }
}

// Allocates the search's output: the L x n per-label matrix or the n-int vector.
void AllocateSelection(bool per_label, int n, int L, int **S, int ***label_selection) {
  // One of the two outputs is allocated and the other pointer is left as it came, so a caller that
  // later tests the unused one against null must have cleared it beforehand.
  if (per_label) {
    AllocateIntegerMatrix(label_selection, L, n);
  } else {
    AllocateOrExit(S, static_cast<uint32_t>(n), "InstanceSelectionAlgorithmML", "selection");
  }
}

// The outputs one subset's search writes, private to the subset.
struct SubsetOutputs {
  // A private copy, because a search changes its parameters; InstanceSelectionML reads the results
  // back from these copies after the loop.
  GlobalParameters params;
  int *S = nullptr;
  int **label_selection = nullptr;
  int *ks = nullptr;
  int **k_table = nullptr;
  int *chain = nullptr;
  int **own_labels = nullptr;  // three-way: the subset's own copies of its label lists
  int *own_n_labels = nullptr;
  double reduction = 0.0;
  int generations = 0;
};

// With a constant fitness a search has nothing to optimise and would keep a random
// candidate: every instance is kept (for every label in per-label mode) and the
// k's, chain and labels stay as given.
void KeepEveryInstance(bool per_label, int n, int L, int **S, int ***label_selection) {
  AllocateSelection(per_label, n, L, S, label_selection);
  if (per_label) {
    for (int l = 0; l < L; l++) {
      for (int i = 0; i < n; i++) (*label_selection)[l][i] = 1;
    }
  } else {
    for (int i = 0; i < n; i++) (*S)[i] = 1;
  }
}

// Halves round away from zero: values 5 and 6 sum to 11, the mean is 5.5 and the result 6. The
// count must not be 0.
int RoundedMean(long sum, int count) {
  return static_cast<int>(std::lround(static_cast<double>(sum) / count));
}

}  // namespace

// Runs one search on the given rows, which are either the whole set or one subset, and returns the
// fraction removed. The case taken allocates the output before its search fills it, so *S or
// *label_selection must not own memory on entry. An algorithm outside the cases returns 0.0 with
// nothing allocated and *generations untouched.
double InstanceSelectionAlgorithmML(GlobalParameters *params, double **data, int **labels,
                                    int *n_labels, int n, int features, double mean_ir, int L,
                                    int **index, int **S, int ***label_selection, int *ks,
                                    int method, int **k_table, double **test_data,
                                    int **test_labels, int *test_n_labels, int n_test,
                                    int **test_index, int *generations, const double *irlbl,
                                    int **chain) {
  const bool per_label = PerLabelMode(params);
  switch (params->ml_instance_selection_algorithm) {
    case ML_INSTANCE_SELECTION_COOPERATIVECOEVOLUTION: {
      AllocateSelection(per_label, n, L, S, label_selection);
      // Exactly one of the two pointers is non-null, and both go to the search.
      int *selection = per_label ? nullptr : *S;
      int **rows = per_label ? *label_selection : nullptr;
      *generations = params->generations;
      if (params->ml_cc_combine_best_subindividuals) {
        return CooperativeCoevolutiveInstanceSelectionWithoutPopulation(
            params, data, labels, n_labels, n, features, L, index, selection, rows, method);
      }
      return CooperativeCoevolutiveInstanceSelection(params, data, labels, n_labels, n, features,
                                                     L, index, selection, rows, method);
    }
    case ML_INSTANCE_SELECTION_CHCIS: {
      AllocateSelection(per_label, n, L, S, label_selection);
      // The chain is allocated, and `chain` dereferenced, for ML_CC alone; with another method the
      // caller's pointer is not touched and may be null.
      if (method == ML_CC) {
        AllocateOrExit(chain, static_cast<uint32_t>(L), "InstanceSelectionAlgorithmML", "chain");
      }
      const int kept = CHCInstanceSelectionForML(
          params, n, data, labels, n_labels, L, mean_ir, features, per_label ? nullptr : *S,
          index, per_label ? *label_selection : nullptr, ks, method, k_table, generations, irlbl,
          method == ML_CC ? *chain : nullptr);
      // In per-label mode `kept` is divided by the n * L instance-label pairs. With n = 100 and L
      // = 5, 150 kept pairs give 1 - 150/500 = 0.7; in the other mode 30 kept instances of 100
      // give the same 0.7.
      if (per_label) return 1.0 - static_cast<double>(kept) / (static_cast<double>(n) * L);
      return 1.0 - static_cast<double>(kept) / n;
    }
    case ML_INSTANCE_SELECTION_LAML_KNNIS:
      // Once this call returns, per-label mode is ruled out, which is why the allocation below can
      // ask for the plain vector.
      RefuseUnsupportedAlgorithm(params);
      AllocateSelection(false, n, L, S, label_selection);
      return LAMLkNNInstanceSelection(params, n, data, labels, n_labels, L, features, index, *S,
                                      test_data, test_labels, test_n_labels, n_test, test_index,
                                      generations);
    case ML_INSTANCE_SELECTION_DEIS:
      AllocateSelection(false, n, L, S, label_selection);
      *generations = params->generations;
      return DifferentialEvolutionInstanceSelection(params, n, data, labels, n_labels, L,
                                                    features, index, *S, method);
    default:
      return 0.0;
  }
}

// Takes one of three paths: keep everything when the fitness is constant, one search over the
// whole set, or one search per subset with the results merged. The partitioned path writes
// parameters, k's and chain back to the caller, so later steps find them where an unpartitioned
// search leaves them.
double InstanceSelectionML(GlobalParameters *params, double **data, int **labels, int *n_labels,
                           int n, int features, double mean_ir, int L, int **index, int **S,
                           int ***label_selection, int *ks, int method, int **k_table,
                           double **test_data, int **test_labels, int *test_n_labels, int n_test,
                           int **test_index, const double *irlbl, int **chain) {
  FILE *out = params->output_file;
  const int algorithm = params->ml_instance_selection_algorithm;
  const bool chc = algorithm == ML_INSTANCE_SELECTION_CHCIS;
  double reduction = 0.0;
  if (FitnessIsConstant(params)) {
    // Called here too, since this path returns before the other checks: an unsupported combination
    // ends the run even when there is nothing to optimise.
    RefuseUnsupportedAlgorithm(params);
    PrintWarning("every evaluation weight is 0: there is nothing to optimise and every instance "
                 "is kept\n");
    KeepEveryInstance(PerLabelMode(params), n, L, S, label_selection);
    if (chc || algorithm == ML_INSTANCE_SELECTION_LAML_KNNIS) {
      fprintf(out, "@Actual generations performed: %d\n", 0);
    }
    fflush(out);
    return 0.0;
  }
  if (!PartitionRequested(params, n)) {
    int generations = 0;
    reduction = InstanceSelectionAlgorithmML(params, data, labels, n_labels, n, features, mean_ir,
                                             L, index, S, label_selection, ks, method, k_table,
                                             test_data, test_labels, test_n_labels, n_test,
                                             test_index, &generations, irlbl, chain);
    // The other searches get *generations straight from the parameters, so there is no measured
    // count to report for them.
    if (chc || algorithm == ML_INSTANCE_SELECTION_LAML_KNNIS) {
      fprintf(out, "@Actual generations performed: %d\n", generations);
    }
    fflush(out);
  } else {
    RefuseUnsupportedAlgorithm(params);
    const bool per_label = PerLabelMode(params);
    const int requested = AnnouncePartition(params, n);
    MLPartition partition;
    // The subset size is the room of a subset, not its exact fill. With n = 1050 and size 100, 11
    // subsets are requested; the random method puts 1050 / 11 = 95 in each and spreads the
    // remaining 5 where there is room.
    AllocateMLPartition(&partition, requested, params->subset_size, index != nullptr,
                        "InstanceSelectionML");
    // The whole-set output is allocated once, here, and the subset loop scatters its results into
    // it.
    if (per_label) {
      AllocateIntegerMatrix(label_selection, L, n);
    } else {
      AllocateOrExit(S, static_cast<uint32_t>(n), "InstanceSelectionML", "*selection");
    }
    PartitionTrainingSet(params, &partition, data, n, labels, n_labels, index, features);
    // Read only after the partitioning, because clustering may leave another number of subsets
    // than was requested.
    const int subsets = partition.subsets;
    // A negative maximum counts as 0 rows; allocation, merging and release of the k tables all use
    // this same value.
    const int table_rows = std::max(params->laml_knn_maximum_number_of_clusters, 0);
    SubsetOutputs *outputs;
    AllocateOrExit(&outputs, static_cast<uint32_t>(subsets), "InstanceSelectionML",
                   per_label ? "subset_ss" : "subset_selection");
    for (int i = 0; i < subsets; i++) {
      // Placement new runs the member initialisers, so pointers not allocated below are null. The
      // cleanup loop relies on that to decide what to release, and calls the destructor by hand to
      // match.
      new (&outputs[i]) SubsetOutputs();
      // Every subset's search writes its own record: the population size, the k
      // bounds, the per-label switches and the best k never cross subsets.
      outputs[i].params = *params;
      const int m = partition.instances[i];
      if (ks != nullptr) AllocateOrExit(&outputs[i].ks, static_cast<uint32_t>(L), "InstanceSelectionML", "ks");
      if (k_table != nullptr && table_rows > 0) AllocateIntegerMatrix(&outputs[i].k_table, table_rows, L);
      // The caller's k's are the starting values; a subset with no instances is skipped by the
      // search loop and brings them unchanged into the mean.
      if (ks != nullptr) {
        for (int l = 0; l < L; l++) outputs[i].ks[l] = ks[l];
      }
      if (params->three_way_instance_selection) {
        // The search edits its labels; the whole set's lists change once, below.
        AllocateOrExit(&outputs[i].own_labels, static_cast<uint32_t>(m), "InstanceSelectionML",
                       "subset_labels[i]");
        AllocateOrExit(&outputs[i].own_n_labels, static_cast<uint32_t>(m), "InstanceSelectionML",
                       "subset_n_labels[i]");
        for (int j = 0; j < m; j++) {
          // A negative count yields a list of size 0 and no copying, while the count itself is
          // kept as given.
          const int count = partition.n_labels[i][j];
          outputs[i].own_n_labels[j] = count;
          AllocateOrExit(&outputs[i].own_labels[j], static_cast<uint32_t>(std::max(count, 0)),
                         "InstanceSelectionML", "subset_labels[i]");
          for (int t = 0; t < count; t++) outputs[i].own_labels[j][t] = partition.labels[i][j][t];
        }
      }
    }
    double reduction_sum = 0.0;
    int generations_sum = 0;
    ForEachWithMemberState(0, subsets, [&](int i) {
      SubsetOutputs &o = outputs[i];
      const int m = partition.instances[i];
      if (m == 0) return;  // nothing to select from
      // The partition's lists point at the whole set's labels, so the private copies take
      // precedence wherever they were made.
      int **subset_labels = o.own_labels != nullptr ? o.own_labels : partition.labels[i];
      int *subset_n_labels = o.own_n_labels != nullptr ? o.own_n_labels : partition.n_labels[i];
      const double r = InstanceSelectionAlgorithmML(
          &o.params, partition.data[i], subset_labels, subset_n_labels, m, features, mean_ir, L,
          partition.index[i], &o.S, &o.label_selection, o.ks, method, o.k_table, test_data,
          test_labels, test_n_labels, n_test, test_index, &o.generations, irlbl, &o.chain);
      o.reduction = r;
      // The running totals of the subset loop.
#pragma omp critical
      {
        reduction_sum += o.reduction;
        generations_sum += o.generations;
      }
      for (int j = 0; j < m; j++) {
        // Translates the position in the subset to the instance number in the whole set: if
        // list[i] is {7, 19}, the result at j = 1 goes to instance 19. Subsets share no instance,
        // so these writes hit different elements and need no critical section.
        const int whole = partition.list[i][j];
        if (per_label) {
          for (int l = 0; l < L; l++) (*label_selection)[l][whole] = o.label_selection[l][j];
        } else {
          (*S)[whole] = o.S[j];
        }
      }
    });
    // Integer division drops the fraction: 10, 12 and 15 generations sum to 37 and print as 12.
    if (chc) fprintf(out, "@Actual generations performed: %d\n", generations_sum / subsets);
    fflush(out);
    // The mean is unweighted, whatever the subset sizes: reductions 0.8 and 0.5 give 0.65.
    reduction = reduction_sum / subsets;

    // One set of hyper-parameters for the whole set: the rounded means of the
    // subsets' k's and clusters, and the first subset's chain.
    long k_sum = 0, cluster_sum = 0;
    for (int i = 0; i < subsets; i++) {
      k_sum += outputs[i].params.ml_knn_k;
      cluster_sum += outputs[i].params.laml_knn_number_of_clusters;
    }
    const GlobalParameters &first = outputs[0].params;
    // The searches changed only their copies, so the settings they may have switched are carried
    // back from the first subset. `first` refers into `outputs` and must not be used after the
    // cleanup loop.
    params->population_size = first.population_size;
    // ShowMLInstanceSelectionInfo tests this switch to choose the per-label report, so a switch
    // made by a three-way search has to reach the caller's parameters.
    params->ml_instance_selection_per_label = first.ml_instance_selection_per_label;
    params->instance_selection_symmetric_evolution = first.instance_selection_symmetric_evolution;
    params->ml_instance_selection_per_label_with_the_same_neighbors =
        first.ml_instance_selection_per_label_with_the_same_neighbors;
    params->ml_knn_minimum_k = first.ml_knn_minimum_k;
    params->ml_knn_maximum_k = first.ml_knn_maximum_k;
    params->ml_cc_allow_negative_subpopulation_individual_index =
        first.ml_cc_allow_negative_subpopulation_individual_index;
    // Every search but LAML-kNN's leaves its best k in "ML-kNN k".
    if (algorithm != ML_INSTANCE_SELECTION_LAML_KNNIS) params->ml_knn_k = RoundedMean(k_sum, subsets);
    if (chc) {
      params->laml_knn_number_of_clusters = RoundedMean(cluster_sum, subsets);
    }
    if (ks != nullptr && chc) {
      for (int l = 0; l < L; l++) {
        long sum = 0;
        // Averaged label by label: k's 3, 4 and 4 for one label sum to 11 and give 4.
        for (int i = 0; i < subsets; i++) sum += outputs[i].ks[l];
        ks[l] = RoundedMean(sum, subsets);
      }
    }
    if (k_table != nullptr && table_rows > 0 && chc) {
      for (int r = 0; r < table_rows; r++) {
        for (int l = 0; l < L; l++) {
          long sum = 0;
          for (int i = 0; i < subsets; i++) sum += outputs[i].k_table[r][l];
          k_table[r][l] = RoundedMean(sum, subsets);
        }
      }
    }
    if (outputs[0].chain != nullptr) {
      // Ownership moves to the caller: its former chain is released first, and the record's
      // pointer is cleared so that the cleanup loop does not free the array just handed over.
      if (*chain != nullptr) FREE(*chain);
      *chain = outputs[0].chain;
      outputs[0].chain = nullptr;
    }
    for (int i = 0; i < subsets; i++) {
      SubsetOutputs &o = outputs[i];
      if (o.S != nullptr) FREE(o.S);
      if (o.label_selection != nullptr) FreeIntegerMatrix(&o.label_selection, L);
      if (o.ks != nullptr) FREE(o.ks);
      if (o.k_table != nullptr) FreeIntegerMatrix(&o.k_table, table_rows);
      if (o.chain != nullptr) FREE(o.chain);
      if (o.own_labels != nullptr) {
        // Needs the partition's instance counts, so the partition is released only after this
        // loop.
        for (int j = 0; j < partition.instances[i]; j++) FREE(o.own_labels[j]);
        FREE(o.own_labels);
        FREE(o.own_n_labels);
      }
      o.~SubsetOutputs();
    }
    FREE(outputs);
    FreeMLPartition(&partition);
    if (chc && params->three_way_instance_selection) {
      // Applies the label edits to the whole set in one pass from the merged matrix, which exists
      // here because CHC with three-way selection implies per-label mode.
      CheatLabels(labels, n_labels, labels, n_labels, n, L, *label_selection, true,
                  params->three_way_only_negative_to_positive);
    }
  }

  // A selection that keeps nothing would leave the methods no training instance.
  if (S != nullptr && *S != nullptr && n > 0) {
    bool any = false;
    // Entries may be multiplicities, so anything above 0 counts as kept; the scan stops at the
    // first one.
    for (int i = 0; i < n && !any; i++) any = (*S)[i] > 0;
    if (!any) {
      // Replaces the search's value to match the single instance kept below: with n = 200 it
      // becomes 199/200 = 0.995.
      reduction = static_cast<double>(n - 1) / n;
      (*S)[RandomIndex(0, n)] = 1;
    }
  }
  return reduction;
}

// Reports from the matrix in per-label mode, ignoring `reduction`; otherwise prints `reduction`
// and, given a selection vector, the counts derived from it.
void ShowMLInstanceSelectionInfo(const GlobalParameters *params, int n, int L, const int *S,
                                 int **label_selection, double reduction) {
  FILE *out = params->output_file;
  const int algorithm = params->ml_instance_selection_algorithm;
  if (algorithm == ML_INSTANCE_SELECTION_NONE) {
    fprintf(out, "@Reduction: %lf\n", 0.0);
    return;
  }
  if (params->ml_instance_selection_per_label && label_selection != nullptr &&
      (algorithm == ML_INSTANCE_SELECTION_COOPERATIVECOEVOLUTION ||
       algorithm == ML_INSTANCE_SELECTION_CHCIS)) {
    int unused = 0;
    long non_zero = 0;
    // An instance counts as removed only when no label keeps it. With n = 4, L = 2 and rows
    // {1,0,0,0} and {1,1,0,0}, two instances are unused, so the reduction is 0.5, while 3 of 8
    // pairs are kept, so the per-label reduction is 0.625.
    for (int i = 0; i < n; i++) {
      bool kept = false;
      for (int l = 0; l < L; l++) {
        if (label_selection[l][i] != 0) {
          kept = true;
          non_zero++;
        }
      }
      unused += kept ? 0 : 1;
    }
    fprintf(out, "@Reduction: %lf\n", n > 0 ? static_cast<double>(unused) / n : 0.0);
    fprintf(out, "@Per label reduction: %lf\n",
            n > 0 && L > 0 ? 1.0 - static_cast<double>(non_zero) / (static_cast<double>(L) * n)
                           : 0.0);
    return;
  }
  fprintf(out, "@Reduction: %lf\n", reduction);
  if (S == nullptr) return;
  // Rounded: n (1 - (1 - c / n)) is a hair below c for most c, and truncation would
  // report one instance less than the selection keeps.
  fprintf(out, "Selected instances: %d/%d\n", static_cast<int>(std::lround(n * (1.0 - reduction))),
          n);
  if (!params->multi_selection_of_instances) return;
  int bound = params->ml_maximum_intelligent_oversampling_ratio != 0
                  ? params->ml_maximum_intelligent_oversampling_ratio
                  : params->ml_knn_maximum_k;
  // Multiplicities above the bound get slots of their own rather than none.
  for (int i = 0; i < n; i++) bound = std::max(bound, S[i]);
  // Keeps slot 0, the unselected count, present even when the configured bound is negative.
  bound = std::max(bound, 0);
  int *count;
  AllocateOrExit(&count, static_cast<uint32_t>(bound + 1), "main", "count");
  for (int v = 0; v <= bound; v++) count[v] = 0;
  long sum = 0;
  int selected = 0;
  for (int i = 0; i < n; i++) {
    if (S[i] <= 0) {
      count[0]++;
    } else {
      // The index stays within the array because `bound` was raised to the largest entry of S
      // above.
      count[S[i]]++;
      sum += S[i];
      selected++;
    }
  }
  fprintf(out, "Results for multi-selection of instances:\n");
  fprintf(out, "[Unselected: %d]", count[0]);
  for (int v = 1; v <= bound; v++) {
    if (count[v] != 0) fprintf(out, " [%d time(s): %d]", v, count[v]);
  }
  // The average covers selected instances only: S = {0, 2, 1, 3} gives 6 / 3 = 2.0, and an empty
  // selection prints 0.
  fprintf(out, "\n@Multi-selection average number of times each instance is selected: %lf\n",
          selected > 0 ? static_cast<double>(sum) / selected : 0.0);
  FREE(count);
}
