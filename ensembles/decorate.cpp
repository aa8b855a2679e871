// DECORATE: diversity from artificial instances labelled against the ensemble.
#include "ensembles/decorate.h"

#include <cmath>
#include <vector>

#include "core/error.h"
#include "core/matrix.h"
#include "core/parameters.h"
#include "core/random.h"
#include "core/vector.h"
#include "data/ml-dataset.h"
#include "ensembles/ensemble.h"
#include "ensembles/members.h"
#include "ensembles/trainer-frame.h"
#include "single/learner.h"

namespace {

// Keeps an inverse probability finite for a class the ensemble rules out.
constexpr double kProbabilityOffset = 0.01;

}  // namespace

// One pass gathers each feature's sum and sum of squares, and the variance is the mean square less
// the squared mean: values 1 and 3 give 4 and 10, so mean 2, variance 5 - 4 = 1 and deviation 1.
// No instance mask is taken, so masked-out rows count too.
void GetDescriptiveStats(double **data, int n, double *mean, double *stddev, int n_features,
                         int **sparse) {
  std::vector<double> sum(n_features > 0 ? n_features : 1, 0.0), squares(sum);
  for (int i = 0; i < n; i++) {
    if (sparse) {
      // Entry 0 of a sparse index row is its number of stored values; entries from 1 on are
      // feature numbers counted from 1, hence the - 1, and data[i][k] is the value at the same
      // position.
      for (int k = 1; k <= sparse[i][0]; k++) {
        const double v = data[i][k];
        sum[sparse[i][k] - 1] += v;
        squares[sparse[i][k] - 1] += v * v;
      }
    } else {
      for (int f = 0; f < n_features; f++) {
        sum[f] += data[i][f];
        squares[f] += data[i][f] * data[i][f];
      }
    }
  }
  for (int f = 0; f < n_features; f++) {
    mean[f] = n > 0 ? sum[f] / n : 0.0;
    const double variance = n > 0 ? squares[f] / n - mean[f] * mean[f] : 0.0;
    // The test also turns a variance that is not a number into deviation 0.
    stddev[f] = variance > 0.0 ? std::sqrt(variance) : 0.0;
  }
}

// Works in place on the caller's blocks. With `index`, rows[r] and index[r] must already own
// allocations, since both are freed before the new draw.
void AddArtificialInstances(const GlobalParameters *params, double **rows, int *labels_out,
                            int **index, int R, int n_features, const double *mean,
                            const double *stddev, const BoostEnsemble *boost, double **data,
                            int n_classes, int **sparse, const int *features, const int *subset,
                            const int *labels, int n) {
  std::vector<double> p(n_classes > 0 ? n_classes : 1), c(p.size());
  for (int r = 0; r < R; r++) {
    if (index) {
      // The previous sparse row gives way to a dense one, made sparse below.
      FREE(rows[r]);
      FREE(index[r]);
      AllocateOrExit(&rows[r], static_cast<uint32_t>(n_features), "TrainDecorate", "t_data");
    }
    // Each feature is drawn on its own, so correlations between features are not kept; features
    // outside the mask are drawn too.
    for (int f = 0; f < n_features; f++) rows[r][f] = Normal(mean[f], stddev[f]);
    if (index) ConvertToSparseFormat(&rows[r], &index[r], n_features);
    AdaBoostOutput(params, boost, rows[r], n_features, n_classes, index ? index[r] : nullptr,
                   features, data, n, labels, subset, -1, sparse, p.data());
    NormalizeVector(p.data(), n_classes);
    double sum = 0.0;
    for (int k = 0; k < n_classes; k++) {
      // The running sums serve as the roulette's upper bounds. For p = 0.9 and 0.1 the weights are
      // 1.10 and 9.09, c is 1.10 and 10.19, and class 1 is drawn about 89 % of the time.
      sum += 1.0 / (kProbabilityOffset + p[k]);
      c[k] = sum;
    }
    labels_out[r] = RouletteSelection(c.data(), n_classes);
  }
}

