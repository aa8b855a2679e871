// Hyper-parameter cross-validation of the multi-label methods: every candidate of
// a method's fixed grid is trained on folds-1 blocks of the training set and scored
// on the held-out block by the weighted sum of the measures chosen by the options
// "Evaluation weight ..."; the candidate with the best mean wins and its values stay
// in the option record for the rest of the run.
#include "multilabel/ml-cross-validation.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <iterator>

#include "core/constants.h"
#include "core/error.h"
#include "core/matrix.h"
#include "core/names.h"
#include "core/parameters.h"
#include "core/random.h"
#include "data/ml-metrics.h"
#include "multilabel/ml-method-family.h"
#include "multilabel/ml-method.h"

namespace {


// Serves GRID_K, GRID_IBLR and GRID_IBLR_PLUS. The last of these leaves out the final entry
// through its count alone, so 100 has to stay at the end of the list.
constexpr int kKGrid[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 25, 50, 100};
constexpr int kLamlK[] = {1, 2, 3, 5, 10, 25, 50};
constexpr int kLamlClusters[] = {3, 5, 7};
constexpr int kRakelOK[] = {3, 4, 5};
// Multiples of the label count L, turned into rakel_m by ApplyCandidate.
constexpr double kRakelORatio[] = {0.6, 1.0, 2.0};
constexpr int kSmallK[] = {2, 3, 4, 5, 6};  // RAkEL-D and HOMER
constexpr int kDepth[] = {0, 5, 10, 20, 50};
// Multiples of the number of features, used by both back-propagation grids.
constexpr double kNodeRatio[] = {0.1, 0.25, 0.5, 1, 2, 5, 10};
// Shared by three grids. GRID_EPS uses only the leading five values, 0.1 to 0.5, so inserting a
// value near the front changes that grid too.
constexpr double kThreshold7[] = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7};
constexpr int kMlrsK[] = {5, 10, 20, 30, 40};
constexpr double kMlrsBeta[] = {0.5, 0.6, 0.7, 0.8, 0.9, 1.0};
constexpr int kStackedK[] = {1, 3, 5, 7, 10};
constexpr int kPsB[] = {1, 2, 3};
constexpr int kPsP[] = {1, 2, 3, 4, 5};
constexpr int kPptCK[] = {3, 5, 10, 15};
constexpr double kPptCT[] = {0.1, 0.2, 0.3, 0.4, 0.5};

// The length is deduced from the array type at compile time, so a list can grow without any count
// being edited. A plain pointer does not compile here.
template <typename T, int N>
constexpr int Count(const T (&)[N]) {
  return N;
}

// The result bounds the index c that ApplyCandidate accepts, so the two switches have to change
// together. For a pair grid it is the product of both list lengths, such as 7 * 3 = 21 for
// GRID_LAML_KNN. Zero means there is nothing to search.
int CandidateCount(MLGridKind kind) {
  switch (kind) {
    case GRID_NO_HYPER_PARAMETERS:
    case GRID_TOO_EXPENSIVE:
    case GRID_SET_IN_TRAINING: return 0;
    case GRID_K: return Count(kKGrid);
    case GRID_LAML_KNN: return Count(kLamlK) * Count(kLamlClusters);
    case GRID_RAKEL_O: return Count(kRakelOK) * Count(kRakelORatio);
    case GRID_RAKEL_D: return Count(kSmallK);
    case GRID_HOMER: return Count(kSmallK);
    case GRID_DT_DEPTH: return Count(kDepth);
    case GRID_BASICBP_NODES: return Count(kNodeRatio);
    case GRID_BPMLL_NODES: return Count(kNodeRatio);
    case GRID_ML_RF_THRESHOLD: return Count(kThreshold7);
    case GRID_IBLR: return Count(kKGrid);
    case GRID_IBLR_PLUS: return Count(kKGrid) - 1;  // k = 100 is not tried
    case GRID_MLRS: return Count(kMlrsK) * Count(kMlrsBeta);
    case GRID_STACKED_ML_KNN: return Count(kStackedK) * Count(kStackedK);
    case GRID_PRUNED_SETS: return Count(kPsB) * Count(kPsP);
    // Fewer than the seven entries of kThreshold7: the thresholds tried end at 0.5.
    case GRID_EPS: return 5;
    case GRID_PPT: return Count(kPsP);
    // No list stands behind this grid; ApplyCandidate stores c + 1, giving p from 1 to 10.
    case GRID_PPT_N: return 10;
    case GRID_PPT_C: return Count(kPptCK) * Count(kPptCT);
    case GRID_ENSEMBLE_THRESHOLD: return Count(kThreshold7);
  }
  // Reached only by a value outside the enumeration, which is then treated as a method without a
  // grid.
  return 0;
}

