// k-nearest-neighbour rule: the model record of the lazy learners k-NN (id 1),
// 1-NN (id 9) and reverse k-NN (id 18), the class vote, the margins, and the
// sorted nearest list that every neighbour search of the k-NN family shares.
#pragma once

// Model of learners 1, 9 and 18. k-NN and 1-NN keep only k and n: every output is
// handed the training rows again. The reverse k-NN adds one radius per training
// instance. `labels` stays NULL unless a multi-label method that owns a class
// vector of its own stores it here (that method allocates and frees it).
//
// Trained under the training-size cap ("Maximum number of instances for
// training"), a model keeps the drawn sample it was trained on: row pointers into
// the caller's rows, with the sample's own classes, index rows and instance mask
// (arrays the model owns, released with it). The outputs then consult the sample
// instead of the training set they are handed, whose rows would not match the
// model (the reverse k-NN's radii belong to the sample's rows).
struct KNNModel {
  int k;
  int n;
  void *unused_a;  // never filled
  void *unused_b;  // never filled
  double *distance_to_furthest_neighbor;
  int *labels;
  double **sample_rows;  // n rows, or NULL without a cap
  int *sample_classes;   // n classes
  int **sample_index;    // n index rows, or NULL for dense rows
  int *sample_mask;      // n instance-mask entries, or NULL for all
  // The training instances "Instance selection" kept (n ints, 0 = dropped), which
  // every vote combines with the caller's selection; NULL: all. Owned.
  int *selection;
};

// Hands a capped training sample (n rows with their classes, index rows and
// instance mask; the arrays are taken over, the rows stay the caller's) to a lazy
// model trained on it.
void KeepTrainingSample(KNNModel *model, double **rows, int *classes, int **index, int *mask);

// ---- Sorted nearest list -------------------------------------------------------
// k slots in increasing distance, empty slots at distance 1e21 with instance -1.
// A candidate enters only when strictly nearer than the k-th slot, at the first
// slot whose distance is not below its own (so a later candidate is placed before
// earlier ones at equal distance); the last slot's content is dropped.

// Empties the k slots.
void ClearNearestList(int *slot_index, double *slot_distance, int k);
// Offers candidate i at distance d; returns the (new) distance of slot k - 1.
// A NaN distance never enters.
double OfferNearest(int *slot_index, double *slot_distance, int k, int i, double d);

// Fills the k slots with the nearest of rows 0 .. n - 1 to x (rows whose mask entry
// is 0 skipped), stopping early once the k-th distance is 0. Returns the number of
// filled slots.
int SearchNearestList(const double *x, double **rows, const int *mask_features, int n, int k,
                      int features, const int *instance_mask, int **index, const int *x_index,
                      int *slot_index, double *slot_distance);

// The slots SearchNearestList fills for k from its list for a larger width (the
// `filled` slots it filled for width, reordered by increasing row: rows[],
// distances[]), for the searches of many k over the same rows. Only the rows not
// beyond the k-th distance decide the k slots, and those are all in the longer
// list unless the k-th distance ties with the width-th one in a full list: then -1
// is returned (search anew); otherwise the filled count. k <= width.
int NearestListFromLongerList(const int *rows, const double *distances, int filled, int width,
                              int k, int *slot_index, double *slot_distance);

// ---- Lazy learners as base learners ----------------------------------------------

// True for the learners that classify by the classes of their training instances:
// k-NN (1), 1-NN (9) and reverse k-NN (18). The single-learner interface keeps no
// classes for them, so every caller that trains one on classes of its own (a
// label's 0/1 targets, labelset codes) stores a copy in the model's `labels` after
// training, hands it back at every output and releases it before the model.
// Callers whose classifiers see rows that are not kept (chain or meta-features)
// refuse these learners instead.
bool LearnerKeepsTrainingClasses(int learner_id);

// ---- Interfaces ------------------------------------------------------------------

// Class of x by the majority of its k nearest training rows (rows 0 .. n - 1;
// instance_mask entry 0 = not a candidate). With a neighbour-order matrix
// (neighbors_cache) its row `cache_row` is walked instead and no distance is
// computed. `neighbours` (k ints) receives the nearest instances, -1 for an empty
// slot; `votes` (classes ints) receives the class counts when given. Ties go to
// the lowest class; with one class or fewer the class is 0. k <= 0 takes no
// neighbour and answers 0. Reentrant; nothing is allocated on failure paths.
int kNNCategory(const double *x, double **rows, const int *mask, int n, int k, int features,
                const int *labels, int classes, int *neighbours, const int *instance_mask,
                int *votes, int **neighbors_cache, int cache_row, int **index, const int *x_index);

// Margin of the 1-NN rule: (distance to the nearest other-class row) - (distance to
// the nearest true-class row); one-sided cases give -1/other or 1/same (+-1 when
// the distance is not above 1e-6); no candidate gives 0.
double NearestNeighbourMargin(const double *x, int true_class, const int *mask, double **rows,
                              int n, int features, const int *labels, const int *instance_mask,
                              const int *x_index, int **index);

// Margin of the k-NN rule: (votes of the true class - largest other vote, at least
// 0) / k, in [-1, 1]; k = 1 is NearestNeighbourMargin.
double kNearestNeighbourMargin(const double *x, int true_class, const int *mask, double **rows,
                               int n, int features, int k, const int *labels, int classes,
                               const int *instance_mask, const int *x_index, int **index);

// The k nearest dense rows of class `which_class` to x (no mask), written into
// neighbours (k ints, -1 for an empty slot). Needs k <= n. Status 4
// "kNNOfOneClass: dist" when its buffer cannot be allocated.
void kNNOfOneClass(const double *x, double **rows, int which_class, int n, int k, int features,
                   const int *labels, int *neighbours);

// The records of "k-NN", "1-NN" and "Rk-NN" in the learner table (single/learner-family.h).
struct LearnerFamily;
extern const LearnerFamily kKNNLearners;
extern const LearnerFamily kNearestNeighbourLearners;
extern const LearnerFamily kReverseKNNLearners;
