// FRONEC: fuzzy rough quality of each neighbour's label set, then consensus.
#include "multilabel/fronec.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "core/error.h"
#include "core/names.h"
#include "core/parameters.h"
#include "core/vector.h"
#include "multilabel/ml-method-family.h"
#include "multilabel/mlknn.h"

namespace {

// Below this a feature's spread, or a difference of qualities, counts as none.
constexpr double kFronecTolerance = 1e-6;

// Takes an untyped pointer so that one check serves both the index of the training set and that of
// a single instance.
void RefuseSparse(const void *index) {
  if (index != nullptr) OnErrorExit(kNotYetImplemented, "Sparse format for FRONEC method");
}

// Counts of labels held by both, by neither and by exactly one of A and B.
void CompareLabelSets(const int *A, int n_A, const int *B, int n_B, int L, const double *prior,
                      double *both_weight, double *neither_weight, int *differ) {
  // a and b walk the two lists beside l, so both must be ascending. With a prior, sharing a rare
  // label says more than lacking it together: at prior 0.1 the first adds 0.9, the second 0.1.
  // Labels held by one side only always count as whole ones.
  int a = 0, b = 0;
  *both_weight = 0.0;
  *neither_weight = 0.0;
  *differ = 0;
  for (int l = 0; l < L; l++) {
    const bool in_a = a < n_A && A[a] == l;
    const bool in_b = b < n_B && B[b] == l;
    if (in_a) a++;
    if (in_b) b++;
    if (in_a && in_b) {
      *both_weight += prior != nullptr ? 1.0 - prior[l] : 1.0;
    } else if (!in_a && !in_b) {
      *neither_weight += prior != nullptr ? prior[l] : 1.0;
    } else {
      (*differ)++;
    }
  }
}

// The OWA aggregation of t values: sorted descending, weights 2i / (t (t + 1));
// `lower` puts the largest weight on the smallest value.
double OWA(double *values, int t, bool lower) {
  // Sorts in place, so the caller's array loses its order.
  std::sort(values, values + t, std::greater<double>());
  double sum = 0.0;
  // The scale makes the weights sum to 1: for t = 3 they are 1/6, 2/6 and 3/6. The values 0.9, 0.6
  // and 0.3 give 0.5 with lower set and 0.7 without, a softened minimum and maximum.
  const double scale = 2.0 / (static_cast<double>(t) * (t + 1));
  for (int j = 0; j < t; j++) {
    const int i = lower ? j + 1 : t - j;
    sum += scale * i * values[j];
  }
  return sum;
}

}  // namespace

// Mean similarity over the features, 1 for identical instances. A difference of 1 on a range of 4
// contributes 0.75. A query outside the training bounds can contribute less than 0. Every range
// must be nonzero, which TrainFRONEC ensures.
double R(const double *x, const double *y, int features, const double *ranges) {
  if (features < 1) return 0.0;
  double sum = 0.0;
  for (int j = 0; j < features; j++) sum += 1.0 - std::fabs(x[j] - y[j]) / ranges[j];
  return sum / features;
}

// The Lukasiewicz implication: 1 whenever b is at least a, otherwise lowered by the gap, so a =
// 0.9 and b = 0.6 give 0.7.
double I(double a, double b) { return std::min(1.0, 1.0 - a + b); }

// The Lukasiewicz t-norm: above 0 only when a + b exceeds 1, so 0.9 and 0.6 give 0.5.
double T(double a, double b) { return std::max(0.0, a + b - 1.0); }

// The share of the L labels on which both sets agree, held or lacked: one difference among four
// labels gives 0.75.
double RdHammingBased(const int *A, int n_A, const int *B, int n_B, int L) {
  if (L < 1) return 0.0;
  double both, neither;
  int differ;
  CompareLabelSets(A, n_A, B, n_B, L, nullptr, &both, &neither, &differ);
  return 1.0 - static_cast<double>(differ) / L;
}

// Agreement weighted by the priors, with each difference counting one half in the denominator. For
// priors 0.2, 0.5 and 0.6, the sets {0, 1} and {0} give G = 0.8 + 0.6 = 1.4 and a result of 1.4 /
// 1.9, about 0.74.
double RdLabelDistributionBased(const int *A, int n_A, const int *B, int n_B, int L,
                                const double *prior) {
  double both, neither;
  int differ;
  CompareLabelSets(A, n_A, B, n_B, L, prior, &both, &neither, &differ);
  const double G = both + neither;
  const double denominator = G + differ / 2.0;
  // The denominator is 0 when the sets do not differ and every agreement has weight 0, for example
  // when a shared label has prior 1.
  return denominator > 0.0 ? G / denominator : 0.0;
}

