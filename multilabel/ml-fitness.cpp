// Fitness of a multi-label configuration: resubstitution (or leave-one-out through
// the neighbour cache) measures of a trained method combined by the evaluation
// weights of the option record.
#include "multilabel/ml-fitness.h"

#include <cmath>
#include <cstdio>

#include "core/constants.h"
#include "core/error.h"
#include "core/matrix.h"
#include "core/names.h"
#include "core/parameters.h"
#include "data/ml-metrics.h"
#include "multilabel/ml-cross-validation.h"
#include "multilabel/ml-method.h"

namespace {

// A weight takes part when it is above this.
constexpr double kWeightMinimum = 1e-6;

// One term of the combination: its weight and its measure (losses already as
// 1 - loss, coverage as optimal / coverage).
struct Term {
  double weight;
  double value;
  bool in_exponent;  // part of W, the exponent of the weighted product
};

}  // namespace

double EvaluateClassifierPerformance(GlobalParameters *params, int method, MLClassifier *model,
                                     int *S, int *partition, int **cache, int n, int **labels,
                                     int *n_labels, int L, double **data, int **index,
                                     int features, int **label_selection, bool trained,
                                     int *chain, int k, int *ks, int n_clusters, int *subspace,
                                     MLEnsemble *ensemble) {
  if (params->cv_folds != 0 && trained) {
    // The n-fold evaluation belongs to the nearest-neighbour family.
    (void)partition;
    OnErrorExit(kNotYetImplemented, "EvaluateNFoldsCrossValidation");
  }
  double **f;
  int **h;
  int *n_h;
  AllocateScalarMatrix(&f, n, L);
  AllocateIntegerMatrix(&h, n, L);
  AllocateOrExit(&n_h, static_cast<uint32_t>(n), "main", "n_h");
  int *own_chain = nullptr;
  if (method == ML_CC && chain == nullptr) {
    // All zeros is no valid label order, so the chain trainer draws one here.
    AllocateOrExit(&own_chain, static_cast<uint32_t>(L), "EvaluateIndividualFitness", "chain");
    for (int l = 0; l < L; l++) own_chain[l] = 0;
    chain = own_chain;
  } else if (method != ML_CC) {
    chain = nullptr;
  }
  if (!trained) {
    TrainMultiLabelClassifier(params, method, data, n, labels, n_labels, L, features, S, chain,
                              index, cache, label_selection, model, k, ks, nullptr, n_clusters,
                              subspace, ensemble);
  }
  bool classification = false, ranking = false;
  ClassifyDataset(params, method, data, h, f, &classification, &ranking, data, n, labels, n_labels,
                  L, n_h, features, index, index, n, S, cache, label_selection, model, subspace,
                  ensemble);
  if (own_chain != nullptr) FREE(own_chain);

  const double result = CombineWeightedMeasures(params, labels, n_labels, h, n_h, f, n, L, false);
  FreeScalarMatrix(&f, n);
  FreeIntegerMatrix(&h, n);
  FREE(n_h);
  return result;
}

