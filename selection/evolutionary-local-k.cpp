// The evolutionary local k and its full, partial and artificial-population
// evaluations.
#include "selection/evolutionary-local-k.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/genetic.h"
#include "core/names.h"
#include "core/parameters.h"
#include "core/random.h"
#include "selection/large-cache-knn.h"
#include "selection/local-k.h"
#include "selection/neighbour-rows.h"
#include "single/knn-cv.h"

namespace {

// The k of instance j: the gene of the first instance of its row, from entry
// `first` on, that S selects (0 when none does).
int LocalKOf(const int *row, int first, const int *S, const int *individual, int n, int *nearest) {
  // The row is read nearest first and ends at -1 or after n entries. With row {4, 7, 2}, S[4] = 0,
  // S[7] = 1 and individual[7] = 3, entry 4 is passed over, nearest becomes 7 and the result is 3.
  for (int p = first; p < n && row[p] != -1; p++) {
    if (S[row[p]] != 0) {
      if (nearest != nullptr) *nearest = row[p];
      return individual[row[p]];
    }
  }
  // An instance index is never negative, so -1 matches no gene and a partial evaluation leaves
  // such an instance alone.
  if (nearest != nullptr) *nearest = -1;
  return 0;
}

// One classification over cached rows without symmetric data; 1 when correct.
struct Vote {
  // Scratch space for the neighbours of one vote. It grows to the largest k seen and is reused, so
  // a loop over many instances allocates rarely. A Vote must not be shared between threads.
  std::vector<int> slots;
  int Classify(const GlobalParameters *params, int j, const int *S, int n, const int *labels,
               int k, int **order, double **distance, int classes, int true_class,
               double *margin) {
    // A k of 0 arises when no selected neighbour was found; one slot is kept even then so that the
    // pointer handed on refers to real storage.
    if (static_cast<int>(slots.size()) < (k > 0 ? k : 1)) slots.resize(k > 0 ? k : 1);
    const int predicted =
        kNearestNeighbourLargeCache(params, j, S, n, slots.data(), labels, k, order, distance,
                                    classes, margin, 0, true_class, 0, nullptr, nullptr, nullptr);
    return predicted == true_class ? 1 : 0;
  }
};

// The stratified or democratic approaches cut the training set into parts that
// these evaluations know nothing of.
void RefusePartitionedApproach(const GlobalParameters *params) {
  if (params->external_partitioning_approach)
    OnErrorExit(kNotYetImplemented,
                "This functions is not adapted to stratified/democratic approaches");
}

// The artificial population of EvaluateWithArtificialPopulation and its rows,
// made for one training set.
struct ArtificialState {
  // No training set has n = -1, so the first call finds a mismatch and builds the population.
  unsigned long long source = 0;
  int n = -1;
  // One block for each artificial instance plus the array of pointers, filled in by SMOTEPopulate
  // and owned here until Release.
  double **data = nullptr;
  int *labels = nullptr;
  int count = 0;
  NeighbourRows rows;
  std::vector<int> S;
  // Has to run before SMOTEPopulate overwrites the pointers, or the blocks of the former training
  // set would leak. The row blocks go first because the pointer array is needed to reach them.
  void Release() {
    for (int a = 0; a < count; a++) FREE(data[a]);
    if (data != nullptr) FREE(data);
    if (labels != nullptr) FREE(labels);
    count = 0;
  }
};
ArtificialState artificial;
// Held through the whole of EvaluateWithArtificialPopulation, since a rebuild replaces the rows
// another thread could be reading. Evaluations on artificial data therefore run one after another.
std::mutex artificial_lock;

// The fold order of PartialEvaluationOfLocalKIndividual, drawn once per training set.
struct PartialState {
  unsigned long long source = 0;
  int n = -1;
  // Refilled from the individual on every call; it lives here only to reuse its memory.
  std::vector<int> S;
  // Must stay the same between a full evaluation and the partial ones after it: their differences
  // are only meaningful when each instance falls into the same fold.
  std::vector<int> list;
};
PartialState partial;
std::mutex partial_lock;

// The cross-validated k of the last training set and k range: every evaluation of
// a search asks for it, and it depends on the set alone.
struct CrossValidatedK {
  unsigned long long source = 0;
  // The empty range low = 0, high = -1 and n = -1 mark the entry as not yet filled.
  int n = -1, low = 0, high = -1, k = 0;
};
CrossValidatedK cross_validated;
std::mutex cross_validated_lock;

// Recomputes k only when the fingerprint, n or the range minimum_k .. maximum_k differs from the
// stored one. The caller must set that range in params first. The lock is kept during the
// cross-validation, so threads asking for the same set wait and then reuse the one result.
int CrossValidatedKOf(GlobalParameters *params, double **rows, int n, const int *labels,
                      int features, int classes, int **index) {
  std::lock_guard<std::mutex> hold(cross_validated_lock);
  CrossValidatedK &c = cross_validated;
  const unsigned long long fingerprint = SetFingerprint(rows, n, features, index, nullptr);
  if (c.source != fingerprint || c.n != n || c.low != params->minimum_k ||
      c.high != params->maximum_k) {
    c.k = ObtainkCrossValidation(params, nullptr, rows, n, labels, features, classes, index,
                                 nullptr);
    c.source = fingerprint;
    c.n = n;
    c.low = params->minimum_k;
    c.high = params->maximum_k;
  }
  return c.k;
}

}  // namespace

