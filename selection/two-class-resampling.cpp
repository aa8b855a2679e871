// Two-class undersampling and SMOTE oversampling.
#include "selection/two-class-resampling.h"

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "core/constants.h"
#include "core/distance.h"
#include "core/error.h"
#include "core/random.h"
#include "resampling/resampling-common.h"

namespace {

void CountClasses(const int *labels, int n, int *count) {
  count[0] = count[1] = 0;
  for (int i = 0; i < n; i++)
    if (labels[i] == 0 || labels[i] == 1) count[labels[i]]++;
}

// A fresh copy of instance i's row (and index row): dense rows hold `inputs`
// values, sparse rows their p present values after the unused slot 0.
void CopyInstance(double **data, int **index, int i, int inputs, double **row, int **row_index) {
  if (index == nullptr) {
    AllocateOrExit(row, static_cast<uint32_t>(inputs), "UndersampleData", "new_data[*instances]");
    for (int f = 0; f < inputs; f++) (*row)[f] = data[i][f];
    return;
  }
  const int p = index[i][0];
  AllocateOrExit(row, static_cast<uint32_t>(p + 1), "UndersampleData", "new_data[*instances]");
  AllocateOrExit(row_index, static_cast<uint32_t>(p + 2), "UndersampleData", "new_index");
  for (int t = 0; t <= p; t++) (*row)[t] = data[i][t];
  for (int t = 0; t <= p; t++) (*row_index)[t] = index[i][t];
  (*row_index)[p + 1] = -1;
}

// The count of each class; a class outside 0 .. classes - 1 would be counted out of
// bounds, so it ends the run.
std::vector<int> CountEveryClass(const int *labels, int instances, int classes,
                              const char *function) {
  std::vector<int> count(classes > 0 ? classes : 0, 0);
  for (int i = 0; i < instances; i++) {
    if (labels[i] < 0 || labels[i] >= classes) {
      const std::string message = std::string(function) + ": instance " + std::to_string(i + 1) +
                                  " has class " + std::to_string(labels[i]) +
                                  ", outside 0 .. " + std::to_string(classes - 1);
      OnErrorExit(kInvalidArguments, message.c_str());
    }
    count[labels[i]]++;
  }
  return count;
}

// Two classes at most (status 5, as the undersampling and SMOTE above); the
// message is the operation's own.
void RequireTwoClasses(int classes, const char *message) {
  if (classes > 2) OnErrorExit(kReadFailed, message);
}

// The instance numbers of class c in instance order.
std::vector<int> ListClass(const int *labels, int instances, int c) {
  std::vector<int> list;
  for (int i = 0; i < instances; i++)
    if (labels[i] == c) list.push_back(i);
  return list;
}

// A fresh dense copy of `row` (`inputs` values).
double *CopyDenseRow(const double *row, int inputs, const char *function, const char *variable) {
  double *copy;
  AllocateOrExit(&copy, static_cast<uint32_t>(inputs), function, variable);
  for (int f = 0; f < inputs; f++) copy[f] = row[f];
  return copy;
}

// Frees every row (and index row) of the old set and its arrays.
void FreeSet(double ***data, int instances, int **labels, int ***index) {
  const bool sparse = index != nullptr && *index != nullptr;
  for (int i = 0; i < instances; i++) {
    FREE((*data)[i]);
    if (sparse) FREE((*index)[i]);
  }
  FREE(*data);
  FREE(*labels);
  if (sparse) FREE(*index);
}

// The new count of a growing operation, refused when it passes the int range.
int GrownCount(long long grown, const char *function) {
  if (grown > INT_MAX) {
    const std::string message = std::string(function) + ": the set would exceed " +
                                std::to_string(INT_MAX) + " instances";
    OnErrorExit(kInvalidArguments, message.c_str());
  }
  return static_cast<int>(grown);
}

}  // namespace

void UndersampleData(double ***data, int *instances, int inputs, int classes, int **labels,
                     int ratio, int ***index) {
  if (classes > 2) OnErrorExit(kReadFailed, "Undersampling not valid for more than two classes");
  const int n = *instances;
  int count[2];
  CountClasses(*labels, n, count);
  const int M = count[0] < count[1] ? 1 : 0, m = 1 - M;
  if (static_cast<long>(ratio) * count[m] > count[M]) return;
  // Without minority instances there is nothing to balance against: keeping no
  // instance at all would throw the training set away.
  if (count[m] == 0) return;
  std::vector<int> list_M, list_m;
  for (int i = 0; i < n; i++) ((*labels)[i] == M ? list_M : list_m).push_back(i);
  RandomizeVector(list_M.data(), static_cast<int>(list_M.size()));

  int **sparse = index ? *index : nullptr;
  const int size = count[m] * (ratio + 1);
  double **new_data;
  int *new_labels, **new_index = nullptr;
  AllocateOrExit(&new_data, static_cast<uint32_t>(size), "UndersampleData", "new_data");
  AllocateOrExit(&new_labels, static_cast<uint32_t>(size), "UndersampleData", "new_labels");
  if (sparse) AllocateOrExit(&new_index, static_cast<uint32_t>(size), "UndersampleData", "new_index");
  int kept = 0, next = 0;
  auto keep = [&](int i) {
    CopyInstance(*data, sparse, i, inputs, &new_data[kept], sparse ? &new_index[kept] : nullptr);
    new_labels[kept++] = (*labels)[i];
  };
  for (int i : list_m) {
    keep(i);
    for (int t = 0; t < ratio && next < static_cast<int>(list_M.size()); t++) keep(list_M[next++]);
  }
  for (int i = 0; i < n; i++) {
    FREE((*data)[i]);
    if (sparse) FREE(sparse[i]);
  }
  FREE(*data);
  FREE(*labels);
  if (sparse) {
    FREE(*index);
    *index = new_index;
  }
  *data = new_data;
  *labels = new_labels;
  *instances = kept;
}

