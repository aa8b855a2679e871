// Resampling of a two-class single-label training set in place: random
// undersampling of the majority class, random oversampling and SMOTE of the
// minority class, the undersampling of every class to a multiple of the smallest,
// and two balanced subsamples of instance numbers that leave the data as it is.
//
// The set travels as in data/sl-dataset.h: `data` (dense rows of `inputs` values,
// or SparseRow value rows where an operation says so), `labels` (classes 0 ..
// `classes` - 1), the count `instances`, all by address where an operation may
// replace or grow them. An operation that shrinks the set builds fresh arrays and
// rows and frees every old one; one that grows it reallocates the caller's arrays
// and appends fresh rows. No row is ever shared between the old and the new set.
//
// Majority and minority on a tie: UndersampleData takes class 0 as the majority,
// OversampleData and SMOTEOverSampling take class 0 as the minority.
//
// The draws come from the calling thread's generator (core/random.h), so a caller
// that runs these on several sets at once gives each a member state of its own.
#pragma once

// Keeps every minority instance, each followed by `ratio` instances drawn without
// replacement from the majority class; the result alternates one minority and
// `ratio` majority instances. Nothing changes when ratio x count(minority) exceeds
// count(majority), or when the minority class has no instance (there is nothing to
// balance against, and emptying the set would lose it). `index` (by address, or
// NULL) holds SparseRow index rows, copied with their rows. More than two classes
// end the run with status 6, a negative ratio too.
void UndersampleData(double ***data, int *instances, int inputs, int classes, int **labels,
                     int ratio, int ***index);

// Keeps at most ratio x count(s) random instances of every class, s being the
// smallest class that has instances, and shuffles them. Dense rows only.
void MulticlassUndersampleData(double ***data, int *instances, int inputs, int classes,
                               int **labels, int ratio);

// Not available: after its class check it ends the run with status 1.
[[noreturn]] void ClusterBasedUndersampling(double ***data, int *instances, int inputs,
                                            int classes, int **labels);

// Appends copies of random minority instances until the minority class holds
// about ratio x count(majority) instances (the count target truncated toward
// zero). Nothing changes when the target is not above the count or the minority
// class is empty. Dense rows only.
void OversampleData(double ***data, int *instances, int inputs, int classes, int **labels,
                    double ratio);

// SMOTE (Chawla et al. 2002): for every minority instance, N attempts each draw one
// of its k nearest minority neighbours and append a synthetic row whose feature f
// lies at x[f] + u_f (nb[f] - x[f]), a fresh u_f in [0, 1) per feature. Only the
// minority instances present before the call are seeds or neighbours; an attempt
// that draws an empty neighbour slot adds nothing. Fewer minority instances than k
// print "k: %d, minority: %d" and end the run with status 1; k below 1 or a
// negative N end it with status 6. Dense rows only.
void SMOTEOverSampling(double ***data, int *instances, int inputs, int classes, int **labels,
                       int N, int k);

// The k nearest candidates of `query` by Euclidean distance, nearest first, into
// neighbours[0 .. k-1] (-1 in slots no candidate filled). Candidates are
// list[0 .. count-1], or rows 0 .. count-1 without a list; a candidate at distance
// 0 (the query itself included) is never a neighbour, and of equal distances the
// later candidate goes first.
void GetkNearestNeighbours(const double *query, const int *list, double **data, int count,
                           int inputs, int k, int *neighbours);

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