// BLX-alpha samples child genes from an interval that can reach beyond both parents, so the local
// k bounds are handed over together with the genes.
void Crossover(const GlobalParameters *params, int *child1, int *child2, const int *parent1,
               const int *parent2, int n) {
  BLXAlphaCrossover(child1, child2, parent1, parent2, n, params->minimum_local_k,
                    params->maximum_local_k);
}

// Each gene is redrawn with probability p, independently of its old value, and the result is
// truncated to an integer. With low = 1, high = 10 and a draw of 0.5, 1 + 4.5 = 5.5 becomes 5.
void RandomIntegerMutation(int *individual, int n, int low, int high, double p) {
  for (int i = 0; i < n; i++)
    if (RandomEvent(p)) individual[i] = static_cast<int>(low + RandomUniform() * (high - low));
}

int PseudoHammingDistance(const int *a, const int *b, int n) { return HammingDistance(a, b, n); }

// A full call (previous = -1) classifies every artificial instance that has a neighbour and sets
// accuracy and margin. A partial call expects both to hold the values from before the change,
// individual[gene] to hold the new k and previous the old one; it adds only the differences. If
// 200 artificial instances exist and one turns from wrong to right, accuracy rises by 1/200 =
// 0.005.
void EvaluateWithArtificialPopulation(const GlobalParameters *params, const int *individual,
                                      double **rows, int n, const int *labels, int features,
                                      double *accuracy, double *margin, int classes, int previous,
                                      int gene, int *counter, const double *weights) {
  RefusePartitionedApproach(params);
  std::lock_guard<std::mutex> hold(artificial_lock);
  // A partial call follows a full one on the same set: only full calls pay for
  // telling the set apart.
  const unsigned long long fingerprint =
      previous == -1 || artificial.n != n ? SetFingerprint(rows, n, features, nullptr, weights)
                                          : artificial.source;
  if (artificial.source != fingerprint || artificial.n != n) {
    // A gene of 0 means not selected, but here every training instance votes, so a range that
    // admits 0 cannot be scored. The test comes before Release, leaving the stored population
    // untouched.
    if (params->minimum_local_k == 0)
      OnErrorExit(kNotYetImplemented, "Instance selection not implemented for artificial data");
    artificial.Release();
    SMOTEPopulate(&artificial.data, &artificial.labels, &artificial.count, rows, n, labels,
                  features, params->artificial_data_copies_per_instance, classes,
                  params->artificial_data_number_of_neighbors, nullptr);
    // The longest vote uses maximum_local_k neighbours. No training instance is left out here, so
    // the rows need no spare entries beyond that.
    const int m = params->maximum_local_k < n ? params->maximum_local_k : n;
    artificial.rows.Build(artificial.count, artificial.data, nullptr, rows, n, features, weights,
                          nullptr, m, false);
    // All training instances are selected and stay so; the individual influences the result only
    // through the k values.
    artificial.S.assign(n, 1);
    artificial.source = fingerprint;
    artificial.n = n;
  }
  const int A = artificial.count;
  if (previous == -1) *accuracy = *margin = 0.0;
  Vote vote;
  for (int a = 0; a < A; a++) {
    // The nearest training instance lends its gene as k. An artificial instance with an empty row
    // is skipped but still counts in A, so it scores as an error.
    const int t = artificial.rows.order[a][0];
    if (t < 0) continue;
    const bool full = previous == -1;
    // Changing one gene alters only the artificial instances whose nearest training instance is
    // that gene, so the others need no new vote.
    if (!full && t != gene) continue;
    double m_new = 0.0;
    const int right = vote.Classify(params, a, artificial.S.data(), n, labels, individual[t],
                                    artificial.rows.order_rows(), artificial.rows.distance_rows(),
                                    classes, artificial.labels[a], &m_new);
    if (full) {
      *accuracy += static_cast<double>(right) / A;
      *margin += m_new / A;
    } else {
      double m_old = 0.0;
      // The old result is not stored; it is found again by voting with the previous k, which costs
      // one extra classification for each affected instance.
      const int right_old = vote.Classify(params, a, artificial.S.data(), n, labels, previous,
                                          artificial.rows.order_rows(),
                                          artificial.rows.distance_rows(), classes,
                                          artificial.labels[a], &m_old);
      *accuracy += static_cast<double>(right - right_old) / A;
      *margin += (m_new - m_old) / A;
    }
    if (counter != nullptr) (*counter)++;
  }
}