// Stores what classification reads: k, the share of instances holding each label, and the spread
// of each feature. All n instances count, as no selection is taken into account.
void TrainFRONEC(const GlobalParameters *params, FRONECClassifier *fronec, int L, int **labels,
                 const int *n_labels, int n, int features, double **data, int **index) {
  RefuseSparse(index);
  fronec->k = params->ml_knn_k;
  ALLOCATE(fronec->prior, L);
  for (int l = 0; l < L; l++) fronec->prior[l] = 0.0;
  for (int i = 0; i < n; i++) {
    for (int m = 0; m < n_labels[i]; m++) fronec->prior[labels[i][m]] += 1.0;
  }
  for (int l = 0; l < L; l++) fronec->prior[l] = n > 0 ? fronec->prior[l] / n : 0.0;

  double *max;
  double *min;
  ALLOCATE(max, features);
  ALLOCATE(min, features);
  ALLOCATE(fronec->ranges, features);
  for (int j = 0; j < features; j++) {
    // Row 0 seeds both bounds, which is why the loop over the instances starts at 1. Without
    // instances the bounds are 0.
    max[j] = n > 0 ? data[0][j] : 0.0;
    min[j] = max[j];
  }
  for (int i = 1; i < n; i++) {
    for (int j = 0; j < features; j++) {
      max[j] = std::max(max[j], data[i][j]);
      min[j] = std::min(min[j], data[i][j]);
    }
  }
  for (int j = 0; j < features; j++) {
    const double spread = max[j] - min[j];
    // A constant feature gets range 1, so R never divides by zero and a query's difference on it
    // counts unscaled.
    fronec->ranges[j] = std::fabs(spread) > kFronecTolerance ? spread : 1.0;
  }
  FREE(max);
  FREE(min);
}

