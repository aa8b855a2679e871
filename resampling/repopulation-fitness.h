// The fitness of a label-repopulation candidate: a vector of label changes over
// the training set (n x L entries, instance-major, 0 or 1), optionally with an
// instance selection. The changes are applied to a copy of the label lists, a
// multi-label method is trained on the changed labels and scored on an evaluation
// set by the measure terms of the candidate fitness (selection/candidate-fitness.h),
// and the amount of change is charged: fitness = terms - "Evaluation weight
// reduction" x ratio (+ "Evaluation weight repopulation reduction" x the share of
// training instances not selected), or, with "Combine metrics using G-mean", the
// weighted geometric mean of the factors. Higher is better.
#pragma once

struct GlobalParameters;
struct MultiLabelMetrics;
struct MLEnsemble;
union MLClassifier;

// What a set entry does to label j of instance i: with `remove` ("Partial
// multi-label learning") it removes j, else with `flip` ("Repopulation with false
// labels") it flips j, else it adds j. The changed lists (rows of room L) are
// ascending; an instance whose changed set would be empty keeps one of its original
// labels, drawn uniformly (an instance without labels stays without).
void PopulateLabels(int **labels, const int *n_labels, int **new_labels, int *new_n_labels,
                    const int *changes, int L, int n, bool flip, bool remove);

// (sum of the changed counts - sum of the original counts) / sum of the original.
double LabelRepopulationRatio(const int *n_labels, const int *new_n_labels, int n);
// The share of set entries among the first a x b of `changes`.
double FalseLabelRatio(const int *changes, int a, int b);

// Whether every candidate scores the same: no measure term, no external evaluator,
// no "Evaluation weight reduction" and, with `selecting` (an instance selection
// searched beside), no "Evaluation weight repopulation reduction".
bool RepopulationFitnessIsConstant(const GlobalParameters *params, bool selecting);

// The arguments of one evaluation; a pointer left NULL is absent.
struct RepopulationCandidate {
  const int *changes = nullptr;  // n x L label-change entries
  int n = 0;
  int **labels = nullptr;        // original label lists and counts
  int *n_labels = nullptr;
  int L = 0;
  int features = 0;
  double **data = nullptr;
  int **cache = nullptr;         // neighbour-order matrix of the whole training set
  int **index = nullptr;
  int method = 0;                // `ml_method` id
  MLClassifier *model = nullptr;
  MLEnsemble *ensemble = nullptr;
  int k = 0;
  int *feature_mask = nullptr;
  double *performance = nullptr;  // out: the measure terms alone
  double *ratio = nullptr;        // out: the repopulation ratio
  int *S = nullptr;               // selection of the n training instances
  int training_size = 0;          // sample sizes (0: the whole set)
  int evaluation_size = 0;
  int generation = 0;             // decides the external evaluator's turns
  // Read only by the validation-set variant:
  const MultiLabelMetrics *baseline = nullptr;
  int *chain = nullptr;
  int *ks = nullptr;
  int clusters = 0;
};

// Evaluates a candidate on random samples: the evaluation set is the whole
// training set or, with 0 < evaluation_size < n, a random sample, labelled with the
// original labels when "Repopulation evaluate with original labels" is not 0 and
// with the changed ones otherwise; the training set is the whole set or, with
// 0 < training_size < n, an independent random sample, with the changed labels.
// The neighbour cache serves only when neither sample is drawn. With "ML external
// fitness evaluation interval" I not 0 and (generation + 1) a multiple of I, the
// external method "ML external fitness evaluator" scores the candidate.
// Failures: status 6 "With geometric mean combination reduction cannot be used"
// and "Geometric mean fitness needs a weight among its exponent weights"; status 8
// "Infinite of NaN fitness value"; status 4 on allocation.
double EvaluateRepopulatedLabels(GlobalParameters *params, const RepopulationCandidate &c);

// A validation set for EvaluateRepopulatedLabelsWithValidationSet.
struct RepopulationValidation {
  double **data = nullptr;  // NULL: the leading share of the training set
  int instances = 0;
  int **labels = nullptr;
  int *n_labels = nullptr;
  int **index = nullptr;
};

// Evaluates a candidate on a fixed set, drawing nothing but the label kept by an
// emptied instance: with validation rows, trains on all n instances (changed
// labels) and scores on the validation set; without, scores on the first
// v = n - (int)(n (1 - ratio)) training instances with their original labels and
// trains on the others with their changed labels (status 6 when v is 0). No
// neighbour cache; the chain, k per label, clusters and baseline of `c` are used.
double EvaluateRepopulatedLabelsWithValidationSet(GlobalParameters *params,
                                                  const RepopulationCandidate &c,
                                                  const RepopulationValidation &validation,
                                                  double ratio);