// Stores candidate c of the grid into the option record; pair grids are read with
// their first component as the outer loop.
void ApplyCandidate(MLGridKind kind, int c, GlobalParameters *p, int L, int n_features) {
  // Runs on each candidate's private copy during the search and once more on the caller's record
  // for the winner. c must lie in [0, CandidateCount(kind)), as the lists are indexed without a
  // check.
  switch (kind) {
    case GRID_NO_HYPER_PARAMETERS:
    case GRID_TOO_EXPENSIVE:
    case GRID_SET_IN_TRAINING: break;
    case GRID_K: p->ml_knn_k = kKGrid[c]; break;
    case GRID_LAML_KNN:
      // The quotient picks the outer value and the remainder the inner one. For c = 7 with three
      // cluster counts, 7 / 3 = 2 gives k = 3 and 7 % 3 = 1 gives 5 clusters. Both divisors must
      // be the length of the inner list.
      p->ml_knn_k = kLamlK[c / Count(kLamlClusters)];
      p->laml_knn_number_of_clusters = kLamlClusters[c % Count(kLamlClusters)];
      break;
    case GRID_RAKEL_O:
      p->rakel_k = kRakelOK[c / Count(kRakelORatio)];
      // The cast drops the fraction: with L = 14 the three ratios give 8 (from 8.4), 14 and 28.
      p->rakel_m = static_cast<int>(L * kRakelORatio[c % Count(kRakelORatio)]);
      break;
    case GRID_RAKEL_D: p->rakel_k = kSmallK[c]; break;
    case GRID_HOMER: p->homer_k = kSmallK[c]; break;
    case GRID_DT_DEPTH: p->dt_maximum_depth = kDepth[c]; break;
    // Truncated as well: 30 features at ratio 0.25 give 7 nodes, not 7.5.
    case GRID_BASICBP_NODES: p->nodes = static_cast<int>(n_features * kNodeRatio[c]); break;
    // The product is stored without a cast to int; ReportWinner converts it when printing.
    case GRID_BPMLL_NODES: p->bp_mll_hidden_nodes = n_features * kNodeRatio[c]; break;
    case GRID_ML_RF_THRESHOLD: p->ml_rf_threshold = kThreshold7[c]; break;
    case GRID_IBLR:
    // Both grids index the same list from the front; the plus variant merely stops one candidate
    // earlier.
    case GRID_IBLR_PLUS: p->iblr_number_of_neighbors = kKGrid[c]; break;
    case GRID_MLRS:
      // With six beta values, c = 8 gives k = 10 (8 / 6 = 1) and beta = 0.7 (8 % 6 = 2).
      p->mlrs_k = kMlrsK[c / Count(kMlrsBeta)];
      p->mlrs_beta = kMlrsBeta[c % Count(kMlrsBeta)];
      break;
    case GRID_STACKED_ML_KNN:
      // Both layers draw from the same list, so all 25 ordered pairs are tried: c = 13 gives 5 for
      // the first layer and 7 for the second.
      p->ml_knn_k = kStackedK[c / Count(kStackedK)];
      p->sml_knn_second_layer_k = kStackedK[c % Count(kStackedK)];
      break;
    case GRID_PRUNED_SETS:
      // With five values of p, c = 7 gives b = 2 (7 / 5 = 1) and p = 3 (7 % 5 = 2).
      p->ps_b = kPsB[c / Count(kPsP)];
      p->ps_p = kPsP[c % Count(kPsP)];
      break;
    case GRID_EPS: p->eps_t = kThreshold7[c]; break;
    case GRID_PPT: p->ps_p = kPsP[c]; break;
    case GRID_PPT_N: p->ps_p = c + 1; break;
    case GRID_PPT_C:
      // With five values of t, c = 12 gives k = 10 (12 / 5 = 2) and t = 0.3 (12 % 5 = 2).
      p->ppt_c_k = kPptCK[c / Count(kPptCT)];
      p->ppt_c_t = kPptCT[c % Count(kPptCT)];
      break;
    case GRID_ENSEMBLE_THRESHOLD: p->ml_ensemble_threshold = kThreshold7[c]; break;
  }
}