// Treats the label set of each neighbour as a candidate, rates it by how well it fits all
// neighbours given their similarity to x, and lets the best candidates vote on the labels. data
// and labels must be the training instances that the neighbour indices refer to.
void FRONECClassifyInstance(const FRONECClassifier *fronec, const double *x, double **data, int n,
                            int **index, int features, const int *x_index, const int *S,
                            int **cache, int cache_row, int **label_selection, int L,
                            const int *subspace, int **labels, const int *n_labels, int method,
                            double *scores, int *n_predicted, int *predicted) {
  RefuseSparse(x_index);
  RefuseSparse(index);
  const int k = fronec->k > 0 ? fronec->k : 0;
  int *neighbours = nullptr;
  int t = 0;
  if (k > 0) {
    ALLOCATE(neighbours, k);
    const bool use_cache = cache != nullptr && cache_row >= 0;
    GetkNeighborsForML(x, data, n, nullptr, features, nullptr, k, neighbours, S,
                       use_cache ? cache : nullptr, use_cache ? cache_row : -1, false,
                       label_selection, L, nullptr, -1, subspace);
    while (t < k && neighbours[t] >= 0) t++;
  }
  if (method < ML_FRONEC_1_H || method > ML_FRONEC_3_LD) {
    OnErrorExit(kUnexpectedResult, "Should not be in FRONEC classification function");
  }
  // The decoding relies on the order of the method ids: three Hamming variants followed by three
  // label distribution variants, each in the order lower, upper, mean.
  const bool label_distribution = method >= ML_FRONEC_1_LD;
  const int quality = (method - ML_FRONEC_1_H) % 3;  // 0 lower, 1 upper, 2 mean

  for (int l = 0; l < L; l++) scores[l] = 0.0;
  *n_predicted = 0;
  if (t == 0) {
    // No candidate at all: nothing to agree on, so nothing is predicted.
    if (neighbours != nullptr) FREE(neighbours);
    // The scores and *n_predicted were set to 0 above, so the outputs are complete here.
    return;
  }
  double *similarity;
  double *lower;
  double *upper;
  double *qualities;
  ALLOCATE(similarity, t);
  ALLOCATE(lower, t);
  ALLOCATE(upper, t);
  ALLOCATE(qualities, t);
  // The similarity to x does not depend on the candidate, so it is computed once, outside the
  // double loop.
  for (int z = 0; z < t; z++) similarity[z] = R(x, data[neighbours[z]], features, fronec->ranges);
  for (int y = 0; y < t; y++) {
    const int a = neighbours[y];
    // The candidate is also compared with itself. All pairs are visited, so the work grows with t
    // * t * L.
    for (int z = 0; z < t; z++) {
      const int b = neighbours[z];
      const double r = label_distribution
                           ? RdLabelDistributionBased(labels[a], n_labels[a], labels[b],
                                                      n_labels[b], L, fronec->prior)
                           : RdHammingBased(labels[a], n_labels[a], labels[b], n_labels[b], L);
      // The implication asks that a neighbour close to x has labels like the candidate's; a
      // distant one hardly lowers the value. The conjunction below is high only when closeness and
      // label agreement are both high.
      lower[z] = I(similarity[z], r);
      upper[z] = T(similarity[z], r);
    }
    // OWA reorders lower and upper, which is harmless because both are filled again for the next
    // candidate.
    const double q1 = OWA(lower, t, true);
    const double q2 = OWA(upper, t, false);
    qualities[y] = quality == 0 ? q1 : quality == 1 ? q2 : (q1 + q2) / 2.0;
  }

  // The best set, in one pass in candidate order; its members' labels are counted.
  double best = -1.0;
  int M = 0;
  int *members;
  ALLOCATE(members, t);
  for (int y = 0; y < t; y++) {
    // Qualities are never below 0, so the first candidate always beats -1 and M ends up at least
    // 1. A strictly better candidate restarts the list; one that equals the best, or falls short
    // of it by at most 1e-6, joins it.
    if (qualities[y] > best) {
      best = qualities[y];
      M = 0;
      members[M++] = y;
    } else if (std::fabs(qualities[y] - best) <= kFronecTolerance) {
      members[M++] = y;
    }
  }
  for (int j = 0; j < M; j++) {
    const int nb = neighbours[members[j]];
    for (int m = 0; m < n_labels[nb]; m++) scores[labels[nb][m]] += 1.0;
  }
  for (int l = 0; l < L; l++) {
    // Half of the best candidates is enough: with M = 2 a label held by one of them is predicted.
    // As M is at least 1, a label held by none is not. The test needs the raw counts, so it comes
    // before the normalisation.
    if (scores[l] >= M / 2.0) predicted[(*n_predicted)++] = l;
  }
  NormalizeVector(scores, L);
  FREE(members);
  FREE(similarity);
  FREE(lower);
  FREE(upper);
  FREE(qualities);
  // Reached only with t > 0, which implies that k > 0 and the list was allocated.
  FREE(neighbours);
}

// Releases the two arrays made in training; the record itself stays with the caller.
void FreeFRONEC(FRONECClassifier *fronec) {
  FREE(fronec->prior);
  FREE(fronec->ranges);
}

// ---- The record of the method table (multilabel/ml-method-family.h) ----

namespace {

void TrainFRONECMethod(GlobalParameters *params, const MLMethodRow &, const MLTrainingCall &c) {
  TrainFRONEC(params, &c.model->fronec, c.L, c.labels, c.n_labels, c.n, c.features, c.data,
              c.index);
}
// row.id selects relation and quality, and c.instance serves as the cache row, used only when it
// is not negative and a cache is given.
void ClassifyFRONECMethod(const GlobalParameters *, const MLMethodRow &row,
                          const MLClassifyCall &c) {
  FRONECClassifyInstance(&c.model->fronec, c.x, c.train_data, c.n_train, c.train_index, c.features,
                         c.x_index, c.S, c.cache, c.instance, c.label_selection, c.L, c.subspace,
                         c.train_labels, c.train_n_labels, row.id, c.scores, c.n_predicted,
                         c.predicted);
}
void FreeFRONECMethod(GlobalParameters *, const MLMethodRow &, MLClassifier *model, int, int, int,
                      MLEnsemble *) {
  FreeFRONEC(&model->fronec);
}

}  // namespace

const MLMethodFamily kFRONECMethods = {
    "FRONEC",         TrainFRONECMethod,          ClassifyFRONECMethod,
    FreeFRONECMethod, ML_BIPARTITION_AND_RANKING, kNoRefusal};
