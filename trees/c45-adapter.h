// The C4.5 inducer as single-label learner 2 ("C4.5"): training from a dense
// dataset, classification of one instance, class weights, margins and the grid
// search of TRIALS, soft thresholds and pruning.
//
// Every function here holds the inducer's recursive module lock
// (C45ModuleLock(), trees/c45-state.h) from entry to return, so one C4.5
// training or classification runs at a time in the process. The trained model is
// the root C45Node; its owner releases it with ReleaseTree and prints it with
// PrintTree and TreeSize. After a training, c45::FileName holds the base name of
// the (already removed) names file; the single-label test loop frees it.
#pragma once

#include "trees/c45-state.h"

struct GlobalParameters;

namespace c45 {
// Writes the names file of a training with n_classes classes ("o1, ..., oC"
// and an empty line) and n_features continuous attributes ("x%d: continuous")
// under a fresh unique name "./c45-XXXXXX.names", created exclusively in the
// current directory, and leaves the base name (without ".names", at most 99
// bytes) in `base`. When the file cannot be created, `base` is the unfilled
// template, which the names reader then fails to open.
void WriteNamesFile(int n_classes, int n_features, char *base);

// Fills the case table Item from the instances whose subset entry is not 0 (all
// when subset is NULL): slot a the float of data[j][a] (times features[a] when a
// mask is given), the class slot labels[j]; MaxItem is the index of the last
// case. The table and rows report "main: Item" when they cannot be allocated; a
// class outside 0..n_classes - 1 ends the run with status 6.
void FillCaseTable(double **data, const int *features, int n, const int *labels, int n_features,
                   const int *subset, int n_classes);
}  // namespace c45

// Grows a tree on the instances of `data` (n dense rows of n_features doubles,
// multiplied by the feature mask when one is given) whose subset entry is not 0
// (all when subset is NULL), with classes labels[j] in 0..n_classes - 1.
// TRIALS 1 (or less) grows one tree from all instances, more the best of that
// many windowed trials (random() draws); "Prune tree" returns the pruned tree and
// "Soften thresholds" softens it. With release the work tables are freed. The
// names file is written under a fresh unique name in the current directory and
// removed after reading. No selected instance ends the run with status 9 "No
// items"; a class outside 0..n_classes - 1, no class at all or a negative feature
// count with status 6. The caller owns the tree.
C45Node *TrainC45(const GlobalParameters *params, double **data, const int *features, int n,
                  const int *labels, int n_features, bool release, const int *subset,
                  int n_classes);

// The class of instance x (n_features dense values, masked by features when
// given); 0 for a NULL tree.
int C45Output(const C45Node *tree, const double *x, const int *features, int n_features);

// As C45Output; values[c] receives the class weight of class c for c < n_classes
// (0 for classes the tree was not grown with). The weights sum to 1 up to rounding.
int C45OutputValues(const C45Node *tree, const double *x, const int *features, int n_features,
                    int n_classes, double *values);

// The class weight of `label` minus the largest weight among the other classes
// (-1e21 when there is no other class).
double C45Margin(const C45Node *tree, const double *x, int label, int n_classes, int n_features,
                 const int *features);

// The record of "C4.5" in the learner table (single/learner-family.h).
struct LearnerFamily;
extern const LearnerFamily kC45Learners;
