// AdaBoost-P (82): boosting with a Gaussian class model as prior. Every class gets
// a multivariate normal density fitted by maximum likelihood to its training
// instances; the densities weigh both the sampling of the members' training sets
// (instances the prior alone misclassifies are drawn more often) and the members'
// class scores, and the ensemble answers with score(c) = sum_t alpha_t p_t(c) g(c),
// g(c) the class density of the instance.
//
// The densities of one instance are used relative to the largest of them (ratios
// taken from their logarithms), since in many dimensions the densities themselves
// underflow or overflow; and every class covariance gets a small ridge on its
// diagonal, so that a class of few instances, or one with a constant feature, has
// a density that is tight around its instances instead of an infinite normalising
// factor. Any number of classes; dense data over all features only. A trainer of
// the common frame (ensembles/trainer-frame.h) with a record of its own.
#pragma once

struct GlobalParameters;
union LearnerModel;

// The record.
struct PBoostEnsemble {
  int T;                         // "Ensemble size"
  int extra;                     // 0
  double *alpha;                 // [T] member weights
  double **mean;                 // [n_classes][n_features] class means
  // The inverse of a class's ridged covariance is block diagonal: 1 / ridge on the
  // diagonal of the features constant within the class, and a symmetric block over
  // the k others (over all features when the class model took the pseudo-inverse),
  // kept as its lower triangle: in many dimensions a full d x d inverse per class
  // and label is most of a run's memory.
  int *block_size;               // [n_classes] k
  int **block_features;          // [n_classes][k] the block's features, increasing
  int **block_position;          // [n_classes][n_features] a feature's row in the block, -1
                                 // for a constant one
  double **inverse_block;        // [n_classes][k (k + 1) / 2] entry (i, j), j <= i, at
                                 // i (i + 1) / 2 + j
  double *inverse_ridge;         // [n_classes] 1 / ridge
  double *log_factor;            // [n_classes] ln of the Gaussian normalising factor; -inf
                                 // for a class without training instances
  LearnerModel *bcs;             // [T] members
  int base;                      // "Multi-classifier base learner"
  // For instances that differ from a common row b in few features (binary
  // features, say): the quadratic form of x = b + z is that of b plus terms in
  // the few non-zero entries of z. Row 0 holds each feature's most frequent
  // training value, row 1 its second most frequent (the first again for a
  // feature of one value), so that a row of mostly ones is near row 1.
  double *common[2];             // [n_features] the rows b
  double *common_form[2];        // [n_classes] (b - mean)' S (b - mean); 0 for a class without
                                 // density
  double **common_product[2];    // [n_classes][n_features] S (b - mean)
  unsigned long long serial;     // no other class model of the process has had it
                                 // (GetGaussianPrior): densities are kept by it
};

// Refusals (status 1): sparse data, "AdaBoost-P for sparse data"; then a feature
// mask that leaves a feature out, "AdaBoost-P for subspaces". Allocation failures:
// status 4, "TrainAdaBoostP: <variable>".
PBoostEnsemble *TrainAdaBoostP(const GlobalParameters *params, double **data, int n,
                               const int *labels, int n_features, int n_classes, int **sparse,
                               const int *subset, const int *features);

// Class means and covariances (divisor m - 1, 0 for fewer than two instances)
// over the instances of each class inside the mask (all when it is NULL), and the
// counts; a class without instances keeps zeros.
void GaussianMaximumLikelihoodEstimation(double **data, int n, const int *labels, int n_classes,
                                         int d, const int *mask, double **means,
                                         double ***covariances, int *counts);

// The class model of the record (means, inverse covariances of the ridged
// covariances, log factors) from the instances inside the mask, the common rows
// of all n instances and their terms, and for every training instance its class
// densities relative to the largest (n rows of n_classes into prior). On a record
// that has them already, the class blocks are replaced.
void GetGaussianPrior(double **data, int n, const int *labels, int n_classes, int d,
                      const int *mask, double **prior, PBoostEnsemble *pboost);

// ln of the density log_factor exp(-0.5 (x - mean)' S (x - mean)).
double LogGaussian(const double *x, const double *mean, double **inverse_covariance, int d,
                   double log_factor);

// LogGaussian of class c of the record: the same sums over the kept block (the
// inverse's zeros add nothing), so bit for bit LogGaussian over the full inverse.
double ClassLogGaussian(const PBoostEnsemble *pboost, int c, const double *x, int d);

// Class c's full d x d inverse covariance into inverse (rows allocated by the caller).
void UnpackInverseCovariance(const PBoostEnsemble *pboost, int c, int d, double **inverse);

// The densities of x relative to the largest (n_classes into g; all 0 when no class
// has a density). When x differs from a common row in at most half of the
// features, the quadratic forms are taken through that row's terms
// (the same values but for rounding), else by ClassLogGaussian.
void RelativeClassDensities(const PBoostEnsemble *pboost, const double *x, int d, int n_classes,
                            double *g);

// The first class of highest score; probabilities the scores over their sum;
// margin from them as ScoreMargin (ensembles/trainer-frame.h).
int AdaBoostPOutput(const GlobalParameters *params, const PBoostEnsemble *pboost, const double *x,
                    int n_features, int n_classes, const int *x_index, const int *features,
                    double **train_data, int n_train, const int *train_labels,
                    const int *train_subset, int true_label, int **train_sparse,
                    double *probabilities, double *margin);

