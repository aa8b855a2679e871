// The fitness of one candidate of the evolutionary multi-label searches: instance
// selection (a selection vector, a per-label or three-way matrix, or a choice of
// one member per label subpopulation), feature selection (a feature mask) and the
// evolutionary oversampling. It trains the search's multi-label method on the
// training set as the candidate restricts it, classifies an evaluation set (the
// whole training set, through the neighbour cache leave-one-out for the
// nearest-neighbour methods, or a random sample of it), scores the predictions
// with the measures whose "Evaluation weight ..." is switched on, adds the
// reduction terms that reward smaller candidates, and combines everything as a
// weighted sum or, with "Combine metrics using G-mean", as a weighted geometric
// mean. Higher is better.
//
// This is the hot path of every search: a call reads the training set in place
// (rows, label lists and the neighbour cache are shared by pointer, never copied)
// and trains and classifies once; the neighbour cache orders each training
// instance's neighbours once per run, so an ML-kNN candidate costs a walk of the
// cached rows, no distance.
#pragma once

#include <ctime>

struct GlobalParameters;
struct HashTable;
struct MultiLabelMetrics;
struct MLEnsemble;
union MLClassifier;

// The arguments of one evaluation. The numbers are the argument numbers the
// searches refer to (argument 1 is the option record); a field left at its
// default means "absent".
struct CandidateFitness {
  const int *combination = nullptr;     // 2: member index per subpopulation, negative: none
  int ***subpopulations = nullptr;      // 3: per subpopulation its members' selection vectors
  int n_subpopulations = -1;            // 4: -1 outside the coevolution
  int n = 0;                            // 5: training instances
  int **labels = nullptr;               // 6: training label lists
  int *n_labels = nullptr;              // 7: their counts
  int L = 0;                            // 8
  int features = 0;                     // 9
  double **data = nullptr;              // 10: training rows
  int *S = nullptr;                     // 11: selection vector (0, 1, c > 1 = c times)
  int **cache = nullptr;                // 12: neighbour-order matrix of the training set
  HashTable *hash = nullptr;            // 13: evaluated-individual list
  const double *qs = nullptr;           // 14: quorum-sensing threshold (coevolution)
  int **index = nullptr;                // 15: sparse index rows
  double *performance = nullptr;        // 16: out, the fitness without reduction terms
  int **label_selection = nullptr;      // 17: per-label or three-way matrix, L x n
  double **member_weights = nullptr;    // 18: weighted quorum sensing (coevolution)
  int method = 0;                       // 19: `ml_method` id
  MLClassifier *model = nullptr;        // 20: the caller's record (NULL: a private one)
  const MultiLabelMetrics *baseline = nullptr;  // 21: reference measures
  int generation = 0;                   // 22
  int *chain = nullptr;                 // 23: label order of the chain methods
  int k = 0;                            // 24
  int *ks = nullptr;                    // 25: k per label
  int clusters = 0;                     // 26
  int *feature_mask = nullptr;          // 27: features ints, 0 = unused
  MLEnsemble *ensemble = nullptr;       // 28: the caller's record (NULL: a private one)
  int leading = 0;                      // 29: C, instances counted by the reduction (<= 0: n)
  int evaluation_size = 0;              // 30: evaluation sample size (0: no sample)
  int synthetic = 0;                    // 31: synthetic instances at the end of the set
};

// The training set part of the arguments (5 to 10 and 15), the rest at default.
CandidateFitness FitnessOnTrainingSet(int n, double **data, int **labels, int *n_labels, int L,
                                      int features, int **index);

// What every population search over the training set reads: the option record,
// the training set and the method its candidates are scored with. The searches'
// own records extend it.
struct SearchTrainingSet {
  GlobalParameters *params = nullptr;
  int n = 0, L = 0, features = 0, method = 0;
  double **data = nullptr;
  int **labels = nullptr;
  int *n_labels = nullptr;
  int **index = nullptr;
};
void SetSearchTrainingSet(SearchTrainingSet *s, GlobalParameters *params, int n, double **data,
                          int **labels, int *n_labels, int L, int features, int **index,
                          int method);

// Whether "Time limit" (whole seconds, 0: none) has passed since `start`.
bool TimeLimitExceeded(const GlobalParameters *params, time_t start);

// Whether a candidate's fitness needs a trained model: some measure weight is
// switched on, or an external evaluator scores some generations. Without one every
// evaluation is a few reductions, too cheap to run in parallel.
bool FitnessTrainsModels(const GlobalParameters *params);

// Whether every candidate scores the same: no measure, reduction, false-label or k
// weight is switched on and no external evaluator scores. A search would then have
// nothing to optimise and keep a random candidate, so the selection drivers keep
// every instance (feature) instead of running it.
bool FitnessIsConstant(const GlobalParameters *params);

// ---- Parts shared with the fitness of label repopulation ----

// Whether some measure term is switched on, so that a candidate needs predictions.
bool FitnessMeasuresNeeded(const GlobalParameters *params);

// The measure terms of one scored evaluation: the weighted-sum terms, the G-mean
// factors and the label-count term w x A alone.
struct CandidateScores {
  double sum = 0.0;
  double product = 1.0;
  double agreement = 0.0;
};