// The attribute makes the compiler check the arguments against the format: parameter 2 is the
// format and the checked arguments start at 3.
void WriteLine(FILE *out, const char *format, ...) __attribute__((format(printf, 2, 3)));
void WriteLine(FILE *out, const char *format, ...) {
  va_list arguments;
  va_start(arguments, format);
  vfprintf(out, format, arguments);
  va_end(arguments);
  // Flushed after each line, so a result already reported does not stay in the stream's buffer if
  // the run ends abnormally later.
  fflush(out);
}

// The result lines of the winner, from the values now in the record.
void ReportWinner(MLGridKind kind, const GlobalParameters *p, const char *name) {
  FILE *out = p->output_file;
  // Prints what the record holds and not a candidate index, so the winner has to be applied to the
  // record first. A grid with two parameters writes one line for each.
  switch (kind) {
    case GRID_NO_HYPER_PARAMETERS:
    case GRID_TOO_EXPENSIVE:
    case GRID_SET_IN_TRAINING: break;
    case GRID_K:
      WriteLine(out, "@ML-kNN/DML-kNN/DW-kNN/FV-kNN/FRONEC cross-validated k: %d\n", p->ml_knn_k);
      break;
    case GRID_LAML_KNN:
      WriteLine(out, "@LAML-kNN cross-validated k: %d\n", p->ml_knn_k);
      WriteLine(out, "@LAML-kNN cross-validated number of clusters: %d\n",
                p->laml_knn_number_of_clusters);
      break;
    case GRID_RAKEL_O:
      WriteLine(out, "@RAkELo cross-validated k: %d\n", p->rakel_k);
      WriteLine(out, "@RAkELo cross-validated m: %d\n", p->rakel_m);
      break;
    case GRID_RAKEL_D: WriteLine(out, "@RAkELd cross-validated k: %d\n", p->rakel_k); break;
    case GRID_HOMER: WriteLine(out, "@%s cross-validated k: %d\n", name, p->homer_k); break;
    case GRID_DT_DEPTH:
      WriteLine(out, "@DT cross-validated maximum depth: %d\n", p->dt_maximum_depth);
      break;
    case GRID_BASICBP_NODES: WriteLine(out, "@MLBASICBP cross-validated nodes: %d\n", p->nodes); break;
    case GRID_BPMLL_NODES:
      // The cast matches the %d; an argument of another type passed through the variable arguments
      // would be undefined behaviour.
      WriteLine(out, "@BPMLL cross-validated nodes: %d\n", static_cast<int>(p->bp_mll_hidden_nodes));
      break;
    case GRID_ML_RF_THRESHOLD:
      // %lf prints six decimals, so a threshold of 0.3 appears as 0.300000.
      WriteLine(out, "@ML-RF/E-PCT/RF-PCT/E-DT/Extra-PCT cross-validated t: %lf\n",
                p->ml_rf_threshold);
      break;
    case GRID_IBLR:
    case GRID_IBLR_PLUS:
      WriteLine(out, "@IBRL-ML/IBRL-ML+ cross-validated k: %d\n", p->iblr_number_of_neighbors);
      break;
    case GRID_MLRS:
      WriteLine(out, "@MLRS/MLRS-LC cross-validated k: %d\n", static_cast<int>(p->mlrs_k));
      WriteLine(out, "@MLRS/MLRS-LC cross-validated beta: %lf\n", p->mlrs_beta);
      break;
    case GRID_STACKED_ML_KNN:
      WriteLine(out, "@SML-kNN cross-validated k: %d\n", p->ml_knn_k);
      WriteLine(out, "@SML-kNN second layer cross-validated k: %d\n", p->sml_knn_second_layer_k);
      break;
    case GRID_PRUNED_SETS:
      WriteLine(out, "@PS cross-validated b: %d\n", p->ps_b);
      WriteLine(out, "@PS cross-validated p: %d\n", p->ps_p);
      break;
    case GRID_EPS: WriteLine(out, "@EPS cross-validated threshold: %lf\n", p->eps_t); break;
    case GRID_PPT: WriteLine(out, "@PPT cross-validated p: %d\n", p->ps_p); break;
    case GRID_PPT_N: WriteLine(out, "@PPT-n cross-validated p: %d\n", p->ps_p); break;
    case GRID_PPT_C:
      WriteLine(out, "@PPT-c cross-validated k: %d\n", p->ppt_c_k);
      WriteLine(out, "@PPT-c cross-validated t: %lf\n", p->ppt_c_t);
      break;
    case GRID_ENSEMBLE_THRESHOLD:
      WriteLine(out, "@%s cross-validated threshold: %lf\n", name, p->ml_ensemble_threshold);
      break;
  }
}

