// Stratified sampling and subsampling of single-label datasets.
//
// Every sampler first decides how many instances each class contributes (its share
// of the sample, rounded down, with the remainder given to randomly drawn classes
// that still have instances), then shuffles each class's instance list and takes
// its leading entries. The draw order is part of the behaviour: a fixed seed
// reproduces a sample.
#include "data/sampling.h"

#include <cstring>

#include "core/error.h"
#include "core/random.h"
#include "data/sl-common.h"

using sldata::AllocateWithMessage;

namespace {

// Quotas of a stratified sample of m < n instances: each class its proportional
// share rounded down, then one more to randomly drawn classes with room left.
void ComputeQuotas(int n, const int *labels, int m, int classes, int *count, int *quota) {
  for (int c = 0; c < classes; c++) count[c] = 0;
  for (int i = 0; i < n; i++) count[labels[i]]++;
  const double x = static_cast<double>(m) / n;
  int total = 0;
  for (int c = 0; c < classes; c++) {
    quota[c] = static_cast<int>(count[c] * x);
    total += quota[c];
  }
  while (total < m) {
    const int c = RandomIndex(0, classes);
    if (quota[c] == count[c]) continue;
    quota[c]++;
    total++;
  }
}

// Appends the leading quota[c] entries of every shuffled class list; returns the
// number of entries written. `take` receives (instance, sample position).
template <typename Take>
int DealQuotas(int n, const int *labels, int classes, const int *quota, Take take) {
  int *class_list = AllocateWithMessage<int>(n, "DataPartition: class_list");
  int written = 0;
  for (int c = 0; c < classes; c++) {
    int size = 0;
    for (int i = 0; i < n; i++)
      if (labels[i] == c) class_list[size++] = i;
    RandomizeVector(class_list, size);
    for (int j = 0; j < quota[c]; j++) take(class_list[j], written++);
  }
  FREE(class_list);
  return written;
}

// The quotas of a sample of m instances: all of every class when m >= n (the
// proportional rule would then ask for more than a class holds, and the remainder
// loop would never end), otherwise ComputeQuotas.
int *SampleQuotas(int n, const int *labels, int m, int classes) {
  int *count = nullptr, *quota = nullptr;
  AllocateOrExit(&count, classes, "StratifiedRandomSample", "count");
  AllocateOrExit(&quota, classes, "StratifiedRandomSample", "quota");
  if (m >= n) {
    for (int c = 0; c < classes; c++) quota[c] = 0;
    for (int i = 0; i < n; i++) quota[labels[i]]++;
  } else {
    ComputeQuotas(n, labels, m < 0 ? 0 : m, classes, count, quota);
  }
  FREE(count);
  return quota;
}

}  // namespace

int StratifiedRandomSample(double **data, int n, const int *labels, double ***s_data,
                           int **s_labels, int m, int classes, int **list, int **index,
                           int ***s_index) {
  int *quota = SampleQuotas(n, labels, m, classes);
  const int size = m < n ? (m < 0 ? 0 : m) : n;
  ALLOCATE(*s_data, size);
  ALLOCATE(*s_labels, size);
  if (list != nullptr) ALLOCATE(*list, size);
  if (index != nullptr) ALLOCATE(*s_index, size);
  const int written = DealQuotas(n, labels, classes, quota, [&](int i, int j) {
    (*s_data)[j] = data[i];
    (*s_labels)[j] = labels[i];
    if (list != nullptr) (*list)[j] = i;
    if (index != nullptr) (*s_index)[j] = index[i];
  });
  FREE(quota);
  return written;
}

int StratifiedSample(double **data, int n, const int *labels, double **out, int *labels_out,
                     int m, int classes) {
  int *quota = SampleQuotas(n, labels, m, classes);
  const int written = DealQuotas(n, labels, classes, quota, [&](int i, int j) {
    out[j] = data[i];
    labels_out[j] = labels[i];
  });
  FREE(quota);
  return written;
}

void StratifiedRandomSubsampling(double ***data, int *n, int **labels, int features, int classes,
                                 double ratio) {
  // An empty dataset has nothing to keep; it also has no selection vector to
  // release, so it returns as it is.
  if (*n == 0) return;
  int *list = nullptr, *S = nullptr;
  ALLOCATE(list, *n);
  ALLOCATE(S, *n);
  for (int i = 0; i < *n; i++) S[i] = 0;
  for (int c = 0; c < classes; c++) {
    int count = 0;
    for (int i = 0; i < *n; i++)
      if ((*labels)[i] == c) list[count++] = i;
    RandomizeVector(list, count);
    int keep = 0;
    while (keep < count && keep < count * ratio) keep++;
    for (int j = 0; j < keep; j++) S[list[j]] = 1;
  }
  FREE(list);
  int j = 0;
  for (int i = 0; i < *n; i++) {
    if (!S[i]) continue;
    if (i != j) memcpy((*data)[j], (*data)[i], sizeof(double) * features);
    (*labels)[j] = (*labels)[i];
    j++;
  }
  FREE(S);
  for (int i = j; i < *n; i++) FREE((*data)[i]);
  *n = j;
  const size_t rows = static_cast<size_t>(j) * sizeof(double *);
  double **shrunk = static_cast<double **>(realloc(*data, rows < 10 ? 10 : rows));
  if (shrunk == nullptr) OnErrorExit(kMemoryError, "StratifiedRandomSubsampling: *data");
  *data = shrunk;
  const size_t cells = static_cast<size_t>(j) * sizeof(int);
  int *fewer = static_cast<int *>(realloc(*labels, cells < 10 ? 10 : cells));
  if (fewer == nullptr) OnErrorExit(kMemoryError, "StratifiedRandomSubsampling: *label");
  *labels = fewer;
}

