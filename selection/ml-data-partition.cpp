// The multi-label data partition and the partition record of the drivers that
// work subset by subset.
#include "selection/ml-data-partition.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "core/error.h"
#include "core/names.h"
#include "core/parameters.h"
#include "core/random.h"
#include "data/kmeans.h"
#include "resampling/resampling-common.h"

namespace {

// The five arrays of one subset, with room for `capacity` entries.
void AllocateSubset(double ***data, int ***index, int ***labels, int **n_labels, int **list,
                    int capacity, bool sparse, const std::string &who, const char *data_name,
                    const char *index_name, const char *labels_name, const char *n_labels_name,
                    const char *list_name) {
  // A negative capacity counts as 0, because the cast to unsigned would turn it into a huge
  // request.
  const uint32_t room = static_cast<uint32_t>(std::max(capacity, 0));
  AllocateOrExit(data, room, who.c_str(), data_name);
  *index = nullptr;
  // For dense data the index stays null, and the code that releases a subset tests for that.
  if (sparse) AllocateOrExit(index, room, who.c_str(), index_name);
  AllocateOrExit(labels, room, who.c_str(), labels_name);
  AllocateOrExit(n_labels, room, who.c_str(), n_labels_name);
  AllocateOrExit(list, room, who.c_str(), list_name);
}

// Puts instance `instance` of the whole set at the end of subset s.
void PlaceInstance(int s, int instance, double **data, int **labels, const int *n_labels,
                   int **index, double ***subset_data, int *subset_instances,
                   int ***subset_labels, int **subset_list, int ***subset_index,
                   int **subset_n_labels) {
  // The count doubles as the next free slot, so it must be 0 before the first placement and below
  // the subset's room at each call. Only the row pointers are copied: the subsets share their rows
  // with the whole set, and subset_list remembers the original position.
  const int at = subset_instances[s];
  subset_data[s][at] = data[instance];
  subset_labels[s][at] = labels[instance];
  subset_n_labels[s][at] = n_labels[instance];
  if (index != nullptr) subset_index[s][at] = index[instance];
  subset_list[s][at] = instance;
  subset_instances[s] = at + 1;
}

// A subset drawn at random among those below `max_size` instances, starting from
// `preferred` when it still has room.
int SubsetWithRoom(int preferred, const int *subset_instances, int subsets, int max_size) {
  // The loop ends only if some subset is below max_size, which the callers have to ensure
  // beforehand. Random numbers are drawn only when the preferred subset is full.
  int s = preferred;
  while (subset_instances[s] >= max_size) s = RandomIndex(0, subsets);
  return s;
}

void RandomPartition(double **data, int n, int **labels, const int *n_labels, int **index,
                     int subsets, double ***subset_data, int *subset_instances,
                     int ***subset_labels, int **subset_list, int ***subset_index,
                     int **subset_n_labels, int max_size) {
  // PlaceInstance appends at these counts, so whatever an earlier use left there has to be
  // cleared.
  for (int s = 0; s < subsets; s++) subset_instances[s] = 0;
  int *list;
  AllocateOrExit(&list, static_cast<uint32_t>(n), "RandomPartition", "list");
  for (int i = 0; i < n; i++) list[i] = i;
  // Only the list of positions is shuffled; the caller's data, labels and index keep their order.
  RandomizeVector(list, n);
  // The size every subset is sure to get. With n = 10 and 3 subsets q is 3: nine instances are
  // dealt in equal parts and one is left for the random placement.
  const int q = n / subsets;
  // Subsets that cannot hold every instance would make the placement of the rest
  // draw for ever.
  if (max_size < q || static_cast<long>(max_size) * subsets < n) {
    // Ten instances in 3 subsets of at most 3 are refused, since 9 places are too few; with room
    // for 4 there are 12 and the split goes ahead. The product is taken as long to allow for large
    // sets.
    OnErrorExit(kUnexpectedResult, "Stratum size exceeded");
  }
  // Subset s takes the slice of the shuffled list that starts at s * q. The slices do not overlap,
  // so each instance is placed once.
  for (int s = 0; s < subsets; s++) {
    for (int j = 0; j < q; j++) {
      PlaceInstance(s, list[s * q + j], data, labels, n_labels, index, subset_data,
                    subset_instances, subset_labels, subset_list, subset_index, subset_n_labels);
    }
  }
  // The n % subsets instances left over each go to a random subset, so two of them may land in the
  // same one and the sizes can differ by more than 1.
  for (int j = q * subsets; j < n; j++) {
    const int s =
        SubsetWithRoom(RandomIndex(0, subsets), subset_instances, subsets, max_size);
    PlaceInstance(s, list[j], data, labels, n_labels, index, subset_data, subset_instances,
                  subset_labels, subset_list, subset_index, subset_n_labels);
  }
  FREE(list);
}

// The number of clusters found decides the number of subsets, so the tables come in by address:
// they may be resized and *subsets changed.
void ClusteringPartition(const GlobalParameters *params, double **data, int n, int **labels,
                         const int *n_labels, int **index, int *subsets,
                         double ****subset_data, int **subset_instances, int ****subset_labels,
                         int ***subset_list, int ****subset_index, int ***subset_n_labels,
                         int max_size, int features) {
  int *partition, *count;
  AllocateOrExit(&partition, static_cast<uint32_t>(n), "DataPartition", "partition");
  AllocateOrExit(&count, static_cast<uint32_t>(*subsets), "DataPartition", "count");
  // Clusters larger than the subsets' room could leave instances that no subset
  // can take, so the cluster limit never exceeds it.
  const int limit = params->maximum_cluster_size >= 1
                        ? std::min(params->maximum_cluster_size, max_size)
                        : max_size;
  // The number of subsets that own arrays now. It has to be saved because the division below
  // receives `subsets` by pointer and may change it.
  const int before = *subsets;
  DataDivisionkMeans(params, partition, &count, data, n, subsets, features,
                     params->k_means_maximum_iterations, index, limit);
  const int after = *subsets;
  const bool sparse = index != nullptr;
  // The arrays of surplus subsets are released before the tables shrink, as their pointers would
  // be lost afterwards. Going from 4 subsets to 2 frees those at positions 2 and 3.
  for (int s = after; s < before; s++) {
    FREE((*subset_data)[s]);
    if ((*subset_index)[s] != nullptr) FREE((*subset_index)[s]);
    FREE((*subset_labels)[s]);
    FREE((*subset_n_labels)[s]);
    FREE((*subset_list)[s]);
  }
  // At least one entry is kept, so none of the resizes below asks for zero elements.
  const size_t room = static_cast<size_t>(std::max(after, 1));
  ResizeOrExit(subset_instances, room, "DataPartition", "*subset_instances");
  ResizeOrExit(subset_labels, room, "DataPartition", "*subset_labels");
  ResizeOrExit(subset_n_labels, room, "DataPartition", "*subset_n_labels");
  ResizeOrExit(subset_list, room, "DataPartition", "*subset_list");
  ResizeOrExit(subset_data, room, "DataPartition", "*subset_data");
  ResizeOrExit(subset_index, room, "DataPartition", "*subset_index");
  // Slots gained by the resize hold no usable pointers yet. Going from 4 subsets to 6 gives
  // positions 4 and 5 their arrays, with the same room as the others. This must follow the resize.
  for (int s = before; s < after; s++) {
    AllocateSubset(&(*subset_data)[s], &(*subset_index)[s], &(*subset_labels)[s],
                   &(*subset_n_labels)[s], &(*subset_list)[s], max_size, sparse, "DataPartition",
                   "(*subset_data)[i]", "(*subset_index)[i]", "(*subset_labels)[i]",
                   "(*subset_n_labels)[i]", "(*subset_list)[i]");
  }
  // Covers the old subsets and the new ones, whose counts the resize leaves undefined.
  for (int s = 0; s < after; s++) (*subset_instances)[s] = 0;
  for (int i = 0; i < n; i++) {
    // An instance goes to the subset of its cluster while there is room and to a random one with
    // room after that. The instances are taken in data order, so the later ones of a full cluster
    // are those that move.
    const int s = SubsetWithRoom(partition[i], *subset_instances, after, max_size);
    PlaceInstance(s, i, data, labels, n_labels, index, *subset_data, *subset_instances,
                  *subset_labels, *subset_list, *subset_index, *subset_n_labels);
  }
  FILE *out = params->output_file;
  fprintf(out, "Subset sizes: ");
  for (int s = 0; s < after; s++) fprintf(out, "%d ", (*subset_instances)[s]);
  fprintf(out, "\n");
  FREE(partition);
  FREE(count);
}

}  // namespace

