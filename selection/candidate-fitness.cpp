// The fitness of one candidate of the evolutionary multi-label searches.
#include "selection/candidate-fitness.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "core/constants.h"
#include "core/error.h"
#include "core/hash-table.h"
#include "core/matrix.h"
#include "core/names.h"
#include "core/parameters.h"
#include "core/random.h"
#include "data/ml-metrics.h"
#include "external/ml-external.h"
#include "multilabel/ml-cross-validation.h"
#include "multilabel/ml-fitness.h"
#include "multilabel/ml-method.h"
#include "selection/subpopulations.h"
#include "selection/three-way.h"

namespace {

// A baseline slot, a loss or a coverage not above this is not divided by.
constexpr double kDenominatorMinimum = 1e-6;

// The normal density of mean 0.9 and standard deviation 0.2 at v: 1 / (0.2 sqrt(2
// pi)) exp(-(v - 0.9)^2 / (2 0.2^2)), peaking at a reduction of 0.9.
double GaussianReduction(double v) {
  // The factor is the density's peak, so the result can exceed 1: v = 0.9 gives 1.99, v = 1 gives
  // 1.76, v = 0.5 gives 0.27 and v = 0 about 0.00008. Removing everything thus scores less than
  // keeping a tenth.
  return 1.9947114020071635 * std::exp(-(v - 0.9) * (v - 0.9) / 0.08);
}

// For these methods the order of the labels is part of the candidate: CandidateKey adds it to the
// key and EvaluateIndividualFitness supplies a default order when none is given.
bool IsChainMethod(int method) { return method == ML_CC || method == ML_NS || method == ML_NSSC; }

// What the call allocated for the candidate and for its evaluation and training
// sets; every block is released before the call returns.
struct Workspace {
  int *selection = nullptr;         // forms 5 and 6
  // The rows point into the caller's subpopulations or at `empty_row`, so releasing this block
  // releases the array of pointers and not the rows.
  int **assembled = nullptr;        // form 4: borrowed rows
  // One zero row shared by all the negative choices of a combination, allocated at the first of
  // them.
  int *empty_row = nullptr;         // form 4: the row of a negative choice
  int **edited_labels = nullptr;    // three-way training labels (n x L)
  int *edited_n_labels = nullptr;
  // The sample arrays hold pointers to rows of the whole set; the rows stay with their owner when
  // the arrays are released.
  double **eval_data = nullptr;     // evaluation sample
  int **eval_labels = nullptr;
  int *eval_n_labels = nullptr;
  int **eval_index = nullptr;
  double **train_data = nullptr;    // training sample
  int **train_labels = nullptr;
  int *train_n_labels = nullptr;
  int **train_index = nullptr;
  // Genes of `S` reordered to the drawn rows; stays NULL for per-label matrices and feature masks.
  int *train_s = nullptr;
  int **train_columns = nullptr;    // per-label matrix columns of the training sample
  // Kept because the matrix may have one row per subpopulation instead of one per label, and its
  // release needs the right count.
  int train_columns_rows = 0;
};

// The candidate's key: one character per gene, then the hyper-parameters it is
// scored with, every field of fixed width so that all keys of one list have one
// length.
std::string CandidateKey(const CandidateFitness &c, const int *S, int **matrix, int rows) {
  // The tests follow the order in which EvaluateIndividualFitness settles the candidate's form:
  // feature mask, then selection vector, then matrix. The matrix is read last because it is the
  // form left when the other two are NULL.
  std::string key;
  if (c.feature_mask != nullptr) {
    key.reserve(static_cast<size_t>(c.features) + 32);
    for (int f = 0; f < c.features; f++) key += c.feature_mask[f] != 0 ? '1' : '0';
  } else if (S != nullptr) {
    key.reserve(static_cast<size_t>(c.n) + 32);
    for (int i = 0; i < c.n; i++) key += S[i] != 0 ? '1' : '0';
  } else {
    key.reserve(static_cast<size_t>(c.n) * rows + 32);
    for (int l = 0; l < rows; l++) {
      // A negative gene has its own character, since it acts differently from both 0 and a
      // positive gene when the training labels are edited.
      for (int i = 0; i < c.n; i++) key += matrix[l][i] == 0 ? '0' : (matrix[l][i] < 0 ? '-' : '1');
    }
  }
  char field[32];
  // Eleven characters hold any 32-bit int with its sign, so the width never varies: k = 5 and 0
  // clusters give "|00000000005|00000000000", 24 characters. The 32-byte buffer leaves room for
  // the terminator.
  snprintf(field, sizeof field, "|%011d|%011d", c.k, c.clusters);
  key += field;
  // The same genes with another label order train another chain, so the order must tell the two
  // candidates apart. It adds 12 characters per label.
  if (IsChainMethod(c.method) && c.chain != nullptr) {
    for (int l = 0; l < c.L; l++) {
      snprintf(field, sizeof field, "|%011d", c.chain[l]);
      key += field;
    }
  }
  return key;
}

// measure / baseline slot when a baseline is given and the slot exceeds 1e-6.
double Ratio(double measure, const double *slot) {
  // Above 1 means better than the baseline: a measure of 0.6 against 0.5 gives 1.2. A slot too
  // small to divide by leaves the plain measure.
  if (slot != nullptr && *slot > kDenominatorMinimum) return measure / *slot;
  return measure;
}

// A loss as a gain: 1 - loss, or with a baseline, baseline / loss (the baseline
// itself when the loss is not above 1e-6).
double LossGain(double loss, const double *slot) {
  // Larger is better in both branches: a loss of 0.2 gives 0.8 without a baseline, and 1.5 against
  // a baseline loss of 0.3.
  if (slot == nullptr) return 1.0 - loss;
  return loss > kDenominatorMinimum ? *slot / loss : *slot;
}

// The address of a baseline field, or NULL without a baseline.
const double *Slot(const MultiLabelMetrics *baseline, double MultiLabelMetrics::*field) {
  // Taking the field as a pointer to member lets one lambda serve all the measures, while the
  // baseline itself may be NULL.
  return baseline != nullptr ? &(baseline->*field) : nullptr;
}

}  // namespace

