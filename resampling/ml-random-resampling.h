// Random and partial random resampling of a multi-label training set.
//
// ML-ROS clones instances of the minority labels and ML-RUS deletes random
// instances without minority labels (Charte, Rivera, del Jesus and Herrera,
// "Addressing imbalance in multilabel classification", Neurocomputing 2015). PRUS
// and PROS work per label: PRUS takes random instances of a label's majority side
// out of that label's training by clearing entries of the per-label selection
// matrix, PROS appends copies of minority-side instances that are selected only for
// the labels they were made for.
//
// The dataset is the shared set of parallel arrays, passed by address where it
// changes. `label_selection` has `label_count` rows of one int per instance; a
// non-zero entry (l, i) means instance i takes part in the training of label l.
#pragma once

struct GlobalParameters;

// ML-ROS. Minority labels are those with irlbl > mean_ir. When there is none it
// returns without writing. Otherwise it writes "@Minority samples: %d" and
// "@Minority samples ratio: %lf" into the output file and makes up to
// (int)(instances x ratio) passes; every pass clones one random instance (from the
// label's bag of instances present at entry) for each label still above the mean,
// updates that label's frequency and irlbl (F / frequency, F the largest frequency
// at entry) and drops the label once its irlbl is at most mean_ir. At the end
// mean_ir becomes the mean of irlbl.
void MLRandomOversampling(const GlobalParameters *params, int *instances, double ***data,
                          int ***labels, int **n_labels, int label_count, double ratio,
                          int features, int ***in_index, double *irlbl, double *mean_ir,
                          int *label_frequency);

// Marks in `minority` (one byte per instance) the instances holding at least one
// label with irlbl >= mean_ir and returns the number holding none.
int CalculateMinorityInstances(int label_count, unsigned char *minority, int **labels,
                               const int *n_labels, const double *irlbl, int instances,
                               double mean_ir);

// ML-RUS: deletes up to (int)(instances x ratio) random instances that hold no
// minority label (irlbl >= mean_ir), in batches of up to 25 draws, recomputing
// irlbl, mean_ir and the marks after every batch; writes "@Majority samples: %d"
// and "@Majority samples ratio: %lf" unless no instance may be deleted (then it
// returns at once). An instance moved into a deleted one's place keeps its own
// mark, so no minority holder is deleted. The arrays are shrunk to the final count.
void MLRandomUndersampling(const GlobalParameters *params, int *instances, double ***data,
                           int ***labels, int **n_labels, int label_count, double ratio,
                           int features, int ***in_index, double *irlbl, double *mean_ir);

// PRUS: for every label keeps (int)(min(r, i) x ratio) random majority-side
// instances selected for it (with "ML PRUS ratio is relative": the larger of
// min(r, i) and (int)((1 - ratio) max(r, i))) and clears the label's entry of the
// others. r and i count the selected instances in which the label is and is not
// relevant; the positive side is the minority side when r < i.
void PartialRandomUndersampling(const GlobalParameters *params, int **labels, const int *n_labels,
                                int label_count, int instances, int **label_selection,
                                double ratio);

// PROS: for every label hands (int)((r + i - s) x ratio - s) copies (with "ML PROS
// ratio is relative": min((int)(d x ratio), d - s), d = instances - s) round-robin
// over its s shuffled minority-side instances; every instance handed copies is
// appended that many times, each copy selected only for the labels that still
// had a copy of it to give. The instances present at entry keep their selection.
// Writes "Minority class OVER-sampling: " and "(%d,%d)->(%d,%d) " per label.
void PartialRandomOversampling(const GlobalParameters *params, int ***labels, int **n_labels,
                               int label_count, int *instances, int ***label_selection,
                               double ratio, double ***data, int ***in_index, int features);
