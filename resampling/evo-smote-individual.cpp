// The individual of evolutionary SMOTE, its fitness and its own operators.
#include "resampling/evo-smote-individual.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/distance.h"
#include "core/error.h"
#include "core/matrix.h"
#include "core/parameters.h"
#include "core/random.h"
#include "data/metrics-class.h"
#include "resampling/resampling-common.h"
#include "single/evaluation.h"
#include "single/learner.h"

namespace {

// Stands for "no neighbour yet" and for "beyond the bound": searches start from it, so a candidate
// is accepted only when its distance is smaller.
constexpr double kFar = 1e21;
// Below this many instances a scan costs less than waking the threads.
constexpr int kParallelMinimum = 128;

// Scans candidates first .. last - 1 for instance i's nearest selected other
// instance, from the nearest so far (*best, *best_distance); stops once a created
// instance (j >= n) has been passed and the nearest is of class m.
void ScanForNearest(double **data, int i, int first, int last, int n, int inputs,
                    const int *selection, const int *labels, int m, int *best,
                    double *best_distance) {
  for (int j = first; j < last; j++) {
    // The instance itself would win at distance 0, and an unselected one is not part of the
    // reduced set.
    if (j == i || selection[j] == 0) continue;
    // Passing the best distance so far lets the sum stop early. The result is exact only when it
    // is below that bound, the one case used here.
    const double d = EuclideanDistanceWithMinimum(data[i], data[j], inputs, *best_distance);
    if (d < *best_distance) {
      *best_distance = d;
      *best = j;
    }
    // Created instances are all of class m and come last, so any closer one found later would
    // leave the class unchanged. The class is then final, but the distance need not be the
    // smallest.
    if (j >= n && *best >= 0 && labels[*best] == m) return;
  }
}

// The measures of the fitness table, in its order, with their weights.
struct WeightedMeasure {
  double weight;
  double value;
};

// Pairs each weight with its measure once, so the weighted sum and the weighted geometric mean in
// EvoSMOTEEvaluateFitness work on the same table. A measure with weight 0 has no effect on either.
std::vector<WeightedMeasure> FitnessMeasures(const GlobalParameters *p,
                                             const PerformanceMeasures &r) {
  return {{p->accuracy_fitness_weight, r.accuracy},
          {p->g_mean_fitness_weight, r.g_mean},
          {p->kappa_fitness_weight, r.kappa},
          {p->recall_macro_fitness_weight, r.recall_macro},
          {p->recall_macro_g_mean_fitness_weight, r.recall_macro_gmean},
          {p->average_accuracy_fitness_weight, r.accuracy_macro},
          {p->f1_fitness_weight, r.f1_score},
          {p->correlation_coefficient_fitness_weight, r.cc},
          {p->sensitivity_fitness_weight, r.sensitivity},
          {p->specificity_fitness_weight, r.specificity},
          {p->precision_fitness_weight, r.precision},
          {p->negative_predictive_value_fitness_weight, r.npv}};
}

// The area under the ROC curve (class m positive) of the "CHC wrapper" learner
// trained on the t instances the selection keeps, over the first E of them.
double WrapperAUROC(const GlobalParameters *params, double **data, int t, int E, int *labels,
                    int classes, const int *feature_mask, const int *selection, int inputs, int m) {
  // The originals fill rows 0 .. n - 1 and the created instances follow, so E decides whether the
  // created ones are scored or only trained on. The model and the ensemble live just for this call
  // and are freed before the return.
  const int id = params->chc_wrapper;
  LearnerModel model{};
  void *ensemble = nullptr;
  ClassifierTraining(params, id, data, t, labels, inputs, classes, nullptr, feature_mask,
                     selection, true, &model, &ensemble, nullptr);
  const double auroc = ClassifierAUROC(params, id, data, E, labels, data, t, selection,
                                       feature_mask, labels, inputs, m, false, &model, true, nullptr,
                                       classes, nullptr, nullptr, nullptr, nullptr, &ensemble,
                                       !IsEnsemble(id));
  ClassifierFree(params, &model, id, classes, inputs, &ensemble);
  return auroc;
}

}  // namespace