// Tells whether predictions can influence the score at all; when they cannot,
// EvaluateIndividualFitness skips training. The test of the subset-accuracy weight must stay the
// same as in ScoreCandidatePredictions, or a term would be wanted with no predictions to compute
// it from.
bool FitnessMeasuresNeeded(const GlobalParameters *params) {
  const GlobalParameters &p = *params;
  if (AnyMeasureWeight(params, false, true)) return true;
  // The G-mean applies the subset-accuracy factor for any non-zero weight.
  const double sa = p.evaluation_weight_eb_subset_accuracy;
  return p.combine_metrics_using_g_mean ? sa != 0.0 : sa > kEvaluationWeightMinimum;
}

// Compares m rows of predictions with the actual labels and accumulates the weighted terms in
// `s.sum`, or in `s.product` with the geometric mean; one call feeds one of the two. A measure is
// computed when its weight passes the threshold, so an unused measure costs nothing.
CandidateScores ScoreCandidatePredictions(const GlobalParameters &p, int **actual,
                                          const int *n_actual, int **predicted, int *n_predicted,
                                          double **scores, int m, int L, bool ranking,
                                          const MultiLabelMetrics *baseline) {
  CandidateScores s;
  const bool gmean = p.combine_metrics_using_g_mean;
  // A weight at or below the minimum, negative ones included, switches its term off.
  auto on = [](double w) { return w > kEvaluationWeightMinimum; };
  // With weight 0.5, measure 0.6 and baseline 0.5 the ratio is 1.2: the sum grows by 0.6, or the
  // product is multiplied by 1.2^0.5 = 1.095.
  auto ratio_term = [&](double w, double measure, double MultiLabelMetrics::*field) {
    const double r = Ratio(measure, Slot(baseline, field));
    if (gmean) {
      s.product *= std::pow(r, w);
    } else {
      s.sum += w * r;
    }
  };
  auto loss_term = [&](double w, double loss, double MultiLabelMetrics::*field) {
    const double t = LossGain(loss, Slot(baseline, field));
    if (gmean) {
      s.product *= std::pow(t, w);
    } else {
      s.sum += w * t;
    }
  };

  const double w_sa = p.evaluation_weight_eb_subset_accuracy;
  // In the geometric mean a negative weight also counts here, as an exponent that turns the factor
  // into its inverse.
  if (gmean ? w_sa != 0.0 : on(w_sa)) {
    ratio_term(w_sa, SubsetAccuracy(actual, n_actual, predicted, n_predicted, m),
               &MultiLabelMetrics::subset_accuracy);
  }
  const double w_hl = p.evaluation_weight_eb_hamming_loss;
  if (on(w_hl)) {
    const double hl = HammingLoss(actual, n_actual, predicted, n_predicted, m, L);
    // The two modes normalise differently. The sum compares 1 - loss on both sides: a loss of 0.1
    // against a baseline of 0.2 gives 0.9 / 0.8 = 1.125, where the product uses LossGain and gets
    // 0.2 / 0.1 = 2.
    if (gmean) {
      loss_term(w_hl, hl, &MultiLabelMetrics::hamming_loss);
    } else {
      double term = w_hl * (1.0 - hl);
      if (baseline != nullptr && 1.0 - baseline->hamming_loss > kDenominatorMinimum) {
        term /= 1.0 - baseline->hamming_loss;
      }
      s.sum += term;
    }
  }
  if (on(p.evaluation_weight_eb_accuracy)) {
    ratio_term(p.evaluation_weight_eb_accuracy,
               ExampleBasedAccuracy(actual, n_actual, predicted, n_predicted, m),
               &MultiLabelMetrics::accuracy);
  }
  if (on(p.evaluation_weight_eb_precision)) {
    ratio_term(p.evaluation_weight_eb_precision,
               ExampleBasedPrecision(actual, n_actual, predicted, n_predicted, m),
               &MultiLabelMetrics::precision);
  }
  if (on(p.evaluation_weight_eb_recall)) {
    ratio_term(p.evaluation_weight_eb_recall,
               ExampleBasedRecall(actual, n_actual, predicted, n_predicted, m),
               &MultiLabelMetrics::recall);
  }
  if (on(p.evaluation_weight_eb_f1)) {
    ratio_term(p.evaluation_weight_eb_f1,
               ExampleBasedF1(actual, n_actual, predicted, n_predicted, m, -1.0, -1.0),
               &MultiLabelMetrics::f1);
  }
  double label_based[8];
  LabelBasedWeights(&p, label_based);
  bool any_label_based = false;
  for (double w : label_based) any_label_based = any_label_based || on(w);
  // One call computes all eight measures, so it is made once and just when at least one of them
  // has a weight.
  if (any_label_based) {
    double measures[8];
    LabelBasedMeasures(actual, n_actual, predicted, n_predicted, m, L, measures);
    // Position t pairs a weight, a measure and a baseline field. The order, four macro then four
    // micro, must match what LabelBasedWeights and LabelBasedMeasures write; a swap would compile
    // and divide by the wrong baseline.
    double MultiLabelMetrics::*const fields[] = {
        &MultiLabelMetrics::accuracy_macro, &MultiLabelMetrics::precision_macro,
        &MultiLabelMetrics::recall_macro,   &MultiLabelMetrics::f1_macro,
        &MultiLabelMetrics::accuracy_micro, &MultiLabelMetrics::precision_micro,
        &MultiLabelMetrics::recall_micro,   &MultiLabelMetrics::f1_micro,
    };
    for (int t = 0; t < 8; t++) {
      if (on(label_based[t])) ratio_term(label_based[t], measures[t], fields[t]);
    }
  }
  if (on(p.evaluation_weight_lb_f1_instance)) {
    ratio_term(p.evaluation_weight_lb_f1_instance,
               F1Instance(actual, n_actual, predicted, n_predicted, m),
               &MultiLabelMetrics::f1_alternative);
  }
  // These measures read `scores`, not the predicted label sets, so they are left out when the
  // classifier reported no ranking, whatever their weights.
  if (ranking) {
    if (on(p.evaluation_weight_eb_one_error)) {
      loss_term(p.evaluation_weight_eb_one_error, OneError(actual, n_actual, scores, m, L),
                &MultiLabelMetrics::one_error);
    }
    if (on(p.evaluation_weight_eb_ranking_loss)) {
      loss_term(p.evaluation_weight_eb_ranking_loss, RankingLoss(actual, n_actual, scores, m, L),
                &MultiLabelMetrics::ranking_loss);
    }
    if (on(p.evaluation_weight_eb_average_precision)) {
      ratio_term(p.evaluation_weight_eb_average_precision,
                 AveragePrecision(actual, n_actual, scores, m, L),
                 &MultiLabelMetrics::average_precision);
    }
    if (on(p.evaluation_weight_lb_auc_macro)) {
      ratio_term(p.evaluation_weight_lb_auc_macro, AUCMacro(actual, n_actual, scores, m, L),
                 &MultiLabelMetrics::auc_macro);
    }
    if (on(p.evaluation_weight_lb_auc_micro)) {
      ratio_term(p.evaluation_weight_lb_auc_micro, AUCMicro(actual, n_actual, scores, m, L),
                 &MultiLabelMetrics::auc_micro);
    }
    if (on(p.evaluation_weight_lb_auc_instance)) {
      ratio_term(p.evaluation_weight_lb_auc_instance, AUCInstance(actual, n_actual, scores, m, L),
                 &MultiLabelMetrics::auc_example_based);
    }
    const double w_cov = p.evaluation_weight_eb_coverage;
    // Coverage is better when lower, hence the inverted ratio: an optimum of 1.5 and a coverage of
    // 3 contribute half the weight. A baseline's coverage takes the place of the optimum. A
    // coverage too small to divide by adds no term.
    if (on(w_cov)) {
      double optimal = 0.0;
      const double coverage = Coverage(actual, n_actual, scores, m, L, &optimal);
      if (baseline != nullptr) optimal = baseline->coverage;
      if (coverage > kDenominatorMinimum) {
        if (gmean) {
          s.product *= std::pow(optimal / coverage, w_cov);
        } else {
          s.sum += w_cov * optimal / coverage;
        }
      }
    }
  }
  const double w_count = p.evaluation_weight_number_of_predicted_labels;
  if (on(w_count)) {
    const double A = AverageNumberOfPredictedLabelsDifference(n_predicted, n_actual, m);
    // Kept apart from the sum as well, because the additive fitness takes this term out again when
    // it derives the performance.
    s.agreement = w_count * A;
    if (gmean) {
      s.product *= std::pow(A, w_count);
    } else {
      s.sum += s.agreement;
    }
  }
  const double w_jaccard = p.evaluation_weight_eb_jaccard_coefficient;
  if (on(w_jaccard)) {
    const double J = JaccardCoefficient(actual, n_actual, predicted, n_predicted, m);
    if (gmean) {
      // In the product this weight is a plain factor, not an exponent, and accordingly it has no
      // part in GeometricMeanExponentSum.
      s.product *= w_jaccard * J;
    } else {
      s.sum += w_jaccard * J;
    }
  }
  return s;
}

