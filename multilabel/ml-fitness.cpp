// Fitness of a multi-label configuration: resubstitution (or leave-one-out through
// the neighbour cache) measures of a trained method combined by the evaluation
// weights of the option record, or the mean over n folds of the measures of the
// held-out instances.
#include "multilabel/ml-fitness.h"

#include <cmath>
#include <cstdio>

#include "core/constants.h"
#include "core/error.h"
#include "core/matrix.h"
#include "core/names.h"
#include "core/parameters.h"
#include "data/partitions.h"
#include "data/ml-metrics.h"
#include "multilabel/ml-cross-validation.h"
#include "multilabel/ml-method.h"

namespace {


// One term of the combination: its weight and its measure (losses already as
// 1 - loss, coverage as optimal / coverage).
struct Term {
  // The factor in the weighted sum and the power in the weighted product.
  double weight;
  double value;
  bool in_exponent;  // part of W, the exponent of the weighted product
};

}  // namespace

// Scores one configuration in one of two ways. A trained model with a nonzero fold count is scored
// on held-out folds; otherwise the model is trained if needed and scored on its own training set.
// An untrained model therefore takes the second way even when folds are configured.
double EvaluateClassifierPerformance(GlobalParameters *params, int method, MLClassifier *model,
                                     int *S, int *partition, int **cache, int n, int **labels,
                                     int *n_labels, int L, double **data, int **index,
                                     int features, int **label_selection, bool trained,
                                     int *chain, int k, int *ks, int n_clusters, int *subspace,
                                     MLEnsemble *ensemble) {
  if (params->cv_folds != 0 && trained) {
    const int folds = params->cv_folds;
    if (folds < 0) OnErrorExit(kInvalidArguments, "CV folds below 0");
    // A partition given by the caller makes repeated evaluations comparable, since they share the
    // same folds. Without one, each call draws a fresh partition, so the same configuration can
    // score differently from call to call.
    if (partition != nullptr) {
      return EvaluateNFoldsCrossValidation(params, folds, partition, S, data, n, cache, index,
                                           n_labels, labels, L, features, model, method);
    }
    int *count = nullptr, *own_partition = nullptr;
    AllocateOrExit(&count, static_cast<uint32_t>(folds), "EvolveKPerLabel", "count");
    AllocateOrExit(&own_partition, static_cast<uint32_t>(n), "EvolveKPerLabel", "partition");
    RandomPartition(own_partition, count, n, folds);
    const double value = EvaluateNFoldsCrossValidation(params, folds, own_partition, S, data, n,
                                                       cache, index, n_labels, labels, L,
                                                       features, model, method);
    FREE(count);
    FREE(own_partition);
    return value;
  }
  FitnessPredictions predictions;
  AllocateFitnessPredictions(&predictions, n, L);
  int *own_chain = nullptr;
  if (method == ML_CC && chain == nullptr) {
    // All zeros is no valid label order, so the chain trainer draws one here.
    AllocateOrExit(&own_chain, static_cast<uint32_t>(L), "EvaluateIndividualFitness", "chain");
    for (int l = 0; l < L; l++) own_chain[l] = 0;
    chain = own_chain;
  } else if (method != ML_CC) {
    // A label order passed in for a method other than ML_CC is dropped.
    chain = nullptr;
  }
  // Training writes into the caller's model, which stays trained after the call and remains the
  // caller's to release.
  if (!trained) {
    TrainMultiLabelClassifier(params, method, data, n, labels, n_labels, L, features, S, chain,
                              index, cache, label_selection, model, k, ks, nullptr, n_clusters,
                              subspace, ensemble);
  }
  bool classification = false, ranking = false;
  // The training set is its own reference set here, so the result is a resubstitution measure
  // unless the cache changes what an instance is compared with.
  ClassifyDataset(params, method, data, predictions.h, predictions.f, &classification, &ranking,
                  data, n, labels, n_labels, L, predictions.n_h, features, index, index, n, S,
                  cache, label_selection, model, subspace, ensemble);
  if (own_chain != nullptr) FREE(own_chain);

  // With false as the last argument, the predicted-label-count term enters a weighted product as a
  // power, like the other terms.
  const double result = CombineWeightedMeasures(params, labels, n_labels, predictions.h,
                                                predictions.n_h, predictions.f, n, L, false);
  FreeFitnessPredictions(&predictions);
  return result;
}