// Returns the weighted fitness after a full evaluation (previous = -1) or after the change of one
// gene. In a partial call accuracy and margin are running totals: they must come from the
// evaluation just before, made with individual[gene] equal to previous. Passing values from
// another individual would give a wrong sum without any error.
double PartialEvaluationOfLocalKIndividual(GlobalParameters *params, const int *individual,
                                           double **rows, int n, const int *labels,
                                           const double *accuracy_weights, int positive_class,
                                           int **neighbors_cache, int features, int classes,
                                           double *accuracy, double *regularization,
                                           double **distance_cache, double *margin, int previous,
                                           int gene, int *counter, const double *weights,
                                           int **index) {
  (void)positive_class;
  (void)index;
  RefusePartitionedApproach(params);
  if (accuracy_weights != nullptr) OnErrorExit(kNotYetImplemented, "Weighted error not yet implemented");
  if (neighbors_cache == nullptr)
    OnErrorExit(kNotYetImplemented, "Algorithm with no neighbor cache not yet implemented");
  const int measure = params->performance_measure;
  // Accuracy is a sum over instances and can be corrected by adding differences. The G-mean is a
  // root of a product of class rates, and AUC depends on a ranking, so neither can be updated that
  // way.
  if (measure == PERFORMANCE_GMEAN || measure == PERFORMANCE_AUROC)
    OnErrorExit(kNotYetImplemented, "Evaluate with AUC or G-mean not yet implemented");
  const int method = params->local_k_error_estimation_method;
  if (method != ESTIMATION_K_FOLDCV && method != ESTIMATION_ARTIFICIAL_DATA)
    OnErrorExit(kNotYetImplemented, "Not yet implemented with partial evaluation");
  const bool full = previous == -1;
  // No accuracy-by-k table: the regularisation stays 0.
  if (full) *regularization = 0.0;
  if (method == ESTIMATION_ARTIFICIAL_DATA) {
    EvaluateWithArtificialPopulation(params, individual, rows, n, labels, features, accuracy,
                                     margin, classes, previous, gene, counter, weights);
  } else {
    // Taken only in this branch. The artificial data branch uses its own lock, so the two are
    // never held together.
    std::lock_guard<std::mutex> hold(partial_lock);
    const unsigned long long fingerprint =
        full || partial.n != n ? SetFingerprint(rows, n, features, index, nullptr)
                               : partial.source;
    // A new set gets a new random fold order; the same set keeps its order, so individuals
    // compared during a search are tested on identical folds.
    if (partial.source != fingerprint || partial.n != n) {
      partial.list.resize(n);
      for (int i = 0; i < n; i++) partial.list[i] = i;
      RandomizeVector(partial.list.data(), n);
      partial.source = fingerprint;
      partial.n = n;
    }
    std::vector<int> &S = partial.S;
    S.assign(n, 0);
    for (int i = 0; i < n; i++) S[i] = individual[i] != 0 ? 1 : 0;
    if (full) *accuracy = *margin = 0.0;
    const int folds = params->folds_for_training_error_estimation > 0
                          ? params->folds_for_training_error_estimation
                          : 1;
    // Rounded up so that folds * size covers all n. With n = 10 and 4 folds the size is 3 and the
    // folds hold 3, 3, 3 and 1. With n = 5 and 4 folds the size is 2, the last fold would start at
    // 6 beyond its end 5, and its loops do nothing.
    const int size = n / folds + (n % folds != 0 ? 1 : 0);
    Vote vote;
    for (int f = 0; f < folds; f++) {
      const int first = f * size, last = (f + 1) * size < n ? (f + 1) * size : n;
      // The entire fold leaves S before any of its members is classified, so they cannot vote for
      // one another.
      for (int p = first; p < last; p++) S[partial.list[p]] = 0;
      for (int p = first; p < last; p++) {
        const int j = partial.list[p];
        int s = -1;
        // The search starts at entry 1, unlike the full evaluation of EvaluateLocalKIndividual,
        // which starts at 0. Since j is out of S with its fold, it could not be chosen at entry 0
        // either.
        const int k = LocalKOf(neighbors_cache[j], 1, S.data(), individual, n, &s);
        // Only instances that take their k from the changed gene are voted again. While the fold
        // containing the gene is tested, the gene is out of S and no instance matches it.
        if (!full && s != gene) continue;
        double m_new = 0.0;
        const int right = vote.Classify(params, j, S.data(), n, labels, k, neighbors_cache,
                                        distance_cache, classes, labels[j], &m_new);
        if (full) {
          *accuracy += static_cast<double>(right) / n;
          *margin += m_new / n;
        } else {
          double m_old = 0.0;
          // Same instance, same fold, same S, but with the old k: the difference is exactly what
          // this instance adds to the totals.
          const int right_old = vote.Classify(params, j, S.data(), n, labels, previous,
                                              neighbors_cache, distance_cache, classes, labels[j],
                                              &m_old);
          *accuracy += static_cast<double>(right - right_old) / n;
          *margin += (m_new - m_old) / n;
        }
        if (counter != nullptr) (*counter)++;
      }
      // Puts the fold back before the next one is removed. Instances whose gene is 0 stay out.
      for (int p = first; p < last; p++)
        if (individual[partial.list[p]] != 0) S[partial.list[p]] = 1;
    }
  }
  return params->local_k_alpha_accuracy * *accuracy +
         params->local_k_alpha_regularization * *regularization +
         params->local_k_alpha_margin * *margin;
}

