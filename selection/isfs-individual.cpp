// The fitness of joint instance and feature selection.
#include "selection/isfs-individual.h"

#include <cmath>
#include <vector>

#include "core/error.h"
#include "core/matrix.h"
#include "core/names.h"
#include "core/parameters.h"
#include "data/metrics-class.h"
#include "single/evaluation.h"
#include "single/knn-votes.h"
#include "single/knn.h"

namespace {

// tanh(10 a R) / tanh(10 a), a = exp(-0.025 size). For a large problem a underflows
// and the quotient would be 0/0; its limit there is R itself.
double Flatten(double R, double size) {
  // Raises middle values for small problems and leaves 0 and 1 where they are. With size 100, a is
  // about 0.082, and R = 0.5 becomes 0.389 / 0.676, about 0.576.
  const double a = std::exp(-0.025 * size);
  // Reached once size is about 829 or more, long before a itself becomes 0.
  if (10.0 * a < 1e-8) return R;
  return std::tanh(10.0 * a * R) / std::tanh(10.0 * a);
}

// An empty whole counts as fully kept, which gives a reduction of 0 and avoids a division by zero.
double Share(int part, int whole) { return whole > 0 ? static_cast<double>(part) / whole : 1.0; }

}  // namespace

// Combines the measure x with three reductions, each under its own weight. Keeping 20 of 100
// instances and 5 of 10 features gives Ri = 0.8, Rf = 0.5 and a joint R = 1 - 0.2 x 0.5 = 0.9,
// before any flattening. The caller can get R through reduction and the weighted R through
// joint_term; either may be null.
double Fitness(const GlobalParameters *params, int sf, int f, int si, int n, double *reduction,
               double x, double *joint_term) {
  double R = 1.0 - Share(si, n) * Share(sf, f);
  // The product is formed in long long because features times instances can exceed the range of
  // int.
  if (params->exponential_reduction)
    R = Flatten(R, static_cast<double>(static_cast<long long>(f) * n));
  double Ri = 1.0 - Share(si, n);
  if (params->exponential_reduction_instance) Ri = Flatten(Ri, n);
  double Rf = 1.0 - Share(sf, f);
  if (params->exponential_reduction_feature) Rf = Flatten(Rf, f);
  if (reduction != nullptr) *reduction = R;
  const double joint = params->reduction_weight * R;
  if (joint_term != nullptr) *joint_term = joint;
  return params->classification_weight * x + params->instance_reduction_weight * Ri +
         params->feature_reduction_weight * Rf + joint;
}

