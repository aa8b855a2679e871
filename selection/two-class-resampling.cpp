// Two-class undersampling and SMOTE oversampling.
#include "selection/two-class-resampling.h"

#include <cstdio>
#include <vector>

#include "core/constants.h"
#include "core/distance.h"
#include "core/error.h"
#include "core/random.h"

namespace {

// Balances a two-class training set, either by dropping majority rows or by interpolating new
// minority rows. Both resampling functions count the classes first and then install new arrays
// through the addresses they were given, so a caller's older copies of those pointers are no
// longer valid once the arrays are replaced. Undersampling copies the kept rows and frees all old
// ones, whereas oversampling moves the existing rows over and appends to them. Oversampling gets
// its interpolation partners from the nearest-neighbour search, restricted to the minority class.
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
  // Room for the count in slot 0, p indices and the closing -1: with p = 3, slots 0 to 3 are
  // copied and slot 4 ends the row.
  AllocateOrExit(row_index, static_cast<uint32_t>(p + 2), "UndersampleData", "new_index");
  for (int t = 0; t <= p; t++) (*row)[t] = data[i][t];
  for (int t = 0; t <= p; t++) (*row_index)[t] = index[i][t];
  (*row_index)[p + 1] = -1;
}

}  // namespace

void UndersampleData(double ***data, int *instances, int inputs, int classes, int **labels,
                     int ratio, int ***index) {
  if (classes > 2) OnErrorExit(kReadFailed, "Undersampling not valid for more than two classes");
  const int n = *instances;
  int count[2];
  CountClasses(*labels, n, count);
  const int M = count[0] < count[1] ? 1 : 0, m = 1 - M;
  // With counts 20 and 80, ratio 5 returns here since 100 > 80, while ratio 4 goes on: at equality
  // the set is still rebuilt, in the new order. The long product avoids int overflow.
  if (static_cast<long>(ratio) * count[m] > count[M]) return;
  // Without minority instances there is nothing to balance against: keeping no
  // instance at all would throw the training set away.
  if (count[m] == 0) return;
  std::vector<int> list_M, list_m;
  for (int i = 0; i < n; i++) ((*labels)[i] == M ? list_M : list_m).push_back(i);
  RandomizeVector(list_M.data(), static_cast<int>(list_M.size()));

  int **sparse = index ? *index : nullptr;
  // 20 minority instances at ratio 2 need 20 * 3 = 60 places.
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
  // The old rows can go only now, because `keep` was still copying from them.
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
    // Testing k first keeps distance[k - 1] from being read when there are no slots. The negated
    // comparisons also reject a NaN distance.
    if (k <= 0 || !(d < distance[k - 1]) || !(d > 0)) continue;
    // The search stops within the array because d is below the last distance. For distances {1, 4,
    // 9} and d = 2 the slot is 1, and the shift leaves {1, 2, 4}.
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
  // On equal counts class 0 is the minority here, whereas UndersampleData then takes class 1.
  const int m = count[0] > count[1] ? 1 : 0;
  std::vector<int> list;
  for (int i = 0; i < n; i++)
    if ((*labels)[i] == m) list.push_back(i);
  const int minority = static_cast<int>(list.size());
  // A minority of exactly k passes, although an instance is never its own neighbour: with k = 5
  // and 5 instances at least one slot stays -1.
  if (minority < k) {
    printf("k: %d, minority: %d\n", k, minority);
    OnErrorExit(kNotYetImplemented, "Cannot apply SMOTE with k greater than minority samples");
  }
  // An upper bound, as empty slots add nothing: 100 rows with 20 minority instances and N = 2
  // reserve 140.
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
  // This return comes after the new arrays are installed, so the caller holds valid ones even when
  // nothing is added.
  if (minority == 0 || k <= 0) return;
  std::vector<int> neighbours(k);
  // `list` holds original instances only, so synthetic rows never act as seeds or neighbours.
  for (int s : list) {
    GetkNearestNeighbours(rows[s], list.data(), rows, minority, inputs, k, neighbours.data());
    for (int a = 0; a < N; a++) {
      const int nb = neighbours[RandomIndex(0, k)];
      if (nb < 0) continue;
      double *synthetic;
      AllocateOrExit(&synthetic, static_cast<uint32_t>(inputs), "SMOTEOverSampling",
                     "(*data)[*instances]");
      // Values 2 and 6 with weight 0.25 give 3. As each feature draws its own weight, the new
      // point lies in the box spanned by both rows, not necessarily on the line between them.
      for (int f = 0; f < inputs; f++)
        synthetic[f] = rows[s][f] + RandomUniform() * (rows[nb][f] - rows[s][f]);
      rows[*instances] = synthetic;
      classes_of[*instances] = m;
      (*instances)++;
    }
  }
}