// Turns the slots of an individual into rows. Slots lie in blocks of maxN per minority instance,
// so S = 12 and maxN = 4 serve 3 instances. New rows are packed from data[n] on, over those of an
// earlier call; data and labels need allocated room for them. Returns how many were written.
int AddInstances(double **data, int n, int S, int *labels, const int *minority_list, int m,
                 const int *pair, const double *weight, int N, int inputs, int **neighbors,
                 int maxN, const int *subset, bool one_weight) {
  const int M = maxN > 0 ? S / maxN : 0;
  int added = 0;
  for (int k = 0; k < M; k++) {
    const double *x = data[minority_list[k]];
    for (int j = 0; j < N && j < maxN; j++) {
      // Block k, position j: with maxN = 4, k = 2 and j = 1 give slot 9. Positions from N on are
      // passed over, but the stride stays maxN.
      const int s = k * maxN + j;
      // A negative pair marks an empty slot, and the entries of subset after the n originals
      // switch slots on or off.
      if (pair[s] < 0 || subset[n + s] == 0) continue;
      const double *y = data[neighbors[k][pair[s]]];
      // Each slot owns inputs weights, even when only the first is used. The cast widens the
      // product, which could exceed the range of int.
      const double *w = weight + static_cast<long>(s) * inputs;
      double *row = data[n + added];
      // A point between x and its neighbour y: x = 2, y = 6 and weight 0.25 give 3. Weight 0
      // repeats x and weight 1 repeats y. With one weight the point lies on the line joining them;
      // otherwise each input moves by its own share.
      for (int f = 0; f < inputs; f++) row[f] = x[f] + (one_weight ? w[0] : w[f]) * (y[f] - x[f]);
      labels[n + added] = m;
      added++;
    }
  }
  return added;
}

// Distance for nearest-neighbour scans, exact only when below bound. With bound 5 the limit is 25:
// differences 3 and 4 reach 25 and return 5, which a strict comparison rejects, while a first
// difference of 6 gives 36 and returns kFar. A bound of 0 cannot be beaten, so no sum is needed.
double EuclideanDistanceWithMinimum(const double *x, const double *y, int inputs, double bound) {
  if (bound == 0.0) return 0.0;
  const double limit = bound * bound;
  double sum = 0.0;
  for (int f = 0; f < inputs; f++) {
    const double d = x[f] - y[f];
    sum += d * d;
    if (sum >= limit) break;
  }
  return sum > limit ? kFar : std::sqrt(sum);
}

