// Gaussian naive Bayes (see gaussian-nb.h).
//
// Density of value v in class c: p = exp(-(v - mean)^2 / (2 var)) / sqrt(2 pi var).
// Known result: a class whose training values of a feature are all equal has the
// variance of that feature at exactly the floor, 0.1.
#include "single/gaussian-nb.h"

#include <cmath>

#include "core/error.h"
#include "core/matrix.h"
#include "core/parameters.h"
#include "single/learner-family.h"

namespace {

// Added to every population variance, and the variance of a class with fewer than
// two instances, so that no density is infinite.
constexpr double kVarianceFloor = 0.1;

// In log mode each density is floored here, so every log score stays finite and the
// log-space normalisation never divides by 0.
constexpr double kDensityFloor = 1e-10;

// In direct mode, a total score at or below this is an underflow: the priors are
// returned instead of normalising rounding noise.
constexpr double kDirectScoreSumMinimum = 1e-6;

constexpr double kTwoPi = 6.283185307179586;

double Density(double v, double mean, double variance) {
  const double d = v - mean;
  return exp(-d * d / (2.0 * variance)) / sqrt(kTwoPi * variance);
}

// Calls visit(f, value) for every feature of x that enters the evaluation: every
// unmasked feature of a dense row, every unmasked stored feature of a sparse row.
template <typename Visit>
void ForEachEnteringFeature(const double *x, int n_features, const int *features,
                            const int *x_index, Visit visit) {
  if (x_index == nullptr) {
    for (int f = 0; f < n_features; f++)
      if (features == nullptr || features[f] != 0) visit(f, x[f]);
  } else {
    for (int k = 1; x_index[k] != -1; k++) {
      const int f = x_index[k] - 1;
      if (f < 0 || f >= n_features) continue;
      if (features == nullptr || features[f] != 0) visit(f, x[k]);
    }
  }
}

// Fills scores with the class probabilities of x and returns the predicted class.
int ComputeProbabilities(const GlobalParameters *options, const GNBCModel *model, const double *x,
                         int n_features, int n_classes, const int *features, const int *x_index,
                         double *scores) {
  if (options->gaussian_nbc_use_logs) {
    for (int c = 0; c < n_classes; c++) {
      double s = log(model->class_freq[c]);
      ForEachEnteringFeature(x, n_features, features, x_index, [&](int f, double v) {
        const double p = Density(v, model->means[c][f], model->variances[c][f]);
        s += log(p > kDensityFloor ? p : kDensityFloor);
      });
      scores[c] = s;
    }
    if (n_classes > 0) {
      double mx = scores[0];
      for (int c = 1; c < n_classes; c++)
        if (scores[c] > mx) mx = scores[c];
      double sum = 0.0;
      for (int c = 0; c < n_classes; c++) sum += exp(scores[c] - mx);
      const double L = log(sum) + mx;
      for (int c = 0; c < n_classes; c++) scores[c] = exp(scores[c] - L);
    }
  } else {
    double sum = 0.0;
    for (int c = 0; c < n_classes; c++) {
      double s = model->class_freq[c];
      ForEachEnteringFeature(x, n_features, features, x_index, [&](int f, double v) {
        s *= Density(v, model->means[c][f], model->variances[c][f]);
      });
      scores[c] = s;
      sum += s;
    }
    for (int c = 0; c < n_classes; c++)
      scores[c] = sum > kDirectScoreSumMinimum ? scores[c] / sum : model->class_freq[c];
  }

  int best = 0;
  for (int c = 1; c < n_classes; c++)
    if (scores[c] > scores[best] ||
        (scores[c] == scores[best] && model->class_freq[c] > model->class_freq[best]))
      best = c;
  return best;
}

}  // namespace

