// Optimum per-instance thresholds and their least-squares threshold function.
#include "multilabel/ml-threshold.h"

#include <algorithm>

#include "core/dataset-search.h"
#include "core/error.h"
#include "core/gsl-bridge.h"
#include "core/matrix.h"
#include "core/vector.h"

// Finds the output value that best splits one instance's labels, and fits a linear function of the
// outputs to those values, calling the first function once per instance for its targets.
double GetOptimumThreshold(const double *outputs, int L, const int *relevant, int count) {
  if (L <= 0) return 0.0;
  double *candidates = nullptr;
  ALLOCATE(candidates, L);
  std::copy(outputs, outputs + L, candidates);
  SortDoubles(candidates, L);
  int n_candidates = L;
  CompactVector(candidates, nullptr, &n_candidates);
  // Starting from -1 makes the first candidate always count, so n_best is at least 1 at the
  // division. Outputs {0.1, 0.5, 0.9} with relevant {0, 2} tie at 0.1 and 0.9 and give 0.5.
  int best = -1, n_best = 0;
  double sum_best = 0.0;
  for (int c = 0; c < n_candidates; c++) {
    const double v = candidates[c];
    int correct = 0;
    for (int l = 0; l < L; l++) {
      const bool in = LabelInList(l, relevant, count) != 0;
      if (in ? outputs[l] >= v : outputs[l] < v) correct++;
    }
    if (correct > best) {
      best = correct;
      n_best = 1;
      sum_best = v;
    } else if (correct == best) {
      n_best++;
      sum_best += v;
    }
  }
  FREE(candidates);
  return sum_best / n_best;
}

void FitThresholdWeights(double **outputs, int n, int L, int *const *labels, const int *n_labels,
                         double *w) {
  double **design = nullptr, *targets = nullptr;
  AllocateScalarMatrix(&design, n, L + 1);
  ALLOCATE(targets, n);
  for (int i = 0; i < n; i++) {
    std::copy(outputs[i], outputs[i] + L, design[i]);
    // The constant column turns the last weight into the bias.
    design[i][L] = 1.0;
    targets[i] = GetOptimumThreshold(outputs[i], L, labels[i], n_labels[i]);
  }
  LinearLeastSquares(design, targets, n, L + 1, w);
  FreeScalarMatrix(&design, n);
  FREE(targets);
}
