// The SVM library: records, model file and the C interface of training and
// prediction.
//
// Support vector machines for classification (C-SVC, nu-SVC), one-class estimation
// and regression (epsilon-SVR, nu-SVR), solved by sequential minimal optimisation
// (Platt 1998; Fan, Chen and Lin, "Working set selection using second order
// information", JMLR 2005), with one-against-one multi-class training, Platt
// sigmoids for probabilities (Lin, Lin and Weng 2007) and pairwise coupling (Wu,
// Lin and Weng 2004). Beside the classic kernels the library has eight string
// kernels over sequences (kernel types 5 to 12) and two further integer parameters,
// `hktype` and `offset`.
//
// Rows are arrays of svm_node ended by a node whose index is -1; the first node of
// a row may carry a SpectrumCache for the k-mer kernels. The library writes nothing
// but its warnings and model-file messages, all on standard error.
#pragma once

#include <cstdio>

// The per-row cache of the k-mer string kernels (spectrum, mismatch, wildcard):
// the row's distinct codes in ascending order with their weights and the norm of
// the weights. Empty state: n -1, no list, norm -1.0, no count.
struct SpectrumCache {
  int n;
  double *list;
  double norm;
  double *count;
};

struct svm_node {
  int index;
  double value;
  SpectrumCache *spectrum;
};

// A training set: l rows, their labels or targets y and their addresses x. The
// problem owns neither the rows nor the arrays.
struct svm_problem {
  int l;
  double *y;
  svm_node **x;
};

enum { C_SVC, NU_SVC, ONE_CLASS, EPSILON_SVR, NU_SVR };
enum {
  LINEAR,
  POLY,
  RBF,
  SIGMOID,
  PRECOMPUTED,
  WD,
  WDS,
  LI,
  SPECTRUM,
  MISMATCH,
  SMITHWATERMAN,
  WILDCARD,
  HYBRID
};

struct svm_parameter {
  int svm_type;
  int kernel_type;
  int degree;
  double gamma;
  double coef0;
  int hktype;
  int offset;
  double cache_size;  // megabytes
  double eps;
  double C;
  int weight_count;
  int *weight_labels;
  double *weight;
  double nu;
  double p;
  int shrinking;
  int probability;
};

struct svm_model {
  svm_parameter parameters;
  int nr_class;
  int total_sv;
  svm_node **SV;
  double **coefficients;  // nr_class - 1 arrays of total_sv
  double *rho;            // nr_class (nr_class - 1) / 2
  double *probA;
  double *probB;
  int *sv_indices;  // 1-based positions in the training problem
  int *label;
  int *nr_sv;
  // 1 for a loaded model (one node block), 0 for a trained one, 2 for a loaded
  // model whose rows live only in packed_sv (every SV entry NULL).
  int owns_rows;
  // A loaded model's support vectors packed for the dense kernel road
  // (svm/kernel.h), or NULL.
  struct PackedRows *packed_sv;
};

// Name tables in code order, each ended by a null entry.
extern const char *const svm_type_table[];
extern const char *const kernel_type_table[];

extern "C" {

// Trains a model on the problem; the model's SV entries point into the problem's
// rows, so it must be released before them. The parameters must have passed
// svm_check_parameter.
svm_model *svm_train(const svm_problem *prob, const svm_parameter *param);

// Fills target[l] with the nr_fold-fold cross-validated prediction of every row.
void svm_cross_validation(const svm_problem *prob, const svm_parameter *param, int nr_fold,
                          double *target);

// Refits the pairwise probability sigmoids of a classification model that has
// them to the model's own decision values on l instances: dec_values holds l rows
// of k(k-1)/2 values (svm_predict_values), labels their classes. A pair whose two
// classes do not both occur keeps its sigmoid. For a model trained on a reduced
// set (a condensed one), whose internal cross-validation misleads the fit.
void svm_refit_probability(svm_model *model, int l, const double *dec_values,
                           const int *labels);

// Writes the k(k-1)/2 pairwise decision values (one value for one-class and
// regression) and returns the prediction.
double svm_predict_values(const svm_model *model, const svm_node *x, double *dec_values);
double svm_predict(const svm_model *model, const svm_node *x);
// The prediction and, for a classification model with sigmoids, the nr_class
// probabilities; otherwise svm_predict with prob_estimates untouched.
double svm_predict_probability(const svm_model *model, const svm_node *x, double *prob_estimates);

// The first message that applies to the parameters, or NULL when they are usable.
const char *svm_check_parameter(const svm_problem *prob, const svm_parameter *param);

// Writes the model text file under the "C" number format; 0 on success, -1 when
// the file cannot be created or a write or close fails.
int svm_save_model(const char *model_file_name, const svm_model *model);
// Reads a model file; NULL for a missing or malformed file (the header messages
// go to standard error). The model owns its rows, each with an empty SpectrumCache.
svm_model *svm_load_model(const char *model_file_name);

void svm_free_model_content(svm_model *model);
void svm_free_and_destroy_model(svm_model **model);
void svm_destroy_param(svm_parameter *param);

int svm_get_svm_type(const svm_model *model);
int svm_get_nr_class(const svm_model *model);
void svm_get_labels(const svm_model *model, int *label);
void svm_get_sv_indices(const svm_model *model, int *sv_indices);
int svm_get_nr_sv(const svm_model *model);
double svm_get_svr_probability(const svm_model *model);
int svm_check_probability_model(const svm_model *model);
// Accepts a print function and ignores it: the library writes no trace.
void svm_set_print_string_function(void (*print_func)(const char *));

}  // extern "C"

// Releases a cache's list and count and returns it to the empty state; the record
// itself stays with its owner. Nothing happens for a NULL cache.
void FreeSpectrumCache(SpectrumCache *cache);
// Sets a cache to the empty state without releasing anything.
void ClearSpectrumCache(SpectrumCache *cache);
