// Discretised naive Bayes (see naive-bayes.h).
//
// Known results: the priors of three classes with 2, 1 and 0 of 3 selected instances
// are (3/6, 2/6, 1/6); PKID with 10 instances makes 3 intervals, with 8 instances 2;
// WPKID with 400 instances makes sqrt(625) - 15 = 10.
#include "single/naive-bayes.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/error.h"
#include "core/names.h"
#include "core/parameters.h"
#include "core/vector.h"
#include "data/discretization.h"
#include "single/learner-family.h"

namespace {

// Running extremes of the equal-width limits start beyond any data value.
constexpr double kUnsetExtreme = 1e21;

// The value of feature f (0-based) of x: x[f] for a dense row; for a sparse row the
// stored value of feature number f + 1, found by binary search, or 0.0.
double FeatureValue(const double *x, const int *x_index, int f) {
  if (x_index == nullptr) return x[f];
  int lo = 1;
  int hi = x_index[0];
  while (lo <= hi) {
    const int mid = lo + (hi - lo) / 2;
    if (x_index[mid] == f + 1) return x[mid];
    if (x_index[mid] < f + 1)
      lo = mid + 1;
    else
      hi = mid - 1;
  }
  return 0.0;
}

// The interval of value v among t ascending limits: 0 when t <= 1 or v <= limit[0],
// else the first b in 1 .. t-2 with v <= limit[b], else t - 1.
int IntervalOf(const double *limit, int t, double v) {
  if (t <= 1 || v <= limit[0]) return 0;
  for (int b = 1; b < t - 1; b++)
    if (v <= limit[b]) return b;
  return t - 1;
}

// Computes the class scores of x into scores, the posterior probabilities (the
// prior times the product of the interval frequencies, divided by their sum), and
// returns the first class with the largest one. The products themselves underflow
// to 0 for every class once there are a few hundred features (scene has 294), which
// left every class the same score and the rankings at chance: the sum is taken
// relative to the largest logarithm, which never underflows.
int ComputeScores(const NBCModel *model, const double *x, int n_features, int n_classes,
                  const int *features, const int *x_index, double *scores) {
  for (int c = 0; c < n_classes; c++) scores[c] = log(model->class_freq[c]);
  for (int f = 0; f < n_features; f++) {
    if (features != nullptr && features[f] == 0) continue;
    const int b = IntervalOf(model->limit[f], model->n_intervals[f], FeatureValue(x, x_index, f));
    for (int c = 0; c < n_classes; c++) scores[c] += log(model->freq[c][f][b]);
  }
  int best = 0;
  for (int c = 1; c < n_classes; c++)
    if (scores[c] > scores[best]) best = c;
  if (n_classes < 1) return 0;
  const double top = scores[best];
  double sum = 0.0;
  for (int c = 0; c < n_classes; c++) {
    scores[c] = exp(scores[c] - top);
    sum += scores[c];
  }
  for (int c = 0; c < n_classes; c++) scores[c] /= sum;
  return best;
}

}  // namespace

void TrainNBCClassifier(const GlobalParameters *options, NBCModel *model, int n, const int *labels,
                        int n_features, double **data, int n_classes, const int *subset,
                        int **index_rows) {
  NBCModel *cl = model;
  const int method = options->naive_bayes_learner_discretization;
  if ((method == NBCINTERVAL_EWD || method == NBCINTERVAL_EFD) &&
      options->naive_bayes_learner_intervals < 1)
    OnErrorExit(kInvalidArguments, "Naive Bayes learner intervals must be at least 1");

  // The value buffer keeps the allocation message of the function alone.
  double *values =
      static_cast<double *>(malloc(std::max<size_t>(10, sizeof(double) * (n > 0 ? n : 0))));
  if (values == nullptr) OnErrorExit(kMemoryError, "TrainNBCClassifier");
  ALLOCATE(cl->freq, n_classes);
  ALLOCATE(cl->limit, n_features);
  ALLOCATE(cl->class_freq, n_classes);
  ALLOCATE(cl->n_intervals, n_features);

  auto selected = [&](int i) { return subset == nullptr || subset[i] != 0; };
  auto index_of = [&](int i) { return index_rows != nullptr ? index_rows[i] : nullptr; };

  int N = 0;
  for (int c = 0; c < n_classes; c++) cl->class_freq[c] = 1.0;
  for (int i = 0; i < n; i++)
    if (selected(i)) {
      cl->class_freq[labels[i]] += 1.0;
      N++;
    }
  for (int c = 0; c < n_classes; c++) cl->class_freq[c] /= n_classes + N;

  int t;
  switch (method) {
    case NBCINTERVAL_PKID: {
      const int root = static_cast<int>(sqrt(static_cast<double>(n)));
      t = root > 2 ? root : 2;
      break;
    }
    case NBCINTERVAL_WPKID: {
      const double h = sqrt(static_cast<double>(n) + 225.0) - 15.0;
      t = h > 2.0 ? static_cast<int>(h) : 2;
      break;
    }
    default:
      t = options->naive_bayes_learner_intervals;
      break;
  }
  // FANDI replaces the interval counts; its starting blocks need at least one cell.
  if (t < 1) t = 1;

  for (int j = 0; j < n_features; j++) {
    ALLOCATE(cl->limit[j], t);
    cl->n_intervals[j] = t;
  }
  for (int i = 0; i < n_classes; i++) {
    ALLOCATE(cl->freq[i], n_features);
    for (int j = 0; j < n_features; j++) ALLOCATE(cl->freq[i][j], t);
  }

  if (method == NBCINTERVAL_FANDI) {
    FayyadAndIraniMDLMethod(data, n, n_classes, labels, n_features, cl->limit, cl->n_intervals,
                            subset, index_rows);
    for (int i = 0; i < n_classes; i++)
      for (int j = 0; j < n_features; j++) {
        FREE(cl->freq[i][j]);
        ALLOCATE(cl->freq[i][j], cl->n_intervals[j]);
      }
  } else if (method == NBCINTERVAL_EWD) {
    for (int f = 0; f < n_features; f++) {
      double lo = kUnsetExtreme;
      double hi = -kUnsetExtreme;
      for (int i = 0; i < n; i++) {
        if (!selected(i)) continue;
        const double v = FeatureValue(data[i], index_of(i), f);
        if (std::isnan(v)) continue;
        if (v < lo) lo = v;
        if (v > hi) hi = v;
      }
      const double w = (hi - lo) / t;
      double limit = lo;
      for (int b = 0; b < t; b++) {
        limit += w;
        cl->limit[f][b] = limit;
      }
    }
  } else {
    for (int f = 0; f < n_features; f++) {
      int count = 0;
      for (int i = 0; i < n; i++)
        if (selected(i)) values[count++] = FeatureValue(data[i], index_of(i), f);
      SortDoubles(values, count);
      const int per = count / t;
      for (int d = 1; d <= t; d++)
        // Without any selected value the limits cannot influence a score (every
        // frequency is then 1 / t), so they are set to 0.
        cl->limit[f][d - 1] = count > 0 ? values[std::min(d * per, count - 1)] : 0.0;
    }
  }

  for (int c = 0; c < n_classes; c++)
    for (int f = 0; f < n_features; f++) {
      const int t_f = cl->n_intervals[f];
      double *freq = cl->freq[c][f];
      int n_c = 0;
      for (int i = 0; i < n; i++)
        if (selected(i) && labels[i] == c) values[n_c++] = FeatureValue(data[i], index_of(i), f);
      SortDoubles(values, n_c);
      for (int b = 0; b < t_f; b++) freq[b] = 1.0;
      int b = 0;
      for (int k = 0; k < n_c; k++) {
        while (b < t_f - 1 && values[k] > cl->limit[f][b]) b++;
        freq[b] += 1.0;
      }
      for (int k = 0; k < t_f; k++) freq[k] /= n_c + t_f;
    }

  free(values);
}