// Finds nearest neighbours in two stages. The first, among all originals regardless of selection,
// is kept in orig_nns and orig_dist for later calls; the second adapts it to the current selection
// and the created instances.
void ListOfNearestNeighborsAndMinimumDistance(int *nns, double *dist, double **data, int n,
                                              int added, int inputs, bool originals_only,
                                              int *orig_nns, double *orig_dist, int **index,
                                              const int *feature_mask, bool evaluate_new,
                                              const int *selection, const int *labels, int m) {
  if (index != nullptr || feature_mask != nullptr)
    OnErrorExit(kNotYetImplemented, "Subspace of sparse format for Evo SMOTE");
  if (n <= 0) return;
  // A negative first entry means the cache is not filled; real distances are not negative. The
  // caller sets it before the first call and again whenever the original rows change.
  if (orig_dist[0] < 0.0) {
#pragma omp parallel for schedule(dynamic, 1) if (n >= kParallelMinimum)
    for (int i = 0; i < n; i++) {
      int best = -1;
      double best_distance = kFar;
      for (int j = 0; j < n; j++) {
        if (j == i) continue;
        const double d = EuclideanDistanceSparseDataSubspace(data[i], data[j], inputs, nullptr,
                                                             nullptr, nullptr);
        // The strict comparison keeps the lowest index among equally near instances.
        if (d < best_distance) {
          best_distance = d;
          best = j;
        }
      }
      orig_nns[i] = best;
      orig_dist[i] = best_distance;
    }
  }
  if (originals_only) return;
  const int t = n + added;
#pragma omp parallel for schedule(dynamic, 1) if (t >= kParallelMinimum)
  // Unselected originals get a neighbour as well: the selection limits who may be a neighbour, not
  // who is classified.
  for (int i = 0; i < n; i++) {
    const int o = orig_nns[i];
    int best = -1;
    double best_distance = kFar;
    int first = 0;
    // The nearest of all originals, if selected, is also the nearest of the selected ones, so only
    // the created instances from n on remain to be compared. If it was dropped, the scan starts
    // again from 0.
    if (o >= 0 && selection[o] != 0) {
      best = o;
      best_distance = orig_dist[i];
      first = n;
    }
    // A minority nearest original cannot be beaten in class by a created instance.
    if (!(best >= 0 && labels[best] == m))
      ScanForNearest(data, i, first, t, n, inputs, selection, labels, m, &best, &best_distance);
    nns[i] = best;
    dist[i] = best_distance;
  }
  if (!evaluate_new) return;
#pragma omp parallel for schedule(dynamic, 1) if (t >= kParallelMinimum)
  // Created instances differ between individuals and have no cached neighbour, so each scan begins
  // at the first original.
  for (int i = n; i < t; i++) {
    int best = -1;
    double best_distance = kFar;
    ScanForNearest(data, i, 0, t, n, inputs, selection, labels, m, &best, &best_distance);
    nns[i] = best;
    dist[i] = best_distance;
  }
}