// Set once the nothing-to-optimise warning has been printed in this run.
std::atomic<bool> warned_no_weights{false};

}  // namespace

// Walks a table of pointers to members and stops at the first weight that is switched on. The two
// measures a caller may leave out are kept off the table and tested at the end under their flags.
bool AnyMeasureWeight(const GlobalParameters *params, bool with_subset_accuracy,
                      bool with_jaccard) {
  using Weight = double GlobalParameters::*;
  // A weight with a term in EvaluateFoldPerformance but no entry here or in the final test would
  // be overlooked: a run with only that weight set would be taken as having nothing to optimise.
  static constexpr Weight kWeights[] = {
      &GlobalParameters::evaluation_weight_eb_hamming_loss,
      &GlobalParameters::evaluation_weight_eb_accuracy,
      &GlobalParameters::evaluation_weight_eb_precision,
      &GlobalParameters::evaluation_weight_eb_recall,
      &GlobalParameters::evaluation_weight_eb_f1,
      &GlobalParameters::evaluation_weight_lb_accuracy_macro,
      &GlobalParameters::evaluation_weight_lb_precision_macro,
      &GlobalParameters::evaluation_weight_lb_recall_macro,
      &GlobalParameters::evaluation_weight_lb_f1_macro,
      &GlobalParameters::evaluation_weight_lb_accuracy_micro,
      &GlobalParameters::evaluation_weight_lb_precision_micro,
      &GlobalParameters::evaluation_weight_lb_recall_micro,
      &GlobalParameters::evaluation_weight_lb_f1_micro,
      &GlobalParameters::evaluation_weight_lb_f1_instance,
      &GlobalParameters::evaluation_weight_eb_one_error,
      &GlobalParameters::evaluation_weight_eb_ranking_loss,
      &GlobalParameters::evaluation_weight_eb_average_precision,
      &GlobalParameters::evaluation_weight_lb_auc_macro,
      &GlobalParameters::evaluation_weight_lb_auc_micro,
      &GlobalParameters::evaluation_weight_lb_auc_instance,
      &GlobalParameters::evaluation_weight_eb_coverage,
      &GlobalParameters::evaluation_weight_number_of_predicted_labels,
  };
  // The same strict comparison as in EvaluateFoldPerformance, so both agree on which terms are on.
  // A weight equal to the minimum, or a negative one, counts as off.
  const auto above = [params](Weight w) { return params->*w > kEvaluationWeightMinimum; };
  for (Weight w : kWeights) {
    if (above(w)) return true;
  }
  return (with_subset_accuracy && above(&GlobalParameters::evaluation_weight_eb_subset_accuracy)) ||
         (with_jaccard && above(&GlobalParameters::evaluation_weight_eb_jaccard_coefficient));
}

// Both optional measures are included because EvaluateFoldPerformance has a term for each of them.
bool AnyEvaluationWeight(const GlobalParameters *p) { return AnyMeasureWeight(p, true, true); }

namespace {

// Set once the nothing-to-optimise warning of the threshold searches has been
// printed in this run.
std::atomic<bool> warned_threshold_search{false};
// The same for the greedy pruning of the multi-label crazy forests.
std::atomic<bool> warned_forest_pruning{false};

// Whether a search scored by the evaluation weights has something to optimise;
// when not, `message` is printed as a "WARNING: " line once per run (`warned`).
bool SearchHasObjective(const GlobalParameters *params, std::atomic<bool> *warned,
                        const char *message) {
  // Returns before the flag is touched, so a search that has an objective does not use up the
  // single warning.
  if (AnyEvaluationWeight(params)) return true;
  // exchange sets the flag and returns its old value in one atomic step, so of several threads
  // arriving together only one prints.
  if (!warned->exchange(true)) PrintWarning("%s", message);
  return false;
}

}  // namespace

