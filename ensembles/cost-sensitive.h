// Cost-sensitive boosting for imbalanced multi-class data: AdaC1, AdaC2, AdaC3
// (Sun et al., "Cost-sensitive boosting for classification of imbalanced data",
// Pattern Recognition 2007; learners 38-40) and CSB0, CSB1, CSB2 (Ting 2000;
// learners 41-43). Class costs computed from the class frequencies (rare classes
// cost more) enter the initial weights and the weight update; members are
// trained on weighted resamples and vote with their alphas through
// AdaBoostOutput (ensembles/ensemble.h).
#pragma once

struct GlobalParameters;
struct BoostEnsemble;
union LearnerModel;

// The two families of the shared loop.
enum CostFamily : int { COST_FAMILY_ADAC, COST_FAMILY_CSB };

// AdaC variant 1, 2 or 3: costs C = m / c (AdaC1) or ln(m / c + 1), normalised;
// initial weights C[y] normalised; update w exp(s a c), c w exp(s a) or
// c w exp(s a c) with s = -1 for a correct answer, +1 for a wrong one. Returns a
// new record for the caller's ensemble slot (release: FreeBoostEnsembleSlot).
// "Ensemble size" below 0: status 6. Allocation failures: status 4,
// "TrainAdaC: <variable>".
BoostEnsemble *TrainAdaC(const GlobalParameters *params, double **data, int n, const int *labels,
                         int n_features, int n_classes, int **sparse, const int *subset,
                         const int *features, int variant);

// CSB variant 0, 1 or 2, with the cost vector ln(1 + m / c) or, with "Multi-class
// CI use cost matrix", the row-normalised matrix C[i][j] = c_j / c_i. Same
// record, release and refusals as TrainAdaC, messages "TrainCSB: <variable>".
BoostEnsemble *TrainCSB(const GlobalParameters *params, double **data, int n, const int *labels,
                        int n_features, int n_classes, int **sparse, const int *subset,
                        const int *features, int variant);

// The AdaC update of w (in place: new_w is w) after member `member`; sets
// *alpha_t. C is the class cost vector.
void GenerateAdaCSample(const GlobalParameters *params, const LearnerModel *member, double *w,
                        double *new_w, double *alpha_t, int n, int n_classes, double **data,
                        const int *labels, int n_features, int base, int **sparse,
                        const int *features, const int *subset, int variant, const double *C);

// The CSB update; exactly one of cost_vector and cost_matrix is given.
void GenerateCSBSample(const GlobalParameters *params, const LearnerModel *member, double *w,
                       double *new_w, double *alpha_t, int n, int n_classes, double **data,
                       const int *labels, int n_features, int base, int **sparse,
                       const int *features, const int *subset, int variant,
                       const double *cost_vector, double **cost_matrix);

// Class counts (each instance once, only those of non-zero mask entry when a
// mask is given) into counts (n_classes ints).
void CountClasses(const int *labels, int n, int n_classes, const int *subset, int *counts);

// The records of "AdaC1" .. "AdaC3" and "CSB0" .. "CSB2" in the learner table
// (single/learner-family.h); the row's flag is the variant.
struct LearnerFamily;
extern const LearnerFamily kAdaCLearners;
extern const LearnerFamily kCSBLearners;