// Builds the individual's created instances, classifies with the reduced set and turns the result
// into one number. Rows from data[n] on and their labels are overwritten, so concurrent
// evaluations need separate buffers. The neighbour cache is filled on first use and carried
// between calls.
double EvoSMOTEEvaluateFitness(const GlobalParameters *params, double **data, int n, int S,
                               int *labels, const int *minority_list, int m, const int *pair,
                               const double *weight, int inputs, int **neighbors, int classes,
                               int zero, const int *feature_mask, const int *subset, int **index,
                               double *reduction, int *orig_nns, double *orig_dist, int N,
                               int generation, double *performance, int maxN, double *balance) {
  const GlobalParameters &p = *params;
  const int added = AddInstances(data, n, S, labels, minority_list, m, pair, weight, N, inputs,
                                 neighbors, maxN, subset, p.evosmote_use_only_one_weight != 0.0);
  const int t = n + added;
  const int E = p.evosmote_evaluate_new_instances ? t : n;
  const int majority = 1 - m;
  // The created instances are all kept, because slots switched off were not built; only the
  // originals take their flags from the individual.
  std::vector<int> selection(t, 1);
  for (int i = 0; i < n; i++) selection[i] = subset[i];

  double fitness;
  // A positive AUROC weight replaces the whole formula: the fitness is the area itself, and
  // reduction, performance and balance are not written.
  if (p.auroc_fitness_weight > 0.0) {
    fitness = WrapperAUROC(params, data, t, E, labels, classes, feature_mask, selection.data(),
                           inputs, m);
  } else {
    int **confusion;
    AllocateIntegerMatrix(&confusion, classes, classes);
    for (int a = 0; a < classes; a++)
      for (int b = 0; b < classes; b++) confusion[a][b] = 0;
    const int I = p.evosmote_wrapper_evaluation_interval;
    // With an interval of 5 the wrapper learner runs in generations 4, 9, 14 and so on, counted
    // from 0; the others use the cheaper nearest-neighbour rule. An interval of 0 uses that rule
    // throughout, and the test for 0 must come first to avoid a modulo by zero.
    if (I == 0 || (generation + 1) % I != 0) {
      int *nns;
      double *dist;
      AllocateOrExit(&nns, static_cast<uint32_t>(t), "EvoSMOTEEvaluateFitness", "nns");
      AllocateOrExit(&dist, static_cast<uint32_t>(t), "EvoSMOTEEvaluateFitness", "dist");
      ListOfNearestNeighborsAndMinimumDistance(nns, dist, data, n, added, inputs, false, orig_nns,
                                               orig_dist, index, feature_mask,
                                               p.evosmote_evaluate_new_instances,
                                               selection.data(), labels, m);
      for (int i = 0; i < E; i++) {
        // Without any selected neighbour the majority class is predicted. Rows of the matrix are
        // the true class, columns the predicted one.
        const int predicted = nns[i] >= 0 ? labels[nns[i]] : majority;
        confusion[labels[i]][predicted]++;
      }
      FREE(nns);
      FREE(dist);
    } else {
      PerformanceMeasures unused{};
      ClassifierEvaluation(params, data, E, labels, data, t, labels, feature_mask, inputs,
                           selection.data(), zero != 0, classes, p.chc_wrapper, nullptr, m,
                           confusion, nullptr, &unused, nullptr, nullptr, nullptr, nullptr,
                           nullptr, nullptr, nullptr, nullptr, nullptr);
    }
    PerformanceMeasures record{};
    // Class m is the positive class, so the four cells are true positives, true negatives, false
    // positives and false negatives, in that order. Both calls write to the same record, which
    // FitnessMeasures then reads.
    PrintTwoClassMeasures(nullptr, nullptr, &record, confusion[m][m], confusion[majority][majority],
                          confusion[majority][m], confusion[m][majority]);
    PrintMulticlassMeasures(params, confusion, classes, E, nullptr, nullptr, &record);
    FreeIntegerMatrix(&confusion, classes);

    double h = 0.0;
    if (p.combine_metrics_using_g_mean) {
      // Weighted geometric mean: values 0.9 and 0.4 with weights 1 give a product of 0.36 and h =
      // 0.6. One weighted measure at 0 brings it to 0. The performance handed back is the product
      // before the root.
      double product = 1.0, weights = 0.0;
      for (const WeightedMeasure &w : FitnessMeasures(params, record)) {
        if (w.weight > 0.0) product *= std::pow(w.value, w.weight);
        weights += w.weight;
      }
      *performance = product;
      h = std::pow(product, 1.0 / weights);
    } else {
      // A plain weighted sum; the weights are not normalised, so their total sets the scale
      // against the terms added below.
      for (const WeightedMeasure &w : FitnessMeasures(params, record)) h += w.weight * w.value;
      *performance = h;
    }
    // The minority count starts at added because created instances are of class m. With 25
    // minority and 35 majority originals kept and 20 created, the balance is 35 / 45, about 0.78;
    // out of 100 originals W / t is 80 / 120, a reduction of one third.
    int W = 0, a = added, b = 0;
    for (int i = 0; i < t; i++) W += selection[i] != 0;
    for (int i = 0; i < n; i++) {
      if (selection[i] == 0) continue;
      (labels[i] == m ? a : b)++;
    }
    *reduction = 1.0 - static_cast<double>(W) / t;
    *balance = a == 0 || b == 0 ? 0.0 : static_cast<double>(std::min(a, b)) / std::max(a, b);
    // M times N is the number of slots on offer; 10 minority instances with N = 5 and 20 created
    // give 1 - 20 / 50 = 0.6. It must not be 0, as 0 / 0 would fail the check that follows.
    const int M = maxN > 0 ? S / maxN : 0;
    fitness = h + p.reduction_weight * (1.0 - static_cast<double>(W) / t) +
              p.oversampled_instances_fitness_weight *
                  (1.0 - static_cast<double>(added) / (static_cast<double>(M) * N)) +
              p.balance_weight * *balance;
  }
  // Catches undefined measures, for example a negative value raised to a fractional weight, before
  // they reach the search, where comparisons with NaN are all false.
  if (!std::isfinite(fitness)) OnErrorExit(kUnexpectedResult, "Fitness NaN of infinite");
  return fitness;
}

