// The fitness of label-repopulation candidates.
#include "resampling/repopulation-fitness.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/error.h"
#include "core/matrix.h"
#include "core/parameters.h"
#include "core/random.h"
#include "data/ml-metrics.h"
#include "multilabel/ml-fitness.h"
#include "multilabel/ml-method.h"
#include "selection/candidate-fitness.h"

namespace {

// A weight takes part when it is above this.
constexpr double kWeightMinimum = 1e-6;

// The sets one evaluation trains and scores on, with what the call allocated.
struct RepopulationSets {
  // What training and scoring read. Its pointers may borrow from the candidate, the validation set
  // or the sample arrays below, so nothing is ever freed through it.
  CandidateSets sets = {};
  int *train_S_sample = nullptr;  // sampled selection
  double **eval_data = nullptr;   // sample arrays (released at the end)
  int **eval_labels = nullptr;
  int *eval_n_labels = nullptr;
  int **eval_index = nullptr;
  double **train_data = nullptr;
  int **train_labels = nullptr;
  int *train_n_labels = nullptr;
  int **train_index = nullptr;
  // Filled by ValidationSets alone. On the sampled route these four keep their defaults, so the
  // scorer gets no baseline and the predictor no chain, per-label k or clusters.
  const MultiLabelMetrics *baseline = nullptr;
  int *chain = nullptr;
  int *ks = nullptr;
  int clusters = 0;
};

// A non-null data pointer tells that a sample was drawn. The outer arrays are freed but not the
// rows they point to, and the index array exists only for sparse data.
void ReleaseSets(RepopulationSets *r) {
  if (r->eval_data != nullptr) {
    FREE(r->eval_data);
    FREE(r->eval_labels);
    FREE(r->eval_n_labels);
    if (r->eval_index != nullptr) FREE(r->eval_index);
  }
  if (r->train_data != nullptr) {
    FREE(r->train_data);
    FREE(r->train_labels);
    FREE(r->train_n_labels);
    if (r->train_index != nullptr) FREE(r->train_index);
  }
  if (r->train_S_sample != nullptr) FREE(r->train_S_sample);
}

// The sets of EvaluateRepopulatedLabels: whole set or random samples.
void SampledSets(const GlobalParameters &p, const RepopulationCandidate &c, int **new_labels,
                 int *new_n_labels, RepopulationSets *r) {
  const int n = c.n;
  const bool original = p.repopulation_evaluate_with_original_labels != 0.0;
  // These labels are the ones predictions are compared with. Training always uses the changed
  // lists, whichever set is chosen here.
  int **reference_labels = original ? c.labels : new_labels;
  int *reference_n_labels = original ? c.n_labels : new_n_labels;
  CandidateSets &s = r->sets;
  s.cache = c.cache;
  s.eval_data = c.data;
  s.m = n;
  s.eval_labels = reference_labels;
  s.eval_n_labels = reference_n_labels;
  s.eval_index = c.index;
  // A size of 0, or of n and above, keeps the whole set in place: with n = 100, a size of 99 draws
  // a sample and 100 does not.
  if (c.evaluation_size > 0 && c.evaluation_size < n) {
    int *list;
    DrawCandidateSample(n, c.evaluation_size, c.data, reference_labels, reference_n_labels,
                        c.index, &r->eval_data, &r->eval_labels, &r->eval_n_labels,
                        &r->eval_index, &list, "EvaluateRepopulatedLabels", "eval_data",
                        "eval_labels", "eval_n_labels", "eval_index");
    FREE(list);
    s.m = c.evaluation_size;
    s.eval_data = r->eval_data;
    s.eval_labels = r->eval_labels;
    s.eval_n_labels = r->eval_n_labels;
    s.eval_index = r->eval_index;
    // The cache rows are numbered by the whole set.
    s.cache = nullptr;
  }
  s.train_data = c.data;
  s.n_train = n;
  s.train_labels = new_labels;
  s.train_n_labels = new_n_labels;
  s.train_index = c.index;
  s.train_S = c.S;
  s.train_matrix = nullptr;
  if (c.training_size > 0 && c.training_size < n) {
    const int m = c.training_size;
    int *list;
    DrawCandidateSample(n, m, c.data, new_labels, new_n_labels, c.index, &r->train_data,
                        &r->train_labels, &r->train_n_labels, &r->train_index, &list,
                        "EvaluateRepopulatedLabels", "train_data", "train_labels",
                        "train_n_labels", "train_index");
    // The selection has to follow the same draw as the rows: list[j] is the position in the whole
    // set of sample row j, so a list of {7, 2} gives {S[7], S[2]}. The list can be freed only
    // after this copy.
    if (c.S != nullptr) {
      AllocateOrExit(&r->train_S_sample, static_cast<uint32_t>(m), "EvaluateRepopulatedLabels",
                     "train_S");
      for (int j = 0; j < m; j++) r->train_S_sample[j] = c.S[list[j]];
    }
    FREE(list);
    s.train_data = r->train_data;
    s.n_train = m;
    s.train_labels = r->train_labels;
    s.train_n_labels = r->train_n_labels;
    s.train_index = r->train_index;
    s.train_S = r->train_S_sample;
    // A drawn training sample renumbers its rows just as an evaluation sample does, so the cache
    // is dropped here even when the evaluation set is whole.
    s.cache = nullptr;
  }
}

// The sets of the validation variant. Without validation rows the leading v
// instances are scored and the rest trains: both are contiguous parts of the
// training arrays, so they are read in place.
void ValidationSets(const RepopulationCandidate &c, int **new_labels, int *new_n_labels,
                    const RepopulationValidation &v, double ratio, RepopulationSets *r) {
  CandidateSets &s = r->sets;
  s.cache = nullptr;
  s.train_matrix = nullptr;
  if (v.data != nullptr) {
    s.eval_data = v.data;
    s.m = v.instances;
    s.eval_labels = v.labels;
    s.eval_n_labels = v.n_labels;
    s.eval_index = v.index;
    s.train_data = c.data;
    s.n_train = c.n;
    s.train_labels = new_labels;
    s.train_n_labels = new_n_labels;
    s.train_index = c.index;
    s.train_S = c.S;
  } else {
    // The training count is truncated, so the held part takes the rounding: with n = 10 and ratio
    // 0.25, 7.5 becomes t = 7 and held = 3. A ratio of 0 gives held = 0 and ends the run below.
    const int t = static_cast<int>(c.n * (1.0 - ratio));
    const int held = c.n - t;
    if (held <= 0) {
      OnErrorExit(kInvalidArguments,
                  "The validation ratio leaves no training instance to evaluate the repopulated "
                  "labels on");
    }
    s.eval_data = c.data;
    s.m = held;
    s.eval_labels = c.labels;
    s.eval_n_labels = c.n_labels;
    s.eval_index = c.index;
    // Every training array is shifted by the same offset, so row i of each one still describes
    // instance held + i. An array added to the set must be shifted too, or its rows would pair
    // with the wrong instances.
    s.train_data = c.data + held;
    s.n_train = t;
    s.train_labels = new_labels + held;
    s.train_n_labels = new_n_labels + held;
    s.train_index = c.index != nullptr ? c.index + held : nullptr;
    s.train_S = c.S != nullptr ? c.S + held : nullptr;
  }
  r->baseline = c.baseline;
  r->chain = c.chain;
  r->ks = c.ks;
  r->clusters = c.clusters;
}

// The shared evaluation: changes, ratio, sets (`validation` NULL: sampled), scoring
// and combination.
double Evaluate(GlobalParameters *params, const RepopulationCandidate &c,
                const RepopulationValidation *validation, double validation_ratio) {
  const GlobalParameters &p = *params;
  const int n = c.n, L = c.L;
  int *new_n_labels;
  int **new_labels;
  AllocateOrExit(&new_n_labels, static_cast<uint32_t>(n > 0 ? n : 1), "EvaluateIndividualFitness",
                 "repop_n_labels");
  // Each row has room for all L labels because the changes may make every label relevant. The
  // lower bounds of 1 avoid zero-sized requests.
  AllocateIntegerMatrix(&new_labels, n, L > 0 ? L : 1);
  PopulateLabels(c.labels, c.n_labels, new_labels, new_n_labels, c.changes, L, n,
                 p.repopulation_with_false_labels, p.partial_multi_label_learning);
  const double ratio = p.repopulation_with_false_labels
                           ? FalseLabelRatio(c.changes, n, L)
                           : LabelRepopulationRatio(c.n_labels, new_n_labels, n);
  // Stored before the weight checks and the training, so it is set even when no model is trained.
  if (c.ratio != nullptr) *c.ratio = ratio;
  if (p.show_progress > 1) printf("\nRepopulation ratio: %6.4lf\n", ratio);
  fflush(stdout);

  const bool gmean = p.combine_metrics_using_g_mean;
  // The reduction term is subtracted from a sum and has no counterpart in a product, so the two
  // settings exclude each other.
  if (gmean && p.evaluation_weight_reduction > kWeightMinimum) {
    OnErrorExit(kInvalidArguments, "With geometric mean combination reduction cannot be used");
  }
  // This is the degree of the root taken at the end. A zero sum would make 1 / exponent_sum a
  // division by zero, hence the check that follows; the 1.0 of the additive mode is not used.
  const double exponent_sum =
      gmean ? GeometricMeanExponentSum(p) + p.evaluation_weight_repopulation_reduction : 1.0;
  if (gmean && exponent_sum == 0.0) {
    OnErrorExit(kInvalidArguments, "Geometric mean fitness needs a weight among its exponent weights");
  }

  RepopulationSets r;
  if (validation == nullptr) {
    SampledSets(p, c, new_labels, new_n_labels, &r);
  } else {
    ValidationSets(c, new_labels, new_n_labels, *validation, validation_ratio, &r);
  }
  const CandidateSets &s = r.sets;

  const int interval = p.ml_external_fitness_evaluation_interval;
  // Generations count from 0, so an interval of 5 selects generations 4, 9 and 14. Testing for 0
  // first keeps the modulo from dividing by zero.
  const bool external = interval != 0 && (c.generation + 1) % interval == 0;
  CandidateScores scores;
  // Without a measure term every candidate scores its penalty alone: nothing to train.
  if (external || FitnessMeasuresNeeded(params)) {
    FitnessPredictions out;
    // Sized by the evaluation set, which may be smaller than n or, with validation rows, larger.
    AllocateFitnessPredictions(&out, s.m, L);
    CandidateFitness call = FitnessOnTrainingSet(s.n_train, s.train_data, s.train_labels,
                                                 s.train_n_labels, L, c.features, s.train_index);
    call.method = c.method;
    call.model = c.model;
    call.ensemble = c.ensemble;
    call.k = c.k;
    // Taken from the assembled sets and not from the candidate, so values given to a sampled
    // evaluation have no effect.
    call.ks = r.ks;
    call.clusters = r.clusters;
    call.feature_mask = c.feature_mask;
    call.generation = c.generation;
    bool ranking = false;
    int k_used = c.k;
    const int scored =
        PredictCandidate(params, call, s, external, s.m, r.chain, out.h, out.f, out.n_h,
                         &ranking, &k_used);
    scores = ScoreCandidatePredictions(p, s.eval_labels, s.eval_n_labels, out.h, out.n_h, out.f,
                                       scored, L, ranking, r.baseline);
    FreeFitnessPredictions(&out);
  }

  // The share of training instances the selection leaves out.
  double unselected = 0.0;
  const double w_repop = p.evaluation_weight_repopulation_reduction;
  if (s.train_S != nullptr && w_repop > 0 && s.n_train > 0) {
    double selected = 0.0;
    for (int i = 0; i < s.n_train; i++) selected += s.train_S[i];
    // With 100 training instances of which 30 are selected, this is 0.7. It counts over the set
    // actually trained on, so a sample gives the share within the sample.
    unselected = 1.0 - selected / s.n_train;
  }
  double fitness, performance;
  if (!gmean) {
    performance = scores.sum;
    // For example, a sum of 0.8, a reduction weight of 0.5 with ratio 0.2, and a repopulation
    // weight of 0.1 with 0.7 unselected give 0.8 - 0.1 + 0.07 = 0.77, while performance stays 0.8.
    fitness = scores.sum;
    // A set without labels has no ratio; without its weight it costs nothing.
    if (p.evaluation_weight_reduction != 0.0) fitness -= p.evaluation_weight_reduction * ratio;
    if (s.train_S != nullptr && w_repop > 0) fitness += w_repop * unselected;
  } else {
    double P = scores.product;
    performance = P;
    // The factor joins the product before the root. With a product of 0.72, 0.5 unselected, weight
    // 1 and an exponent sum of 2, fitness is the square root of 0.36, or 0.6. Selecting every
    // instance makes the factor, and so the fitness, 0.
    if (s.train_S != nullptr && w_repop > 0) P *= std::pow(unselected, w_repop);
    fitness = std::pow(P, 1.0 / exponent_sum);
  }
  if (p.show_progress > 2) printf("Evaluated individual fitness: %6.4lf\n", fitness);
  fflush(stdout);
  ReleaseSets(&r);
  FreeIntegerMatrix(&new_labels, n);
  FREE(new_n_labels);
  // Catches, among others, the 0/0 ratio of a training set without labels when the reduction
  // weight is not 0. The performance output is written only after this check.
  if (!std::isfinite(fitness)) OnErrorExit(kNumericalError, "Infinite of NaN fitness value");
  if (c.performance != nullptr) *c.performance = performance;
  return fitness;
}

}  // namespace

