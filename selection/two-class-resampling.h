// Two-class resampling of a single-label training set held as separate arrays
// passed by address: random undersampling of the majority class and SMOTE
// oversampling of the minority class (Chawla, Bowyer, Hall and Kegelmeyer,
// "SMOTE: synthetic minority over-sampling technique", JAIR 16, 2002), as the
// instance-selection dispatcher runs them for its "SMOTE" entry.
//
// Beside them the other primitives of the class-imbalance methods: random
// oversampling, the undersampling of every class, and two balanced subsamples of
// instance numbers that leave the data as it is. An operation that grows the set
// reallocates the caller's arrays and appends fresh rows; one that shrinks it builds
// fresh arrays and rows and frees the old ones. The draws come from the calling
// thread's generator (core/random.h).
#pragma once

// Keeps every minority instance and `ratio` majority instances per minority
// instance, drawn without repetition from the shuffled majority list, in the order
// minority, its majority partners, next minority, ... The majority class is 1 when
// count(0) < count(1), else 0. Nothing changes when the majority class has no more
// than ratio x count(minority) instances, or when the minority class has none.
// The kept rows (and index rows, when *index is not NULL) are fresh copies; the
// old rows, index rows and arrays are freed and the new ones installed. More than
// two classes end the run with status 5 "Undersampling not valid for more than
// two classes".
void UndersampleData(double ***data, int *instances, int inputs, int classes, int **labels,
                     int ratio, int ***index);

// Appends, for every minority instance s (the minority class is 1 when count(0) >
// count(1), else 0), N synthetic instances between s and one of its k nearest
// minority neighbours drawn at random, each feature interpolated with its own
// uniform weight; a drawn empty neighbour slot adds nothing. Dense rows; the row
// and label arrays grow (reallocated) and *instances counts the new rows. More
// than two classes end the run with status 5 "SMOTE not valid for more than two
// classes"; fewer minority instances than k print "k: %d, minority: %d" on
// standard output and end it with status 1 "Cannot apply SMOTE with k greater
// than minority samples".
void SMOTEOverSampling(double ***data, int *instances, int inputs, int classes, int **labels,
                       int N, int k);

// The k nearest of the candidates (the rows named by `candidates`, or rows 0 ..
// count - 1 when it is NULL) to `query` by Euclidean distance over `inputs`
// features, nearest first, into neighbours (k ints, -1 when unfilled). A
// candidate at distance 0 (the query itself, or a copy of it) is never taken.
void GetkNearestNeighbours(const double *query, const int *candidates, double **data, int count,
                           int inputs, int k, int *neighbours);

// Keeps at most ratio x count(s) random instances of every class, s being the
// smallest class that has instances, and shuffles them. Dense rows only.
void MulticlassUndersampleData(double ***data, int *instances, int inputs, int classes,
                               int **labels, int ratio);

// Not available: after its class check (status 5) it ends the run with status 1.
[[noreturn]] void ClusterBasedUndersampling(double ***data, int *instances, int inputs,
                                            int classes, int **labels);

// Appends copies of random minority instances until the minority class holds
// about ratio x count(majority) instances (the count target truncated toward
// zero). Nothing changes when the target is not above the count or the minority
// class is empty. Dense rows only.
void OversampleData(double ***data, int *instances, int inputs, int classes, int **labels,
                    double ratio);

// A balanced random sample of instance numbers into `out`: size = instances x
// ratio (at most `instances`). When class c holds at least half of it, size is
// rounded up to an even number (while the set has that many instances) and filled
// alternately from the other class and from c, each shuffled; a class that runs
// out leaves the rest to the other. Otherwise every instance of c and random
// others, shuffled. `out` needs room for `instances` entries. Returns the count
// written.
int ClassImbalanceRandomSubsampling(int instances, const int *labels, int c, const int *counts,
                                    int *out, double ratio);

// A balanced weighted sample marked with 1 in `selection` (every other entry 0):
// size = instances x ratio; size / 2 roulette draws by weight among class c, the
// rest among the other class, with replacement (so fewer than size entries may be
// 1). A class without instances or without weight gets no draws. Returns size.
int ClassImbalanceSubsampling(int instances, const int *labels, int c, const int *counts,
                              int *selection, const double *weights, double ratio);
