// Multi-class ensembles of two-class members through output codes: every member t
// is tied to column t of a coding matrix over the classes (+1, -1, or 0 for a
// class left out), learns the classes coded +1 (its class 1) against those coded
// -1 (its class 0), and votes with weight alpha[t] for every class whose code
// agrees with its answer.
//
// - AdaBoost.OC (51; Schapire, "Using output codes to boost multiclass learning
//   problems", ICML 1997), AdaBoost.ECC (52; Guruswami and Sahai, "Multiclass
//   learning, boosting, and error-correcting codes", COLT 1999) and AdaBoost.SECC
//   (70): boosting over a mislabel distribution D[i][k] (the weight of "instance
//   i is not of class k"), each member learning a roulette sample drawn by the
//   instances' share of D across its column's cut.
// - ECOC (54) and ECOC(sparse) (55; Dietterich and Bakiri 1995, Allwein, Schapire
//   and Singer 2000): one member per column of a dense or sparse random code,
//   trained in parallel on the whole set, all voting with weight 1.
//
// Members of the k-NN family (single/knn.h, LearnerKeepsTrainingClasses) classify by the labels
// of their training set at every answer: they are always handed the two-class
// labels of their own column (classes coded 0 left out of the set), never the
// multi-class ones.
#pragma once

struct GlobalParameters;
union LearnerModel;

// The record, held in the caller's ensemble slot; also built by the AdaBoost.ERP
// and MSmoothBoost trainers.
struct ECOCEnsemble {
  int T;              // members and code columns: max("Ensemble size", n_classes)
  int **code;         // [n_classes][T]: +1, -1, or 0 (class not used by that member)
  double *alpha;      // [T] vote weights, 1.0 until set
  LearnerModel *bcs;  // [T] two-class members (class 1 = code +1)
  int base;           // "Multi-classifier base learner"
};

// A new record of T = max("Ensemble size", n_classes) empty members, every alpha
// 1.0 and an n_classes x T code of zeros. Allocation failures end the run with
// status 4 and "<function>: ecoc", "...: ecoc->alpha" or "...: ecoc->bcs".
ECOCEnsemble *NewECOCEnsemble(const GlobalParameters *params, int n_classes, const char *function);

// Fills the allocated n_rows x n_columns matrix with -1 (uniform draw below 0.5)
// or +1, row by row, then flips one uniformly drawn row of every column that holds
// a single sign (every column of a single row).
void CreateRandomOutputCodingMatrix(int **code, int n_columns, int n_rows);

// Fills the matrix with -1, 0 or +1 (index (int)(3u) into that list), row by row,
// then repairs every column that lacks a sign: all 0 gives two distinct rows +1
// and -1; no -1 sets a uniformly drawn row to -1, no +1 one to +1, drawing again
// (with two or more rows) when the drawn row holds the column's only entry of the
// other sign, so that every column of two or more rows ends with both signs.
void CreateSparseRandomOutputCodingMatrix(int **code, int n_columns, int n_rows);

// AdaBoost.OC (ecc false, eta 1.0), AdaBoost.ECC (ecc true, eta 1.0) or
// AdaBoost.SECC (ecc true, eta "AdaBoost.SECC eta"). The coding matrix is drawn
// and written into the output file under "AdaBoost.OC coding matrix" before the
// first member. Returns a new record (release: FreeAdaBoostOCSlot).
ECOCEnsemble *TrainAdaBoostOC(const GlobalParameters *params, double **rows, int n,
                              const int *classes, int n_features, int n_classes, double eta,
                              int **sparse, const int *subset, const int *features, bool ecc);

// ECOC with a dense (sparse_code false) or sparse random code, written under
// "ECOC coding matrix"; member t learns the whole set (less the classes coded 0
// in its column) with the two-class labels of its column. The members train in
// parallel, each with its own copy of the options and its own generator state
// seeded beforehand, so a fixed seed gives the same record with any thread count.
// Returns a new record (release: FreeAdaBoostOCSlot).
ECOCEnsemble *TrainECOC(const GlobalParameters *params, double **rows, int n, const int *classes,
                        int n_features, int n_classes, int **sparse, const int *subset,
                        const int *features, bool sparse_code);

// The vote: member t adds alpha[t] to every class k with 2 b = code[k][t] + 1 (b
// its two-class answer; a 0 never matches). `probabilities` (or NULL) gets the
// scores over their sum (left as they are when the sum is below 1e-4); `margin`
// (or NULL) p(c) minus the best other p when the answer c is the true class, else
// p(true) - p(c). Returns the first class of highest score.
int AdaBoostOCOutput(const GlobalParameters *params, const ECOCEnsemble *ecoc, const double *x,
                     int n_features, int n_classes, const int *x_index, const int *features,
                     double **train_rows, int n_train, const int *train_classes,
                     const int *train_subset, int true_class, int **train_sparse,
                     double *probabilities, double *margin);