// Scores an individual from scratch with the configured error estimate. It first overwrites
// minimum_k, maximum_k and k_nn_k in params, so one params object must not be shared by threads
// evaluating at the same time. The neighbour rows must be long enough to hold a selected neighbour
// after the estimate has taken instances out.
double EvaluateLocalKIndividual(GlobalParameters *params, const int *individual, double **rows,
                                int n, const int *labels, const double *accuracy_weights,
                                int positive_class, int **neighbors_cache, int features,
                                int classes, double *accuracy, double *regularization,
                                double **distance_cache, double *margin, const double *weights,
                                int **index) {
  if (neighbors_cache == nullptr)
    OnErrorExit(kNotYetImplemented, "Algorithm with no neighbor cache not yet implemented");
  // CrossValidatedKOf reads this range as part of its key, so it has to be set before the call.
  params->minimum_k = params->minimum_local_k;
  params->maximum_k = params->maximum_local_k;
  params->k_nn_k = CrossValidatedKOf(params, rows, n, labels, features, classes, index);
  // No accuracy-by-k table: the regularisation is 0.
  *regularization = 0.0;
  if (params->performance_measure == PERFORMANCE_AUROC)
    OnErrorExit(kNotYetImplemented, "Evaluate with AUC not yet implemented");
  std::vector<int> S(n);
  // Rebuilds an entry from the gene instead of from a saved value, so it also repairs S after the
  // bootstrap has filled it with draw counts.
  auto reset = [&](int i) { S[i] = individual[i] != 0 ? 1 : 0; };
  for (int i = 0; i < n; i++) reset(i);
  double correct = 0.0, margin_sum = 0.0;
  // The number of classifications behind the sums. Estimates that already deliver a proportion set
  // it to 1.
  double divisor = n;
  Vote vote;
  // Classifies instance j with its S entry as it stands now.
  auto classify = [&](int j) {
    // The search starts at entry 0, so if j is still in S and heads its own row it supplies its
    // own k. That is wanted for resubstitution; the other estimates clear S[j] beforehand.
    const int k = LocalKOf(neighbors_cache[j], 0, S.data(), individual, n, nullptr);
    double m = 0.0;
    const int right = vote.Classify(params, j, S.data(), n, labels, k, neighbors_cache,
                                    distance_cache, classes, labels[j], &m);
    margin_sum += m;
    // Weighted hits are summed as they stand and not divided by the count later, so the weights
    // themselves fix the scale of the accuracy.
    if (right) correct += accuracy_weights != nullptr ? accuracy_weights[j] : 1.0;
    return right;
  };
  const int method = params->local_k_error_estimation_method;
  if (params->performance_measure == PERFORMANCE_GMEAN) {
    if (method != ESTIMATION_LEAVE_ONE_OUT)
      OnErrorExit(kNotYetImplemented,
                  "Evaluate with G measure not yet implemented for this evaluation method");
    int tp = 0, tn = 0, fp = 0, fn = 0;
    for (int j = 0; j < n; j++) {
      // Leave-one-out: j is withdrawn for its own vote and restored at once, so the next instance
      // sees the complete selection.
      S[j] = 0;
      const int right = classify(j);
      reset(j);
      if (labels[j] == positive_class)
        (right ? tp : fn)++;
      else
        (right ? tn : fp)++;
    }
    double g;
    if (tp + tn == 0) {
      g = tp + fn > 0 ? 0.0 : 1.0;
    } else {
      // A class without instances contributes a factor of 1. With tp = 8, fn = 2, tn = 45 and fp =
      // 5 the rates are 0.9 and 0.8, their product 0.72 and the G-mean about 0.849.
      g = tn + fp > 0 ? static_cast<double>(tn) / (tn + fp) : 1.0;
      if (tp + fn > 0) g *= static_cast<double>(tp) / (tp + fn);
      g = std::sqrt(g);
    }
    *accuracy = g;
    *margin = n > 0 ? margin_sum / n : 0.0;
  } else {
    switch (method) {
      case ESTIMATION_LEAVE_ONE_OUT:
        for (int j = 0; j < n; j++) {
          S[j] = 0;
          classify(j);
          reset(j);
        }
        break;
      case ESTIMATION_K_FOLDCV: {
        const int folds = params->folds_for_training_error_estimation > 0
                              ? params->folds_for_training_error_estimation
                              : 1;
        const int size = n / folds + (n % folds != 0 ? 1 : 0);
        std::vector<int> list(n);
        for (int i = 0; i < n; i++) list[i] = i;
        // The folds are drawn anew on each call, so the same individual can score differently the
        // next time. PartialEvaluationOfLocalKIndividual keeps its order instead.
        RandomizeVector(list.data(), n);
        for (int f = 0; f < folds; f++) {
          const int first = f * size, last = (f + 1) * size < n ? (f + 1) * size : n;
          for (int p = first; p < last; p++) S[list[p]] = 0;
          for (int p = first; p < last; p++) classify(list[p]);
          for (int p = first; p < last; p++) reset(list[p]);
        }
        break;
      }
      case ESTIMATION_RESUBSTITUTION:
        for (int j = 0; j < n; j++) classify(j);
        break;
      case ESTIMATION_BOOTSTRAP:
      case ESTIMATION_E632: {
        // The out-of-sample instances of every bootstrap sample.
        double boot_correct = 0.0, boot_margin = 0.0;
        int classified = 0;
        for (int b = 0; b < params->number_of_bootstrapping_samples; b++) {
          std::fill(S.begin(), S.end(), 0);
          // S holds how often each instance was drawn, not just whether it was; the next loop then
          // clears the instances that the individual does not select.
          for (int d = 0; d < n; d++) S[RandomIndex(0, n)]++;
          for (int i = 0; i < n; i++)
            if (individual[i] == 0) S[i] = 0;
          for (int j = 0; j < n; j++) {
            // Zero means either not drawn or not selected by the individual. Both kinds cannot
            // vote in this sample, so both serve as test instances.
            if (S[j] != 0) continue;
            classify(j);
            classified++;
          }
        }
        boot_correct = correct;
        boot_margin = margin_sum;
        if (method == ESTIMATION_BOOTSTRAP) {
          // The same instance can be tested in several samples, so the divisor is the number of
          // votes cast rather than n.
          divisor = classified;
          break;
        }
        // S still carries the counts of the last sample and must return to the individual's
        // selection before the resubstitution pass. The sums are cleared for the same reason.
        for (int i = 0; i < n; i++) reset(i);
        correct = margin_sum = 0.0;
        for (int j = 0; j < n; j++) classify(j);
        const double boot_share = classified > 0 ? 1.0 / classified : 0.0;
        const double resub_share = n > 0 ? 1.0 / n : 0.0;
        // Without weights, 90 of 100 right in resubstitution and 120 of 160 in the bootstrap give
        // 0.368 * 0.9 + 0.632 * 0.75 = 0.3312 + 0.474 = 0.8052. This is already a proportion,
        // hence the divisor 1.
        correct = 0.368 * correct * resub_share +
                  0.632 * (accuracy_weights != nullptr ? boot_correct : boot_correct * boot_share);
        margin_sum = 0.368 * margin_sum * resub_share + 0.632 * boot_margin * boot_share;
        divisor = 1.0;
        break;
      }
      case ESTIMATION_HOLD_OUT: {
        // Truncated: n = 150 with a share of 0.25 holds out 37 instances. The first h places of
        // the shuffled list are the test part and the rest votes if selected.
        const int h = static_cast<int>(n * params->percentage_for_hold_out_method);
        std::vector<int> list(n);
        for (int i = 0; i < n; i++) list[i] = i;
        RandomizeVector(list.data(), n);
        for (int p = 0; p < n; p++) {
          if (p < h)
            S[list[p]] = 0;
          else
            reset(list[p]);
        }
        for (int p = 0; p < h && p < n; p++) classify(list[p]);
        divisor = h;
        break;
      }
      case ESTIMATION_ARTIFICIAL_DATA: {
        // The results arrive already divided by the number of artificial instances, so the divisor
        // is 1. No gene and no previous value are given, which makes it a full evaluation.
        EvaluateWithArtificialPopulation(params, individual, rows, n, labels, features, &correct,
                                         &margin_sum, classes, -1, -1, nullptr, weights);
        divisor = 1.0;
        break;
      }
      default:
        OnErrorExit(kNotYetImplemented, "Bad error estimation method");
    }
    // A divisor of 0 (nothing held out or classified) scores 0, not NaN.
    const double share = divisor > 0 ? 1.0 / divisor : 0.0;
    *accuracy = accuracy_weights != nullptr ? correct : correct * share;
    *margin = margin_sum * share;
  }
  return params->local_k_alpha_accuracy * *accuracy +
         params->local_k_alpha_regularization * *regularization +
         params->local_k_alpha_margin * *margin;
}