// Stores n along with the arrays, because the release needs the row count and receives only this
// struct.
void AllocateFitnessPredictions(FitnessPredictions *p, int n, int L) {
  p->n = n;
  AllocateScalarMatrix(&p->f, n, L);
  AllocateIntegerMatrix(&p->h, n, L);
  AllocateOrExit(&p->n_h, static_cast<uint32_t>(n), "main", "n_h");
}

void FreeFitnessPredictions(FitnessPredictions *p) {
  FreeScalarMatrix(&p->f, p->n);
  FreeIntegerMatrix(&p->h, p->n);
  FREE(p->n_h);
}

// The built-in fitness has no Jaccard term.
bool FitnessHasTerms(const GlobalParameters *params) {
  return AnyMeasureWeight(params, true, false);
}

// Collects the measures whose weight is switched on and combines them as a weighted sum or a
// weighted product. The order of the add calls matters: the product recognises the subset-accuracy
// and predicted-count terms by their position.
double CombineWeightedMeasures(const GlobalParameters *params, int **labels, int *n_labels, int **h,
                               int *n_h, double **f, int n, int L, bool predicted_count_factor) {
  const GlobalParameters &p = *params;
  // A weight at or below the minimum counts as off, which also leaves negative weights out.
  auto on = [](double w) { return w > kEvaluationWeightMinimum; };
  // Large enough for the 22 terms that can be added below: six example-based, eight label-based,
  // seven more, and the predicted label count. Coverage is kept outside the array. Nothing checks
  // the bound, so adding measures means recounting.
  Term terms[24];
  int count = 0;
  // The measure comes as a function and is called only when its weight is on, so measures that are
  // switched off cost nothing.
  auto add = [&](double weight, bool in_exponent, auto measure) {
    if (on(weight)) terms[count++] = Term{weight, measure(), in_exponent};
  };
  // Must stay the first add: the product below assumes that this term, when on, sits at position
  // 0.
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
  double label_based[8];
  LabelBasedWeights(&p, label_based);
  bool any_label_based = false;
  for (double w : label_based) any_label_based = any_label_based || on(w);
  // One call yields all eight label-based measures, so it is made once if at least one of them is
  // needed. Entry m of label_based and entry m of measures must refer to the same measure.
  if (any_label_based) {
    double measures[8];
    LabelBasedMeasures(labels, n_labels, h, n_h, n, L, measures);
    for (int m = 0; m < 8; m++) add(label_based[m], true, [&] { return measures[m]; });
  }
  add(p.evaluation_weight_lb_f1_instance, false,
      [&] { return F1Instance(labels, n_labels, h, n_h, n); });
  // From here on the measures that take f judge the label scores instead of the predicted sets.
  // Losses are turned around so that higher is better for each term.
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
  // Kept apart from the terms because it needs two numbers, the coverage and the optimal value
  // that Coverage also returns.
  double coverage = 0.0, optimal = 0.0;
  if (on(p.evaluation_weight_eb_coverage)) coverage = Coverage(labels, n_labels, f, n, L, &optimal);
  // The position the next term gets if it is added. If it is off, this equals the final count,
  // which the loop over the terms does not reach.
  const int predicted_count_term = count;
  add(p.evaluation_weight_number_of_predicted_labels, true,
      [&] { return AverageNumberOfPredictedLabelsDifference(n_h, n_labels, n); });

  double result;
  if (!p.combine_metrics_using_g_mean) {
    result = 0.0;
    // The sum is not divided by the total weight, so it can exceed 1: weight 1.0 on an F1 of 0.6
    // and 0.5 on a Hamming term of 0.9 give 0.6 + 0.45 = 1.05.
    for (int t = 0; t < count; t++) result += terms[t].weight * terms[t].value;
    // The coverage weight only switches its term on.
    if (on(p.evaluation_weight_eb_coverage)) {
      // A coverage of 4 with an optimum of 2 adds 0.5. The minimum guards the division; a coverage
      // at or below it adds nothing.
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
      // Position 0 is the subset-accuracy term only when its weight is on. Otherwise another
      // measure sits there and must be multiplied in, hence the second condition.
      if (t == 0 && on(p.evaluation_weight_eb_subset_accuracy)) continue;  // already in
      if (predicted_count_factor && t == predicted_count_term) {
        // The flag makes the weight a plain factor instead of a power: weight 0.5 and value 0.4
        // give 0.2 here, but about 0.63 as 0.4 to the power 0.5.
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
  // Only a printed line is flushed: the searches combine from many threads at once,
  // and flushing a stream takes its lock.
  if (params->show_progress > 2) {
    printf("Evaluated classifier performance: %6.4lf\n", result);
    fflush(stdout);
  }
  return result;
}

// Averages the fold scores of a single model. Nothing is trained inside the loop: the folds differ
// in the selection handed to the classifier as its reference instances and in the mask of
// instances to score.
double EvaluateNFoldsCrossValidation(const GlobalParameters *params, int folds,
                                     const int *partition, const int *S, double **data, int n,
                                     int **cache, int **index, int *n_labels, int **labels, int L,
                                     int features, const MLClassifier *model, int method) {
  int *selection = nullptr, *mask = nullptr;
  AllocateOrExit(&selection, static_cast<uint32_t>(n), "EvaluateNFoldsCrossValidation",
                 "selection");
  AllocateOrExit(&mask, static_cast<uint32_t>(n), "EvaluateNFoldsCrossValidation", "mask");
  FitnessPredictions predictions;
  // One set of prediction rows serves all folds. A row is overwritten when its instance is held
  // out, and the mask keeps rows left from other folds apart.
  AllocateFitnessPredictions(&predictions, n, L);
  double **f = predictions.f;
  int **h = predictions.h;
  int *n_h = predictions.n_h;
  double sum = 0.0;
  int scored = 0;
  for (int fold = 0; fold < folds; fold++) {
    int held_out = 0;
    for (int i = 0; i < n; i++) {
      mask[i] = partition[i] == fold ? 1 : 0;
      // S limits the reference instances but not the mask. For fold 1 with partition {0, 1, 1, 2}
      // and S = {1, 1, 0, 0}, the mask is 0, 1, 1, 0 and the selection 1, 0, 0, 0.
      selection[i] = partition[i] != fold && (S == nullptr || S[i] > 0) ? 1 : 0;
      held_out += mask[i];
    }
    // A fold without instances (more folds than instances) has nothing to score;
    // counting it would put the measures of an empty set into the mean.
    if (held_out == 0) continue;
    // Only the held-out instances are scored, so only they are classified. Each
    // iteration writes its own rows.
#pragma omp parallel for schedule(dynamic, 1)
    for (int i = 0; i < n; i++) {
      if (mask[i] == 0) continue;
      bool classification = false, ranking = false;
      // The fold's selection takes the place of S, so the held-out instances are marked as not
      // selected in the reference set while they are being classified.
      ClassifyInstance(params, method, data[i], h[i], f[i], &classification, &ranking, data, n,
                       labels, n_labels, L, &n_h[i], features,
                       index != nullptr ? index[i] : nullptr, index, selection, cache, i, nullptr,
                       model, nullptr, labels, n_labels, nullptr);
    }
    // Runs after the parallel loop has finished, as it reads the rows that loop wrote.
    sum += EvaluateFoldPerformance(params, n, labels, n_labels, L, features, data, selection,
                                   nullptr, index, mask, model, method, nullptr, nullptr, h, n_h, f);
    scored++;
  }
  FreeFitnessPredictions(&predictions);
  FREE(selection);
  FREE(mask);
  // Divides by the folds that had instances: five folds with one empty are averaged over four.
  // Each of them counts the same whatever its size, and with no scored fold the result is 0.
  return scored > 0 ? sum / scored : 0.0;
}