BoostEnsemble *TrainDecorate(const GlobalParameters *params, double **data, int n,
                             const int *labels, int n_features, int n_classes, int **sparse,
                             const int *subset, const int *features) {
  const int size = params->ensemble_size > 1 ? params->ensemble_size : 1;
  BoostEnsemble *boost =
      NewBoostEnsemble(size, params->multi_classifier_base_learner, "TrainDecorate", "boost");
  double *mean, *stddev;
  AllocateOrExit(&mean, static_cast<uint32_t>(n_features), "TrainDecorate", "mean");
  AllocateOrExit(&stddev, static_cast<uint32_t>(n_features), "TrainDecorate", "stddev");
  // Taken once from the training set alone, so artificial rows of earlier rounds never shift the
  // distributions.
  GetDescriptiveStats(data, n, mean, stddev, n_features, sparse);
  ClassifierTraining(params, boost->base, data, n, labels, n_features, n_classes, sparse, features,
                     subset, true, &boost->bcs[0], nullptr, nullptr);

  const double share = n * params->decorate_r;
  // The fraction is cut off: 25 instances at 0.5 give 12 rows. A share that is not positive gives
  // none, and later members then learn the training set alone.
  const int R = share > 0.0 ? static_cast<int>(share) : 0;
  double **artificial;
  AllocateScalarMatrix(&artificial, R, n_features);
  int **artificial_index = nullptr;
  if (sparse) {
    // Every row is made sparse once before the first draws replace it.
    AllocateOrExit(&artificial_index, static_cast<uint32_t>(R), "TrainDecorate", "t_index");
    for (int r = 0; r < R; r++) {
      ZeroVector(artificial[r], nullptr, n_features);
      ConvertToSparseFormat(&artificial[r], &artificial_index[r], n_features);
    }
  }
  double **t_data;
  int *a_labels, *t_subset = nullptr, **t_index = nullptr;
  AllocateOrExit(&t_data, static_cast<uint32_t>(n + R), "TrainDecorate", "t_data");
  AllocateOrExit(&a_labels, static_cast<uint32_t>(n + R), "TrainDecorate", "a_labels");
  if (sparse) AllocateOrExit(&t_index, static_cast<uint32_t>(n + R), "TrainDecorate", "t_index");
  if (subset) AllocateOrExit(&t_subset, static_cast<uint32_t>(n + R), "TrainDecorate", "t_subset");
  for (int i = 0; i < n; i++) {
    // Only the pointer is copied; the row stays the caller's.
    t_data[i] = data[i];
    a_labels[i] = labels[i];
    if (t_index) t_index[i] = sparse[i];
    if (t_subset) t_subset[i] = subset[i];
  }
  for (int r = 0; r < R && t_subset; r++) t_subset[n + r] = 1;

  // T counts the trained members that label the next artificial rows, so it rises only after a
  // member's training has ended.
  boost->T = 1;
  while (boost->T < size) {
    // The labels go straight into the tail of a_labels, behind the n training labels.
    AddArtificialInstances(params, artificial, a_labels + n, artificial_index, R, n_features, mean,
                           stddev, boost, data, n_classes, sparse, features, subset, labels, n);
    for (int r = 0; r < R; r++) {
      // Set again every round, because in the sparse case each draw puts newly allocated rows in
      // place of the old ones.
      t_data[n + r] = artificial[r];
      if (t_index) t_index[n + r] = artificial_index[r];
    }
    ClassifierTraining(params, boost->base, t_data, n + R, a_labels, n_features, n_classes, t_index,
                       features, t_subset, true, &boost->bcs[boost->T], nullptr, nullptr);
    boost->T++;
  }

  FREE(mean);
  FREE(stddev);
  FREE(a_labels);
  // Frees the pointer array only; the artificial rows go with their own matrix below.
  FREE(t_data);
  if (t_index) FREE(t_index);
  if (t_subset) FREE(t_subset);
  FreeScalarMatrix(&artificial, R);
  if (artificial_index) FreeIntegerMatrix(&artificial_index, R);
  return boost;
}

// ---- The record of the learner table ----------------------------------------------

const LearnerFamily kDecorateLearners =
    EnsembleFamily("DECORATE", TrainFrameLearner<TrainDecorate>, VoteEnsembleOutput,
                   VoteEnsembleMargin, FreeVoteEnsemble);