// Macro measures fill entries 0 to 3 and micro measures 4 to 7. EvaluateFoldPerformance multiplies
// entry m by measure m, so a changed order would silently weigh the wrong measure.
void LabelBasedWeights(const GlobalParameters *params, double weights[8]) {
  const GlobalParameters &p = *params;
  weights[0] = p.evaluation_weight_lb_accuracy_macro;
  weights[1] = p.evaluation_weight_lb_precision_macro;
  weights[2] = p.evaluation_weight_lb_recall_macro;
  weights[3] = p.evaluation_weight_lb_f1_macro;
  weights[4] = p.evaluation_weight_lb_accuracy_micro;
  weights[5] = p.evaluation_weight_lb_precision_micro;
  weights[6] = p.evaluation_weight_lb_recall_micro;
  weights[7] = p.evaluation_weight_lb_f1_micro;
}

// Counts alone are compared, not which labels they are. Predicted counts {2, 0, 3} against actual
// {4, 0, 3} give the terms 2 / 4, 0 and 0, hence 1 - 0.5 / 3 = 0.833.
double AverageNumberOfPredictedLabelsDifference(const int *n_predicted, const int *n_labels,
                                                int n) {
  // Avoids dividing by zero when no instance is given, as when a fold mask selects none.
  if (n <= 0) return 0.0;
  double sum = 0.0;
  for (int i = 0; i < n; i++) {
    // Held as a double so that the division below is not an integer one, which would turn 2 / 4
    // into 0.
    const double larger = std::max(n_predicted[i], n_labels[i]);
    // With both counts at zero the quotient would be 0 / 0; the skipped term leaves the instance
    // in full agreement.
    if (larger > kRatioDenominatorMinimum) sum += std::abs(n_predicted[i] - n_labels[i]) / larger;
  }
  return 1.0 - sum / n;
}

// Has a flag of its own, so its warning neither silences nor is silenced by those of the pruning
// and the cross-validation.
bool ThresholdSearchHasObjective(const GlobalParameters *params) {
  return SearchHasObjective(
      params, &warned_threshold_search,
      "Every evaluation weight is 0: the threshold search by resubstitution has nothing to "
      "optimise and keeps the threshold of the options\n");
}

bool ForestPruningHasObjective(const GlobalParameters *params) {
  return SearchHasObjective(params, &warned_forest_pruning,
                            "Every evaluation weight is 0: the pruning of the forest has nothing "
                            "to optimise and keeps every tree\n");
}