// Each instance is expanded into one flag per label, changed, and read back in label order, which
// is what sorts the result. With L = 4, labels {2, 0} and changes {1, 1, 0, 0}, adding gives {0,
// 1, 2}, flipping {1, 2} and removing {2}. The original lists are only read.
void PopulateLabels(int **labels, const int *n_labels, int **new_labels, int *new_n_labels,
                    const int *changes, int L, int n, bool flip, bool remove) {
  char *flags;
  AllocateOrExit(&flags, static_cast<uint32_t>(L > 0 ? L : 1), "PopulateLabels", "list");
  for (int i = 0; i < n; i++) {
    memset(flags, 0, static_cast<size_t>(L));
    for (int j = 0; j < n_labels[i]; j++) flags[labels[i][j]] = 1;
    const int *row = changes + static_cast<long>(i) * L;
    for (int l = 0; l < L; l++) {
      if (row[l] == 0) continue;
      // Removal is tested first, so it wins when both modes are on.
      if (remove) {
        flags[l] = 0;
      } else if (flip) {
        flags[l] = !flags[l];
      } else {
        flags[l] = 1;
      }
    }
    int count = 0;
    for (int l = 0; l < L; l++) {
      if (flags[l]) new_labels[i][count++] = l;
    }
    // Only flipping or removing can get here, since adding never clears a flag. A random number is
    // used up just for emptied instances, so the number of draws depends on the changes. With 3
    // labels, a draw of 0.7 gives 2.1 and picks index 2.
    if (count == 0 && n_labels[i] > 0) {
      new_labels[i][0] = labels[i][static_cast<int>(RandomUniform() * n_labels[i])];
      count = 1;
    }
    new_n_labels[i] = count;
  }
  FREE(flags);
}

