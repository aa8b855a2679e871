// The k-NN vote of the local-k searches: classifies one instance by walking its
// row of precomputed neighbour rows (training-instance numbers nearest first, ended
// by -1 or after n entries) with the aligned distance rows, and returns beside the
// class a margin of the decision.
//
// Example: k = 5 and votes 4 to 1 for the true class give the predicted true class
// and, with "Margin method" "Normalized Votes Difference", the margin 0.6.
#pragma once

struct GlobalParameters;

// Classifies instance i of the caches. A training instance j with S[j] = c > 0
// fills c slots in a row, 0 skips it (so a leave-one-out clears S[i] first).
// `neighbours` (k ints) receives the slots, -1 where unfilled. Reads "k-NN with
// weighted votes", "Symmetric k-NN" and "Margin method" (an index above 7 ends the
// run with status 1, "Bad margin method"); the margin goes to *margin. Ties go to
// the lower class; with one class or none the class is 0.
//
// "Symmetric k-NN" also counts a vote from every selected training instance m that
// has the classified instance within the distance of m's own k-th entry: the
// classified values are `query` (with `query_index` when sparse), or rows[i] when
// `query` is NULL; without rows it adds nothing. An instance whose row ends before
// its k-th entry reaches every instance.
//
// `normalizer` divides the margin of "Normalized Average Neighborhood Margin"; one
// not above 0 (a largest distance below 1, truncated) leaves the margin undivided.
int kNearestNeighbourLargeCache(const GlobalParameters *params, int i, const int *S, int n,
                                int *neighbours, const int *labels, int k, int **neighbors_cache,
                                double **distance_cache, int classes, double *margin,
                                int features, int true_class, int normalizer, double **rows,
                                const double *weights, int **index,
                                const double *query = nullptr, const int *query_index = nullptr);