// Local search on random genes: each chosen gene is tried with every value from low to high and
// keeps the best. Only one full evaluation is made for each gene; the candidate values are scored
// by differences. Returns the work done in units of full evaluations and adds it to *evaluations.
double MemeticIntegerMutation(GlobalParameters *params, int *individual, int n, int low, int high,
                              double **rows, double share, const double *accuracy_weights,
                              const int *labels, int **neighbors_cache, int features, int classes,
                              int positive_class, double *evaluations, double **distance_cache,
                              int default_value, const double *weights, int **index) {
  std::vector<int> candidates;
  for (int v = low; v <= high; v++) candidates.push_back(v);
  int counter = 0;
  // A fractional share * n is rounded up: n = 150 and share 0.01 give 1.5 and thus 2 tries. The
  // same gene may be drawn again. With n = 0 the loop does not run.
  for (int tries = 0; tries < share * n; tries++) {
    const int g = RandomIndex(0, n);
    RandomizeVector(candidates.data(), static_cast<int>(candidates.size()));
    // The search starts from the default and not from the gene's present value, which survives
    // only if it wins as one of the candidates.
    individual[g] = default_value;
    double accuracy = 0.0, regularization = 0.0, margin = 0.0;
    // Sets accuracy and margin to the totals that the partial calls below keep correcting.
    double best = PartialEvaluationOfLocalKIndividual(
        params, individual, rows, n, labels, accuracy_weights, positive_class, neighbors_cache,
        features, classes, &accuracy, &regularization, distance_cache, &margin, -1, -1, &counter,
        weights, index);
    int best_value = default_value;
    for (int c : candidates) {
      // Each difference is taken against the value tried just before, not against the default.
      // With default 5 and candidates in the order 3, 1, 2 the steps are 5 to 3, 3 to 1 and 1 to
      // 2, and the totals stay in step with the individual.
      const int previous = individual[g];
      individual[g] = c;
      const double fitness = PartialEvaluationOfLocalKIndividual(
          params, individual, rows, n, labels, accuracy_weights, positive_class, neighbors_cache,
          features, classes, &accuracy, &regularization, distance_cache, &margin, previous, g,
          &counter, weights, index);
      // A tie goes to the later candidate. As the candidates are shuffled for each gene, equal
      // values of k are not decided by their size.
      if (fitness >= best) {
        best = fitness;
        best_value = c;
      }
    }
    // The loop leaves the last candidate in place, so the winner has to be written back.
    individual[g] = best_value;
  }
  // The counter holds single classifications. With n = 100, one full pass of 100 and partial calls
  // touching 50 instances count as 1.5 evaluations.
  const double spent = n > 0 ? static_cast<double>(counter) / n : 0.0;
  *evaluations += spent;
  return spent;
}