// Totals of 5 labels before and 7 after give 0.4; a net loss of labels gives a negative ratio.
// With no labels at all it is 0/0, a NaN that the caller has to handle.
double LabelRepopulationRatio(const int *n_labels, const int *new_n_labels, int n) {
  double before = 0.0, after = 0.0;
  for (int i = 0; i < n; i++) {
    before += n_labels[i];
    after += new_n_labels[i];
  }
  return (after - before) / before;
}

// Two set entries in a 2 x 3 block give 2 / 6, about 0.33. An empty block gives 0/0.
double FalseLabelRatio(const int *changes, int a, int b) {
  const long total = static_cast<long>(a) * b;
  double set = 0.0;
  for (long e = 0; e < total; e++) set += changes[e];
  return set / static_cast<double>(total);
}

// The tests mirror the terms that Evaluate adds up, so a new term there needs a test here.
bool RepopulationFitnessIsConstant(const GlobalParameters *params, bool selecting) {
  const GlobalParameters &p = *params;
  if (FitnessTrainsModels(params) || p.evaluation_weight_reduction != 0.0) return false;
  // Written as not above 0 to match Evaluate, which ignores a repopulation weight that is zero or
  // negative.
  return !selecting || !(p.evaluation_weight_repopulation_reduction > 0);
}

// The null validation pointer selects the sampled route, where the ratio is not read.
double EvaluateRepopulatedLabels(GlobalParameters *params, const RepopulationCandidate &c) {
  return Evaluate(params, c, nullptr, 0.0);
}

double EvaluateRepopulatedLabelsWithValidationSet(GlobalParameters *params,
                                                  const RepopulationCandidate &c,
                                                  const RepopulationValidation &validation,
                                                  double ratio) {
  // Passing the address selects the validation route even when the set holds no rows; its data
  // pointer then decides between those rows and the leading share.
  return Evaluate(params, c, &validation, ratio);
}