// Works in three steps: obtain predictions for all n instances, gather the masked ones into
// compact arrays, and add up the weighted measures over those. Measures that are losses enter as 1
// - loss, so that a larger score is better throughout.
double EvaluateFoldPerformance(const GlobalParameters *params, int n, int **labels, int *n_labels,
                               int L, int n_features, double **data, int *S, int *extra,
                               int **index, const int *mask, const MLClassifier *model,
                               int method, int *subspace, const MLEnsemble *ensemble, int **h,
                               int *n_h, double **f) {
  // No caller passes the per-instance extra array; it would go where the
  // neighbour cache goes, which classification here never uses.
  (void)extra;
  // Decided before h is reassigned, because the release at the end depends on it. The pointers are
  // parameters passed by value, so the caller's own stay unchanged.
  const bool classified_here = h == nullptr;
  if (classified_here) {
    // Sized for all n instances and not only the masked ones, since the classification below
    // covers the whole set.
    AllocateScalarMatrix(&f, n, L);
    AllocateIntegerMatrix(&h, n, L);
    AllocateOrExit(&n_h, static_cast<uint32_t>(n), "main", "n_h");
    bool classification = false, ranking = false;
    // data and index are passed twice, once as the instances to classify and once as the reference
    // set, which S restricts.
    ClassifyDataset(params, method, data, h, f, &classification, &ranking, data, n, labels,
                    n_labels, L, n_h, n_features, index, index, n, S, nullptr, nullptr, model,
                    subspace, ensemble);
  }
  // A first pass counts the selected instances so that the gathered arrays get their exact size.
  // It must use the same test as the gathering loop, or that loop would write past the end.
  int c = 0;
  for (int i = 0; i < n; i++) c += (mask == nullptr || mask[i] != 0) ? 1 : 0;
  int **q_labels, *q_n_labels, **q_h, *q_n_h;
  double **q_f;
  AllocateOrExit(&q_labels, static_cast<uint32_t>(c), "EvaluatePerformance", "q_labels");
  AllocateOrExit(&q_n_labels, static_cast<uint32_t>(c), "EvaluatePerformance", "q_n_labels");
  AllocateOrExit(&q_h, static_cast<uint32_t>(c), "EvaluatePerformance", "q_h");
  AllocateOrExit(&q_n_h, static_cast<uint32_t>(c), "EvaluatePerformance", "q_n_h");
  AllocateOrExit(&q_f, static_cast<uint32_t>(c), "EvaluatePerformance", "q_f");
  // The gathered instances share the rows of the full arrays.
  for (int i = 0, j = 0; i < n; i++) {
    // j advances only for kept instances: the mask {0, 1, 1} puts instances 1 and 2 into places 0
    // and 1.
    if (mask != nullptr && mask[i] == 0) continue;
    q_labels[j] = labels[i];
    q_n_labels[j] = n_labels[i];
    q_h[j] = h[i];
    q_n_h[j] = n_h[i];
    q_f[j] = f[i];
    j++;
  }

  const GlobalParameters &p = *params;
  // The sum is not divided by the total weight, so scores are comparable only between calls with
  // the same weights and may exceed 1. A measure that is off is not computed at all.
  double score = 0.0;
  auto on = [](double w) { return w > kEvaluationWeightMinimum; };
  if (on(p.evaluation_weight_eb_subset_accuracy))
    score += p.evaluation_weight_eb_subset_accuracy * SubsetAccuracy(q_labels, q_n_labels, q_h, q_n_h, c);
  if (on(p.evaluation_weight_eb_hamming_loss))
    score += p.evaluation_weight_eb_hamming_loss *
             (1.0 - HammingLoss(q_labels, q_n_labels, q_h, q_n_h, c, L));
  if (on(p.evaluation_weight_eb_jaccard_coefficient))
    score += p.evaluation_weight_eb_jaccard_coefficient *
             JaccardCoefficient(q_labels, q_n_labels, q_h, q_n_h, c);
  if (on(p.evaluation_weight_eb_accuracy))
    score += p.evaluation_weight_eb_accuracy * ExampleBasedAccuracy(q_labels, q_n_labels, q_h, q_n_h, c);
  if (on(p.evaluation_weight_eb_precision))
    score += p.evaluation_weight_eb_precision * ExampleBasedPrecision(q_labels, q_n_labels, q_h, q_n_h, c);
  if (on(p.evaluation_weight_eb_recall))
    score += p.evaluation_weight_eb_recall * ExampleBasedRecall(q_labels, q_n_labels, q_h, q_n_h, c);
  if (on(p.evaluation_weight_eb_f1))
    score += p.evaluation_weight_eb_f1 *
             ExampleBasedF1(q_labels, q_n_labels, q_h, q_n_h, c, -1.0, -1.0);
  double label_based[8];
  LabelBasedWeights(&p, label_based);
  // One call computes all eight label-based measures, so it is made as soon as any of them is
  // wanted; the loop then adds only those switched on.
  if (std::any_of(std::begin(label_based), std::end(label_based), on)) {
    double measures[8];
    LabelBasedMeasures(q_labels, q_n_labels, q_h, q_n_h, c, L, measures);
    for (int m = 0; m < 8; m++) {
      if (on(label_based[m])) score += label_based[m] * measures[m];
    }
  }
  if (on(p.evaluation_weight_lb_f1_instance))
    score += p.evaluation_weight_lb_f1_instance * F1Instance(q_labels, q_n_labels, q_h, q_n_h, c);
  // From here to the coverage term the measures judge the ranking and read the scores q_f, not the
  // predicted label lists.
  if (on(p.evaluation_weight_eb_one_error))
    score += p.evaluation_weight_eb_one_error * (1.0 - OneError(q_labels, q_n_labels, q_f, c, L));
  if (on(p.evaluation_weight_eb_ranking_loss))
    score += p.evaluation_weight_eb_ranking_loss *
             (1.0 - RankingLoss(q_labels, q_n_labels, q_f, c, L));
  if (on(p.evaluation_weight_eb_average_precision))
    score += p.evaluation_weight_eb_average_precision *
             AveragePrecision(q_labels, q_n_labels, q_f, c, L);
  if (on(p.evaluation_weight_lb_auc_macro))
    score += p.evaluation_weight_lb_auc_macro * AUCMacro(q_labels, q_n_labels, q_f, c, L);
  if (on(p.evaluation_weight_lb_auc_micro))
    score += p.evaluation_weight_lb_auc_micro * AUCMicro(q_labels, q_n_labels, q_f, c, L);
  if (on(p.evaluation_weight_lb_auc_instance))
    score += p.evaluation_weight_lb_auc_instance * AUCInstance(q_labels, q_n_labels, q_f, c, L);
  if (on(p.evaluation_weight_eb_coverage)) {
    // The weight only switches the term on: the ratio is at most 1 already.
    double optimal = 0.0;
    const double coverage = Coverage(q_labels, q_n_labels, q_f, c, L, &optimal);
    // An optimal value of 2 against a coverage of 5 adds 0.4 whatever the size of the weight. A
    // coverage near zero adds nothing, which avoids the division.
    score += coverage > kRatioDenominatorMinimum ? optimal / coverage : 0.0;
  }
  if (on(p.evaluation_weight_number_of_predicted_labels))
    score += p.evaluation_weight_number_of_predicted_labels *
             AverageNumberOfPredictedLabelsDifference(q_n_h, q_n_labels, c);

  // Releases only the arrays of row pointers and the copied counts; the rows themselves belong to
  // the full arrays.
  FREE(q_labels);
  FREE(q_n_labels);
  FREE(q_h);
  FREE(q_n_h);
  FREE(q_f);
  // Predictions handed in by the caller remain the caller's; only those made here are released.
  if (classified_here) {
    FreeScalarMatrix(&f, n);
    FreeIntegerMatrix(&h, n);
    FREE(n_h);
  }
  return score;
}

