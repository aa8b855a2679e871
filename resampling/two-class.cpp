// Two-class resampling: undersampling, oversampling, SMOTE and balanced subsamples.
#include "resampling/two-class.h"

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "core/distance.h"
#include "core/error.h"
#include "core/random.h"
#include "data/ml-dataset.h"
#include "resampling/resampling-common.h"
#include "single/knn.h"

namespace {

// The count of each class; a class outside 0 .. classes - 1 would be counted out of
// bounds, so it ends the run.
std::vector<int> CountClasses(const int *labels, int instances, int classes,
                              const char *function) {
  // A negative class number gives an empty table, so the range test below rejects each instance
  // before the table is indexed.
  std::vector<int> count(classes > 0 ? classes : 0, 0);
  for (int i = 0; i < instances; i++) {
    if (labels[i] < 0 || labels[i] >= classes) {
      // The message numbers instances from 1 while the arrays count from 0: a bad label at
      // position 0 is reported as instance 1.
      const std::string message = std::string(function) + ": instance " + std::to_string(i + 1) +
                                  " has class " + std::to_string(labels[i]) +
                                  ", outside 0 .. " + std::to_string(classes - 1);
      OnErrorExit(kInvalidArguments, message.c_str());
    }
    count[labels[i]]++;
  }
  return count;
}

// Two classes at most; the message is the operation's own.
void RequireTwoClasses(int classes, const char *message) {
  if (classes > 2) OnErrorExit(kInvalidArguments, message);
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
  // Whether index rows exist is settled once, before anything is freed, because the pointer it
  // depends on is itself released at the end.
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
  // The caller passes the sum as a long long, so it can be compared with INT_MAX before it is
  // narrowed; narrowing first could wrap to a small count and pass the test.
  if (grown > INT_MAX) {
    const std::string message = std::string(function) + ": the set would exceed " +
                                std::to_string(INT_MAX) + " instances";
    OnErrorExit(kInvalidArguments, message.c_str());
  }
  return static_cast<int>(grown);
}

}  // namespace

// Works out which instances stay, copies them into fresh arrays, then frees the old set and hands
// the new arrays to the caller. With 30 majority and 10 minority instances and ratio 2, the new
// set holds 10 x (2 + 1) = 30 instances, 20 of them from the majority.
void UndersampleData(double ***data, int *instances, int inputs, int classes, int **labels,
                     int ratio, int ***index) {
  RequireTwoClasses(classes, "Undersampling not valid for more than two classes");
  if (ratio < 0) OnErrorExit(kInvalidArguments, "Undersampling ratio must not be negative");
  const int n = *instances;
  // Counting over two classes, whatever `classes` says, makes both count[0] and count[1] exist
  // even for a set declared with one class.
  const std::vector<int> count = CountClasses(*labels, n, 2, "UndersampleData");
  const int M = count[0] < count[1] ? 1 : 0;
  const int m = 1 - M;
  if (count[m] == 0) return;
  // The product is taken in long long so that a large ratio cannot overflow. Passing this test
  // also ensures that the majority list is long enough for every group and that `kept` is at most
  // n, so it fits an int.
  if (static_cast<long long>(ratio) * count[m] > count[M]) return;
  std::vector<int> list_M = ListClass(*labels, n, M);
  // Shuffling once and then walking the list from the front gives a draw without replacement. The
  // minority list is not shuffled, so its instances keep their order in the result.
  RandomizeVector(list_M.data(), count[M]);
  const std::vector<int> list_m = ListClass(*labels, n, m);
  const bool sparse = index != nullptr && *index != nullptr;
  const int kept = count[m] * (ratio + 1);
  double **new_data;
  int *new_labels;
  int **new_index = nullptr;
  AllocateOrExit(&new_data, static_cast<uint32_t>(kept), "UndersampleData", "new_data");
  AllocateOrExit(&new_labels, static_cast<uint32_t>(kept), "UndersampleData", "new_labels");
  if (sparse) AllocateOrExit(&new_index, static_cast<uint32_t>(kept), "UndersampleData", "new_index");
  int next = 0;
  size_t majority_used = 0;
  // Copies one old instance, with its index row when the set is sparse, to position `next` of the
  // new set and advances `next`. It reads the old arrays through the caller's pointers, so these
  // must stay alive and unchanged until the last append.
  auto append = [&](int source, const char *variable) {
    if (sparse) {
      AllocateAndCopySparseInstance((*data)[source], &new_data[next], (*index)[source],
                                    &new_index[next]);
    } else {
      new_data[next] = CopyDenseRow((*data)[source], inputs, "UndersampleData", variable);
    }
    new_labels[next] = (*labels)[source];
    next++;
  };
  for (int s : list_m) {
    append(s, "new_data[*instances]");
    for (int r = 0; r < ratio; r++) append(list_M[majority_used++], "new_data[*instances+1+k]");
  }
  // The old set can go only now: every kept row has been copied, and the caller's pointers, the
  // last handles on the old arrays, are overwritten right after.
  FreeSet(data, n, labels, index);
  *data = new_data;
  *labels = new_labels;
  if (sparse) *index = new_index;
  *instances = kept;
}