// Releases what the record owns (an inverse block shared with other records only
// once the last of them is released); a missing weight, member or factor array
// ends the run with status 4, "Attempt to free NULL pointer". The record block
// stays.
void FreeAdaBoostP(PBoostEnsemble *pboost, const GlobalParameters *params, int n_classes,
                   int n_features);

// The class models are formed from each class's covariance block over the features
// that vary within it, the common rows from a count of each column's few values,
// the training rows' densities feature by feature over the rows, and a row's sums
// over its differing features several at a time (1, the default); 0 forms them
// through full d x d covariances, sorted columns, row by row and one sum at a time
// (tests). The record and the densities are the same bit for bit.
extern int adaboost_p_model_from_blocks;

// AdaBoostPOutput of a dense query of a block open on its thread
// (single/knn-blocks.h) takes its densities from those of the block's queries,
// worked out together at the first query asked and kept on the thread (1, the
// default); 0 takes each query's alone (tests). The densities are the same bit
// for bit.
extern int adaboost_p_densities_by_query_block;

// A query block of a run (single/knn-blocks.h) takes its densities from those of
// all the run's queries, formed in pieces (one for each thread of the run, of
// at least 128 queries) as its blocks ask for them and shared by the threads, so
// that the threads' smaller blocks do not cut the reads of an inverse into more
// passes (1, the default); 0 forms them per block (tests). The densities are the
// same bit for bit.
extern int adaboost_p_densities_by_query_run;

// A class's terms of both common rows are taken in one pass over its inverse (1,
// the default); 0 takes one row at a time (tests). The records are the same bit
// for bit.
extern int adaboost_p_common_terms_together;

// The rows' sums over their block features before a feature, formed four rows
// side by side, take the next row into a lane as soon as its row is done (1, the
// default); 0 takes four rows at a time and finishes the longer ones alone
// (tests). The densities are the same bit for bit.
extern int adaboost_p_densities_lanes_refilled;

// Where each feature's departures from the common rows take at most two values
// (binary features, however scaled), those sums read each block feature's row
// in the inverse and which of its two values the row's departure is in one
// integer (1, the default) rather than beside its departure; 0 reads both
// (tests). The densities are the same bit for bit.
extern int adaboost_p_densities_paired_steps;

// The class means are summed row by row as the set's fingerprint reads the rows,
// and the trainer tells the fingerprint from there on (1, the default); 0 tells
// it first and sums the means in a pass of their own (tests). The records and
// the fingerprints are the same bit for bit.
extern int adaboost_p_means_with_fingerprint;

// A class's rows are centred for its covariance as whole rows where every
// feature varies within the class (1, the default); 0 centres each value
// through the list of varying features (tests). The records are the same bit
// for bit.
extern int adaboost_p_centres_whole_rows;

// A class's terms of the common rows (S u and u' S u) are summed as its inverse
// is packed, in the order of the pass over the inverse of their own (1, the
// default); 0 takes them in a pass of their own (tests). The records are the
// same bit for bit.
extern int adaboost_p_terms_with_packing;

// The densities of rows far from both common rows, formed feature by feature
// over the rows with the others, take four rows' quadratic forms in one pass
// over a class's inverse (1, the default); 0 takes one row at a time (tests).
// The densities are the same bit for bit.
extern int adaboost_p_far_rows_together;

// A class of the same rows of a set of the same values as a class of a record
// still kept takes that record's class model and shares its inverse block (1, the
// default); 0 forms every class model anew (tests). The records are the same bit
// for bit.
extern int adaboost_p_shares_class_blocks;

// The common rows and the training rows' departures from them are taken once for
// a set of the same values and shared by its records, and the queries'
// departures once per query block for the records of the same common rows (1,
// the default); 0 takes them for every record (tests). The records and densities
// are the same bit for bit.
extern int adaboost_p_shares_row_terms;

// The blocks of a class's covariance and centred rows ask for huge pages where
// they hold whole ones (1, the default; core/matrix.h); 0 takes plain
// blocks (tests). The records are the same bit for bit.
extern int adaboost_p_blocks_on_huge_pages;

// Where the rows' departures take two values in every feature (as paired steps
// read them), the products of a row of the inverse with both values of each
// block feature before it are formed once for all the rows that leave the
// common row at its feature, where they take more products than that (1, the
// default); 0 forms each row's own (tests). The densities are the same bit for
// bit.
extern int adaboost_p_densities_scaled_rows;

// Those products are formed eight at a time where the processor has 512-bit
// lanes (1, the default); 0 forms two at a time (tests). The products are the
// same bit for bit.
extern int adaboost_p_scaled_rows_in_lanes;

// The class means' sums and the centred rows of a class where every feature
// varies are formed as many entries at a time as the processor's lanes hold
// (1, the default); 0 two at a time (tests). Each entry is its own sum or
// difference, so the records are the same bit for bit.
extern int adaboost_p_row_loops_in_wide_lanes;

// The rows that leave the common rows at a feature are taken in order of how
// many departures each has before it (1, the default); 0 in order of the rows
// (tests). The densities are the same bit for bit.
extern int adaboost_p_entries_by_rank;

// The learner table's record (single/learner-family.h).
struct LearnerFamily;
extern const LearnerFamily kAdaBoostPLearners;