// Evolves one k for each training instance and copies the fittest individual into best, which the
// caller provides with n entries. Parents occupy the first P places and children the next P; after
// every generation the survivors are back in the first P. Besides its results it changes params,
// through local_k_lambda and through the evaluations.
void EvolutionaryLocalK(GlobalParameters *params, int *best, double **rows, int n,
                        const int *labels, const double *accuracy_weights, int build, int release,
                        int cache, int features, int *generation, double *evaluations,
                        int classes, int positive_class, int scheme, const double *weights,
                        int **index) {
  const int P = params->individuals > 0 ? params->individuals : 1;
  const int min_k = params->minimum_local_k, max_k = params->maximum_local_k;
  FILE *out = params->output_file;
  if (params->performance_measure == PERFORMANCE_GMEAN && classes != 2)
    OnErrorExit(kNotYetImplemented, "Cannot use G measure with more than 2 classes");
  std::vector<std::vector<int>> population(2 * P, std::vector<int>(n, 0));
  std::vector<double> fitness(2 * P, 0.0), accuracy(2 * P, 0.0), regularization(2 * P, 0.0),
      margin(2 * P, 0.0);
  // A value below 1 asks for the cross-validated k. It becomes the mean of the Poisson draws for
  // the genes and the starting value of the memetic mutation, and it stays in params for later
  // calls.
  if (params->local_k_lambda < 1) {
    params->local_k_lambda =
        ObtainkCrossValidation(params, nullptr, rows, n, labels, features, classes, index, nullptr);
    fprintf(out, "Minimum k: %d Lambda: %d Maximum k: %d\n", min_k, params->local_k_lambda, max_k);
  }
  NeighbourRows rows_cache;
  int **order = nullptr;
  double **distance = nullptr;
  // Unless all three conditions hold, order stays null and the first evaluation meets the refusal
  // in EvaluateLocalKIndividual.
  if (cache && build && params->chc_wrapper == LEARNER_K_NN) {
    const int method = params->local_k_error_estimation_method;
    long long m;
    const int folds = params->folds_for_training_error_estimation > 0
                          ? params->folds_for_training_error_estimation
                          : 1;
    if (min_k == 0) {
      // When genes may be 0, any number of unselected instances can stand ahead of the nearest
      // selected one, so only complete rows are long enough.
      m = n;
    } else if (method == ESTIMATION_HOLD_OUT) {
      // In the worst case all held-out instances are the nearest ones. With max_k = 15, n = 150
      // and a share of 0.25 the row keeps 53 entries, enough for 37 held out and 16 more.
      m = static_cast<long long>(max_k + params->percentage_for_hold_out_method * n + 1);
    } else if (method == ESTIMATION_K_FOLDCV || method == ESTIMATION_BOOTSTRAP ||
               method == ESTIMATION_E632) {
      // For k-fold, a row must still offer max_k voters after the instance's own fold is removed.
      // With max_k = 15, n = 100 and 10 folds it has 27 entries, of which at most 10 belong to the
      // fold.
      m = static_cast<long long>(max_k) + n / folds + 2;
      if (n <= m - 1) m = n;
    } else {
      // The extra entry makes up for the instance itself, which can stand in its own row and is
      // left out of its vote.
      m = n <= max_k ? n : max_k + 1;
    }
    if (m > n) m = n;
    rows_cache.Build(n, rows, index, rows, n, features, weights, index, static_cast<int>(m), false);
    order = rows_cache.order_rows();
    distance = rows_cache.distance_rows();
  }
  auto evaluate = [&](int p) {
    fitness[p] = EvaluateLocalKIndividual(params, population[p].data(), rows, n, labels,
                                          accuracy_weights, positive_class, order, features,
                                          classes, &accuracy[p], &regularization[p], distance,
                                          &margin[p], weights, index);
  };
  auto draw_gene = [&]() {
    const int k = PoissonRandomNumber(params->local_k_lambda);
    // Draws outside the range are moved to its nearest end: with a range of 1 to 10, a 0 becomes 1
    // and a 13 becomes 10.
    return std::min(max_k, std::max(min_k, k));
  };
  auto mutate = [&](std::vector<int> &individual) {
    for (int i = 0; i < n; i++)
      if (RandomEvent(params->bit_mutation))
        individual[i] = static_cast<int>(min_k + RandomUniform() * (max_k - min_k));
  };
  // Goes through PartialEvaluationOfLocalKIndividual, so it needs k-fold or artificial data as the
  // error estimate, no accuracy weights and a measure other than G-mean or AUC.
  auto memetic = [&](std::vector<int> &individual) {
    MemeticIntegerMutation(params, individual.data(), n, min_k, max_k, rows,
                           params->local_k_memetic_bit_mutation_ratio, accuracy_weights, labels,
                           order, features, classes, positive_class, evaluations, distance,
                           params->local_k_lambda, weights, index);
  };
  const time_t start = time(nullptr);
  for (int p = 0; p < P; p++)
    for (int i = 0; i < n; i++) population[p][i] = draw_gene();
  std::vector<int> list(2 * P);
  for (int i = 0; i < 2 * P; i++) list[i] = i;
  const std::string rule(55, '-');
  if (params->verbose > 3) fprintf(out, "Individual\tFitness\nInitial Population\n%s\n", rule.c_str());
  for (int p = 0; p < P; p++) {
    evaluate(p);
    if (params->verbose > 3) fprintf(out, "%d\t%6.4lf\n", p, fitness[p]);
  }
  if (params->verbose > 3) fprintf(out, "%s\n", rule.c_str());
  *evaluations = P;
  // The mating threshold of CHC: 25 differing genes for n = 100. It falls by one in each
  // generation without mating, and 0 triggers a restart. For n below 4 it is 0 from the beginning.
  int d = n / 4;
  *generation = 0;
  auto copy_place = [&](int from, int to) {
    population[to] = population[from];
    fitness[to] = fitness[from];
    accuracy[to] = accuracy[from];
    regularization[to] = regularization[from];
    margin[to] = margin[from];
  };
  while (*generation < params->generations) {
    if (params->verbose > 1) printf("Generation: %d\n", *generation);
    int F = P;
    switch (scheme) {
      case EVOLUTIONARY_SCHEME_CHCGA: {
        bool mated = false;
        for (int i = 0; i + 1 < P; i += 2) {
          // Partial shuffle of the first P entries of list: each parent is drawn from those not
          // yet paired, so nobody mates twice in a generation.
          std::swap(list[i], list[RandomIndex(i, P)]);
          std::swap(list[i + 1], list[RandomIndex(i + 1, P)]);
          const std::vector<int> &a = population[list[i]], &b = population[list[i + 1]];
          // Incest prevention: parents that are too alike produce no children. The children go to
          // places from P upwards, so the references to the parents stay valid.
          if (HammingDistance(a.data(), b.data(), n) >= d) {
            Crossover(params, population[F].data(), population[F + 1].data(), a.data(), b.data(),
                      n);
            F += 2;
            mated = true;
          }
        }
        if (!mated && d > 0) d--;
        break;
      }
      case EVOLUTIONARY_SCHEME_SSGA:
      case EVOLUTIONARY_SCHEME_SSMA: {
        if (P + 1 >= 2 * P) break;  // one individual: no room for two children
        const int a = BinaryTournament(fitness.data(), P), b = BinaryTournament(fitness.data(), P);
        Crossover(params, population[F].data(), population[F + 1].data(), population[a].data(),
                  population[b].data(), n);
        // The first child gets the random mutation. The second is left as crossover made it, or
        // improved by local search under SSMA.
        mutate(population[F]);
        if (scheme == EVOLUTIONARY_SCHEME_SSMA) memetic(population[F + 1]);
        F += 2;
        break;
      }
      case EVOLUTIONARY_SCHEME_GGA: {
        // Truncated: an elitism of 0.1 with 25 individuals keeps 2. These are copied in order of
        // fitness to the front of the child half, and tournaments fill the remaining places.
        const int elite = static_cast<int>(params->gga_elitism * P);
        for (int e = 0; e < P; e++) {
          const int from = e < elite ? OrderedSelection(fitness.data(), e, P)
                                     : TournamentSelection(fitness.data(), 2, P);
          population[P + e] = population[from];
        }
        for (int i = 0; i < P; i++) list[i] = P + i;
        // Only the places behind the elite are shuffled and paired, so crossover never touches an
        // elite copy.
        if (P - elite > 0) RandomizeVector(list.data() + elite, P - elite);
        for (int i = elite; i + 1 < P; i += 2) {
          if (!RandomEvent(params->gga_crossover_probability)) continue;
          // Copies, not references: the children overwrite the very places their parents are read
          // from.
          const std::vector<int> a = population[list[i]], b = population[list[i + 1]];
          Crossover(params, population[list[i]].data(), population[list[i + 1]].data(), a.data(),
                    b.data(), n);
        }
        for (int e = 0; e < P; e++) {
          // The copy of the best individual is exempt from the random mutation but not from the
          // memetic one below; the other elite copies can undergo both.
          if (e > 0 && RandomEvent(params->gga_mutation)) mutate(population[P + e]);
          if (RandomEvent(params->local_k_memetic_mutation_ratio)) memetic(population[P + e]);
        }
        for (int i = 0; i < 2 * P; i++) list[i] = i;
        F = 2 * P;
        break;
      }
      default:
        OnErrorExit(kNotYetImplemented, "Bad evolutionary scheme");
    }
    // Normally only the children are new. With re-evaluation the parents are scored again too,
    // which matters for estimates that draw new random folds or samples on every call.
    const int first = params->reevaluate_individuals_each_generation ? 0 : P;
    for (int p = first; p < F; p++) evaluate(p);
    *evaluations += F - first;
    if (scheme == EVOLUTIONARY_SCHEME_GGA) {
      // Generational replacement: all children take over, and the former best survives only
      // through its elite copy.
      for (int p = 0; p < P; p++) copy_place(P + p, p);
    } else {
      std::vector<int> chosen(P);
      // Parents and children compete for the P places. If nothing mated, F equals P and the step
      // merely reorders the population.
      NBestOrderedSelection(fitness.data(), F, P, chosen.data());
      std::vector<std::vector<int>> kept;
      std::vector<double> f2, a2, r2, m2;
      for (int p : chosen) {
        // The survivors are copied aside first because their sources overlap the destinations.
        // With P = 2 and chosen = {3, 0}, writing place 0 at once would destroy the individual
        // meant for place 1.
        kept.push_back(population[p]);
        f2.push_back(fitness[p]);
        a2.push_back(accuracy[p]);
        r2.push_back(regularization[p]);
        m2.push_back(margin[p]);
      }
      for (int p = 0; p < P; p++) {
        population[p] = kept[p];
        fitness[p] = f2[p];
        accuracy[p] = a2[p];
        regularization[p] = r2[p];
        margin[p] = m2[p];
      }
    }
    const int top = OrderedSelection(fitness.data(), 0, P);
    if (params->verbose > 1) {
      double mean = 0.0;
      for (int i = 0; i < n; i++) mean += population[top][i];
      fprintf(out,
              "Best[%3d]\tFitness: %6.4lf\tAccuracy: %6.4lf\tRegularization: %6.4lf\tMargin: "
              "%6.4lf\tAverage k: %4.2lf\n",
              *generation, fitness[top], accuracy[top], regularization[top], margin[top],
              n > 0 ? mean / n : 0.0);
    }
    if (d == 0 && scheme == EVOLUTIONARY_SCHEME_CHCGA) {
      if (params->verbose > 2) fprintf(out, "Staled population reinitialized\n");
      for (int p = 0; p < P; p++) {
        if (p == top) continue;
        // The best individual is the template: each gene is redrawn with probability 0.35 and
        // otherwise copied, so about 65 of 100 genes carry over. The best itself is left as it is.
        for (int i = 0; i < n; i++)
          population[p][i] = RandomEvent(0.35) ? draw_gene() : population[top][i];
        evaluate(p);
        *evaluations += 1.0;
      }
      // A restarted population mates again from the first threshold.
      d = n / 4;
    }
    if (StopCriterionMet(params, static_cast<int64_t>(time(nullptr) - start), *generation,
                         *evaluations)) {
      fprintf(out, "Reached limit at generation %d and %d evaluations\n", *generation + 1,
              static_cast<int>(*evaluations));
      break;
    }
    (*generation)++;
  }
  // Looked up again because a restart in the last generation may have produced a fitter individual
  // than the former best.
  const int top = OrderedSelection(fitness.data(), 0, P);
  for (int i = 0; i < n; i++) best[i] = population[top][i];
  if (params->verbose > 0) {
    static const char *const names[] = {"Leave-One-Out", "k-FOLDCV", "Resubstitution", "Bootstrap",
                                        "E632",          "HoldOut",  "Artificial Data"};
    const int method = params->local_k_error_estimation_method;
    const char *name = method >= 0 && method < 7 ? names[method] : "";
    fprintf(out, "@kNN with local k best (%s) training accuracy: %lf\n", name, accuracy[top]);
    // For comparison, every instance gets the single cross-validated k that the evaluations left
    // in k_nn_k. At least one individual has been evaluated by now, so the value is set.
    std::vector<int> plain(n, params->k_nn_k);
    double a = 0.0, r = 0.0, m = 0.0;
    EvaluateLocalKIndividual(params, plain.data(), rows, n, labels, accuracy_weights,
                             positive_class, order, features, classes, &a, &r, distance, &m,
                             weights, index);
    fprintf(out, "@kNN with k = %d (%s) training accuracy: %lf\n", params->k_nn_k, name, a);
  }
  (void)release;  // the cache is local to the search and goes with it
}