void MulticlassUndersampleData(double ***data, int *instances, int inputs, int classes,
                               int **labels, int ratio) {
  if (ratio < 0) OnErrorExit(kInvalidArguments, "Undersampling ratio must not be negative");
  const int n = *instances;
  const std::vector<int> count = CountClasses(*labels, n, classes, "MulticlassUndersampleData");
  // The smallest class that has instances: an empty class would empty the set.
  int s = -1;
  // The strict comparison leaves a tie with the lower-numbered class; the choice affects only the
  // size s contributes, which is equal for both.
  for (int c = 0; c < classes; c++)
    if (count[c] > 0 && (s < 0 || count[c] < count[s])) s = c;
  if (s < 0) return;
  const long long h = static_cast<long long>(ratio) * count[s];
  std::vector<int> selection;
  for (int c = 0; c < classes; c++) {
    std::vector<int> class_list = ListClass(*labels, n, c);
    RandomizeVector(class_list.data(), count[c]);
    // A class smaller than the limit is kept whole. With class counts 5, 12 and 40 and ratio 3, h
    // is 15, so 5, 12 and 15 instances are taken, 32 in all.
    const int take = h < count[c] ? static_cast<int>(h) : count[c];
    selection.insert(selection.end(), class_list.begin(), class_list.begin() + take);
  }
  const int kept = static_cast<int>(selection.size());
  // The selection was gathered class by class; without this second shuffle the new set would stay
  // grouped by class.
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
  // The function is declared [[noreturn]], so this last call has to end the run; returning from
  // here would be undefined behaviour.
  OnErrorExit(kNotYetImplemented, "This function must be update");
}

void OversampleData(double ***data, int *instances, int inputs, int classes, int **labels,
                    double ratio) {
  RequireTwoClasses(classes, "Oversampling not valid for more than two classes");
  const int n = *instances;
  const std::vector<int> count = CountClasses(*labels, n, 2, "OversampleData");
  const int m = count[0] > count[1] ? 1 : 0;
  const int M = 1 - m;
  // The new total is the old one plus the minority instances still wanted. With 90 majority and 10
  // minority instances and ratio 0.5, it is 100 + (45 - 10) = 135, so 35 copies are appended.
  const double target = n + (ratio * count[M] - count[m]);
  // Also false for a ratio that is not a number.
  if (!(target >= n + 1.0) || count[m] == 0) return;
  // Converting a double beyond the long long range is undefined, so the target is capped at 4e18
  // first. That is still far above INT_MAX, and GrownCount refuses it.
  const int grown = GrownCount(static_cast<long long>(target < 4e18 ? target : 4e18),
                               "OversampleData");
  const std::vector<int> list = ListClass(*labels, n, m);
  ResizeOrExit(data, static_cast<size_t>(grown), "OversampleData", "*data");
  ResizeOrExit(labels, static_cast<size_t>(grown), "OversampleData", "*labels");
  while (*instances < grown) {
    // The list was made before growth, so sources are original minority instances and not copies
    // appended earlier in this loop. The arrays already have their final size, so (*data)[source]
    // stays valid throughout.
    const int source = list[RandomIndex(0, count[m])];
    (*data)[*instances] = CopyDenseRow((*data)[source], inputs, "OversampleData",
                                       "(*data)[*instances]");
    (*labels)[*instances] = m;
    (*instances)++;
  }
}