double GeometricMeanExponentSum(const GlobalParameters &p) {
  // This is the root that turns a product of powers into a geometric mean: terms 0.8 and 0.5 with
  // weights of 1 give 0.4^(1/2) = 0.63. The weights are added as they are, without the threshold.
  // A sum of 0 is refused by the caller before it divides.
  return p.evaluation_weight_eb_subset_accuracy + p.evaluation_weight_eb_hamming_loss +
         p.evaluation_weight_eb_accuracy + p.evaluation_weight_eb_precision +
         p.evaluation_weight_eb_recall + p.evaluation_weight_eb_f1 +
         p.evaluation_weight_lb_accuracy_macro + p.evaluation_weight_lb_precision_macro +
         p.evaluation_weight_lb_recall_macro + p.evaluation_weight_lb_f1_macro +
         p.evaluation_weight_lb_accuracy_micro + p.evaluation_weight_lb_precision_micro +
         p.evaluation_weight_lb_recall_micro + p.evaluation_weight_lb_f1_micro +
         p.evaluation_weight_eb_coverage + p.evaluation_weight_reduction +
         p.evaluation_weight_per_label_reduction +
         p.evaluation_weight_negative_subpopulations +
         p.evaluation_weight_number_of_predicted_labels +
         p.evaluation_weight_multi_selection_reduction + p.evaluation_oversampling_weight;
}

