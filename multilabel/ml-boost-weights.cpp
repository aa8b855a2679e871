// Weight rules of multi-label boosting.
//
// Real AdaBoost.MH (Schapire and Singer, "Improved boosting algorithms using
// confidence-rated predictions", 1999) keeps one weight per (instance, label)
// pair and multiplies it by exp(-y f) after each round, y = +1 for a relevant
// label and -1 otherwise and f the round's confidence that the label is present,
// so the pairs the round gets wrong gain weight. The discrete variant uses the
// +-1 prediction h with the round's alpha = 1/2 ln((1 - e) / e). AdaBoost.RE
// applies the real rule to the member's label scores and a per-label discrete
// rule that divides by twice the error, as AdaBoost.M1 does per instance.
#include "multilabel/ml-boost-weights.h"

#include <algorithm>
#include <cmath>

#include "core/error.h"
#include "core/matrix.h"
#include "core/parameters.h"
#include "core/random.h"
#include "core/vector.h"

namespace {

// The smallest error that still counts as an error: below it a round is taken as
// perfect.
constexpr double kBoostErrorMinimum = 1e-6;

inline double Sign(int flag) { return flag ? 1.0 : -1.0; }

// The round's alpha of discrete AdaBoost.MH from its weighted error e over all
// pairs, bounded as the single-label AdaBoost bounds its alphas.
double DiscreteRoundAlpha(const GlobalParameters *params, double e) {
  if (e <= kBoostErrorMinimum) return params->boosting_maximum_alpha;
  if (e > 0.5) return params->boosting_minimum_alpha;
  return AssignWithinBoundsScalar(params->boosting_minimum_alpha, 0.5 * std::log((1.0 - e) / e),
                                  params->boosting_maximum_alpha);
}

// Discrete AdaBoost.RE for one label: the error is the share of the label's
// (normalised) weight on the pairs the member gets wrong.
void ReweightLabelByError(double **W, int **relevant, int **predicted, int n, int l,
                          double *column) {
  for (int i = 0; i < n; i++) column[i] = W[i][l];
  NormalizeVector(column, n);
  double e = 0.0;
  for (int i = 0; i < n; i++) {
    if (relevant[i][l] != predicted[i][l]) e += column[i];
  }
  if (e <= kBoostErrorMinimum || e >= 0.5) {
    for (int i = 0; i < n; i++) W[i][l] = Poisson();
    return;
  }
  for (int i = 0; i < n; i++) {
    W[i][l] /= relevant[i][l] != predicted[i][l] ? 2.0 * e : 2.0 * (1.0 - e);
  }
}

}  // namespace

double UpdateMultiLabelBoostWeights(const GlobalParameters *params, double **W, int **relevant,
                                    int **predicted, double **presence, int n, int L, double a,
                                    int rule) {
  double alpha = a;
  switch (static_cast<MLBoostRule>(rule)) {
    case kRealAdaBoostMHRule:
    case kRealAdaBoostRERule:
      for (int i = 0; i < n; i++) {
        for (int l = 0; l < L; l++) W[i][l] *= std::exp(-a * Sign(relevant[i][l]) * presence[i][l]);
      }
      break;
    case kDiscreteAdaBoostMHRule: {
      double wrong = 0.0, total = 0.0;
      for (int i = 0; i < n; i++) {
        for (int l = 0; l < L; l++) {
          total += W[i][l];
          if (relevant[i][l] != predicted[i][l]) wrong += W[i][l];
        }
      }
      const double e = total > kBoostErrorMinimum ? wrong / total : 0.0;
      alpha = DiscreteRoundAlpha(params, e);
      for (int i = 0; i < n; i++) {
        for (int l = 0; l < L; l++) {
          W[i][l] *= std::exp(-a * alpha * Sign(relevant[i][l]) * Sign(predicted[i][l]));
        }
      }
      break;
    }
    case kDiscreteAdaBoostRERule: {
      double *column;
      ALLOCATE(column, n);
      for (int l = 0; l < L; l++) ReweightLabelByError(W, relevant, predicted, n, l, column);
      FREE(column);
      break;
    }
  }
  NormalizeMatrix(W, n, L);
  return alpha;
}

int DrawByCumulativeWeights(const double *cumulative, int n) {
  const double x = RandomUniform() * cumulative[n - 1];
  // Every sample of n draws would scan the n weights linearly; bisection finds
  // the same first weight not below x.
  const double *at = std::lower_bound(cumulative, cumulative + n, x);
  return at == cumulative + n ? n - 1 : static_cast<int>(at - cumulative);
}

void ResampleForML(double **W, int *list, int n, int L, int method) {
  if (method == 2) OnErrorExit(kNotYetImplemented, "Partial resampling for AdaBoost.RE");
  double *cdf;
  ALLOCATE(cdf, n);
  if (method == 0) {
    const int q = n / L;
    int s = 0;
    for (int l = 0; l < L; l++) {
      double sum = 0.0;
      for (int i = 0; i < n; i++) cdf[i] = sum += W[i][l];
      for (int d = 0; d < q; d++) list[s++] = DrawByCumulativeWeights(cdf, n);
    }
    while (s < n) list[s++] = RandomIndex(0, n);
  } else {
    double sum = 0.0;
    for (int i = 0; i < n; i++) {
      for (int l = 0; l < L; l++) sum += W[i][l];
      cdf[i] = sum;
    }
    for (int s = 0; s < n; s++) list[s] = DrawByCumulativeWeights(cdf, n);
  }
  FREE(cdf);
}
