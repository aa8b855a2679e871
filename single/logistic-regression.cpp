// Logistic regression (see logistic-regression.h).
//
// Each weight vector ends with an intercept: without one a label held by a few
// instances cannot be told from its absence near the origin of centred features,
// and half the instances there get it (binary relevance with LR on yeast did worse
// than predicting no label at all).
//
// Known results: with all weights 0 every output is 0.5, and a two-class instance
// with h exactly 0.5 is class 1; three classes where each class wins one pair give
// every class one vote, so class 0 is predicted.
#include "single/logistic-regression.h"

#include <cmath>

#include "core/error.h"
#include "core/matrix.h"
#include "core/parameters.h"
#include "core/vector.h"
#include "single/learner-family.h"

// Learns and applies logistic models that separate classes pair by pair. Training passes each
// pair's rows to a gradient descent that calls hx for its error, and prediction calls hx again on
// the stored weights, turning the outputs into votes and summed scores. The two pair loops must
// visit the pairs in the same order, because a weight vector is found only by a running counter.
// The static functions at the end adapt this to the learner table.
double hx(const double *x, const double *w, int n_features, const int *features,
          const int *x_index) {
  double z = w[n_features];
  if (x_index == nullptr) {
    for (int f = 0; f < n_features; f++) {
      double term = w[f] * x[f];
      if (features != nullptr) {
        // Leaving before the addition, instead of adding a product with 0, keeps a NaN or infinite
        // value in a masked feature out of z.
        if (features[f] == 0) continue;
        term *= static_cast<double>(features[f]);
      }
      z += term;
    }
  } else {
    // A sparse row's entries start at position 1 and end at the index -1. Feature numbers are
    // 1-based, while values sit at the same position as their number: with x_index[1] = 3, x[1] is
    // multiplied by w[2].
    for (int k = 1; x_index[k] != -1; k++) {
      const int f = x_index[k] - 1;
      // A feature number of n_features + 1 would otherwise pick up the intercept as a weight.
      if (f < 0 || f >= n_features) continue;
      double term = w[f] * x[k];
      if (features != nullptr) {
        if (features[f] == 0) continue;
        term *= static_cast<double>(features[f]);
      }
      z += term;
    }
  }
  return 1.0 / (1.0 + exp(-z));
}

void TrainLogisticRegressionClassifierFor2Classes(const GlobalParameters *options, double *w, int n,
                                                  const int *targets, int n_features, double **data,
                                                  const int *subset, const int *features,
                                                  int **index_rows) {
  // Entry n_features of w and of the gradient is the intercept's: its input is 1.
  double *delta;
  AllocateOrExit(&delta, static_cast<uint32_t>(n_features + 1), "TrainLogisticRegressionClassifier",
                 "delta");
  for (int f = 0; f <= n_features; f++) w[f] = 0.0;

  for (int epoch = 0; epoch < options->lr_number_of_epochs; epoch++) {
    for (int f = 0; f <= n_features; f++) delta[f] = 0.0;
    int c = 0;
    for (int i = 0; i < n; i++) {
      if (subset != nullptr && subset[i] == 0) continue;
      const int *x_index = index_rows != nullptr ? index_rows[i] : nullptr;
      // w stays fixed during the pass, so all errors of an epoch come from the same weights. In
      // the first epoch h is 0.5 for finite inputs: three targets of 1 and one of 0 give errors
      // summing to -1, mean -0.25, and a rate of 0.1 lifts the intercept to 0.025.
      const double e = hx(data[i], w, n_features, features, x_index) - targets[i];
      delta[n_features] += e;
      if (x_index == nullptr) {
        for (int f = 0; f < n_features; f++) delta[f] += e * data[i][f];
      } else {
        for (int k = 1; x_index[k] != -1; k++) {
          const int f = x_index[k] - 1;
          if (f >= 0 && f < n_features) delta[f] += e * data[i][k];
        }
      }
      c++;
    }
    // With no selected instance there is no gradient: the weights stay at 0.
    if (c == 0) break;
    // The divisor is the number of selected instances, not n, so the step does not shrink when
    // subset leaves rows out.
    for (int f = 0; f <= n_features; f++)
      w[f] -= options->lr_learning_coefficient * (1.0 / c) * delta[f];
  }
  FREE(delta);
}