// Draws m rows by reordering the positions 0 .. n-1 and taking the first m, so m must not exceed
// n. The three or four sample arrays and `chosen` pass to the caller, who releases them but not
// the rows they point to. The names are used for allocation errors.
void DrawCandidateSample(int n, int m, double **data, int **labels, int *n_labels, int **index,
                         double ***s_data, int ***s_labels, int **s_n_labels, int ***s_index,
                         int **chosen, const char *function, const char *data_name,
                         const char *labels_name, const char *n_labels_name,
                         const char *index_name) {
  const uint32_t count = static_cast<uint32_t>(m);
  AllocateOrExit(s_data, count, function, data_name);
  AllocateOrExit(s_labels, count, function, labels_name);
  AllocateOrExit(s_n_labels, count, function, n_labels_name);
  // Without an index `*s_index` is not written, so the caller must have set it to NULL beforehand.
  if (index != nullptr) AllocateOrExit(s_index, count, function, index_name);
  int *list;
  AllocateOrExit(&list, static_cast<uint32_t>(n), function, "list");
  for (int i = 0; i < n; i++) list[i] = i;
  // The whole list is handed back: entry j below m is the original position of sample row j, which
  // the caller needs to carry genes over to the sample.
  RandomizeVector(list, n);
  for (int j = 0; j < m; j++) {
    const int i = list[j];
    (*s_data)[j] = data[i];
    (*s_labels)[j] = labels[i];
    (*s_n_labels)[j] = n_labels[i];
    if (index != nullptr) (*s_index)[j] = index[i];
  }
  *chosen = list;
}

// Looks at the settings for the whole search, not at one generation: a non-zero interval counts
// even though the external method runs in some generations and not in others.
bool FitnessTrainsModels(const GlobalParameters *params) {
  return params->ml_external_fitness_evaluation_interval != 0 || FitnessMeasuresNeeded(params);
}

// True when no setting can make two candidates score differently. Here a weight of either sign
// counts, since a negative one still separates candidates.
bool FitnessIsConstant(const GlobalParameters *params) {
  const GlobalParameters &p = *params;
  const double weights[] = {
      p.evaluation_weight_reduction,         p.evaluation_weight_per_label_reduction,
      p.evaluation_weight_multi_selection_reduction, p.evaluation_oversampling_weight,
      p.evaluation_weight_negative_subpopulations,   p.evaluation_false_labels_weight,
      p.evaluation_k_regularization_weight,  p.evaluation_ml_eso_added_penalty,
  };
  for (double w : weights) {
    if (w != 0.0) return false;
  }
  return !FitnessTrainsModels(params);
}

bool TimeLimitExceeded(const GlobalParameters *params, time_t start) {
  // A limit of 0 means none. The comparison is strict and in whole seconds: with a limit of 60 the
  // search is over at 61 elapsed seconds.
  return params->time_limit != 0 && time(nullptr) - start > params->time_limit;
}

void SetSearchTrainingSet(SearchTrainingSet *s, GlobalParameters *params, int n, double **data,
                          int **labels, int *n_labels, int L, int features, int **index,
                          int method) {
  // The pointers are stored, not the data behind them, so the arrays and the parameters must
  // outlive `s`.
  s->params = params;
  s->n = n;
  s->L = L;
  s->features = features;
  s->method = method;
  s->data = data;
  s->labels = labels;
  s->n_labels = n_labels;
  s->index = index;
}

CandidateFitness FitnessOnTrainingSet(int n, double **data, int **labels, int *n_labels, int L,
                                      int features, int **index) {
  // Fills in the data side of a candidate. The genes, the method and its settings keep the
  // defaults of the type until the caller sets them.
  CandidateFitness c;
  c.n = n;
  c.data = data;
  c.labels = labels;
  c.n_labels = n_labels;
  c.L = L;
  c.features = features;
  c.index = index;
  // By default the reduction of a selection vector is taken over all instances. A smaller value
  // limits it to the first ones, and also limits the rows an external method predicts.
  c.leading = n;
  return c;
}