// Alternates the parents slot by slot: for four slots child1 gets b, a, b, a and child2 the
// opposite. Pair and weights of a slot travel together, since the weights belong to that
// neighbour. The children need arrays of their own; writing into a parent would lose the value the
// other child still has to copy.
void EvoSMOTECrossover(const int *pair_a, const int *pair_b, int *child1, int *child2, int S,
                       const double *weight_a, const double *weight_b, double *weight1,
                       double *weight2, int inputs) {
  for (int s = 0; s < S; s++) {
    const bool even = s % 2 == 0;
    const int *first = even ? pair_b : pair_a;
    const int *second = even ? pair_a : pair_b;
    const double *w_first = (even ? weight_b : weight_a) + static_cast<long>(s) * inputs;
    const double *w_second = (even ? weight_a : weight_b) + static_cast<long>(s) * inputs;
    child1[s] = first[s];
    child2[s] = second[s];
    CopyScalarVector(w_first, weight1 + static_cast<long>(s) * inputs, inputs);
    CopyScalarVector(w_second, weight2 + static_cast<long>(s) * inputs, inputs);
  }
}

// Drops majority instances at random until about ratio times the minority count is expected to
// remain. Selected originals and active slots both count as minority, so the target follows the
// set that would really be built.
void RandomUndersamplingMutation(int *subset, int n, const int *labels, int majority,
                                 const int *pair, int N, double ratio, int S, int maxN) {
  int c = 0, b = 0;
  for (int i = 0; i < n; i++) {
    if (subset[i] == 0) continue;
    (labels[i] == majority ? c : b)++;
  }
  const int M = maxN > 0 ? S / maxN : 0;
  for (int k = 0; k < M; k++)
    for (int j = 0; j < N && j < maxN; j++) {
      // The same slot layout and tests as in AddInstances; the two must change together or the
      // count no longer matches the instances created.
      const int s = k * maxN + j;
      if (pair[s] >= 0 && subset[n + s] != 0) b++;
    }
  // No selected majority instance: nothing to undersample (b / c would divide by 0).
  if (c == 0) return;
  // With 100 majority, 40 minority and ratio 1 the chance is 0.6, leaving about 40; with ratio 2
  // it is 0.2, leaving about 80. At 0 or below the majority is already small enough.
  const double p = 1.0 - (static_cast<double>(b) / c) * ratio;
  if (!(p > 0.0)) return;
  // The random draw stands last in the condition, so numbers are used up only for selected
  // majority instances; another order would change the results of a fixed seed.
  for (int i = 0; i < n; i++)
    if (labels[i] == majority && subset[i] != 0 && RandomUniform() < p) subset[i] = 0;
}