double CombineWeightedMeasures(const GlobalParameters *params, int **labels, int *n_labels, int **h,
                               int *n_h, double **f, int n, int L, bool predicted_count_factor) {
  const GlobalParameters &p = *params;
  auto on = [](double w) { return w > kWeightMinimum; };
  Term terms[24];
  int count = 0;
  auto add = [&](double weight, bool in_exponent, auto measure) {
    if (on(weight)) terms[count++] = Term{weight, measure(), in_exponent};
  };
  add(p.evaluation_weight_eb_subset_accuracy, true,
      [&] { return SubsetAccuracy(labels, n_labels, h, n_h, n); });
  add(p.evaluation_weight_eb_hamming_loss, true,
      [&] { return 1.0 - HammingLoss(labels, n_labels, h, n_h, n, L); });
  add(p.evaluation_weight_eb_accuracy, true,
      [&] { return ExampleBasedAccuracy(labels, n_labels, h, n_h, n); });
  add(p.evaluation_weight_eb_precision, true,
      [&] { return ExampleBasedPrecision(labels, n_labels, h, n_h, n); });
  add(p.evaluation_weight_eb_recall, true,
      [&] { return ExampleBasedRecall(labels, n_labels, h, n_h, n); });
  add(p.evaluation_weight_eb_f1, true,
      [&] { return ExampleBasedF1(labels, n_labels, h, n_h, n, -1.0, -1.0); });
  const double label_based[] = {
      p.evaluation_weight_lb_accuracy_macro, p.evaluation_weight_lb_precision_macro,
      p.evaluation_weight_lb_recall_macro,   p.evaluation_weight_lb_f1_macro,
      p.evaluation_weight_lb_accuracy_micro, p.evaluation_weight_lb_precision_micro,
      p.evaluation_weight_lb_recall_micro,   p.evaluation_weight_lb_f1_micro,
  };
  bool any_label_based = false;
  for (double w : label_based) any_label_based = any_label_based || on(w);
  if (any_label_based) {
    double *TP, *FP, *TN, *FN;
    ALLOCATE(TP, L);
    ALLOCATE(FP, L);
    ALLOCATE(TN, L);
    ALLOCATE(FN, L);
    BinaryPerformancePerLabel(TP, FP, TN, FN, labels, n_labels, h, n_h, n, L);
    const double measures[] = {
        AccuracyMacro(TP, TN, L, n),         PrecisionMacro(TP, FP, L),
        RecallMacro(TP, FN, L),              F1Macro(TP, FN, FP, L),
        AccuracyMicro(TP, TN, FP, FN, n, L), PrecisionMicro(TP, FP, L),
        RecallMicro(TP, FN, L),              F1Micro(TP, FN, FP, L),
    };
    for (int m = 0; m < 8; m++) add(label_based[m], true, [&] { return measures[m]; });
    FREE(TP);
    FREE(FP);
    FREE(TN);
    FREE(FN);
  }
  add(p.evaluation_weight_lb_f1_instance, false,
      [&] { return F1Instance(labels, n_labels, h, n_h, n); });
  add(p.evaluation_weight_eb_one_error, false,
      [&] { return 1.0 - OneError(labels, n_labels, f, n, L); });
  add(p.evaluation_weight_eb_ranking_loss, false,
      [&] { return 1.0 - RankingLoss(labels, n_labels, f, n, L); });
  add(p.evaluation_weight_eb_average_precision, false,
      [&] { return AveragePrecision(labels, n_labels, f, n, L); });
  add(p.evaluation_weight_lb_auc_macro, false, [&] { return AUCMacro(labels, n_labels, f, n, L); });
  add(p.evaluation_weight_lb_auc_micro, false, [&] { return AUCMicro(labels, n_labels, f, n, L); });
  add(p.evaluation_weight_lb_auc_instance, false,
      [&] { return AUCInstance(labels, n_labels, f, n, L); });
  double coverage = 0.0, optimal = 0.0;
  if (on(p.evaluation_weight_eb_coverage)) coverage = Coverage(labels, n_labels, f, n, L, &optimal);
  const int predicted_count_term = count;
  add(p.evaluation_weight_number_of_predicted_labels, true,
      [&] { return AverageNumberOfPredictedLabelsDifference(n_h, n_labels, n); });

  double result;
  if (!p.combine_metrics_using_g_mean) {
    result = 0.0;
    for (int t = 0; t < count; t++) result += terms[t].weight * terms[t].value;
    // The coverage weight only switches its term on.
    if (on(p.evaluation_weight_eb_coverage)) {
      result += coverage > kRatioDenominatorMinimum ? optimal / coverage : 0.0;
    }
  } else {
    // The subset-accuracy factor counts whenever its weight is not exactly 0.
    double product = p.evaluation_weight_eb_subset_accuracy != 0.0
                         ? std::pow(SubsetAccuracy(labels, n_labels, h, n_h, n),
                                    p.evaluation_weight_eb_subset_accuracy)
                         : 1.0;
    double W = 0.0;
    for (int t = 0; t < count; t++) {
      if (terms[t].in_exponent) W += terms[t].weight;
      if (t == 0 && on(p.evaluation_weight_eb_subset_accuracy)) continue;  // already in
      if (predicted_count_factor && t == predicted_count_term) {
        product *= terms[t].weight * terms[t].value;
      } else {
        product *= std::pow(terms[t].value, terms[t].weight);
      }
    }
    if (on(p.evaluation_weight_eb_coverage)) {
      W += p.evaluation_weight_eb_coverage;
      if (coverage > kRatioDenominatorMinimum) {
        product *= std::pow(optimal / coverage, p.evaluation_weight_eb_coverage);
      }
    }
    result = std::pow(product, W);
  }
  if (params->show_progress > 2) printf("Evaluated classifier performance: %6.4lf\n", result);
  fflush(stdout);
  return result;
}