// Trains on the training side of `sets`, fills `h`, `f` and `n_h` for the evaluation side, and
// returns how many rows were predicted: `tested` for an external method, `sets.m` for a built-in
// one. The caller must score that many rows and no more. `ranking` tells whether `f` can be used
// for ranking measures.
int PredictCandidate(GlobalParameters *params, const CandidateFitness &c, const CandidateSets &sets,
                     bool external, int tested, int *chain, int **h, double **f, int *n_h,
                     bool *ranking, int *k_used) {
  const GlobalParameters &p = *params;
  bool classification = false;
  *ranking = false;
  *k_used = c.k;
  if (external) {
    if (p.show_progress > 1) {
      printf("External evaluation of fitness with method %s at generation %d\n",
             ml_ext_method[p.ml_external_fitness_evaluator], c.generation);
    }
    fflush(stdout);
    char prefix[] = "./fitnessXXXXXX";
    // The file is created to reserve a unique name, so that evaluations running at the same time
    // get different prefixes. The descriptor is closed at once because the name is all that is
    // used.
    const int fd = mkstemp(prefix);
    if (fd < 0) OnErrorExit(kFileError, "Cannot open dataset file");
    close(fd);
    ClassifyExternalDataset(params, p.ml_external_fitness_evaluator, sets.eval_data, h, f,
                            sets.train_data, sets.n_train, sets.train_labels, sets.train_n_labels,
                            c.L, n_h, c.features, sets.eval_index, sets.train_index, tested,
                            sets.train_S, &classification, ranking, prefix, sets.eval_labels,
                            sets.eval_n_labels, false, sets.train_matrix, c.feature_mask);
    remove(prefix);
    return tested;
  }
  MLClassifier local_model;
  MLEnsemble local_ensemble;
  // Both start zeroed, so no field holds a random pointer when training and release look at them.
  memset(&local_model, 0, sizeof local_model);
  memset(&local_ensemble, 0, sizeof local_ensemble);
  // A model or ensemble lent by the caller takes the place of the local one and goes through the
  // same FreeMLClassifier call below.
  MLClassifier *model = c.model != nullptr ? c.model : &local_model;
  MLEnsemble *ensemble = c.ensemble != nullptr ? c.ensemble : &local_ensemble;
  TrainMultiLabelClassifier(params, c.method, sets.train_data, sets.n_train, sets.train_labels,
                            sets.train_n_labels, c.L, c.features, sets.train_S, chain,
                            sets.train_index, sets.cache, sets.train_matrix, model, c.k, c.ks,
                            nullptr, c.clusters, c.feature_mask, ensemble);
  ClassifyDataset(params, c.method, sets.eval_data, h, f, &classification, ranking,
                  sets.train_data, sets.n_train, sets.train_labels, sets.train_n_labels, c.L, n_h,
                  c.features, sets.eval_index, sets.train_index, sets.m, sets.train_S, sets.cache,
                  sets.train_matrix, model, c.feature_mask, ensemble);
  // Training may settle on another k than the one requested; the regularisation term needs the one
  // used. It must be read before the model is freed.
  if (c.method == ML_ML_KNN) *k_used = model->mlknn.k;
  FreeMLClassifier(params, model, c.method, c.L, c.features, sets.n_train, ensemble);
  return sets.m;
}