// Fills out with up to k neighbour indices, nearest first, and -1 in the places left over. A given
// order is taken as already ranked and needs no distances; otherwise all candidates are measured
// and inserted into a sorted list.
void GetkNeighborsForSMOTE(const double *query, double **data, const int *feature_mask, int count,
                           int k, int inputs, const int *labels, int *out, int **index,
                           const int *query_index, bool class_filter, int cls, const int *order,
                           const int *selection) {
  if (k <= 0) return;
  for (int i = 0; i < k; i++) out[i] = -1;
  if (order != nullptr) {
    int taken = 0;
    for (int p = 0; p < count && taken < k; p++) {
      const int j = order[p];
      // The query is recognised by its row pointer, not its values, so a duplicate row still
      // counts as a neighbour.
      if (j < 0 || data[j] == query) continue;
      if (class_filter && labels[j] != cls) continue;
      out[taken++] = j;
    }
    return;
  }
  std::vector<double> distance(k, kFar);
  for (int i = 0; i < count; i++) {
    if (selection != nullptr && selection[i] == 0) continue;
    if (class_filter && labels[i] != cls) continue;
    if (data[i] == query) continue;
    const double d = EuclideanDistanceSparseDataSubspace(
        query, data[i], inputs, query_index, index != nullptr ? index[i] : nullptr, feature_mask);
    // Passing this test means distance[k - 1] >= d, which guarantees that the search for the place
    // below stops inside the list.
    if (d > distance[k - 1]) continue;
    int place = 0;
    while (distance[place] < d) place++;
    // Shifts from the back so no entry is overwritten before it is copied: 1, 4, kFar with a new 2
    // becomes 1, 2, 4. On a tie the later instance goes in front.
    for (int q = k - 1; q > place; q--) {
      distance[q] = distance[q - 1];
      out[q] = out[q - 1];
    }
    distance[place] = d;
    out[place] = i;
  }
}

// Unselects minority instances whose k nearest selected neighbours include none of their own
// class; one without any neighbour counts as noisy too. Returns the number unselected.
int NoisyMinorityClassInstancesMutation(double **data, int count, const int *labels, int m, int k,
                                        int *selection, const int *feature_mask, int inputs,
                                        int **index, int minority_count) {
  (void)minority_count;
  std::vector<char> noisy(count > 0 ? count : 0, 0);
  std::vector<int> neighbours(k > 0 ? k : 0);
  int removed = 0;
  for (int j = 0; j < count; j++) {
    if (labels[j] != m || selection[j] == 0) continue;
    GetkNeighborsForSMOTE(data[j], data, feature_mask, count, k, inputs, labels,
                          neighbours.data(), index, index != nullptr ? index[j] : nullptr, false,
                          0, nullptr, selection);
    bool kept = false;
    for (int q = 0; q < k && !kept; q++) {
      // The list is filled from the front, so the first -1 ends it.
      if (neighbours[q] < 0) break;
      kept = labels[neighbours[q]] == m;
    }
    noisy[j] = !kept;
  }
  // Flags are cleared only after all have been judged. Clearing them in the first loop would take
  // neighbours away from later instances and make the result depend on their order.
  for (int j = 0; j < count; j++) {
    if (!noisy[j]) continue;
    selection[j] = 0;
    removed++;
  }
  return removed;
}

// Deletes in place by moving the last row into the gap, so row order is not kept. With selection
// 1, 0, 1, 0, row 3 moves to place 1, is unselected as well, and row 2 replaces it, leaving rows 0
// and 2.
int RemoveUnselectedInstances(double ***data, int *n, int **labels, int ***index, int *selection) {
  int removed = 0;
  int **rows_index = index != nullptr ? *index : nullptr;
  int p = 0;
  while (p < *n) {
    if (selection[p] != 0) {
      p++;
      continue;
    }
    // p is not advanced after a removal, because the row moved in has not been tested yet; its
    // selection flag has to move with it.
    const int last = *n - 1;
    FREE((*data)[p]);
    if (rows_index != nullptr) FREE(rows_index[p]);
    (*data)[p] = (*data)[last];
    (*labels)[p] = (*labels)[last];
    if (rows_index != nullptr) rows_index[p] = rows_index[last];
    selection[p] = selection[last];
    (*n)--;
    removed++;
  }
  // Resizing may move the arrays, which is why they are passed by address. The selection array
  // keeps its length; only its first *n entries still count, all of them non-zero.
  ResizeOrExit(data, static_cast<size_t>(*n), "RemoveUnselectedInstances", "*data");
  ResizeOrExit(labels, static_cast<size_t>(*n), "RemoveUnselectedInstances", "*labels");
  if (rows_index != nullptr) ResizeOrExit(index, static_cast<size_t>(*n), "RemoveUnselectedInstances", "*index");
  return removed;
}
