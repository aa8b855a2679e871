// Bagging and boosting of two-class members on bags topped up with synthetic
// minority instances (synthetic instance oversampling: new instances are copies of
// minority instances with features blanked at random and filled in again by an
// imputation method; here the outside script "impute.py", external/imputer.h).
//
// Every member t of T learns a bag of as many majority draws as the larger class
// has instances and a minority share growing with E = (t + 1) / T: bag size
// F = c_M E / c_m c_m + c_M (truncated), then, while the minority part is still
// small (ratio (1 - E) c_M / c_m above 1), SIOS multiplies it by that ratio with
// synthetic rows. For c_M = 100, c_m = 20, T = 10 member 0 learns 100 majority and
// 10 minority draws and 35 synthetic rows; member 9 learns 100 and 100 draws.
//
// - SIBag (93) and MIBag (94): uniform draws within each class, every member votes
//   with weight 1; MIBag asks the imputer for multiple imputation.
// - SIBoost (95) and MIBoost (96): draws by the boosting weights within each class
//   (the misclassified instances' weights scaled by 1 / (2 e), the others' by
//   1 / (2 (1 - e)), e kept within [0.001, 0.999]) and members weighted by
//   ln((1 - e) / e) within the alpha bounds.
// All four answer through AdaBoostOutput and refuse sparse data.
#pragma once

struct GlobalParameters;
struct BoostEnsemble;

// The number of rows SIOS adds to `count` source rows for `ratio`:
// (int)(ratio x count) - count, or 0 when that is not positive.
int SyntheticInstanceCount(int count, double ratio);

// Synthetic instance oversampling: SyntheticInstanceCount(count, ratio) new dense
// rows of `inputs` values, each a copy of a uniformly drawn source row with every
// feature blanked with probability "SIOS missing rate" and the blanks filled in by
// ImputeMissingValuesEM (multiple imputation with `multiple`). *new_rows receives
// the rows (none, and NULL, when the count is 0), which the caller frees with
// FreeScalarMatrix; returns their number. Imputer failures end the run inside
// ImputeMissingValuesEM.
int SIOS(const GlobalParameters *params, double **source, int count, int inputs, double ***new_rows,
         bool multiple, double ratio);

// "Ensemble size" members of "Multi-classifier base learner", flag 1 for multiple
// imputation. n_classes other than 2: status 6, "SIBag only valid for two class
// problems" ("SIBoost ..."); then sparse data: status 1, "Sparse format for SIBag
// mewethod" ("... SIBoost ..."). A set without minority instances gives members
// that learn majority draws only.
BoostEnsemble *TrainSIBag(const GlobalParameters *params, double **data, int n, const int *labels,
                          int n_features, int n_classes, int **sparse, const int *subset,
                          const int *features, int flag);
BoostEnsemble *TrainSIBoost(const GlobalParameters *params, double **data, int n, const int *labels,
                            int n_features, int n_classes, int **sparse, const int *subset,
                            const int *features, int flag);

// The learner table's record (single/learner-family.h): SIBag, MIBag, SIBoost and
// MIBoost (the row's flag: multiple imputation).
struct LearnerFamily;
extern const LearnerFamily kSIBagLearners;
extern const LearnerFamily kSIBoostLearners;
