// Discretised naive Bayes (learner "NBC").
//
// Every feature's range is cut into intervals (equal width, equal frequency, PKID,
// WPKID, or the supervised MDL cuts of Fayyad and Irani); the class priors and the
// per-class interval frequencies are estimated with add-one (Laplace) smoothing, and
// an instance gets the score P(c) * prod_f P(interval of x_f | c), computed through
// logarithms (Yang and Webb, "Discretization for naive-Bayes learning", 2009).
#pragma once

struct GlobalParameters;

// The trained model. The single-learner interface allocates the record;
// TrainNBCClassifier fills it and FreeNBC releases its arrays.
struct NBCModel {
  double ***freq;      // [n_classes][n_features][n_intervals[f]]: smoothed interval frequencies
  double **limit;      // [n_features][n_intervals[f]]: ascending upper ends (inclusive);
                       // the last entry of a row is not used as a bound
  double *class_freq;  // [n_classes]: smoothed class priors
  int *n_intervals;    // [n_features]: number of intervals of each feature
};

// Fills *model from the instances whose subset entry is not 0 (all when subset is
// NULL); index_rows holds the SparseRow index rows, NULL for dense data (absent
// sparse values count as 0). The discretisation is the option
// "Naive Bayes learner discretization" (0 EWD, 1 EFD, 2 PKID, 3 WPKID, 4 FANDI) with
// "Naive Bayes learner intervals" for EWD and EFD, where a count below 1 ends the run
// with status 6. Training never applies a feature mask.
void TrainNBCClassifier(const GlobalParameters *options, NBCModel *model, int n, const int *labels,
                        int n_features, double **data, int n_classes, const int *subset,
                        int **index_rows);

// Returns the class with the largest score (the first one on ties, 0 when n_classes
// is 1 or less) and copies the scores, normalised to sum 1 (the posteriors), into
// out when it is not NULL.
// Features whose mask entry is 0 do not change any score.
int NBCOutput(const NBCModel *model, const double *x, int n_features, int n_classes, double *out,
              const int *features, const int *x_index);

// The true class's score minus the best score of another class (best starting at -1.0).
double NBCMargin(const NBCModel *model, const double *x, int n_features, int n_classes,
                 const int *features, int true_class, const int *x_index);

// Releases every array of the model (not the record); a NULL row or array ends the
// run with status 4, "Attempt to free NULL pointer".
void FreeNBC(NBCModel *model, int n_features, int n_classes);

// The record of "NBC" in the learner table (single/learner-family.h).
struct LearnerFamily;
extern const LearnerFamily kNBCLearners;