void TrainGaussianNBCClassifier(GNBCModel *model, int n, const int *labels, int n_features,
                                double **data, int n_classes, const int *subset, int **index_rows) {
  GNBCModel *cl = model;
  ALLOCATE(cl->class_freq, n_classes);
  AllocateScalarMatrix(&cl->means, n_classes, n_features);
  AllocateScalarMatrix(&cl->variances, n_classes, n_features);
  for (int c = 0; c < n_classes; c++) cl->class_freq[c] = 0.0;
  ZeroScalarMatrix(cl->means, n_classes, n_features);
  ZeroScalarMatrix(cl->variances, n_classes, n_features);

  auto selected = [&](int i) { return subset == nullptr || subset[i] != 0; };
  auto index_of = [&](int i) { return index_rows != nullptr ? index_rows[i] : nullptr; };

  double N = 0.0;
  for (int i = 0; i < n; i++) {
    if (!selected(i)) continue;
    const int c = labels[i];
    cl->class_freq[c] += 1.0;
    N += 1.0;
    ForEachEnteringFeature(data[i], n_features, nullptr, index_of(i),
                           [&](int f, double v) { cl->means[c][f] += v; });
  }
  for (int c = 0; c < n_classes; c++)
    if (cl->class_freq[c] > 0.0)
      for (int f = 0; f < n_features; f++) cl->means[c][f] /= cl->class_freq[c];

  for (int i = 0; i < n; i++) {
    if (!selected(i)) continue;
    const int c = labels[i];
    ForEachEnteringFeature(data[i], n_features, nullptr, index_of(i), [&](int f, double v) {
      const double d = v - cl->means[c][f];
      cl->variances[c][f] += d * d;
    });
  }

  for (int c = 0; c < n_classes; c++) {
    for (int f = 0; f < n_features; f++)
      cl->variances[c][f] = cl->class_freq[c] > 1.0
                                ? cl->variances[c][f] / cl->class_freq[c] + kVarianceFloor
                                : kVarianceFloor;
    // Without any selected instance the priors would be 0 / 0; equal priors keep
    // every later output finite and let the densities alone decide.
    cl->class_freq[c] = N > 0.0 ? cl->class_freq[c] / N : 1.0 / n_classes;
  }
}

int GaussianNBCOutput(const GlobalParameters *options, const GNBCModel *model, const double *x,
                      int n_features, int n_classes, double *out, const int *features,
                      const int *x_index) {
  double *scores;
  ALLOCATE(scores, n_classes);
  const int predicted =
      ComputeProbabilities(options, model, x, n_features, n_classes, features, x_index, scores);
  if (out != nullptr)
    for (int c = 0; c < n_classes; c++) out[c] = scores[c];
  FREE(scores);
  return predicted;
}

double GaussianNBCMargin(const GlobalParameters *options, const GNBCModel *model, const double *x,
                         int n_features, int n_classes, const int *features, int true_class,
                         const int *x_index) {
  if (true_class < 0 || true_class >= n_classes) return -1.0;
  double *scores;
  ALLOCATE(scores, n_classes);
  ComputeProbabilities(options, model, x, n_features, n_classes, features, x_index, scores);
  double best = -1.0;
  for (int c = 0; c < n_classes; c++)
    if (c != true_class && scores[c] > best) best = scores[c];
  const double margin = scores[true_class] - best;
  FREE(scores);
  if (!std::isfinite(margin)) OnErrorExit(kNumericalError, "Margin infinite or NaN");
  return margin;
}

void GaussianFreeNBC(GNBCModel *model, int n_classes) {
  FreeScalarMatrix(&model->means, n_classes);
  FreeScalarMatrix(&model->variances, n_classes);
  FREE(model->class_freq);
  FREE(model);
}

// ---- The record of the learner table ----------------------------------------------

static void TrainGaussianNBCLearner(const GlobalParameters *, const LearnerRow &,
                                    const LearnerTrainingSet &t, LearnerModel *m, void **) {
  ALLOCATE(m->gnbc, 1);
  TrainGaussianNBCClassifier(m->gnbc, t.n, t.labels, t.F, t.rows, t.C, t.instance_mask, t.index);
}
static int GaussianNBCLearnerOutput(const GlobalParameters *o, const LearnerRow &,
                                    const LearnerQuery &q, const LearnerModel *m, void *const *,
                                    double *v) {
  return GaussianNBCOutput(o, m->gnbc, q.x, q.F, q.C, v, q.mask, q.x_index);
}
static double GaussianNBCLearnerMargin(const GlobalParameters *o, const LearnerRow &,
                                       const LearnerQuery &q, const LearnerModel *m,
                                       void *const *) {
  return GaussianNBCMargin(o, m->gnbc, q.x, q.F, q.C, q.mask, q.y, q.x_index);
}
static void FreeGaussianNBCLearner(const GlobalParameters *, const LearnerRow &, LearnerModel *m,
                                   void **, int C, int) {
  GaussianFreeNBC(m->gnbc, C);  // releases the record too
  m->gnbc = nullptr;
}

const LearnerFamily kGaussianNBCLearners = {"GaussianNBC",
                                            LEARNER_MODEL_SLOT,
                                            TrainGaussianNBCLearner,
                                            GaussianNBCLearnerOutput,
                                            GaussianNBCLearnerOutput,
                                            TwoClassFromProbabilities,
                                            GaussianNBCLearnerMargin,
                                            FreeGaussianNBCLearner,
                                            WarnNoHyperParameterSearch,
                                            kNoRefusal};
