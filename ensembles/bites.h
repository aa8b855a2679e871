// Learning from bites (learner 35): an ensemble for large training sets built
// from many small importance-sampled bites (after Breiman, "Pasting small votes
// for classification in large databases and on-line", Machine Learning 1999).
// The training set is dealt into subsets; within each subset every member learns
// one bite, which takes the instances the out-of-bag vote of the subset's earlier
// members gets wrong and the others with probability e / (1 - e), e the smoothed
// error rate. Every member votes with weight 1 through AdaBoostOutput.
#pragma once

struct GlobalParameters;
struct BoostEnsemble;

// Trains S x "Learning From Bites iterations" members of "Multi-classifier base
// learner", S = ceil(n / subset size) (1 when n is below the subset size, which
// then becomes n; the bite size is lowered to the subset size where it exceeds
// it; the lowered sizes are used for this training only). Returns a new record
// for the caller's ensemble slot (release: FreeBoostEnsembleSlot). A bite that
// cannot be filled by the acceptance rule (every instance voted right with
// e = 0) is completed by uniform draws after 100 draws per subset instance.
// Note the order: n_features second, instance mask before feature mask.
BoostEnsemble *ConstructLearningFromBitesEnsemble(const GlobalParameters *params, int n_features,
                                                  double **data, int n, const int *labels,
                                                  int n_classes, const int *subset,
                                                  const int *features, int **sparse);

// Mean of the listed entries of v (of the first count entries without a list);
// 0 for count 0.
double AverageScalarVectorWithList(const double *v, const int *list, int count);

// The record of "LearningFromBites" in the learner table (single/learner-family.h).
struct LearnerFamily;
extern const LearnerFamily kLearningFromBitesLearners;
