// The instance-selection dispatcher: one switch over the `isalgorithm` table,
// the refusals the table fixes, the trivial methods (no selection, random
// selection, random undersampling) and the one-instance-per-class fallback that
// keeps every class represented whatever a method left.
#include "selection/instance-selection.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "core/error.h"
#include "core/names.h"
#include "core/random.h"
#include "selection/boost-based-is.h"
#include "selection/classifier-filters.h"
#include "selection/cnn-family.h"
#include "selection/drop-icf.h"
#include "selection/entropy-psa.h"
#include "selection/evolutionary-is.h"
#include "selection/hit-miss-network.h"
#include "selection/ib3.h"
#include "selection/mcs-rmhc.h"
#include "selection/mss-gcnn.h"
#include "selection/proximity-graph.h"
#include "selection/two-class-resampling.h"

namespace {

// Runs the chosen method on the caller's data and returns the number of instances it reports as
// selected. InstanceSelectionAlgorithm first checks what the method cannot handle, then fills S
// with ones for the methods that start from a full selection, and calls the method. Most cases
// pass the rows, labels and count by value and only mark S, while SMOTE gets their addresses
// because it replaces them. Whatever ran, the count then passes one last check, which swaps a
// result smaller than the number of classes for one random instance per class.
void RefuseSubspace(const int *subspace) {
  if (subspace)
    OnErrorExit(kInvalidArguments, "Instance selection algorithm does not accept subspaces");
}

void RequireResampling(const GlobalParameters *params) {
  if (!params->resampling) OnErrorExit(kNotYetImplemented, "Re-weighting not possible");
}

// With keep_selection the entries the caller put in S stay as they are, so the method that follows
// starts from that earlier selection instead of from all instances.
void SelectAll(int *S, int n, bool keep_selection) {
  if (keep_selection) return;
  for (int i = 0; i < n; i++) S[i] = 1;
}

// SMOTE rewrites the training set: the majority class undersampled first (unless
// the ratio is 0), then synthetic minority instances appended; S grows with it and
// keeps every instance.
int SMOTEInstanceSelection(const GlobalParameters *params, int **S, double ***data, int *n,
                           int n_features, int **labels, int n_classes) {
  // Taken before the undersampling, so the two figures printed below are net changes. If 100 rows
  // are cut to 80 and 30 are then appended, they show 10 added instances and an oversampling of
  // 0.1.
  const int m0 = *n;
  int **no_index = nullptr;
  if (params->smote_undersampling_ratio > 0)
    UndersampleData(data, n, n_features, n_classes, labels,
                    static_cast<int>(params->smote_undersampling_ratio), &no_index);
  SMOTEOverSampling(data, n, n_features, n_classes, labels, params->smote_n, params->smote_k);
  // The old vector was sized for the earlier row count, so it is replaced by one that fits the new
  // count. The caller's pointer is updated through S, but any other copy of the old pointer is no
  // longer valid. At least one entry is allocated even when no rows are left.
  FREE(*S);
  AllocateOrExit(S, static_cast<uint32_t>(*n > 0 ? *n : 1), "main", "*S");
  for (int i = 0; i < *n; i++) (*S)[i] = 1;
  fprintf(params->output_file, "@SMOTE added instances: %d\n", *n - m0);
  fprintf(params->output_file, "@SMOTE oversampling: %lf\n",
          m0 > 0 ? static_cast<double>(*n - m0) / m0 : 0.0);
  return *n;
}

}  // namespace

// ---- Trivial methods ---------------------------------------------------------------

