// The multi-label data partition: cuts a training set into subsets of bounded
// size, at random or by k-means clustering, so that a costly step (instance
// selection, class-imbalance resampling, semi-supervised labelling) runs on every
// subset in parallel instead of on the whole set.
//
// A partition into s subsets is six arrays of s entries: the subsets' row arrays
// (`subset_data`), index-row arrays (`subset_index`, sparse data only, else every
// entry NULL), label-list arrays (`subset_labels`), label-count arrays
// (`subset_n_labels`), the instances' numbers in the whole set (`subset_list`) and
// the instance counts (`subset_instances`). Subsets hold the whole set's rows and
// label lists by pointer; nothing is copied.
#pragma once

#include <cstdio>

struct GlobalParameters;

// Fills the caller's partition arrays (room for `max_size` entries per subset,
// *subsets subsets) by "Data partition method":
// - one subset (whatever the method): every instance in it, in order;
// - NoDataPartition, or any value outside the table: nothing is filled;
// - RandomPartition: the instances in shuffled order, q = n / *subsets of them
//   to each subset in turn, the rest one by one to subsets drawn at random among
//   those with room; a largest size below q, or subsets that cannot hold n
//   instances, end the run with status 9, "Stratum size exceeded";
// - Clustering: DataDivisionkMeans with "k-Means maximum iterations" and clusters
//   of at most min("Maximum cluster size" when at least 1, max_size) instances;
//   the number of subsets it leaves is written back into *subsets, the six arrays
//   are reallocated to it (subsets dropped are released, new ones get room for
//   max_size), every instance goes to its cluster, and "Subset sizes: " with the
//   counts ("%d " each) and a newline goes to the output file.
// Allocation failures end the run with status 4 ("DataPartition: ...",
// "RandomPartition: list").
void DataPartitionML(const GlobalParameters *params, double **data, int n, int **labels,
                     int *subsets, double ****subset_data, int **subset_instances,
                     int ****subset_labels, int ***subset_list, int **index,
                     int ****subset_index, int max_size, int *n_labels, int ***subset_n_labels,
                     int features);

// The partition arrays as one record, for the drivers that partition a training
// set, run a step on every subset and merge or join the results.
struct MLPartition {
  int subsets = 0;
  int capacity = 0;  // room of every subset
  double ***data = nullptr;
  int ***index = nullptr;
  int *instances = nullptr;
  int ***labels = nullptr;
  int **n_labels = nullptr;
  int **list = nullptr;
};

// True when a driver partitions: "Data partition method" not NoDataPartition,
// "Subset size" not 0 and n at least "Subset size".
bool PartitionRequested(const GlobalParameters *params, int n);

// ceil(n / "Subset size"); with "Show progress" above 0 "Data partition into %d
// subsets of size %d\n" goes to standard output and to the output file (both are
// flushed in any case).
int AnnouncePartition(const GlobalParameters *params, int n);

// Allocates the six arrays for `subsets` subsets and every subset's arrays with
// room for `capacity` entries (index arrays only when `sparse`). Failures end the
// run with status 4 and "<owner>: subset_data", "<owner>: subset_index",
// "<owner>: subset_list" (counts and lists), "<owner>: subset_labels",
// "<owner>: subset_n_labels", and per subset "<owner>: subset_data[i]",
// "<owner>: subset_index[i]", "<owner>: subset_labels[i]" (label lists and
// instance numbers), "<owner>: subset_n_labels[i]".
void AllocateMLPartition(MLPartition *partition, int subsets, int capacity, bool sparse,
                         const char *owner);

// Partitions the training set into `partition` with DataPartitionML (largest size
// partition->capacity); partition->subsets may change.
void PartitionTrainingSet(const GlobalParameters *params, MLPartition *partition, double **data,
                          int n, int **labels, int *n_labels, int **index, int features);

// Writes "Actual number of subsets: %d [" and the subset sizes ("%d, " each, the
// last "%d]\n") into `out`.
void WriteSubsetSizes(FILE *out, const MLPartition &partition);

// Replaces the caller's arrays by the subsets joined in subset order, each in its
// own order (rows, label lists, counts and index rows by pointer), and sets *n to
// their total. The four arrays are reallocated to the total ("<owner>: *data",
// "<owner>: *labels", "<owner>: *n_labels", "<owner>: *index", status 4); *index is
// joined only when it is not NULL.
void JoinMLPartition(const MLPartition &partition, double ***data, int ***labels, int **n_labels,
                     int ***index, int *n, const char *owner);

// Releases every subset's arrays and the six arrays (never the rows they point
// at); a missing array ends the run with status 4, "Attempt to free NULL pointer".
void FreeMLPartition(MLPartition *partition);