void GetkNearestNeighbours(const double *query, const int *candidates, double **data, int count,
                           int inputs, int k, int *neighbours) {
  std::vector<double> distance(k, kAbsentDistance);
  for (int s = 0; s < k; s++) neighbours[s] = -1;
  for (int t = 0; t < count; t++) {
    const int j = candidates ? candidates[t] : t;
    const double d = EuclideanDistance(query, data[j], inputs);
    if (k <= 0 || !(d < distance[k - 1]) || !(d > 0)) continue;
    int slot = 0;
    while (distance[slot] < d) slot++;
    for (int s = k - 1; s > slot; s--) {
      distance[s] = distance[s - 1];
      neighbours[s] = neighbours[s - 1];
    }
    distance[slot] = d;
    neighbours[slot] = j;
  }
}

void SMOTEOverSampling(double ***data, int *instances, int inputs, int classes, int **labels,
                       int N, int k) {
  if (classes > 2) OnErrorExit(kReadFailed, "SMOTE not valid for more than two classes");
  const int n = *instances;
  int count[2];
  CountClasses(*labels, n, count);
  const int m = count[0] > count[1] ? 1 : 0;
  std::vector<int> list;
  for (int i = 0; i < n; i++)
    if ((*labels)[i] == m) list.push_back(i);
  const int minority = static_cast<int>(list.size());
  if (minority < k) {
    printf("k: %d, minority: %d\n", k, minority);
    OnErrorExit(kNotYetImplemented, "Cannot apply SMOTE with k greater than minority samples");
  }
  const int room = n + minority * (N > 0 ? N : 0);
  double **rows;
  int *classes_of;
  AllocateOrExit(&rows, static_cast<uint32_t>(room), "SMOTEOverSampling", "*data");
  AllocateOrExit(&classes_of, static_cast<uint32_t>(room), "SMOTEOverSampling", "*labels");
  for (int i = 0; i < n; i++) {
    rows[i] = (*data)[i];
    classes_of[i] = (*labels)[i];
  }
  FREE(*data);
  FREE(*labels);
  *data = rows;
  *labels = classes_of;
  if (minority == 0 || k <= 0) return;
  std::vector<int> neighbours(k);
  for (int s : list) {
    GetkNearestNeighbours(rows[s], list.data(), rows, minority, inputs, k, neighbours.data());
    for (int a = 0; a < N; a++) {
      const int nb = neighbours[RandomIndex(0, k)];
      if (nb < 0) continue;
      double *synthetic;
      AllocateOrExit(&synthetic, static_cast<uint32_t>(inputs), "SMOTEOverSampling",
                     "(*data)[*instances]");
      for (int f = 0; f < inputs; f++)
        synthetic[f] = rows[s][f] + RandomUniform() * (rows[nb][f] - rows[s][f]);
      rows[*instances] = synthetic;
      classes_of[*instances] = m;
      (*instances)++;
    }
  }
}

void MulticlassUndersampleData(double ***data, int *instances, int inputs, int classes,
                               int **labels, int ratio) {
  if (ratio < 0) OnErrorExit(kInvalidArguments, "Undersampling ratio must not be negative");
  const int n = *instances;
  const std::vector<int> count = CountEveryClass(*labels, n, classes, "MulticlassUndersampleData");
  // The smallest class that has instances: an empty class would empty the set.
  int s = -1;
  for (int c = 0; c < classes; c++)
    if (count[c] > 0 && (s < 0 || count[c] < count[s])) s = c;
  if (s < 0) return;
  const long long h = static_cast<long long>(ratio) * count[s];
  std::vector<int> selection;
  for (int c = 0; c < classes; c++) {
    std::vector<int> class_list = ListClass(*labels, n, c);
    RandomizeVector(class_list.data(), count[c]);
    const int take = h < count[c] ? static_cast<int>(h) : count[c];
    selection.insert(selection.end(), class_list.begin(), class_list.begin() + take);
  }
  const int kept = static_cast<int>(selection.size());
  RandomizeVector(selection.data(), kept);
  double **new_data;
  int *new_labels;
  AllocateOrExit(&new_data, static_cast<uint32_t>(kept), "MulticlassUndersampleData", "new_data");
  AllocateOrExit(&new_labels, static_cast<uint32_t>(kept), "MulticlassUndersampleData",
                 "new_labels");
  for (int i = 0; i < kept; i++) {
    new_data[i] =
        CopyDenseRow((*data)[selection[i]], inputs, "MulticlassUndersampleData", "new_data[i]");
    new_labels[i] = (*labels)[selection[i]];
  }
  FreeSet(data, n, labels, nullptr);
  *data = new_data;
  *labels = new_labels;
  *instances = kept;
}