// The caller provides the tables and the room of max_size entries per subset for *subsets subsets.
// After the call *subsets and the table pointers must be read again, because clustering may
// replace them.
void DataPartitionML(const GlobalParameters *params, double **data, int n, int **labels,
                     int *subsets, double ****subset_data, int **subset_instances,
                     int ****subset_labels, int ***subset_list, int **index,
                     int ****subset_index, int max_size, int *n_labels, int ***subset_n_labels,
                     int features) {
  if (*subsets == 1) {
    // The whole set in its order: the caller's per-subset room must hold n.
    if (max_size < n) OnErrorExit(kUnexpectedResult, "Stratum size exceeded");
    (*subset_instances)[0] = 0;
    // No random number is drawn here, and position j of the subset is instance j of the whole set.
    for (int i = 0; i < n; i++) {
      PlaceInstance(0, i, data, labels, n_labels, index, *subset_data, *subset_instances,
                    *subset_labels, *subset_list, *subset_index, *subset_n_labels);
    }
    return;
  }
  // Without a subset there is nothing to fill, and the random partition would divide by zero.
  if (*subsets < 1) return;
  switch (params->data_partition_method) {
    case MLPARTITION_RANDOMPARTITION:
      RandomPartition(data, n, labels, n_labels, index, *subsets, *subset_data,
                      *subset_instances, *subset_labels, *subset_list, *subset_index,
                      *subset_n_labels, max_size);
      break;
    case MLPARTITION_CLUSTERING:
      ClusteringPartition(params, data, n, labels, n_labels, index, subsets, subset_data,
                          subset_instances, subset_labels, subset_list, subset_index,
                          subset_n_labels, max_size, features);
      break;
    // Any other method places nothing and leaves the subset counts as the caller set them.
    default:
      break;
  }
}