// Member t's two-class answer (0 or 1) for x and, when p is given, its two class
// scores (class 1 = code +1). A member of the k-NN family is handed the two-class
// labels of column t and the caller's mask without the classes coded 0 there.
int OutputCodeMemberAnswer(const GlobalParameters *params, const ECOCEnsemble *ecoc, int t,
                           const double *x, int n_features, int n_classes, const int *x_index,
                           const int *features, double **train_rows, int n_train,
                           const int *train_classes, const int *train_subset, int true_class,
                           int **train_sparse, double *p);

// ---- Boosting over the columns ------------------------------------------------------
// The steps the boosting trainers of the record (AdaBoost.OC/ECC/SECC, AdaBoost.ERP,
// MSmoothBoost) share.

struct EnsembleSet;
struct MemberArrays;

// A new record (NewECOCEnsemble) with a random code (CreateRandomOutputCodingMatrix),
// written into the output file under "AdaBoost.OC coding matrix" when there is one.
ECOCEnsemble *NewRandomCodeEnsemble(const GlobalParameters *params, int n_classes,
                                    const char *function);

// Each instance's share of a class-weight matrix across column t's cut: d[i] = the
// sum of weight[i][k] over the classes k coded otherwise than the instance's class,
// divided by the sum over all instances (1 / n each when that sum is not above 0:
// a column that separates no class of the set draws uniformly).
void ColumnCutDistribution(const ECOCEnsemble *ecoc, int t, double **weight, const int *classes,
                           int n, int n_classes, double *d);

// Trains member t on a roulette sample of the set by the distribution d (running
// sums into cdf, n entries), its labels those of column t (class 1 = code +1).
void TrainColumnMember(const GlobalParameters *params, ECOCEnsemble *ecoc, int t,
                       const EnsembleSet &set, MemberArrays *m, const double *d, double *cdf);

// h[i] = member t's answer for instance i of the set as +1 (code +1) or -1, in a
// parallel loop over the instances; read from the classes the member's growth kept
// when m holds them (the member TrainColumnMember last grew on m).
void ColumnMemberSigns(const GlobalParameters *params, const ECOCEnsemble *ecoc, int t,
                       const EnsembleSet &set, int *h, const MemberArrays *m = nullptr);

// 1 (the default): the output-code boosting loops read a tree member's answers on
// the training set from the classes kept from its growth; 0 applies it again
// (tests).
extern int output_code_kept_classes;

// Releases alpha, every member (as a two-class model), the coding matrix and the
// member array; the record block stays. A missing piece ends the run with status
// 4, "Attempt to free NULL pointer".
void FreeAdaBoostOC(ECOCEnsemble *ecoc, const GlobalParameters *params, int n_classes,
                    int n_features);

// FreeAdaBoostOC, then the record block, leaving *slot NULL (status 4 when empty).
void FreeAdaBoostOCSlot(void **slot, const GlobalParameters *params, int n_classes, int n_features);

inline ECOCEnsemble *ECOCEnsembleOf(void *const *slot) {
  return static_cast<ECOCEnsemble *>(*slot);
}

// ---- The learner table ------------------------------------------------------------

// The trainer a row of kOutputCodeLearners calls (its flag).
enum OutputCodeVariant : int {
  OUTPUT_CODE_OC,           // AdaBoost.OC
  OUTPUT_CODE_ECC,          // AdaBoost.ECC
  OUTPUT_CODE_SECC,         // AdaBoost.SECC
  OUTPUT_CODE_ECOC,         // ECOC
  OUTPUT_CODE_ECOC_SPARSE,  // ECOC(sparse)
};

// The vote, margin and release of an ECOCEnsemble in the ensemble slot, as the
// learner table calls them; other trainers that build the record (AdaBoost.ERP,
// MSmoothBoost) can put them in their records.
struct LearnerFamily;
struct LearnerRow;
struct LearnerQuery;
int OutputCodeLearnerOutput(const GlobalParameters *o, const LearnerRow &row, const LearnerQuery &q,
                            const LearnerModel *model, void *const *ensemble, double *v);
double OutputCodeLearnerMargin(const GlobalParameters *o, const LearnerRow &row,
                               const LearnerQuery &q, const LearnerModel *model,
                               void *const *ensemble);
void FreeOutputCodeLearner(const GlobalParameters *o, const LearnerRow &row, LearnerModel *model,
                           void **ensemble, int C, int F);

// The learner table's record of AdaBoost.OC, AdaBoost.ECC, AdaBoost.SECC, ECOC and
// ECOC(sparse) (single/learner-family.h).
extern const LearnerFamily kOutputCodeLearners;