void ClusterBasedUndersampling(double ***data, int *instances, int inputs, int classes,
                               int **labels) {
  (void)data;
  (void)instances;
  (void)inputs;
  (void)labels;
  RequireTwoClasses(classes, "Cluster Based Undersampling not valid for more than two classes");
  OnErrorExit(kNotYetImplemented, "This function must be update");
}

void OversampleData(double ***data, int *instances, int inputs, int classes, int **labels,
                    double ratio) {
  RequireTwoClasses(classes, "Oversampling not valid for more than two classes");
  const int n = *instances;
  const std::vector<int> count = CountEveryClass(*labels, n, 2, "OversampleData");
  const int m = count[0] > count[1] ? 1 : 0;
  const int M = 1 - m;
  const double target = n + (ratio * count[M] - count[m]);
  // Also false for a ratio that is not a number.
  if (!(target >= n + 1.0) || count[m] == 0) return;
  const int grown = GrownCount(static_cast<long long>(target < 4e18 ? target : 4e18),
                               "OversampleData");
  const std::vector<int> list = ListClass(*labels, n, m);
  ResizeOrExit(data, static_cast<size_t>(grown), "OversampleData", "*data");
  ResizeOrExit(labels, static_cast<size_t>(grown), "OversampleData", "*labels");
  while (*instances < grown) {
    const int source = list[RandomIndex(0, count[m])];
    (*data)[*instances] = CopyDenseRow((*data)[source], inputs, "OversampleData",
                                       "(*data)[*instances]");
    (*labels)[*instances] = m;
    (*instances)++;
  }
}

int ClassImbalanceRandomSubsampling(int instances, const int *labels, int c, const int *counts,
                                    int *out, double ratio) {
  (void)counts;  // the lists are taken from the labels themselves
  double wanted = instances * ratio;
  if (!(wanted > 0.0)) return 0;
  if (wanted > instances) wanted = instances;
  int size = static_cast<int>(wanted);
  std::vector<int> own, other;
  for (int i = 0; i < instances; i++) (labels[i] == c ? own : other).push_back(i);
  RandomizeVector(own.data(), static_cast<int>(own.size()));
  RandomizeVector(other.data(), static_cast<int>(other.size()));
  const int n_own = static_cast<int>(own.size());
  const int n_other = static_cast<int>(other.size());
  if (2 * n_own >= size) {
    if (size % 2 == 1 && size < instances) size++;
    int a = 0, b = 0, written = 0;
    while (written < size) {
      // Other class first, then class c, while both last.
      const bool take_other = b < n_other && (a >= n_own || written % 2 == 0);
      out[written++] = take_other ? other[b++] : own[a++];
    }
    return written;
  }
  int written = 0;
  for (int i : own) out[written++] = i;
  for (int j = 0; written < size && j < n_other; j++) out[written++] = other[j];
  RandomizeVector(out, written);
  return written;
}

int ClassImbalanceSubsampling(int instances, const int *labels, int c, const int *counts,
                              int *selection, const double *weights, double ratio) {
  (void)counts;
  for (int i = 0; i < instances; i++) selection[i] = 0;
  const double wanted = instances * ratio;
  const int size = wanted > 0.0 ? (wanted < INT_MAX ? static_cast<int>(wanted) : INT_MAX) : 0;
  const int h = size / 2;
  std::vector<int> list[2];
  std::vector<double> sums[2];
  for (int i = 0; i < instances; i++) {
    const int side = labels[i] == c ? 0 : 1;
    const double previous = sums[side].empty() ? 0.0 : sums[side].back();
    list[side].push_back(i);
    sums[side].push_back(previous + weights[i]);
  }
  const int draws[2] = {h, size - h};
  for (int side = 0; side < 2; side++) {
    const int n_side = static_cast<int>(list[side].size());
    if (n_side == 0 || !(sums[side].back() > 0.0)) continue;
    for (int d = 0; d < draws[side]; d++)
      selection[list[side][RouletteSelection(sums[side].data(), n_side)]] = 1;
  }
  return size;
}