int RandomSelection(int *S, double **data, int n, const int *labels, bool with_replacement,
                    int n_features, int n_classes, double ratio) {
  (void)data;
  (void)labels;
  (void)n_features;
  (void)n_classes;
  // The draw without replacement reads a 0 as "not drawn yet", so old entries must be cleared
  // first.
  for (int i = 0; i < n; i++) S[i] = 0;
  if (n <= 0 || ratio <= 0.0) return 0;
  // Left fractional on purpose of the comparison below, which rounds up: a ratio of 0.25 over 10
  // instances gives 2.5, and the loop stops after the third pick.
  const double m = ratio * n;
  int selected = 0;
  if (with_replacement) {
    const int draws = static_cast<int>(std::ceil(m));
    for (int t = 0; t < draws; t++) S[RandomIndex(0, n)] = 1;
    return draws;
  }
  // More distinct instances than exist cannot be drawn: a ratio above 1 keeps all.
  while (selected < m && selected < n) {
    int i;
    // Draws again until it hits an instance that is still 0. This ends only because the outer loop
    // requires selected < n, so at least one such instance is left. Close to n the repeats pile
    // up: the last free instance of n takes about n draws on average.
    do {
      i = RandomIndex(0, n);
    } while (S[i] != 0);
    S[i] = 1;
    selected++;
  }
  return selected;
}

int RandomUndersampling(int *S, int n, const int *labels, int c, double ratio) {
  std::vector<int> others;
  int count_c = 0;
  for (int i = 0; i < n; i++) {
    if (labels[i] == c) {
      S[i] = 1;
      count_c++;
    } else {
      S[i] = 0;
      others.push_back(i);
    }
  }
  // After the shuffle the first j entries of others are a random sample without repeats, so the
  // code below only has to choose j.
  const int m = static_cast<int>(others.size());
  RandomizeVector(others.data(), m);
  const double q = ratio * count_c;
  // With nothing wanted from the other classes the function returns before the minimum of one
  // below can apply.
  if (q <= 0.0) return count_c;
  // Counts up from 1 to the first whole number not below q, stopping at m. With ratio 1.5 and 3
  // instances of class c, q is 4.5 and j ends at 5 if there are that many others.
  int j = 1;
  while (j < q && j < m) j++;
  // Matters when there are no other instances: j starts at 1 while m is 0, and without this the
  // loop below would read past the end of others.
  if (j > m) j = m;
  for (int t = 0; t < j; t++) S[others[t]] = 1;
  return count_c + j;
}

void SelectOneRandomSampleFromEveryClass(int *S, int n, const int *labels, int n_classes) {
  for (int i = 0; i < n; i++) S[i] = 0;
  std::vector<int> members;
  for (int c = 0; c < n_classes; c++) {
    members.clear();
    for (int i = 0; i < n; i++)
      if (labels[i] == c) members.push_back(i);
    // An empty class is skipped before the draw, as there would be no index to pick from.
    if (members.empty()) continue;
    S[members[RandomIndex(0, static_cast<int>(members.size()))]] = 1;
  }
}

int VectorMaxIndex(const int *v, int n) {
  int best = 0;
  // The strict comparison lets an earlier entry win a tie, so 3, 7, 7 gives index 1.
  for (int i = 1; i < n; i++)
    if (v[i] > v[best]) best = i;
  return best;
}

// SMOTE is the only case of the dispatcher that receives the row count by address. Random
// undersampling drops instances by writing 0 into S and leaves the rows alone, so it counts as
// keeping them.
bool InstanceSelectionKeepsInstanceCount(int algorithm) {
  return algorithm != ISALGORITHM_SMOTE;
}

// ---- Dispatcher ----------------------------------------------------------------------