// Scores a finished individual on separate test instances and returns the G-mean or the accuracy.
// Nothing in params changes, and the cached rows and stored fold orders of the search are not
// used.
double EvaluateLocalK(const GlobalParameters *params, const int *individual, double **rows, int n,
                      const int *labels, double **test_rows, int test_n, const int *test_labels,
                      int **test_index, int features, int classes, int positive_class,
                      const double *weights, int **index) {
  if (params->performance_measure == PERFORMANCE_AUROC)
    OnErrorExit(kNotYetImplemented, "Evaluate with AUC not yet implemented");
  std::vector<int> order(n > 0 ? n : 1), predicted(test_n > 0 ? test_n : 1);
  for (int i = 0; i < n; i++) order[i] = i;
  RandomizeVector(order.data(), n);
  ClassifyWithLocalK(params, rows, n, labels, individual, individual, order.data(), weights, index,
                     test_rows, test_n, test_index, features, classes, predicted.data());
  int tp = 0, tn = 0, fp = 0, fn = 0;
  for (int t = 0; t < test_n; t++) {
    const bool right = predicted[t] == test_labels[t];
    // tn counts correct predictions of every class other than the positive one, so tp + tn is the
    // number right even with more than two classes.
    if (test_labels[t] == positive_class) {
      (right ? tp : fn)++;
    } else {
      (right ? tn : fp)++;
    }
  }
  if (params->performance_measure == PERFORMANCE_GMEAN) {
    if (tp + tn == 0) return tp + fn > 0 ? 0.0 : 1.0;
    double g = tn + fp > 0 ? static_cast<double>(tn) / (tn + fp) : 1.0;
    if (tp + fn > 0) g *= static_cast<double>(tp) / (tp + fn);
    return std::sqrt(g);
  }
  // An empty test set scores 0 instead of dividing by zero.
  return test_n > 0 ? static_cast<double>(tp + tn) / test_n : 0.0;
}