void CrossValidateHyperParametersForMultiLabel(GlobalParameters *params, int method,
                                               double **data, int n, int n_features,
                                               int *n_labels, int **labels, int L, int **index,
                                               int *S, int *subspace, int folds) {
  const MLMethodRow *row = MLMethodRowOf(method);
  // Checked before the method's name and grid are read: a method without a row leaves the record
  // as it is.
  if (row == nullptr) return;
  const char *name = ml_method[method];
  const MLGridKind kind = row->grid;
  const int count = CandidateCount(kind);
  // The record stays unchanged on this path, so the method keeps the values its options gave.
  if (count == 0) {
    if (params->show_progress > 0) {
      if (kind == GRID_TOO_EXPENSIVE) {
        printf("Method %s TOO computationally expensive for hyper-parameters tuning\n", name);
      } else if (kind == GRID_SET_IN_TRAINING) {
        printf("Hyper-parameters set in TRAINING function%c", '\n');
      } else {
        printf("NO hyper-parameters for %s\n", name);
      }
    }
    fflush(stdout);
    return;
  }
  if (params->show_progress > 0) printf("Cross-validating hyper-parameters for %s\n", name);
  fflush(stdout);

  // Zero means the whole set, and a size of n or more has no effect.
  const int s = params->sampling_size_for_cross_validation_of_hyper_parameters;
  if (s != 0 && s < n) {
    if (params->show_progress > 0) {
      printf("Cross-validating hyper-parameters with %d instances (%4.2lf%% of total)\n", s,
             100.0 * s / n);
      fflush(stdout);
      fprintf(params->output_file,
              "Cross-validating hyper-parameters with %d instances (%4.2lf%% of total)\n", s,
              100.0 * s / n);
      fflush(params->output_file);
    }
    // Keeps the first s rows in their given order, without shuffling. The fold size, the masks and
    // the training below all use this smaller n.
    n = s;
  }
  // The exchange is evaluated only when no weight is on, so the flag is not set by a run that has
  // an objective.
  if (!AnyEvaluationWeight(params) && !warned_no_weights.exchange(true)) {
    PrintWarning(
        "Every evaluation weight is 0: the cross-validation of hyper-parameters has nothing to "
        "optimise and keeps the first candidate of each grid\n");
  }
  // Fewer than one fold is taken as one: the single fold holds out the whole set.
  folds = std::max(folds, 1);
  // Integer division: 103 instances in 10 folds give blocks of 10, and rows 100 to 102 are never
  // held out but stay available for training in every fold.
  const int size = n / folds;
  // Read from the caller's record because each candidate's copy has its progress output turned
  // off.
  const int progress = params->show_progress;

  // Starts below 0 so that a mean of 0 can still win. With every weight off all means are 0, and
  // the tie rule then settles on candidate 0.
  double best_mean = -1.0;
  int best = -1;
  // Every candidate draws from a generator of its own.
  ForEachWithMemberState(0, count, [&](int c) {
    // Each candidate writes its values into its own copy; on the shared record, candidates running
    // in parallel would overwrite each other's settings.
    GlobalParameters copy = *params;
    copy.show_progress = -1;
    copy.time_all = 0.0;
    ApplyCandidate(kind, c, &copy, L, n_features);
    int *mask, *selection;
    AllocateOrExit(&mask, static_cast<uint32_t>(n), "CrossValidateHyperParametersForMultiLabel",
                   "mask");
    AllocateOrExit(&selection, static_cast<uint32_t>(n),
                   "CrossValidateHyperParametersForMultiLabel", "selection");
    // The mask is all zero between folds: each fold sets only its own block and clears it again at
    // the end.
    for (int i = 0; i < n; i++) mask[i] = 0;
    MLClassifier model;
    model.words[0] = nullptr;
    MLEnsemble ensemble{};
    double sum = 0.0;
    for (int fold = 0; fold < folds; fold++) {
      // Fold f holds out the consecutive rows from f * size up to (f + 1) * size - 1; with blocks
      // of 10, fold 2 covers rows 20 to 29.
      for (int i = fold * size; i < (fold + 1) * size; i++) mask[i] = 1;
      // Rebuilt from S in every fold, which returns the previous block to training while rows that
      // S excludes stay out.
      for (int i = 0; i < n; i++) selection[i] = S != nullptr ? S[i] : 1;
      // Has to follow the copy above, which would otherwise put the held-out rows back into the
      // training selection.
      for (int i = fold * size; i < (fold + 1) * size; i++) selection[i] = 0;
      TrainMultiLabelClassifier(&copy, method, data, n, labels, n_labels, L, n_features,
                                selection, nullptr, index, nullptr, nullptr, &model,
                                copy.ml_knn_k, nullptr, nullptr, copy.laml_knn_number_of_clusters,
                                subspace, &ensemble);
      // The three null arguments make the function classify with the model just trained. The same
      // selection is passed, so the held-out rows are not part of the reference set either.
      const double score =
          EvaluateFoldPerformance(&copy, n, labels, n_labels, L, n_features, data, selection,
                                  nullptr, index, mask, &model, method, subspace, &ensemble,
                                  nullptr, nullptr, nullptr);
      sum += score;
      if (progress > 1) {
        // The carriage return lets each fold overwrite the previous line; the last figure is the
        // mean over the folds done so far.
        printf("Evaluated %2d fold of %2d iteration with performance: %6.4lf, accumulated: %6.4lf\r",
               fold + 1, c + 1, score, sum / (fold + 1));
      }
      fflush(stdout);
      // Comes after scoring, which still needs the model, and before the next fold trains into the
      // same model and ensemble objects.
      FreeMLClassifier(&copy, &model, method, L, n_features, n, &ensemble);
      for (int i = fold * size; i < (fold + 1) * size; i++) mask[i] = 0;
    }
    if (progress > 1) printf("\n");
    fflush(stdout);
    const double mean = sum / folds;
    // Guards the best mean and index shared by all candidates. Equal means go to
    // the lower grid index, so the winner does not depend on thread timing.
#pragma omp critical
    {
      // If candidates 3 and 1 both reach 0.8, candidate 1 replaces 3 when it finishes second, and
      // 3 fails the test when it does.
      if (mean > best_mean || (mean == best_mean && c < best)) {
        best_mean = mean;
        best = c;
      }
    }
    FREE(selection);
    FREE(mask);
  });

  // A candidate whose mean is not a number never wins a comparison; when none
  // won, the first candidate stands.
  if (best < 0) best = 0;
  // The position is printed counting from 1. When no candidate won, the performance shown is the
  // starting value -1.
  if (progress > 0) {
    printf("BEST %d-th with performance: %lf\n", best + 1, best_mean);
    fprintf(params->output_file, "BEST %d-th with performance: %lf\n", best + 1, best_mean);
    fflush(stdout);
    fflush(params->output_file);
  }
  // The search changed only copies, so the winner is written to the caller's record here, before
  // ReportWinner reads it. Using the same L and n_features reproduces the derived sizes the
  // candidate was scored with.
  ApplyCandidate(kind, best, params, L, n_features);
  ReportWinner(kind, params, name);
}