// ---------------------------------------------------------------------------
// The partition record
// ---------------------------------------------------------------------------

bool PartitionRequested(const GlobalParameters *params, int n) {
  // The test for a subset size other than 0 also protects AnnouncePartition, which divides by it.
  // A set smaller than one subset is not partitioned.
  return params->data_partition_method != MLPARTITION_NODATAPARTITION &&
         params->subset_size != 0 && n >= params->subset_size;
}

int AnnouncePartition(const GlobalParameters *params, int n) {
  const int size = params->subset_size;
  // Rounds up, so the subsets together have room for all instances. With size 250, n = 1000 gives
  // 1249 / 250 = 4 and n = 1001 gives 1250 / 250 = 5. The size must not be 0.
  const int subsets = (n + size - 1) / size;
  FILE *out = params->output_file;
  if (params->show_progress > 0) {
    printf("Data partition into %d subsets of size %d\n", subsets, size);
    fprintf(out, "Data partition into %d subsets of size %d\n", subsets, size);
  }
  fflush(stdout);
  fflush(out);
  return subsets;
}

// Builds an empty record that PartitionTrainingSet can fill. `sparse` has to agree with whether an
// index is passed there, since PlaceInstance writes into the subset's index array whenever it gets
// one.
void AllocateMLPartition(MLPartition *partition, int subsets, int capacity, bool sparse,
                         const char *owner) {
  const uint32_t count = static_cast<uint32_t>(subsets);
  partition->subsets = subsets;
  // Kept in the record because PartitionTrainingSet passes it on as the largest size a subset may
  // reach.
  partition->capacity = capacity;
  AllocateOrExit(&partition->data, count, owner, "subset_data");
  AllocateOrExit(&partition->index, count, owner, "subset_index");
  AllocateOrExit(&partition->instances, count, owner, "subset_list");
  AllocateOrExit(&partition->labels, count, owner, "subset_labels");
  AllocateOrExit(&partition->n_labels, count, owner, "subset_n_labels");
  AllocateOrExit(&partition->list, count, owner, "subset_list");
  for (int s = 0; s < subsets; s++) {
    partition->instances[s] = 0;
    AllocateSubset(&partition->data[s], &partition->index[s], &partition->labels[s],
                   &partition->n_labels[s], &partition->list[s], capacity, sparse, owner,
                   "subset_data[i]", "subset_index[i]", "subset_labels[i]",
                   "subset_n_labels[i]", "subset_labels[i]");
  }
}

