// Data partitions: DataPartition cuts a single-label dataset into strata of bounded
// size by one of the methods of the `partitions` table (optionally keeping every
// class spread over all strata) and drops the strata that miss a class; beside it
// stand the partition methods and four functions on partitions.
//
// A partition is `partition` (one subset number per instance) and `count` (one
// size per subset). Strata are parallel per-stratum arrays whose row and index-row
// pointers are shared with the source dataset, never copied.
//
// The grand-tour methods share the process-wide direction generators; they run
// one at a time, from one thread, but may be used any number of times.
#pragma once

struct GlobalParameters;

// Cuts the dataset into *n_strata strata, each array with room for max_size
// entries allocated by the caller (the k-means and 2-D grand-tour methods may
// change *n_strata and then shrink or grow the stratum arrays). Requires
// classes >= 1 and n <= *n_strata x max_size (more instances than room end the run
// with status 9, "Stratum size exceeded"). Methods 8 to 10 end the run with status
// 1; ids outside 0 .. 10 leave the strata as they are. Then strata missing a class
// are removed: their arrays are released, strata 0 .. *n_strata - 1 stay the
// caller's, and "Removed %d strata (of %d) with empty classes" goes to the output
// file (not for a single stratum, which receives every instance in order).
void DataPartition(const GlobalParameters *options, double **data, int n, const int *labels,
                   const int *list, int *n_strata, double ****stratum_data,
                   int **stratum_instances, int ***stratum_labels, int classes,
                   int ***stratum_list, int **index, int ****stratum_index, int features,
                   int max_size, int method, bool stratified, int ***stratum_S);

void PartitionateBoard(int *partition, int *count, double **data, int n, int k, int features);
void PartitionateEqual(int *partition, int *count, double **data, int n, int k, const int *labels,
                       int features, int classes, bool use_pcs);
void PartitionateEqualKCD(int *partition, int *count, double **data, int n, int k,
                          const int *labels, int features, int classes);
void PartitionateRandomPrototypes(int *partition, int *count, double **data, int n, int k,
                                  int features, int **index);
// Method 5 (grand tour): a fresh tour per call, one step from its start direction;
// any other method: one random feature.
void PartitionateOneInput(const GlobalParameters *options, int *partition, int *count,
                          double **data, int n, int k, const int *labels, int features,
                          int classes, int method);
// Per class; the grand tour started by this method continues from call to call.
void PartitionateOneInputKCD(const GlobalParameters *options, int *partition, int *count,
                             double **data, int n, int k, const int *labels, int features,
                             int classes, int method);
void RandomPartitionKCD(int *partition, int *count, int n, int k, const int *labels, int classes,
                        int max_size);

// Random partition into k subsets: blocks of n / k shuffled instances, the rest
// dealt from a random subset on.
void RandomPartition(int *partition, int *count, int n, int k);
// Merges fine subsets 0 .. m - 1 into coarse subsets of at least n / k instances;
// *k becomes the number of coarse subsets.
void FusionPartitions(const int *fine, int *coarse, int *k, int n, int *count);
// Pairs random subsets and mixes each pair's instances at random.
void MixSubsets(int *partition, const int *old_partition, int *count, int k, int n);
// Removes empty clusters and dissolves clusters smaller than minimum_size into
// random others; a last remaining cluster is kept whatever its size.
void RemoveEmptyAndSmallClusters(int *clusters, int *count, int *partition, int n,
                                 int minimum_size);
// True when the partition and the sizes disagree (printed at "Show progress" >= 2).
bool CheckPartition(const GlobalParameters *options, int k, const int *partition,
                    const int *count, int n);