int NBCOutput(const NBCModel *model, const double *x, int n_features, int n_classes, double *out,
              const int *features, const int *x_index) {
  double *scores;
  ALLOCATE(scores, n_classes);
  const int predicted = ComputeScores(model, x, n_features, n_classes, features, x_index, scores);
  if (out != nullptr)
    for (int c = 0; c < n_classes; c++) out[c] = scores[c];
  FREE(scores);
  return predicted;
}

double NBCMargin(const NBCModel *model, const double *x, int n_features, int n_classes,
                 const int *features, int true_class, const int *x_index) {
  if (true_class < 0 || true_class >= n_classes) return -1.0;
  double *scores;
  ALLOCATE(scores, n_classes);
  ComputeScores(model, x, n_features, n_classes, features, x_index, scores);
  double best = -1.0;
  for (int c = 0; c < n_classes; c++)
    if (c != true_class && scores[c] > best) best = scores[c];
  const double margin = scores[true_class] - best;
  FREE(scores);
  return margin;
}

void FreeNBC(NBCModel *model, int n_features, int n_classes) {
  if (model->limit == nullptr || model->freq == nullptr)
    OnErrorExit(kMemoryError, "Attempt to free NULL pointer");
  for (int j = 0; j < n_features; j++) FREE(model->limit[j]);
  for (int c = 0; c < n_classes; c++) {
    for (int j = 0; j < n_features; j++) FREE(model->freq[c][j]);
    FREE(model->freq[c]);
  }
  FREE(model->freq);
  FREE(model->limit);
  FREE(model->class_freq);
  FREE(model->n_intervals);
}

// ---- The record of the learner table ----------------------------------------------

static void TrainNBCLearner(const GlobalParameters *o, const LearnerRow &,
                            const LearnerTrainingSet &t, LearnerModel *m, void **) {
  ALLOCATE(m->nbc, 1);
  TrainNBCClassifier(o, m->nbc, t.n, t.labels, t.F, t.rows, t.C, t.instance_mask, t.index);
}
static int NBCLearnerOutput(const GlobalParameters *, const LearnerRow &, const LearnerQuery &q,
                            const LearnerModel *m, void *const *, double *v) {
  return NBCOutput(m->nbc, q.x, q.F, q.C, v, q.mask, q.x_index);
}
static double NBCLearnerMargin(const GlobalParameters *, const LearnerRow &, const LearnerQuery &q,
                               const LearnerModel *m, void *const *) {
  return NBCMargin(m->nbc, q.x, q.F, q.C, q.mask, q.y, q.x_index);
}
static void FreeNBCLearner(const GlobalParameters *, const LearnerRow &, LearnerModel *m, void **,
                           int C, int F) {
  FreeNBC(m->nbc, F, C);
  FREE(m->nbc);
}

const LearnerFamily kNBCLearners = {"NBC",
                                    LEARNER_MODEL_SLOT,
                                    TrainNBCLearner,
                                    NBCLearnerOutput,
                                    NBCLearnerOutput,
                                    TwoClassFromProbabilities,
                                    NBCLearnerMargin,
                                    FreeNBCLearner,
                                    WarnNoHyperParameterSearch,
                                    kNoRefusal};
