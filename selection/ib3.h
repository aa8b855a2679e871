// IB3 (Aha, Kibler and Albert, "Instance-based learning algorithms", Machine
// Learning 6, 1991): one pass in index order stores every instance that the
// nearest acceptable stored instance misclassifies, keeps a classification record
// per stored instance, drops the significantly poor ones as it goes and keeps at
// the end only the significantly good ones.
#pragma once

// Confidence tests of a record of `attempts` classifications with accuracy rate
// `accuracy` against the class frequency `frequency` over `sample` instances:
// acceptable when the lower bound of the accuracy (z = 0.9) lies above the upper
// bound of the frequency; droppable when the upper bound of the accuracy (z = 0.7)
// lies below the lower bound of the frequency.
bool IsAcceptable(double attempts, double accuracy, double frequency, double sample);
bool IsDroppable(double attempts, double accuracy, double frequency, double sample);

// IB3 over the n instances; the incoming S is ignored and overwritten (0/1).
// Distances come from `distance_cache` when given, else from the rows (sparse with
// `index`) under `subspace`; the nearest acceptable instance is searched in the
// neighbour cache when given. When `evaluations` is given it grows by the work
// (the stored counts summed over the pass) divided by n squared. Returns the
// number stored at the end.
int IB3Algorithm(int *S, double **data, int n, const int *labels, int n_features,
                 double *evaluations, int n_classes, int **neighbors_cache,
                 double **distance_cache, int **index, const int *subspace);