void StratifyDataset(double **data, int n, int *labels, int **index, int classes) {
  int *count = nullptr, *taken = nullptr;
  int **selected = nullptr;
  ALLOCATE(count, classes);
  AllocateOrExit(&taken, classes, "StratifyDataset", "count");
  ALLOCATE(selected, classes);
  for (int c = 0; c < classes; c++) {
    ALLOCATE(selected[c], n);
    count[c] = taken[c] = 0;
  }
  for (int i = 0; i < n; i++) {
    const int c = labels[i];
    selected[c][count[c]++] = i;
  }
  int r = n;
  for (int c = 0; c < classes; c++)
    if (count[c] < r) r = count[c];
  int *order = AllocateWithMessage<int>(n, "StratifyDataset; order");
  int placed = 0;
  if (r > 0) {
    for (int pass = 0; pass < r; pass++)
      for (int c = 0; c < classes; c++) {
        const int e = count[c] / r;
        for (int t = 0; t < e; t++) order[placed++] = selected[c][taken[c]++];
      }
  }
  for (int c = 0; c < classes; c++)
    while (taken[c] < count[c]) order[placed++] = selected[c][taken[c]++];

  int *o_labels = nullptr;
  double **o_data = nullptr;
  int **o_index = nullptr;
  ALLOCATE(o_labels, n);
  ALLOCATE(o_data, n);
  if (index != nullptr) ALLOCATE(o_index, n);
  for (int i = 0; i < placed; i++) {
    o_data[i] = data[order[i]];
    o_labels[i] = labels[order[i]];
    if (index != nullptr) o_index[i] = index[order[i]];
  }
  for (int i = 0; i < placed; i++) {
    data[i] = o_data[i];
    labels[i] = o_labels[i];
    if (index != nullptr) index[i] = o_index[i];
  }
  FREE(o_labels);
  FREE(o_data);
  if (index != nullptr) FREE(o_index);
  FREE(order);
  for (int c = 0; c < classes; c++) FREE(selected[c]);
  FREE(selected);
  FREE(count);
  FREE(taken);
}

void StratifiedPartition(int n, const int *labels, int k, int classes, int *fold) {
  int *list = nullptr;
  ALLOCATE(list, n);
  for (int c = 0; c < classes; c++) {
    int size = 0;
    for (int i = 0; i < n; i++)
      if (labels[i] == c) list[size++] = i;
    RandomizeVector(list, size);
    const int s = RandomIndex(0, k);
    for (int j = 0; j < size; j++) fold[list[j]] = (s + j) % k;
  }
  FREE(list);
}

void TemporalUndersampleDataForTraining(double **data, int n, int classes, const int *labels,
                                        int ratio, double ***new_data, int **new_labels,
                                        int *new_n, int minority) {
  if (classes > 2)
    OnErrorExit(kInvalidArguments, "Undersampling not valid for more than two classes");
  const int majority = (minority + 1) % 2;
  int count[2] = {0, 0};
  for (int i = 0; i < n; i++) count[labels[i] == majority ? 1 : 0]++;
  const int count_minority = count[0], count_majority = count[1];
  if (!(static_cast<long>(ratio) * count_minority < count_majority && count_minority > 0 &&
        count_majority > 0)) {
    AllocateOrExit(new_data, n, "TemporalUndersampleDataForTraining", "new_data");
    AllocateOrExit(new_labels, n, "TemporalUndersampleDataForTraining", "new_labels");
    for (int i = 0; i < n; i++) {
      (*new_data)[i] = data[i];
      (*new_labels)[i] = labels[i];
    }
    *new_n = n;
    return;
  }
  int *list_M = nullptr, *list_m = nullptr;
  ALLOCATE(list_M, count_majority);
  ALLOCATE(list_m, count_minority);
  int a = 0, b = 0;
  for (int i = 0; i < n; i++) {
    if (labels[i] == majority)
      list_M[a++] = i;
    else
      list_m[b++] = i;
  }
  const int size = (ratio + 1) * count_minority;
  AllocateOrExit(new_data, size, "TemporalUndersampleDataForTraining", "new_data");
  AllocateOrExit(new_labels, size, "TemporalUndersampleDataForTraining", "new_labels");
  RandomizeVector(list_M, count_majority);
  *new_n = 0;
  int next = 0;
  for (int j = 0; j < count_minority; j++) {
    (*new_data)[*new_n] = data[list_m[j]];
    (*new_labels)[(*new_n)++] = minority;
    for (int t = 0; t < ratio; t++) {
      (*new_data)[*new_n] = data[list_M[next++]];
      (*new_labels)[(*new_n)++] = majority;
    }
  }
  FREE(list_M);
  FREE(list_m);
}