double EvaluateISFSIndividual(GlobalParameters *params, const int *individual, double *measure,
                              double *reduction, double **rows, int n, int f, const int *labels,
                              const double *weights, double *evaluations, int positive_class,
                              int **neighbors_cache, int classes, int **index) {
  if (weights != nullptr)
    OnErrorExit(kNotYetImplemented, "IS+FS individual fitness evaluation with weights");
  // The individual holds n instance flags followed by f feature flags. Without feature selection
  // the second part is not read, and all f features count as kept.
  const int *features = params->feature_selection ? individual + n : nullptr;
  int si = 0, sf = features != nullptr ? 0 : f;
  for (int i = 0; i < n; i++) si += individual[i] != 0 ? 1 : 0;
  if (features != nullptr)
    for (int j = 0; j < f; j++) sf += features[j] != 0 ? 1 : 0;
  // With no instances or no features there is nothing to classify with, so the result is 0 without
  // running the classifier or raising evaluations. Both outputs are written without a null check
  // here, so the caller must pass them.
  if (si == 0 || sf == 0) {
    *measure = 0.0;
    *reduction = 0.0;
    return 0.0;
  }
  const int id = params->performance_measure;
  // Rejects other measures before the matrix is allocated and the classifier runs. The list must
  // match the second switch below, whose default reads cen: a measure added only here would be
  // scored as cen.
  switch (id) {
    case PERFORMANCE_ACCURACY:
    case PERFORMANCE_GMEAN:
    case PERFORMANCE_KAPPA:
    case PERFORMANCE_RECALLMACRO:
    case PERFORMANCE_RECALLMACROGMEAN:
    case PERFORMANCE_F1:
    case PERFORMANCE_CEN:
      break;
    default:
      OnErrorExit(kNotYetImplemented,
                  "auROC/auPRC/Margin/Average accuracy/CC evaluation for IS+FS individual fitness");
  }
  if (evaluations != nullptr) *evaluations += 1.0;
  int **matrix;
  AllocateIntegerMatrix(&matrix, classes, classes);
  PerformanceMeasures record{};
  // The same rows and labels are passed as both sets, with the instance flags of the individual as
  // the selection.
  ClassifierEvaluation(params, rows, n, labels, rows, n, labels, features, f, individual, false,
                       classes, params->chc_wrapper, nullptr, positive_class, matrix, nullptr,
                       &record, nullptr, nullptr, nullptr, nullptr, neighbors_cache, index, index,
                       nullptr, nullptr);
  FreeIntegerMatrix(&matrix, classes);
  double x = 0.0;
  switch (id) {
    case PERFORMANCE_ACCURACY: x = record.accuracy; break;
    case PERFORMANCE_GMEAN: x = record.g_mean; break;
    case PERFORMANCE_KAPPA: x = record.kappa; break;
    case PERFORMANCE_RECALLMACRO: x = record.recall_macro; break;
    case PERFORMANCE_RECALLMACROGMEAN: x = record.recall_macro_gmean; break;
    case PERFORMANCE_F1: x = record.f1_score; break;
    default: x = record.cen; break;
  }
  *measure = x;
  // The measure was stored unweighted above; Fitness applies the classification weight and fills
  // in the reduction.
  return Fitness(params, sf, f, si, n, reduction, x);
}

// Classifies each instance by its nearest selected neighbours other than itself, and gathers the
// hits in total and separately for the positive class and the rest. A rate whose class has no
// instances is 0.
double EvaluateISFS2ClassError(const GlobalParameters *params, const int *individual, int n,
                               int f, const int *labels, const double *weights, double *tp_rate,
                               double *tn_rate, double **rows, int positive_class,
                               int **neighbors_cache, int classes, const double *scale,
                               int **index) {
  if (params->chc_wrapper != LEARNER_K_NN)
    OnErrorExit(kNotYetImplemented, "Classifier for 2 class IS+FS evaluation");
  *tp_rate = *tn_rate = 0.0;
  if (n < 1) return 0.0;
  const int k = params->k_nn_k;
  // A working copy, because individual is const and the loop switches entries off. The neighbour
  // buffer has at least one entry even if k is not positive.
  std::vector<int> selection(individual, individual + n), neighbours(k > 0 ? k : 1);
  double correct = 0.0;
  int tp = 0, fn = 0, tn = 0, fp = 0;
  for (int i = 0; i < n; i++) {
    const int saved = selection[i];
    // Without this a selected instance would find itself at distance 0 and vote for its own label.
    // The saved value is put back after the prediction, so the next instance sees the full
    // selection again.
    selection[i] = 0;
    const int predicted =
        params->is_fs_use_cache && neighbors_cache != nullptr
            ? kNearestNeighbourCache(i, selection.data(), n, neighbours.data(), labels, k,
                                     neighbors_cache, rows, f, classes,
                                     params->k_nn_with_weighted_votes, scale, nullptr, index,
                                     nullptr)
            : kNNCategory(rows[i], rows, nullptr, n, k, f, labels, classes, neighbours.data(),
                          selection.data(), nullptr, nullptr, 0, index,
                          index != nullptr ? index[i] : nullptr);
    selection[i] = saved;
    const bool right = predicted == labels[i];
    if (right) correct += weights != nullptr ? weights[i] : 1.0;
    if (labels[i] == positive_class)
      (right ? tp : fn)++;
    else
      (right ? tn : fp)++;
  }
  *tp_rate = tp + fn > 0 ? static_cast<double>(tp) / (tp + fn) : 0.0;
  *tn_rate = tn + fp > 0 ? static_cast<double>(tn) / (tn + fp) : 0.0;
  // The weighted sum is not divided by n, so it is a share only if the weights add up to 1.
  return weights != nullptr ? correct : correct / n;
}
