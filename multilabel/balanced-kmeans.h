// Balanced k-means of labels: groups the labels of a multi-label training set by
// k-means over their 0/1 columns, optionally with a capacity per cluster. HOMER
// splits the labels of a hierarchy node with it, and the PYRAMID labelset ensemble
// uses it in balanced mode.
#pragma once

// Clusters the m labels of label_list (distinct label numbers) into k clusters.
// Each label is represented by its column over the n training instances (1 where
// the label is in the instance's list `labels[i]` of n_labels[i] ascending labels).
// The initial centres are the columns of the first k labels of the list; exactly
// `iterations` passes follow, each assigning every label, in list order, to its
// nearest centre (lowest cluster on ties) and then moving every non-empty centre to
// the mean of its members. In balanced mode a cluster holds at most ceil(m / k)
// labels: an overflow evicts the cluster's farthest member, which is placed again
// with that cluster barred for the rest of the pass.
// Output, allocated by the caller: clusters[c] (room for m entries) receives the
// label numbers of cluster c, nearest to its centre first, and sizes[c] their
// count; clusters may be empty (all are, when iterations is 0).
// k below 1 or above m ends the run with status 6 and
// "Balanced k-means: %d clusters for %d labels"; allocation failures end it with
// status 4.
void BalancedKMeans(int k, const int *label_list, int m, int **labels, const int *n_labels,
                    int iterations, int n, int **clusters, int *sizes, bool balanced);

// Euclidean distance between column j of the n x m label matrix Y and a centre of
// n values.
double DistanceFromLabelToCluster(int j, const double *centre, int **Y, int n);