// Scores m predictions (label lists and counts, and scores when `ranking`) against
// the actual labels by the term table of EvaluateIndividualFitness; every term a
// ratio to its slot of `baseline` when one is given.
CandidateScores ScoreCandidatePredictions(const GlobalParameters &p, int **actual,
                                          const int *n_actual, int **predicted, int *n_predicted,
                                          double **scores, int m, int L, bool ranking,
                                          const MultiLabelMetrics *baseline);

// The sum of the 21 weights whose reciprocal is the exponent of the geometric mean.
double GeometricMeanExponentSum(const GlobalParameters &p);

// A random sample of m of the n instances: the list 0 .. n - 1 is shuffled and its
// first m entries' row pointers, label lists, counts and index rows (when `index` is
// given) go into arrays allocated here ("<function>: <name>" on failure); the
// shuffled list is returned in *chosen (n ints). The caller releases all of them.
void DrawCandidateSample(int n, int m, double **data, int **labels, int *n_labels, int **index,
                         double ***s_data, int ***s_labels, int **s_n_labels, int ***s_index,
                         int **chosen, const char *function, const char *data_name,
                         const char *labels_name, const char *n_labels_name,
                         const char *index_name);

// The training and evaluation sets of one evaluation.
struct CandidateSets {
  double **train_data;
  int n_train;
  int **train_labels;
  int *train_n_labels;
  int **train_index;
  int *train_S;         // selection of the training instances, or NULL
  int **train_matrix;   // per-label selection of the training instances, or NULL
  double **eval_data;
  int m;
  int **eval_labels;
  int *eval_n_labels;
  int **eval_index;
  int **cache;          // neighbour cache of the training set (when it is the whole set)
};

// The predictions of one evaluation into h (m label lists of room L), f (m rows of L
// scores) and n_h. With `external` the method "ML external fitness evaluator"
// trains through its script and predicts the first `tested` evaluation rows (a
// progress line names it and c.generation at "Show progress" above 1); otherwise
// c.method is trained with c's records (private ones when NULL), `chain`, k, k per
// label, clusters and feature mask, applied to all m rows and released. Returns the
// number of rows predicted; *ranking says whether f holds scores and *k_used the k
// ML-kNN used (c.k for the other methods).
int PredictCandidate(GlobalParameters *params, const CandidateFitness &c, const CandidateSets &sets,
                     bool external, int tested, int *chain, int **h, double **f, int *n_h,
                     bool *ranking, int *k_used);

// Evaluates one candidate and returns its fitness; writes its performance through
// `c.performance` when given.
//
// The candidate is the first of: the feature mask (every instance trains, the mask
// is the trainer's subspace); S; the per-label matrix; with "ML instance selection
// per label", a matrix whose row j borrows the selection of the member that the
// combination chooses in subpopulation j (a negative choice gives an empty row);
// the selection CreateSelectionFromSubpopulations merges from the subpopulations
// (qs through `c.qs`, the member weights with "ML CC weighted subpopulations for
// quorum sensing"); every instance once.
//
// Reductions, computed first: R (the share of features or instances dropped; with
// a per-label matrix the share of instances no label keeps), RL (per-label matrix:
// 1 - non-zero entries / (L n)), OS and RM (multi-selection: the mean
// multiplicity and 1 minus it), E (the share of the synthetic tail that is kept),
// NS (the share of negative combination entries); "Gaussian reduction" maps R, RL
// and RM through the normal density of mean 0.9 and deviation 0.2.
//
// With "ML Use hash table" and a list, the candidate is looked up by its key: one
// character per gene ('1' non-zero, '0' zero; '-' for a negative per-label entry),
// followed by the hyper-parameters the candidate is scored with (k, clusters, and
// the chain of the chain methods), all of fixed width, so equal genes with another
// k are another candidate. A hit adds one to the list's hit count and returns the
// stored fitness (its performance is the fitness less the reduction terms of R, NS
// and RL); a fully evaluated candidate is added to the list.
//
// With "Three way instance selection" the method trains on the labels the matrix
// edits (CheatLabels; only negative to positive with "Three way only negative to
// positive"), and is scored against the original labels when "Three way evaluate
// with original labels" is on. `evaluation_size` (below n, above 0) scores on that
// many instances drawn at random; "Evolutionary ML training set size" (below n,
// above 0) trains on that many; either sample drops the neighbour cache. When
// "ML external fitness evaluation interval" I is not 0 and generation + 1 is a
// multiple of I, the external method "ML external fitness evaluator" scores the
// candidate instead (nothing built in is trained).
//
// Failures: status 8 "Infinite of NaN fitness value"; status 6 "ML-ESO penalty
// incompatible with geometric mean fitness" and, for a geometric mean whose
// exponent weights sum to 0, "Geometric mean fitness needs a weight among its
// exponent weights"; status 4 on allocation ("EvaluateIndividualFitness: ...",
// "main: n_h"); the trainers and the external runner end the run as they say.
double EvaluateIndividualFitness(GlobalParameters *params, const CandidateFitness &c);
