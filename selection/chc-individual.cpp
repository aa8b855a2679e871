// Fitness and RNN mutation of one single-label instance-selection individual.
#include "selection/chc-individual.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "core/error.h"
#include "core/matrix.h"
#include "core/names.h"
#include "core/random.h"
#include "data/metrics-class.h"
#include "single/evaluation.h"
#include "single/knn-votes.h"

namespace {

// The k of instance j's vote: "k-NN k", or with local k the k gene of j's nearest
// selected instance (1 when none is selected). With a neighbour cache the nearest
// is the first selected entry of j's row; without one the 1-NN search finds it.
int VoteK(const GlobalParameters *params, int j, const int *individual, int n, bool local_k,
          int **neighbors_cache, const int *labels, double **data, int n_features,
          int n_classes, const double *distance_scale, int **index, const int *subspace) {
  // With local k the individual has 2n genes: 0 to n - 1 select instances and n to 2n - 1 hold
  // their k. Without it the second half is not read and need not exist.
  if (!local_k) return params->k_nn_k;
  int nearest = -1;
  if (neighbors_cache) {
    // Relies on row j listing neighbours from nearest to farthest in n entries. Negative entries
    // are skipped, and the scan ends at the first selected one.
    for (int t = 0; t < n && nearest < 0; t++) {
      const int x = neighbors_cache[j][t];
      if (x >= 0 && individual[x] != 0) nearest = x;
    }
  } else {
    kNearestNeighbourCache(j, individual, n, &nearest, labels, 1, nullptr, data, n_features,
                           n_classes, false, distance_scale, nullptr, index, subspace);
  }
  // For n = 100 and nearest selected instance 7, the k is gene 107.
  return nearest >= 0 ? individual[n + nearest] : 1;
}

// Returns the class voted for instance j by its k nearest selected instances. The caller's buffer
// only grows and is reused from call to call, which saves an allocation per vote but means that
// concurrent callers each need their own. It must be resized before its data pointer is taken,
// since resizing can move it.
int Vote(const GlobalParameters *params, int j, const int *individual, int n, int k,
         std::vector<int> &neighbours, int **neighbors_cache, const int *labels, double **data,
         int n_features, int n_classes, const double *distance_scale, int **index,
         const int *subspace) {
  if (k < 1) k = 1;
  if (static_cast<int>(neighbours.size()) < k) neighbours.resize(k);
  return kNearestNeighbourCache(j, individual, n, neighbours.data(), labels, k, neighbors_cache,
                                data, n_features, n_classes, params->k_nn_with_weighted_votes,
                                distance_scale, nullptr, index, subspace);
}

// The measure that "Performance measure" names, from a filled record.
double MeasureOf(int measure, const PerformanceMeasures &record) {
  switch (measure) {
    case PERFORMANCE_ACCURACY:
      return record.accuracy;
    case PERFORMANCE_GMEAN:
      return record.g_mean;
    case PERFORMANCE_KAPPA:
      return record.kappa;
    case PERFORMANCE_RECALLMACRO:
      return record.recall_macro;
    case PERFORMANCE_RECALLMACROGMEAN:
      return record.recall_macro_gmean;
    case PERFORMANCE_AVERAGEACCURACY:
      return record.one_vs_rest_accuracy;
    case PERFORMANCE_F1:
      return record.f1_score;
    default:
      OnErrorExit(kNotYetImplemented, "Performance measure");
  }
}

}  // namespace