void TrainLogisticRegressionClassifier(const GlobalParameters *options, LRModel *model, int n,
                                       const int *labels, int n_features, double **data,
                                       int n_classes, const int *subset, const int *features,
                                       int **index_rows) {
  model->count = n_classes * (n_classes - 1) / 2;
  AllocateScalarMatrix(&model->weights, model->count, n_features + 1);
  if (n_classes == 2) {
    // With two classes the labels already serve as the 0 and 1 targets, so no relabelled copy is
    // made.
    TrainLogisticRegressionClassifierFor2Classes(options, model->weights[0], n, labels, n_features,
                                                 data, subset, features, index_rows);
    return;
  }
  if (n_classes < 2) return;

  int *n_labels;
  int *n_subset = nullptr;
  int **n_index = nullptr;
  double **n_data;
  ALLOCATE(n_labels, n);
  if (subset != nullptr) ALLOCATE(n_subset, n);
  if (index_rows != nullptr) ALLOCATE(n_index, n);
  ALLOCATE(n_data, n);

  int k = 0;
  for (int i = 1; i < n_classes; i++)
    for (int j = 0; j < i; j++) {
      int l = 0;
      for (int r = 0; r < n; r++) {
        if (labels[r] != i && labels[r] != j) continue;
        n_labels[l] = labels[r] == i ? 1 : 0;
        // Only the row pointer is copied, so the feature values stay the caller's and the cleanup
        // below frees just the pointer arrays.
        n_data[l] = data[r];
        if (n_subset != nullptr) n_subset[l] = subset[r];
        if (n_index != nullptr) n_index[l] = index_rows[r];
        l++;
      }
      // A pair without selected instances keeps zero weights; its h is then 0.5 for finite inputs
      // and its vote goes to the higher class i.
      TrainLogisticRegressionClassifierFor2Classes(options, model->weights[k], l, n_labels,
                                                   n_features, n_data, n_subset, features, n_index);
      k++;
    }

  FREE(n_labels);
  if (n_subset != nullptr) FREE(n_subset);
  if (n_index != nullptr) FREE(n_index);
  FREE(n_data);
}

int LR2ClassOutput(const double *w, const double *x, int n_features, double *out,
                   const int *features, const int *x_index, double *h) {
  const double p = hx(x, w, n_features, features, x_index);
  if (out != nullptr) {
    out[1] = p;
    out[0] = 1.0 - p;
  }
  if (h != nullptr) *h = p;
  return p >= 0.5 ? 1 : 0;
}

int LROutput(const LRModel *model, const double *x, int n_features, int n_classes, double *out,
             const int *features, const int *x_index) {
  if (n_classes == 2)
    return LR2ClassOutput(model->weights[0], x, n_features, out, features, x_index);

  double *votes;
  ALLOCATE(votes, n_classes);
  for (int c = 0; c < n_classes; c++) votes[c] = 0.0;
  if (out != nullptr)
    for (int c = 0; c < n_classes; c++) out[c] = 0.0;
  int k = 0;
  for (int i = 1; i < n_classes; i++)
    for (int j = 0; j < i; j++) {
      const double h = hx(x, model->weights[k], n_features, features, x_index);
      if (out != nullptr) {
        out[j] += 1.0 - h;
        out[i] += h;
      }
      // Votes and scores can disagree. With h = 0.45 for (0,1), 0.45 for (0,2) and 0.9 for (1,2),
      // class 0 wins two votes and is returned, while the raw scores are 1.1, 0.55 and 1.35, so
      // class 2 has the largest out.
      votes[h >= 0.5 ? i : j] += 1.0;
      k++;
    }
  if (out != nullptr) NormalizeVector(out, n_classes);
  int best = 0;
  for (int c = 1; c < n_classes; c++)
    if (votes[c] > votes[best]) best = c;
  FREE(votes);
  return best;
}

// Works from the scores LROutput writes, not from its votes, so with three or more classes the
// predicted class can still get a negative margin. An out-of-range true_class returns before
// anything is allocated.
double LRMargin(const LRModel *model, const double *x, int n_features, int n_classes,
                const int *features, int true_class, const int *x_index) {
  if (true_class < 0 || true_class >= n_classes) return -1.0;
  double *scores;
  ALLOCATE(scores, n_classes);
  LROutput(model, x, n_features, n_classes, scores, features, x_index);
  double best = -1.0;
  for (int c = 0; c < n_classes; c++)
    if (c != true_class && scores[c] > best) best = scores[c];
  const double margin = scores[true_class] - best;
  FREE(scores);
  return margin;
}

void FreeLR(LRModel *model) { FreeScalarMatrix(&model->weights, model->count); }

// ---- The record of the learner table ----------------------------------------------

static void TrainLRLearner(const GlobalParameters *o, const LearnerRow &,
                           const LearnerTrainingSet &t, LearnerModel *m, void **) {
  ALLOCATE(m->lr, 1);
  TrainLogisticRegressionClassifier(o, m->lr, t.n, t.labels, t.F, t.rows, t.C, t.instance_mask,
                                    t.mask, t.index);
}
static int LRLearnerOutput(const GlobalParameters *, const LearnerRow &, const LearnerQuery &q,
                           const LearnerModel *m, void *const *, double *v) {
  return LROutput(m->lr, q.x, q.F, q.C, v, q.mask, q.x_index);
}
static double LRLearnerMargin(const GlobalParameters *, const LearnerRow &, const LearnerQuery &q,
                              const LearnerModel *m, void *const *) {
  return LRMargin(m->lr, q.x, q.F, q.C, q.mask, q.y, q.x_index);
}
static void FreeLRLearner(const GlobalParameters *, const LearnerRow &, LearnerModel *m, void **,
                          int, int) {
  // FreeLR reads count and weights through the record, so the record has to go last.
  FreeLR(m->lr);
  FREE(m->lr);
}

const LearnerFamily kLRLearners = {"LR",
                                   LEARNER_MODEL_SLOT,
                                   TrainLRLearner,
                                   LRLearnerOutput,
                                   LRLearnerOutput,
                                   TwoClassFromProbabilities,
                                   LRLearnerMargin,
                                   FreeLRLearner,
                                   WarnNoHyperParameterSearch,
                                   kNoRefusal};