// Scores one candidate: it settles which form the genes take, looks the key up, computes the
// reductions, and if no stored score serves, trains, predicts and combines everything into one
// number to maximise. The lookup comes before the samples are drawn, so a hit costs no training
// and no random numbers. `c.performance`, when given, receives the part of the score left without
// the reduction terms.
double EvaluateIndividualFitness(GlobalParameters *params, const CandidateFitness &c) {
  const GlobalParameters &p = *params;
  const int n = c.n, L = c.L;
  Workspace w;

  // 1. The candidate.
  int *S = nullptr;          // selection vector in use
  // At most one of `S` and `matrix` is set; with a feature mask both stay NULL. Later steps tell
  // the forms apart by these two pointers.
  int **matrix = nullptr;    // per-label matrix in use
  int rows = L;
  // The order of the tests is a priority: when several fields are set, the first match decides and
  // the others are ignored.
  if (c.feature_mask != nullptr) {
    // Feature selection: every instance trains.
  } else if (c.S != nullptr) {
    S = c.S;
  } else if (c.label_selection != nullptr) {
    matrix = c.label_selection;
  } else if (p.ml_instance_selection_per_label && c.combination != nullptr &&
             c.subpopulations != nullptr) {
    rows = c.n_subpopulations;
    AllocateOrExit(&w.assembled, static_cast<uint32_t>(rows), "EvaluateIndividualFitness",
                   "sselection");
    for (int j = 0; j < rows; j++) {
      // Entry j picks a member of subpopulation j; a negative entry picks none, and its row keeps
      // no instance.
      if (c.combination[j] >= 0) {
        w.assembled[j] = c.subpopulations[j][c.combination[j]];
      } else {
        if (w.empty_row == nullptr) {
          AllocateOrExit(&w.empty_row, static_cast<uint32_t>(n), "EvaluateIndividualFitness",
                         "selection");
          for (int i = 0; i < n; i++) w.empty_row[i] = 0;
        }
        w.assembled[j] = w.empty_row;
      }
    }
    matrix = w.assembled;
  } else if (c.combination != nullptr && c.subpopulations != nullptr) {
    AllocateOrExit(&w.selection, static_cast<uint32_t>(n), "EvaluateIndividualFitness",
                   "selection");
    // Without `qs` the threshold passed is 0, and the member weights are handed over when their
    // setting is on.
    CreateSelectionFromSubpopulations(
        params, c.combination, c.subpopulations, c.n_subpopulations, w.selection, n,
        c.qs != nullptr ? *c.qs : 0.0,
        p.ml_cc_weighted_subpopulations_for_quorum_sensing ? c.member_weights : nullptr);
    S = w.selection;
  } else {
    AllocateOrExit(&w.selection, static_cast<uint32_t>(n), "EvaluateIndividualFitness",
                   "selection");
    // No genes at all means the full training set, which gives the score of using every instance.
    for (int i = 0; i < n; i++) w.selection[i] = 1;
    S = w.selection;
  }

  // 2. The evaluated-individual list.
  const bool use_hash = p.ml_use_hash_table && c.hash != nullptr;
  std::string key;
  // -1 marks "not found"; step 4 returns a stored value from 0 up.
  double cached = -1.0;
  if (use_hash) {
    // Built before the critical section, so that other threads do not wait for a string as long as
    // the candidate.
    key = CandidateKey(c, S, matrix, rows);
    // The lookup and the hit count of the shared evaluated-individual list.
#pragma omp critical
    {
      // The fitness is copied while the lock is held, as another thread may change the list
      // afterwards. Unnamed critical sections share one lock in OpenMP, so this lookup and the
      // insertion in step 12 exclude each other.
      const HashEntry *found = HashSearchEntry(c.hash->size, c.hash->entries, key.c_str());
      if (found != nullptr) {
        cached = found->fitness;
        c.hash->hits++;
      }
    }
  }

  // 3. Reductions.
  const int leading = c.leading > 0 ? c.leading : n;
  // Terms that do not apply to the candidate's form stay 0: R unused instances or features, RL
  // empty matrix cells, OS and RM the repeated-instance counts, E the synthetic instances kept, NS
  // the negative choices.
  double R = 0.0, RL = 0.0, OS = 0.0, RM = 0.0, E = 0.0, NS = 0.0;
  if (c.feature_mask != nullptr) {
    int zeros = 0;
    for (int f = 0; f < c.features; f++) zeros += c.feature_mask[f] == 0 ? 1 : 0;
    // The share of features switched off: 3 of 10 gives 0.3.
    R = c.features > 0 ? static_cast<double>(zeros) / c.features : 0.0;
  } else if (matrix != nullptr) {
    // Row by row, as the matrix lies in memory.
    char *kept;
    AllocateOrExit(&kept, static_cast<uint32_t>(n), "EvaluateIndividualFitness", "kept");
    memset(kept, 0, static_cast<size_t>(n));
    long non_zero = 0;
    for (int l = 0; l < rows; l++) {
      const int *row = matrix[l];
      for (int i = 0; i < n; i++) {
        // A negative gene counts as kept here. With rows 1 1 0 0 and 1 0 0 0, three of eight cells
        // are non-zero, so RL = 0.625; two of four instances are used by no row, so R = 0.5.
        if (row[i] != 0) {
          kept[i] = 1;
          non_zero++;
        }
      }
    }
    int unused = 0;
    for (int i = 0; i < n; i++) unused += kept[i] ? 0 : 1;
    FREE(kept);
    R = n > 0 ? static_cast<double>(unused) / n : 0.0;
    RL = n > 0 && rows > 0 ? 1.0 - static_cast<double>(non_zero) / (static_cast<double>(rows) * n)
                           : 0.0;
  } else {
    int zeros = 0;
    // Instances after the leading ones have no influence on R, whether selected or not.
    for (int i = 0; i < leading; i++) zeros += S[i] == 0 ? 1 : 0;
    R = static_cast<double>(zeros) / leading;
  }
  if (S != nullptr && p.multi_selection_of_instances) {
    double sum = 0.0;
    // Here a gene is the number of copies, so the sum can exceed n. Genes 0 2 0 1 sum to 3: OS =
    // 0.75 and RM = 0.25.
    for (int i = 0; i < n; i++) sum += S[i];
    if (std::fabs(p.evaluation_oversampling_weight) > 0) OS = sum / n;
    if (std::fabs(p.evaluation_weight_multi_selection_reduction) > 0) RM = 1.0 - sum / n;
  }
  if (S != nullptr && p.evaluation_ml_eso_added_penalty > 0 && c.synthetic > 0) {
    double sum = 0.0;
    // The synthetic instances are the last ones of the set. E is their mean gene, and the additive
    // fitness subtracts it times the penalty.
    for (int i = n - c.synthetic; i < n; i++) sum += S[i];
    E = sum / c.synthetic;
  }
  // Values left at 0 because they do not apply are transformed too, to about 0.00008. From here on
  // the three can exceed 1.
  if (p.gaussian_reduction) {
    R = GaussianReduction(R);
    RL = GaussianReduction(RL);
    RM = GaussianReduction(RM);
  }
  if (p.evaluation_weight_negative_subpopulations > kEvaluationWeightMinimum && c.combination != nullptr &&
      c.n_subpopulations > 0) {
    int negative = 0;
    for (int j = 0; j < c.n_subpopulations; j++) negative += c.combination[j] < 0 ? 1 : 0;
    // Two negative choices among eight subpopulations give 0.25.
    NS = static_cast<double>(negative) / c.n_subpopulations;
  }
  // Computed ahead of step 4 because a stored score holds just the total, and these terms must be
  // taken off it to recover the performance.
  const double reduction_terms = R * p.evaluation_weight_reduction +
                                 NS * p.evaluation_weight_negative_subpopulations +
                                 RL * p.evaluation_weight_per_label_reduction;

  // Shared by the early return and the normal end, and run once on either path.
  auto release_candidate = [&] {
    if (w.selection != nullptr) FREE(w.selection);
    if (w.assembled != nullptr) FREE(w.assembled);
    if (w.empty_row != nullptr) FREE(w.empty_row);
  };

  // 4. A candidate scored before.
  if (cached >= 0.0) {
    release_candidate();
    if (c.performance != nullptr) *c.performance = cached - reduction_terms;
    return cached;
  }

  const bool gmean = p.combine_metrics_using_g_mean;
  // The penalty is a subtraction, which has no counterpart in a product of powers.
  if (gmean && p.evaluation_ml_eso_added_penalty > 0) {
    OnErrorExit(kInvalidArguments, "ML-ESO penalty incompatible with geometric mean fitness");
  }
  const double exponent_sum = gmean ? GeometricMeanExponentSum(p) : 1.0;
  if (gmean && exponent_sum == 0.0) {
    // P^(1/0) has no value: no weight of the exponent means no geometric mean.
    OnErrorExit(kInvalidArguments, "Geometric mean fitness needs a weight among its exponent weights");
  }

  const int interval = p.ml_external_fitness_evaluation_interval;
  // Generations count from 0, so an interval of 5 selects generations 4, 9, 14 and so on, and an
  // interval of 1 selects all of them.
  const bool external = interval != 0 && (c.generation + 1) % interval == 0;
  // Without a measure term every candidate scores the same: nothing to train.
  const bool predict = external || FitnessMeasuresNeeded(params);

  CandidateScores scores;
  int k_used = c.k;
  if (predict) {
    // 5. Training labels.
    int **train_labels = c.labels;
    int *train_n_labels = c.n_labels;
    if (p.three_way_instance_selection && matrix != nullptr) {
      AllocateIntegerMatrix(&w.edited_labels, n, L);
      AllocateOrExit(&w.edited_n_labels, static_cast<uint32_t>(n), "EvaluateIndividualFitness",
                     "local_n_labels");
      // The edited labels go into new arrays, so the caller's labels remain available as the
      // reference. These arrays must live until scoring is over, since the evaluation may point to
      // them.
      CheatLabels(c.labels, c.n_labels, w.edited_labels, w.edited_n_labels, n, L, matrix, false,
                  p.three_way_only_negative_to_positive);
      train_labels = w.edited_labels;
      train_n_labels = w.edited_n_labels;
    }
    // Decides what counts as a right prediction: the labels as given, or the same edited labels
    // the model was trained on.
    int **reference_labels = p.three_way_evaluate_with_original_labels ? c.labels : train_labels;
    int *reference_n_labels =
        p.three_way_evaluate_with_original_labels ? c.n_labels : train_n_labels;

    // 6. Evaluation set.
    int **cache = c.cache;
    int m = n;
    double **eval_data = c.data;
    int **eval_labels = reference_labels;
    int *eval_n_labels = reference_n_labels;
    int **eval_index = c.index;
    // A size of 0 or of at least n evaluates on the whole set and draws nothing.
    if (c.evaluation_size > 0 && c.evaluation_size < n) {
      m = c.evaluation_size;
      int *list;
      DrawCandidateSample(n, m, c.data, reference_labels, reference_n_labels, c.index,
                          &w.eval_data, &w.eval_labels, &w.eval_n_labels, &w.eval_index, &list,
                          "EvaluateIndividualFitness", "eval_data", "eval_labels",
                          "eval_n_labels", "eval_index");
      // The positions can go at once: the evaluation rows carry their own labels, and no genes
      // have to follow them.
      FREE(list);
      eval_data = w.eval_data;
      eval_labels = w.eval_labels;
      eval_n_labels = w.eval_n_labels;
      eval_index = w.eval_index;
      // The cache rows are numbered by the whole set.
      cache = nullptr;
    }

    // 7. Training set.
    int n_train = n;
    double **train_data = c.data;
    int **train_index = c.index;
    int *train_S = S;
    int **train_matrix = matrix;
    const int mt = p.evolutionary_ml_training_set_size;
    // A second, independent draw: the training rows may or may not overlap the evaluation sample.
    if (mt > 0 && mt < n) {
      n_train = mt;
      int *list;
      DrawCandidateSample(n, mt, c.data, train_labels, train_n_labels, c.index, &w.train_data,
                          &w.train_labels, &w.train_n_labels, &w.train_index, &list,
                          "EvaluateIndividualFitness", "train_data", "train_labels",
                          "train_n_labels", "train_index");
      if (S != nullptr) {
        AllocateOrExit(&w.train_s, static_cast<uint32_t>(mt), "EvaluateIndividualFitness",
                       "train_s");
        // Gene j must belong to sample row j: if row 0 of the sample is instance 17, its gene is
        // S[17]. The list is therefore released after this step.
        for (int j = 0; j < mt; j++) w.train_s[j] = S[list[j]];
      } else if (matrix != nullptr) {
        AllocateIntegerMatrix(&w.train_columns, rows, mt);
        w.train_columns_rows = rows;
        for (int l = 0; l < rows; l++) {
          // Same mapping for each matrix row, which shrinks from n to mt columns.
          for (int j = 0; j < mt; j++) w.train_columns[l][j] = matrix[l][list[j]];
        }
      }
      FREE(list);
      train_data = w.train_data;
      train_labels = w.train_labels;
      train_n_labels = w.train_n_labels;
      train_index = w.train_index;
      // The form that is not in use has a NULL here, so at most one of the two stays set, as
      // before sampling.
      train_S = w.train_s;
      train_matrix = w.train_columns;
      // The neighbour numbers refer to the whole set, so they do not fit sampled training rows
      // even when the evaluation uses every row.
      cache = nullptr;
    }

    // 8. Outputs.
    FitnessPredictions out;
    AllocateFitnessPredictions(&out, m, L);
    bool ranking = false;
    int scored = m;

    // 9. Scoring by an external method or by the built-in one.
    int *chain = nullptr, *lchain = nullptr;
    if (!external && IsChainMethod(c.method)) {
      chain = c.chain;
      if (chain == nullptr && L > 0) {
        AllocateOrExit(&lchain, static_cast<uint32_t>(L), "EvaluateIndividualFitness", "lchain");
        // Without a given order the labels are chained as 0, 1, .. L-1.
        for (int l = 0; l < L; l++) lchain[l] = l;
        chain = lchain;
      }
    }
    // The initialiser is positional and several neighbours share a type, so a change in the order
    // of the fields of CandidateSets would swap sets without an error.
    const CandidateSets sets = {train_data, n_train,   train_labels, train_n_labels, train_index,
                                train_S,    train_matrix, eval_data, m,             eval_labels,
                                eval_n_labels, eval_index, cache};
    // The external evaluator predicts only the rows it is given.
    scored = PredictCandidate(params, c, sets, external, std::min(leading, m), chain, out.h,
                              out.f, out.n_h, &ranking, &k_used);
    if (lchain != nullptr) FREE(lchain);

    // 10. Scoring.
    scores = ScoreCandidatePredictions(p, eval_labels, eval_n_labels, out.h, out.n_h, out.f, scored,
                                       L, ranking, c.baseline);
    FreeFitnessPredictions(&out);
  }

  // 11. Combination.
  double minus_ones = 0.0;
  // Stays 0 for selection vectors and feature masks, which have no per-label genes.
  if (p.evaluation_false_labels_weight > 0 && matrix != nullptr) {
    double zeros, others;
    ThreeWayLabelInfo(matrix, n, rows, &zeros, &minus_ones, &others);
  }
  const bool k_regularised =
      c.method == ML_ML_KNN && p.evaluation_k_regularization_weight > kEvaluationWeightMinimum;
  // A share of the largest k allowed: k = 10 with a maximum of 20 gives 0.5. It enters the fitness
  // below, after the performance has been fixed.
  const double k_share = static_cast<double>(k_used) / p.ml_knn_maximum_k;
  double fitness, performance;
  if (!gmean) {
    // With R = 0.8 at weight 0.5 and a measure sum of 0.6, F is 1.0 and the performance 0.6.
    double F = R * p.evaluation_weight_reduction + RL * p.evaluation_weight_per_label_reduction +
               RM * p.evaluation_weight_multi_selection_reduction -
               E * p.evaluation_ml_eso_added_penalty + OS * p.evaluation_oversampling_weight +
               NS * p.evaluation_weight_negative_subpopulations + scores.sum;
    if (p.evaluation_false_labels_weight > 0) F += p.evaluation_false_labels_weight * minus_ones;
    // Undoes the terms that depend on the size of the selection and the label-count agreement. The
    // oversampling and false-label terms stay in, and so does the rest of the measure sum.
    performance = F - R * p.evaluation_weight_reduction -
                  NS * p.evaluation_weight_negative_subpopulations - scores.agreement -
                  RL * p.evaluation_weight_per_label_reduction -
                  RM * p.evaluation_weight_multi_selection_reduction +
                  E * p.evaluation_ml_eso_added_penalty;
    fitness = F;
    if (k_regularised) fitness += p.evaluation_k_regularization_weight * k_share;
  } else {
    // With weight 0 the factor is 1, because pow gives 1 for an exponent of 0 even when NS is 0.
    // With a positive weight and no negative choice it is 0, and so is the whole product.
    double P = std::pow(NS, p.evaluation_weight_negative_subpopulations);
    if (p.evaluation_false_labels_weight > 0) P *= p.evaluation_false_labels_weight * minus_ones;
    P *= scores.product;
    // Taken before the reduction factors and before the root, so it is on another scale than the
    // fitness and the two are not to be compared.
    performance = P;
    if (k_regularised) P *= p.evaluation_k_regularization_weight * k_share;
    if (p.evaluation_weight_reduction > 0) P *= std::pow(R, p.evaluation_weight_reduction);
    if (p.evaluation_weight_per_label_reduction > 0) {
      P *= std::pow(RL, p.evaluation_weight_per_label_reduction);
    }
    if (p.evaluation_weight_multi_selection_reduction > 0) {
      P *= std::pow(RM, p.evaluation_weight_multi_selection_reduction);
    }
    if (p.evaluation_oversampling_weight > 0) P *= std::pow(OS, p.evaluation_oversampling_weight);
    // The root brings the product back to the scale of a single term, whatever the number and size
    // of the weights.
    fitness = std::pow(P, 1.0 / exponent_sum);
  }

  // 12. Finish.
  if (use_hash) {
    // The entry points into `key`, whose buffer ends with this call.
    HashEntry entry = {const_cast<char *>(key.c_str()), fitness};
    // The insertion into the shared evaluated-individual list.
#pragma omp critical
    HashAddEntry(c.hash, &entry);
  }
  release_candidate();
  if (p.show_progress > 2) {
    printf("Evaluated individual fitness, reduction: %6.4lf, %6.4lf\n", fitness, R);
  }
  fflush(stdout);
  // Ends the run instead of letting a NaN spoil later comparisons. It can come from a negative
  // base: genes summing to 6 over 4 instances give RM = -0.5, which has no real power 0.5.
  if (!std::isfinite(fitness)) OnErrorExit(kNumericalError, "Infinite of NaN fitness value");
  if (c.performance != nullptr) *c.performance = performance;
  if (w.edited_labels != nullptr) {
    FreeIntegerMatrix(&w.edited_labels, n);
    FREE(w.edited_n_labels);
  }
  // Just the pointer arrays are released, as the rows belong to the whole set. The index array
  // exists when the candidate had an index.
  if (w.eval_data != nullptr) {
    FREE(w.eval_data);
    FREE(w.eval_labels);
    FREE(w.eval_n_labels);
    if (w.eval_index != nullptr) FREE(w.eval_index);
  }
  if (w.train_data != nullptr) {
    FREE(w.train_data);
    FREE(w.train_labels);
    FREE(w.train_n_labels);
    if (w.train_index != nullptr) FREE(w.train_index);
    if (w.train_s != nullptr) FREE(w.train_s);
    // Unlike the sampled rows these columns are copies, so the matrix is released with its
    // contents.
    if (w.train_columns != nullptr) FreeIntegerMatrix(&w.train_columns, w.train_columns_rows);
  }
  return fitness;
}