// Hands over the addresses of the record's own fields, so tables resized by clustering and a
// changed number of subsets end up in the record. The record must come from AllocateMLPartition.
void PartitionTrainingSet(const GlobalParameters *params, MLPartition *partition, double **data,
                          int n, int **labels, int *n_labels, int **index, int features) {
  DataPartitionML(params, data, n, labels, &partition->subsets, &partition->data,
                  &partition->instances, &partition->labels, &partition->list, index,
                  &partition->index, partition->capacity, n_labels, &partition->n_labels,
                  features);
}

void WriteSubsetSizes(FILE *out, const MLPartition &partition) {
  fprintf(out, "Actual number of subsets: %d [", partition.subsets);
  for (int s = 0; s < partition.subsets; s++) {
    // The comma goes after every size but the last, so sizes 3 and 4 come out as [3, 4].
    fprintf(out, s + 1 < partition.subsets ? "%d, " : "%d", partition.instances[s]);
  }
  fprintf(out, "]\n");
}

// Writes the subsets back one after the other, so the result is in subset order and not in the
// original order. The row pointers are copied, and the caller's arrays must be ones that can be
// resized.
void JoinMLPartition(const MLPartition &partition, double ***data, int ***labels, int **n_labels,
                     int ***index, int *n, const char *owner) {
  int total = 0;
  // Summed from the present counts and not taken from *n, so the joined set has exactly the
  // instances the subsets hold now.
  for (int s = 0; s < partition.subsets; s++) total += partition.instances[s];
  const size_t room = static_cast<size_t>(total);
  ResizeOrExit(data, room, owner, "*data");
  ResizeOrExit(labels, room, owner, "*labels");
  ResizeOrExit(n_labels, room, owner, "*n_labels");
  // The index is optional in two ways: the caller may pass no address at all, or the address of a
  // null pointer for dense data.
  const bool sparse = index != nullptr && *index != nullptr;
  if (sparse) ResizeOrExit(index, room, owner, "*index");
  *n = 0;
  for (int s = 0; s < partition.subsets; s++) {
    for (int j = 0; j < partition.instances[s]; j++) {
      (*data)[*n] = partition.data[s][j];
      (*labels)[*n] = partition.labels[s][j];
      (*n_labels)[*n] = partition.n_labels[s][j];
      if (sparse) (*index)[*n] = partition.index[s][j];
      (*n)++;
    }
  }
}

// Releases the subset arrays and the tables but not the data, label and index rows they point to,
// which the subsets only share.
void FreeMLPartition(MLPartition *partition) {
  for (int s = 0; s < partition->subsets; s++) {
    FREE(partition->data[s]);
    // Null for dense data, where AllocateSubset made no index array.
    if (partition->index[s] != nullptr) FREE(partition->index[s]);
    FREE(partition->labels[s]);
    FREE(partition->n_labels[s]);
    FREE(partition->list[s]);
  }
  FREE(partition->data);
  FREE(partition->index);
  FREE(partition->instances);
  FREE(partition->labels);
  FREE(partition->n_labels);
  FREE(partition->list);
  partition->subsets = 0;
}