int InstanceSelectionAlgorithm(const GlobalParameters *params, int algorithm, int **S,
                               double ***data, int *n, int n_features, double ratio,
                               int **labels, int n_classes, int **index, int **neighbors_cache,
                               double **distance_cache, int class_of_interest, int *generation,
                               const double *weights, const char *mask, double *evaluations,
                               const double *distance_weights, bool keep_class,
                               const double *boost_distance_weights, bool keep_selection,
                               const int *subspace) {
  // Stays 0 when the index is outside the table, which sends the call to the one-per-class
  // fallback at the end whenever there is at least one class.
  int count = 0;
  if (algorithm >= 0 && algorithm < n_isalgorithm) {
    const int c = class_of_interest;
    switch (static_cast<IsalgorithmId>(algorithm)) {
      case ISALGORITHM_NOIS:
        SelectAll(*S, *n, keep_selection);
        count = *n;
        break;
      // Both methods share one implementation; the last argument is true for DROP2 and tells it
      // which of the two to run.
      case ISALGORITHM_DROP2:
      case ISALGORITHM_DROP3:
        RequireResampling(params);
        SelectAll(*S, *n, keep_selection);
        count = Drop3(params, *S, *data, *n, *labels, params->filter_noise, weights, n_features,
                      n_classes, neighbors_cache, distance_cache, mask, index, subspace,
                      algorithm == ISALGORITHM_DROP2);
        break;
      case ISALGORITHM_ICF:
        SelectAll(*S, *n, keep_selection);
        count = ICFAlgorithm(params, *S, *data, *n, *labels, params->filter_noise, n_features,
                             n_classes, neighbors_cache, distance_cache, mask, index, subspace);
        break;
      case ISALGORITHM_CHC: {
        // The method returns a kept fraction, not a count. It is multiplied by the number of rows
        // on entry so that the comparison with n_classes below works on instances.
        const int entry_count = *n;
        const double kept = EvolutionaryInstanceSelection(
            params, *S, *data, *n, *labels, weights, params->filter_noise, params->is_use_cache,
            n_features, generation, evaluations, n_classes, c, params->evolutionary_scheme,
            params->evolutionary_local_k, params->minimum_local_k, params->maximum_local_k,
            distance_weights, index, neighbors_cache, subspace);
        count = static_cast<int>(kept * entry_count);
        break;
      }
      case ISALGORITHM_MSS:
        SelectAll(*S, *n, keep_selection);
        count = MSSAlgorithm(*S, *data, *n, *labels, n_features, neighbors_cache, distance_cache,
                             index, subspace);
        break;
      case ISALGORITHM_RNN:
        count = ReducedNearestNeighbor(params, *S, *data, *n, *labels, 1, n_features, n_classes,
                                       neighbors_cache, index, subspace);
        break;
      case ISALGORITHM_IB3:
        RequireResampling(params);
        count = IB3Algorithm(*S, *data, *n, *labels, n_features, evaluations, n_classes,
                             neighbors_cache, distance_cache, index, subspace);
        break;
      // Takes its fraction from the ratio argument of the call, unlike random undersampling, which
      // reads its own ratio from params.
      case ISALGORITHM_RANDOM:
        count = RandomSelection(*S, *data, *n, *labels, params->random_selection_with_replacement,
                                n_features, n_classes, ratio);
        break;
      case ISALGORITHM_PSRCG:
        count = PSRCGAlgorithm(params, *S, *data, *n, *labels, params->k_nn_k, n_features,
                               n_classes, index, subspace);
        break;
      case ISALGORITHM_RC45:
        count = RobustDT(params, *S, *data, *n, *labels, n_features, n_classes, subspace, index);
        break;
      case ISALGORITHM_CFILTER:
        count = ConsensusFilter(params, *S, *data, *n, *labels, n_features, n_classes, index,
                                subspace);
        break;
      case ISALGORITHM_PSA:
        count = PatternSelectionAlgorithm(*S, *data, *n, *labels, params->k_nn_k, n_features,
                                          n_classes, subspace, index);
        break;
      case ISALGORITHM_CNN:
        count = CondensedNearestNeighborRule(*S, *data, *n, *labels, n_features, keep_class, c,
                                             neighbors_cache, mask, params->k_nn_k, n_classes,
                                             index, subspace);
        break;
      case ISALGORITHM_CNNTL:
        // CNNAndTomekLinks has no subspace argument, so a given subspace would be silently
        // ignored. The refusal comes before the call for that reason, and likewise in the other
        // cases that use it.
        RefuseSubspace(subspace);
        count = CNNAndTomekLinks(*S, *data, *n, *labels, n_features, c, params->k_nn_k,
                                 n_classes, index);
        break;
      case ISALGORITHM_OSS:
        RefuseSubspace(subspace);
        count = OneSidedSelection(*S, *data, *n, *labels, n_features, c, params->k_nn_k,
                                  n_classes, index, neighbors_cache, false);
        break;
      case ISALGORITHM_SMOTE:
        RefuseSubspace(subspace);
        // The index rows are not handed on to SMOTE, so sparse data has to be stopped here, before
        // any row is rewritten.
        if (index) OnErrorExit(kNotYetImplemented, "SMOTE for sparse data");
        count = SMOTEInstanceSelection(params, S, data, n, n_features, labels, n_classes);
        break;
      case ISALGORITHM_ENTROPY:
        RefuseSubspace(subspace);
        count = EntropyInstanceSelection(*S, *data, *n, *labels, n_features, n_classes, index);
        break;
      case ISALGORITHM_UNDERSAMPLING:
        count = RandomUndersampling(*S, *n, *labels, c, params->random_undersampling_ratio);
        break;
      case ISALGORITHM_GCNN:
        count = GeneralizedCondensedNearestNeighborRule(*S, *data, *n, *labels, n_features,
                                                        neighbors_cache, params->gcnn_rho,
                                                        n_classes, distance_cache, params->k_nn_k,
                                                        index, subspace);
        break;
      case ISALGORITHM_BOOSTBASED:
        SelectAll(*S, *n, keep_selection);
        count = BoostBasedInstanceSelection(
            params, *S, *data, *n, *labels, params->is_use_cache, n_features, n_classes,
            params->k_nn_with_weighted_votes, boost_distance_weights, distance_weights, c, false,
            index, distance_cache, neighbors_cache, subspace);
        break;
      case ISALGORITHM_RMHC:
        count = RandomMutationHillClimbingInstanceSelection(params, *S, *data, *labels, *n,
                                                            n_classes, neighbors_cache,
                                                            n_features, c, index, subspace);
        break;
      case ISALGORITHM_HMNEI:
        count = HitMissNetworkForEditingIterate(params, *S, *n, neighbors_cache, n_classes,
                                                *labels, *data, c, n_features, index, subspace);
        break;
      case ISALGORITHM_RNGE:
        count = RelativeNeighborhoodGraphEditing(params->proximity_graph, *S, *data, *n, *labels,
                                                 n_classes, n_features, index, distance_cache,
                                                 subspace);
        break;
      // This case and the next have no break: they rely on OnErrorExit ending the run. With a
      // subspace, LVQPRU reports the subspace message, as that check comes first.
      case ISALGORITHM_LVQPRU:
        RefuseSubspace(subspace);
        OnErrorExit(kNotYetImplemented, "LVQPRU convert results to instance selection");
      case ISALGORITHM_SIMULATEDANNEALING:
      case ISALGORITHM_KNNCHC:
        OnErrorExit(kInvalidArguments, "Unsuitable Instance Selection method");
      case ISALGORITHM_MCS:
        // MinimalConsistentSet is not given k, so any other setting is refused rather than
        // ignored.
        if (params->k_nn_k != 1) OnErrorExit(kInvalidArguments, "MCS only valid for k = 1");
        count = MinimalConsistentSet(params, *S, *data, *n, *labels, n_features, neighbors_cache,
                                     n_classes, index, subspace, distance_cache);
        break;
      case ISALGORITHM_COUNT:  // outside the table, handled above
        break;
    }
  }
  // A method that reports 2 instances for 3 classes loses its result: S is cleared, refilled with
  // one random instance per class, and 3 is returned. After SMOTE this works on the new rows and
  // labels, since S, n and labels are read again through their pointers.
  if (count < n_classes) {
    SelectOneRandomSampleFromEveryClass(*S, *n, *labels, n_classes);
    count = n_classes;
  }
  return count;
}
