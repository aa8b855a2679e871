// The decision-tree learners of the single-learner interface: 6 "DT(Accuracy)",
// 7 "IBT", 11 "DT(CART)", 12 "DT(C4.5)" and 13 "DT(ID3)". Each dispatcher case of
// those ids is one call here; the model slot holds the tree's root (DTNode *).
#pragma once

struct GlobalParameters;

// The split criterion of a tree learner: 0, "IBT split measure", 1, 2 or 3 for the
// ids 6, 7, 11, 12, 13; -1 for any other id.
int TreeLearnerCriterion(const GlobalParameters *options, int learner_id);

// Grows the learner's tree on the rows whose instance-mask entry is not 0 over the
// features whose mask entry is not 0 (no random subsets, cuts or importances).
// `weights` (n doubles of any scale, or NULL) are the instance weights of
// DT(Accuracy), DT(CART), DT(C4.5) and DT(ID3), which Wagging's members learn by:
// the tree starts from them divided by their sum over the instance mask (none when
// that sum is not above 0). IBT grows with its own internal weights and is given
// none. Returns the root.
void *TrainTreeLearner(const GlobalParameters *options, int learner_id, double **rows, int n,
                       const int *labels, int F, int C, int **index, const int *mask,
                       const int *instance_mask, const double *weights);

// The tree TrainTreeLearner grows without weights for learner 6, 11, 12 or 13, over
// a sample of the training set that `columns` indexes (the index's feature mask
// is the learner's): row r is instance instance[r] with class labels[r], held
// count[r] times (DecisionTreeTrainOnColumns). NULL for any other id.
struct DTColumns;
void *TrainTreeLearnerOnColumns(const GlobalParameters *options, int learner_id,
                                const DTColumns *columns, int n_rows, const int *instance,
                                const int *labels, const int *count, int C);

// The class of x; with v (C doubles) given, the class scores: the leaf's
// frequencies, or for IBT the path votes under "IBT do not use internal nodes" and
// "IBT predict with probabilities".
int TreeLearnerOutput(const GlobalParameters *options, int learner_id, const void *root,
                      const double *x, int C, const int *x_index, double *v);

// Margin of the true class y.
double TreeLearnerMargin(const GlobalParameters *options, int learner_id, const void *root,
                         const double *x, int y, int C, const int *x_index);

// Releases the tree and its root record and empties the slot; an empty slot ends
// the run with status 4, "Attempt to free NULL pointer".
void FreeTreeLearner(void **root);

// The record of these learners in the learner table (single/learner-family.h).
struct LearnerFamily;
extern const LearnerFamily kTreeLearners;

// TrainTreeLearnerOnColumns, also handing back the class scores TreeLearnerOutput
// gives each row's instance (row_scores, n_rows * C doubles), read off the leaf the
// row reached while the tree grew; a row whose leaf the growth does not know (held
// no times, NaN at a cut, a tree not laid out in one block) gets NaN as its first
// score, and its caller walks the tree for it.
void *TrainTreeLearnerOnColumnsScoringRows(const GlobalParameters *options, int learner_id,
                                           const DTColumns *columns, int n_rows,
                                           const int *instance, const int *labels,
                                           const int *count, int C, double *row_scores);