// Scores a selection by how well the selected instances classify the first c instances, combined
// with how many instances are dropped. The k-NN wrapper votes right here, other learners go
// through ClassifierEvaluation, and both fill the record from which MeasureOf picks the value.
double EvaluateCHCIndividual(const GlobalParameters *params, const int *individual,
                             double *measure, double *reduction, double **data, int n, double cw,
                             double rw, const int *labels, const double *weights,
                             int class_of_interest, int **neighbors_cache, int n_features,
                             int n_classes, bool local_k, const double *distance_scale,
                             int **index, const int *subspace, int c) {
  (void)weights;
  // Limits only the instances that are classified; selection count and reduction still refer to
  // all n. Zero, a negative number or one above n means all of them.
  if (c <= 0 || c > n) c = n;
  int selected = 0;
  std::vector<char> present(n_classes > 0 ? n_classes : 1, 0);
  for (int i = 0; i < n; i++) {
    if (individual[i] == 0) continue;
    selected++;
    if (labels[i] >= 0 && labels[i] < n_classes) present[labels[i]] = 1;
  }
  int classes_present = 0;
  for (char p : present) classes_present += p;
  *measure = 0.0;
  *reduction = 0.0;
  // An empty selection or one with a single class cannot tell classes apart, so it scores 0 with
  // measure and reduction also 0. Without this, dropping everything would be rewarded for its
  // reduction. Otherwise 50 selected out of 1000 give a reduction of 0.95.
  if (selected == 0 || classes_present < 2) return 0.0;
  *reduction = 1.0 - static_cast<double>(selected) / n;

  const int positive = class_of_interest >= 0 ? class_of_interest : 0;
  int **confusion = nullptr;
  AllocateIntegerMatrix(&confusion, n_classes, n_classes);
  PerformanceMeasures record{};
  if (params->chc_wrapper == LEARNER_K_NN) {
    ZeroIntegerMatrix(confusion, n_classes, n_classes);
    // The vote of j leaves j out by zeroing its gene: a private copy keeps the
    // caller's individual read-only (several threads may score one individual).
    std::vector<int> own(individual, individual + (local_k ? 2 * n : n));
    std::vector<int> neighbours(1);
    for (int j = 0; j < c; j++) {
      const int saved = own[j];
      // Done before VoteK, so that a local k also comes from another instance. A selected j would
      // otherwise be its own neighbour at distance 0. The gene is put back after the vote, because
      // the following instances may need j as a neighbour.
      if (params->loo_for_k_nn_performance) own[j] = 0;
      const int k = VoteK(params, j, own.data(), n, local_k, neighbors_cache, labels, data,
                          n_features, n_classes, distance_scale, index, subspace);
      const int predicted = Vote(params, j, own.data(), n, k, neighbours, neighbors_cache, labels,
                                 data, n_features, n_classes, distance_scale, index, subspace);
      own[j] = saved;
      // Rows are true classes and columns predicted ones; a vote outside the class range is not
      // entered.
      if (predicted >= 0 && predicted < n_classes) confusion[labels[j]][predicted]++;
    }
    PrintMulticlassMeasures(params, confusion, n_classes, c, nullptr, nullptr, &record);
    if (n_classes == 2) {
      // q is the other class: 1 when positive is 0, and 0 when it is 1. The four counts passed on
      // are therefore true positives, true negatives, false positives and false negatives, in that
      // order.
      const int q = (positive + 1) % 2;
      PrintTwoClassMeasures(nullptr, nullptr, &record, confusion[positive][positive],
                            confusion[q][q], confusion[q][positive], confusion[positive][q]);
    }
  } else {
    ClassifierEvaluation(params, data, c, labels, data, n, labels, subspace, n_features, individual,
                         false, n_classes, params->chc_wrapper, nullptr, positive, confusion,
                         nullptr, &record, nullptr, nullptr, nullptr, nullptr, nullptr, index,
                         index, nullptr, nullptr);
  }
  FreeIntegerMatrix(&confusion, n_classes);

  *measure = MeasureOf(params->performance_measure, record);
  // In this mode the reduction and both weights play no part, and the result can be negative: a
  // measure of 0.1 gives -0.1. In the ordinary case, weights of 0.5 with measure 0.8 and reduction
  // 0.95 give 0.875.
  if (params->performance_measure == PERFORMANCE_GMEAN && params->ebus_gs_gm)
    return *measure - 0.2;
  return cw * *measure + rw * *reduction;
}

// Tries to drop the selected instances one by one and keeps a removal when the weighted training
// error does not rise above its starting value. The individual is changed in place, and the number
// of removals is returned.
int RNNMutationCHC(const GlobalParameters *params, int *individual, int which, int n,
                   const int *labels, const double *weights, int class_of_interest,
                   int **neighbors_cache, double **data, int n_features, int n_classes,
                   double *evaluations, bool local_k, const double *distance_scale,
                   int **index, const int *subspace) {
  (void)class_of_interest;
  if (params->performance_measure == PERFORMANCE_GMEAN) RNNMutationCHCUsingGMeasure();
  if (n <= 0) return 0;
  std::vector<int> bad, good, order(n);
  std::vector<int> neighbours(1);
  // Reads the individual as it is at the moment of the call, so a trial removal takes effect at
  // once. The gene of j is not cleared here, so a selected j may count among its own neighbours.
  auto wrong = [&](int j) {
    const int k = local_k ? VoteK(params, j, individual, n, true, neighbors_cache, labels, data,
                                  n_features, n_classes, distance_scale, index, subspace)
                          : params->k_nn_k;
    return Vote(params, j, individual, n, k, neighbours, neighbors_cache, labels, data,
                n_features, n_classes, distance_scale, index, subspace) != labels[j];
  };
  double reference = 0.0;
  for (int j = 0; j < n; j++) {
    if (wrong(j)) {
      bad.push_back(j);
      // Without weights each error counts 1, so the reference is then simply the number of
      // misclassified instances.
      reference += weights ? weights[j] : 1.0;
    } else {
      good.push_back(j);
    }
  }
  for (int j = 0; j < n; j++) order[j] = j;
  // An accepted removal changes the set on which later ones are tested, so the outcome depends on
  // the order. Shuffling avoids always favouring low indices.
  RandomizeVector(order.data(), n);
  int removed = 0, tried = 0;
  for (int t = 0; t < n; t++) {
    const int q = order[t];
    if (individual[q] == 0) continue;
    tried++;
    const int saved = individual[q];
    individual[q] = 0;
    // Every removal is judged against the error of the individual as it came in.
    double errors = 0.0;
    // Instances that were wrong at the start go first, as they are likely to be wrong still, and
    // the total then passes the reference early. Their weights are also added in the same order as
    // in the reference, so unchanged errors give the same sum without a rounding difference.
    for (const std::vector<int> *list : {&bad, &good}) {
      for (int j : *list) {
        if (wrong(j)) errors += weights ? weights[j] : 1.0;
        if (errors > reference) break;
      }
      if (errors > reference) break;
    }
    // A tie keeps the removal. If 3 and 8 were wrong at the start and now 8 and 20 are, the total
    // is 2 against a reference of 2 and the instance stays out.
    if (errors > reference)
      individual[q] = saved;
    else
      removed++;
  }
  if (params->verbose > 3)
    fprintf(params->output_file, "Individual %d: RNN removed %3d instances\n", which, removed);
  // Adds to the caller's running total: the first pass counts as one evaluation and each trial as
  // 1 / n. With n = 100 and 30 trials, 1.3 is added.
  if (evaluations) *evaluations += static_cast<double>(n + tried) / n;
  return removed;
}

void RNNMutationCHCUsingGMeasure() { OnErrorExit(kUnspecifiedError, "Need updating"); }