void SMOTEOverSampling(double ***data, int *instances, int inputs, int classes, int **labels,
                       int N, int k) {
  RequireTwoClasses(classes, "SMOTE not valid for more than two classes");
  if (k < 1) OnErrorExit(kInvalidArguments, "Smote k must be at least 1");
  if (N < 0) OnErrorExit(kInvalidArguments, "Smote N must not be negative");
  const int n = *instances;
  const std::vector<int> count = CountClasses(*labels, n, 2, "SMOTEOverSampling");
  const int m = count[0] > count[1] ? 1 : 0;
  const std::vector<int> list = ListClass(*labels, n, m);
  // Equality passes this test, yet a seed is not its own neighbour: with k = 5 and 5 minority
  // instances at most 4 slots are filled, and attempts that draw the empty one add nothing.
  if (count[m] < k) {
    printf("k: %d, minority: %d\n", k, count[m]);
    OnErrorExit(kNotYetImplemented, "Cannot apply SMOTE with k greater than minority samples");
  }
  // This is room for the largest possible result, not the final count: 100 instances with 10 in
  // the minority and N = 2 reserve 120 places, and *instances rises only for rows really appended.
  const int grown =
      GrownCount(n + static_cast<long long>(count[m]) * N, "SMOTEOverSampling");
  ResizeOrExit(data, static_cast<size_t>(grown), "SMOTEOverSampling", "*data");
  ResizeOrExit(labels, static_cast<size_t>(grown), "SMOTEOverSampling", "*labels");
  if (count[m] == 0) return;
  std::vector<int> neighbours(k);
  for (int s : list) {
    // The arrays are not reallocated from here on, so row pointers taken inside the loop remain
    // valid while rows are appended. Synthetic rows sit past position n and are not in the list,
    // so they do not become neighbours.
    GetkNearestNeighbours((*data)[s], list.data(), *data, count[m], inputs, k, neighbours.data());
    for (int attempt = 0; attempt < N; attempt++) {
      const int nb = neighbours[RandomIndex(0, k)];
      if (nb < 0) continue;
      double *row;
      AllocateOrExit(&row, static_cast<uint32_t>(inputs), "SMOTEOverSampling",
                     "(*data)[*instances]");
      const double *x = (*data)[s];
      const double *y = (*data)[nb];
      // A fresh draw per feature places the row anywhere in the box spanned by x and y, not just
      // on the line between them. For x = (1, 4), y = (3, 0) and draws 0.5 and 0.25 the row is (2,
      // 3).
      for (int f = 0; f < inputs; f++) row[f] = x[f] + RandomUniform() * (y[f] - x[f]);
      (*data)[*instances] = row;
      (*labels)[*instances] = (*labels)[s];
      (*instances)++;
    }
  }
}

void GetkNearestNeighbours(const double *query, const int *list, double **data, int count,
                           int inputs, int k, int *neighbours) {
  if (k < 1) return;
  std::vector<double> distance(k);
  // All k slots must start empty, since OfferNearest inserts into this list and slots left
  // unfilled are read by callers as -1.
  ClearNearestList(neighbours, distance.data(), k);
  for (int c = 0; c < count; c++) {
    // What is stored is the row number in `data`, not the position in `list`, so callers can index
    // the data with it directly.
    const int candidate = list != nullptr ? list[c] : c;
    const double d = EuclideanDistance(query, data[candidate], inputs);
    // A coinciding row, the query itself included, is never a neighbour.
    if (d > 0.0) OfferNearest(neighbours, distance.data(), k, candidate, d);
  }
}

int ClassImbalanceRandomSubsampling(int instances, const int *labels, int c, const int *counts,
                                    int *out, double ratio) {
  (void)counts;  // the lists are taken from the labels themselves
  double wanted = instances * ratio;
  // Written as a negated test so that a ratio that is not a number also returns 0 instead of
  // reaching the conversion to int.
  if (!(wanted > 0.0)) return 0;
  if (wanted > instances) wanted = instances;
  int size = static_cast<int>(wanted);
  std::vector<int> own, other;
  for (int i = 0; i < instances; i++) (labels[i] == c ? own : other).push_back(i);
  RandomizeVector(own.data(), static_cast<int>(own.size()));
  RandomizeVector(other.data(), static_cast<int>(other.size()));
  const int n_own = static_cast<int>(own.size());
  const int n_other = static_cast<int>(other.size());
  // With 10 instances, ratio 0.5 and 3 of class c, size is 5; since 2 x 3 covers it, size becomes
  // 6 and the result is three others alternating with three of c.
  if (2 * n_own >= size) {
    if (size % 2 == 1 && size < instances) size++;
    int a = 0, b = 0, written = 0;
    // size is at most `instances`, the sum of both lists, so when one list runs out the other
    // still holds enough entries and neither is read past its end.
    while (written < size) {
      // Other class first, then class c, while both last.
      const bool take_other = b < n_other && (a >= n_own || written % 2 == 0);
      out[written++] = take_other ? other[b++] : own[a++];
    }
    return written;
  }
  int written = 0;
  for (int i : own) out[written++] = i;
  // Class c is too rare for half the sample: with 100 instances, ratio 0.5 and 10 of class c, all
  // 10 go in and 40 others fill up the 50.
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
  // An odd size gives the extra draw to the other class: size 7 means 3 draws in class c and 4
  // outside it.
  const int h = size / 2;
  std::vector<int> list[2];
  std::vector<double> sums[2];
  for (int i = 0; i < instances; i++) {
    const int side = labels[i] == c ? 0 : 1;
    // Each side keeps running sums of its weights, which is the form RouletteSelection draws from.
    // Weights 2, 1 and 3 on one side become 2, 3 and 6.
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
  // This is the number of draws asked for, not the number of entries marked; a caller needing the
  // latter has to count the ones.
  return size;
}
