// Random and partial random resampling: ML-ROS, ML-RUS, PRUS and PROS.
//
// ML-ROS and ML-RUS follow Charte et al. (Neurocomputing 2015): a label is a
// minority label when its imbalance ratio IRLbl = max frequency / own frequency is
// above the mean MeanIR. PRUS and PROS leave the instances where they are and act
// on the per-label selection matrix instead, so each binary problem gets its own
// balance.
#include "resampling/ml-random-resampling.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "core/dataset-search.h"
#include "core/error.h"
#include "core/matrix.h"
#include "core/parameters.h"
#include "core/random.h"
#include "data/ml-dataset.h"
#include "resampling/resampling-common.h"

namespace {

// The number of decimal digits of n, clamped to 1..10 (width of "%*d" counters).
int CounterWidth(int n) {
  int digits = 1;
  // The value is widened before it is negated, and the minus sign gets no column of its own. For
  // 250 the loop sees 250 and 25 and stops at 2, giving 3 digits; 0 gives 1.
  for (long v = n < 0 ? -static_cast<long>(n) : n; v >= 10; v /= 10) digits++;
  return digits > 10 ? 10 : digits;
}

// Per label, r (selected instances where it is relevant) and i (selected ones where
// it is not), and whether the positive side is the minority side (r < i).
void CountSides(int **labels, const int *n_labels, int label_count, int instances,
                int **label_selection, int *count_r, int *count_i,
                unsigned char *minority_relevant) {
  for (int l = 0; l < label_count; l++) {
    count_r[l] = 0;
    count_i[l] = 0;
    for (int h = 0; h < instances; h++) {
      // An instance not selected for the label counts on neither side, so r + i can be smaller
      // than the instance count.
      if (label_selection[l][h] == 0) continue;
      if (LabelInList(l, labels[h], n_labels[h])) {
        count_r[l]++;
      } else {
        count_i[l]++;
      }
    }
    // A tie gives 0, so with r equal to i the relevant side is treated as the majority: PRUS then
    // thins the relevant instances and PROS copies the others.
    minority_relevant[l] = count_r[l] < count_i[l] ? 1 : 0;
  }
}

// Lists, in instance order, the instances selected for l whose relevance of l is
// `relevant`; returns their number.
int ListSide(int **labels, const int *n_labels, int instances, const int *selection, int l,
             bool relevant, int *list) {
  // The list needs room for all instances, since one side can hold every one of them. The order is
  // deterministic; callers shuffle the list when they need a random choice.
  int s = 0;
  for (int h = 0; h < instances; h++) {
    if (selection[h] == 0) continue;
    if ((LabelInList(l, labels[h], n_labels[h]) != 0) == relevant) list[s++] = h;
  }
  return s;
}

}  // namespace

// ---------------------------------------------------------------------------
// ML-ROS
// ---------------------------------------------------------------------------

void MLRandomOversampling(const GlobalParameters *params, int *instances, double ***data,
                          int ***labels, int **n_labels, int label_count, double ratio,
                          int features, int ***in_index, double *irlbl, double *mean_ir,
                          int *label_frequency) {
  // The entry count is fixed here because the instance count grows with every clone. Bags, the
  // reported share and the number of passes all refer to the original instances, so a clone is
  // never a source for another clone.
  const int n = *instances;
  unsigned char *minority;
  ALLOCATE(minority, label_count);
  int marked = 0;
  for (int l = 0; l < label_count; l++) {
    // The comparison is strict, so when all labels are equally frequent none is above the mean and
    // the function returns with the data untouched.
    minority[l] = irlbl[l] > *mean_ir ? 1 : 0;
    marked += minority[l];
  }
  if (marked == 0) {
    FREE(minority);
    return;
  }
  int **bags;
  int *bag_size;
  ALLOCATE(bags, label_count);
  ALLOCATE(bag_size, label_count);
  for (int l = 0; l < label_count; l++) {
    bag_size[l] = 0;
    // Labels that are not minority labels still get a one-element bag, so every pointer is valid
    // and the cleanup loop can free them all alike.
    AllocateOrExit(&bags[l], static_cast<uint32_t>(minority[l] ? n : 1), "MLRandomOversampling",
                   "bags[i]");
    if (!minority[l]) continue;
    for (int h = 0; h < n; h++) {
      if (LabelInList(l, (*labels)[h], (*n_labels)[h])) bags[l][bag_size[l]++] = h;
    }
    // A label without instances cannot be cloned (its frequency disagrees with the data).
    if (bag_size[l] == 0) minority[l] = 0;
  }
  // An instance holding several minority labels is counted once. The count runs after labels with
  // empty bags were dropped, so it covers just the labels that can be cloned.
  int holders = 0;
  for (int h = 0; h < n; h++) {
    bool holds = false;
    for (int j = 0; j < (*n_labels)[h] && !holds; j++) holds = minority[(*labels)[h][j]] != 0;
    holders += holds ? 1 : 0;
  }
  FILE *out = params->output_file;
  if (out != nullptr) {
    fprintf(out, "@Minority samples: %d\n", holders);
    fprintf(out, "@Minority samples ratio: %lf\n", static_cast<double>(holders) / n);
  }
  // The largest frequency is taken once, before any cloning, and stays the numerator for every
  // later update of the ratios.
  int most = 0;
  for (int l = 0; l < label_count; l++) most = std::max(most, label_frequency[l]);
  const double F = most;
  // A pass adds one clone per label still marked, so the growth can exceed this number: 1000
  // instances with ratio 0.25 give 250 passes, and three labels marked throughout would add 750
  // clones.
  const int passes = static_cast<int>(n * ratio);
  auto any_marked = [&]() {
    for (int l = 0; l < label_count; l++) {
      if (minority[l]) return true;
    }
    return false;
  };
  for (int pass = 0; pass < passes && any_marked(); pass++) {
    for (int l = 0; l < label_count; l++) {
      if (!minority[l]) continue;
      const int source = bags[l][RandomIndex(0, bag_size[l])];
      AppendCloneOfInstance(data, labels, n_labels, in_index, instances, source, features,
                            label_count);
      // The ratio falls as the label's count rises. With F = 100, a count of 20 and a mean of 4,
      // the ratio starts at 5; after five clones it is 100 / 25 = 4, no longer above the mean, and
      // the label leaves the loop.
      label_frequency[l]++;
      irlbl[l] = F / label_frequency[l];
      if (irlbl[l] <= *mean_ir) minority[l] = 0;
    }
  }
  // The mean is refreshed only after the last pass, so all labels are measured against the same
  // entry threshold while cloning runs.
  double sum = 0.0;
  for (int l = 0; l < label_count; l++) sum += irlbl[l];
  *mean_ir = sum / label_count;
  for (int l = 0; l < label_count; l++) FREE(bags[l]);
  FREE(bags);
  FREE(bag_size);
  FREE(minority);
}

// ---------------------------------------------------------------------------
// ML-RUS
// ---------------------------------------------------------------------------

int CalculateMinorityInstances(int label_count, unsigned char *minority, int **labels,
                               const int *n_labels, const double *irlbl, int instances,
                               double mean_ir) {
  unsigned char *minority_labels;
  ALLOCATE(minority_labels, label_count);
  // A label exactly at the mean counts as a minority label here, unlike in ML-ROS, where it must
  // be above it.
  for (int l = 0; l < label_count; l++) minority_labels[l] = irlbl[l] >= mean_ir ? 1 : 0;
  int none = 0;
  for (int h = 0; h < instances; h++) {
    minority[h] = 0;
    // The scan stops at the first minority label found. An instance without labels never enters
    // the loop, stays unmarked and is therefore counted as removable.
    for (int j = 0; j < n_labels[h] && !minority[h]; j++)
      minority[h] = minority_labels[labels[h][j]];
    none += minority[h] ? 0 : 1;
  }
  FREE(minority_labels);
  return none;
}

void MLRandomUndersampling(const GlobalParameters *params, int *instances, double ***data,
                           int ***labels, int **n_labels, int label_count, double ratio,
                           int features, int ***in_index, double *irlbl, double *mean_ir) {
  (void)features;
  unsigned char *minority;
  // Sized for the entry count, which is enough for every later recount because the set only
  // shrinks.
  ALLOCATE(minority, *instances);
  int m = CalculateMinorityInstances(label_count, minority, *labels, *n_labels, irlbl, *instances,
                                     *mean_ir);
  if (m == 0) {
    FREE(minority);
    return;
  }
  int target = static_cast<int>(*instances * ratio);
  FILE *out = params->output_file;
  if (out != nullptr) {
    fprintf(out, "@Majority samples: %d\n", m);
    fprintf(out, "@Majority samples ratio: %lf\n", static_cast<double>(m) / *instances);
  }
  // Null for data without an index array. The copied pointer stays usable through the deletion
  // loop, since the arrays are reallocated only after it.
  int **index = in_index != nullptr ? *in_index : nullptr;
  // Runs until the quota is used up or no removable instance is left. Both counters are tested
  // again inside the batch, so a batch can end before its 25 draws.
  while (m > 0 && target > 0) {
    for (int draw = 0; draw < 25 && m > 0 && target > 0; draw++) {
      const int p = RandomIndex(0, *instances);
      // Hitting a protected instance uses up a draw but not the quota, so a batch may delete few
      // instances or none; the outer loop then starts another.
      if (minority[p] != 0) continue;
      target--;
      m--;
      // The call lowers the instance count, which the next statement relies on to find the moved
      // row's old position. Deleting row 3 of 10 leaves a count of 9, and the mark at 9 is copied
      // to 3. Reading the mark before the call would use the wrong index.
      DeleteInstanceMovingLast(*data, *labels, *n_labels, index, instances, p);
      // The mark moves with the instance, so a moved minority holder stays protected
      // for the rest of the batch.
      minority[p] = minority[*instances];
      if (params->show_progress > 1) {
        printf("Removed instance %*d (%*d remaining)\r", CounterWidth(p), p, CounterWidth(target),
               target);
      }
      fflush(stdout);
    }
    // Deletions change the label frequencies, so the ratios and the mean must be renewed before
    // the marks are. An instance removable in one batch can be protected in the next, and the
    // other way round.
    ComputeLabelImbalance(*instances, *labels, *n_labels, label_count, irlbl, mean_ir, nullptr,
                          nullptr);
    m = CalculateMinorityInstances(label_count, minority, *labels, *n_labels, irlbl, *instances,
                                   *mean_ir);
  }
  if (params->show_progress > 1) printf("\n");
  fflush(stdout);
  FREE(minority);
  // Only the arrays of row pointers and the label counts are shrunk here; the surviving rows
  // already lie contiguously at the front.
  const size_t count = static_cast<size_t>(*instances);
  ResizeOrExit(data, count, "MLRandomOversampling", "*data");
  ResizeOrExit(n_labels, count, "MLRandomOversampling", "*n_labels");
  ResizeOrExit(labels, count, "MLRandomOversampling", "*labels");
  if (index != nullptr) ResizeOrExit(in_index, count, "MLRandomOversampling", "*index");
}

// ---------------------------------------------------------------------------
// PRUS
// ---------------------------------------------------------------------------

void PartialRandomUndersampling(const GlobalParameters *params, int **labels, const int *n_labels,
                                int label_count, int instances, int **label_selection,
                                double ratio) {
  int *maj_list, *count_r, *count_i;
  unsigned char *minority_relevant;
  ALLOCATE(maj_list, instances);
  ALLOCATE(minority_relevant, label_count);
  ALLOCATE(count_r, label_count);
  ALLOCATE(count_i, label_count);
  CountSides(labels, n_labels, label_count, instances, label_selection, count_r, count_i,
             minority_relevant);
  for (int l = 0; l < label_count; l++) {
    // The majority side is the relevant one exactly when the positive side is not
    // the minority side.
    const int length = ListSide(labels, n_labels, instances, label_selection[l], l,
                                minority_relevant[l] == 0, maj_list);
    // After the shuffle the first entries are a random sample, so keeping a prefix of the list is
    // a random selection without replacement.
    RandomizeVector(maj_list, length);
    const int fewer = std::min(count_r[l], count_i[l]);
    const int more = std::max(count_r[l], count_i[l]);
    // With r = 30 and i = 200, a plain ratio of 1.5 keeps 45 majority instances and clears 155. A
    // relative ratio of 0.25 keeps max(30, 150) = 150 and clears 50; the maximum stops the
    // majority from falling below the minority.
    int keep = params->ml_prus_ratio_is_relative
                   ? std::max(fewer, static_cast<int>((1.0 - ratio) * more))
                   : static_cast<int>(fewer * ratio);
    // A negative number would make the loop below start before the list. A number above the list
    // length is harmless, as the loop then clears nothing.
    keep = std::max(keep, 0);
    for (int j = keep; j < length; j++) label_selection[l][maj_list[j]] = 0;
  }
  FREE(maj_list);
  FREE(minority_relevant);
  FREE(count_r);
  FREE(count_i);
}

// ---------------------------------------------------------------------------
// PROS
// ---------------------------------------------------------------------------

void PartialRandomOversampling(const GlobalParameters *params, int ***labels, int **n_labels,
                               int label_count, int *instances, int ***label_selection,
                               double ratio, double ***data, int ***in_index, int features) {
  const int n = *instances;
  int **pros = *label_selection;
  int **kept;
  // The selection rows serve as copy counters further down, so their entry values are saved here
  // and put back once all copies are appended.
  AllocateIntegerMatrix(&kept, label_count, n);
  for (int l = 0; l < label_count; l++) {
    for (int h = 0; h < n; h++) kept[l][h] = pros[l][h];
  }
  int *min_list, *count_r, *count_i;
  unsigned char *minority_relevant;
  ALLOCATE(min_list, n);
  ALLOCATE(minority_relevant, label_count);
  AllocateOrExit(&count_r, static_cast<uint32_t>(label_count), "PartialRandomUndersampling",
                 "count_r");
  AllocateOrExit(&count_i, static_cast<uint32_t>(label_count), "PartialRandomUndersampling",
                 "count_i");
  CountSides(*labels, *n_labels, label_count, n, pros, count_r, count_i, minority_relevant);

  for (int l = 0; l < label_count; l++) {
    // The side must be listed before the row is zeroed, because the listing reads the selection
    // from that same row.
    const int s = ListSide(*labels, *n_labels, n, pros[l], l, minority_relevant[l] != 0, min_list);
    RandomizeVector(min_list, s);
    // From here on row l holds the number of copies of each instance.
    for (int h = 0; h < n; h++) pros[l][h] = 0;
    int c;
    // With n = 100, s = 20 and ratio 0.5, d is 80 and c is min(40, 60) = 40. The cap d - s keeps
    // the minority side from growing past d.
    if (params->ml_pros_ratio_is_relative) {
      const int d = n - s;
      c = std::min(static_cast<int>(d * ratio), d - s);
    } else {
      // Here the ratio sets the wanted size of the minority side relative to the other one. With r
      // = 20, i = 80 and ratio 0.5 the goal is 40, so 20 copies are added. A side already large
      // enough gives zero or less and is left alone.
      c = static_cast<int>((count_r[l] + count_i[l] - s) * ratio - s);
    }
    // The test on s also protects the modulo below from a zero divisor. Seven copies over three
    // instances are dealt out as 3, 2 and 2, the shuffle deciding who gets the extra one.
    if (s > 0 && c > 0) {
      for (int t = 0; t < c; t++) pros[l][min_list[t % s]]++;
    }
  }

  const int width = CounterWidth(n);
  for (int h = 0; h < n; h++) {
    int copies = 0;
    // The largest count over the labels is enough, not the sum, because one appended row can serve
    // several labels at once.
    for (int l = 0; l < label_count; l++) copies = std::max(copies, pros[l][h]);
    if (copies <= 0) continue;
    // All parallel arrays and every selection row must grow together before the copies are
    // written, so that index x is valid in each of them.
    const size_t grown = static_cast<size_t>(*instances) + copies;
    ResizeOrExit(labels, grown, "PartialRandomOversampling", "*labels");
    for (int l = 0; l < label_count; l++) {
      ResizeOrExit(&(*label_selection)[l], grown, "PartialRandomOversampling", "*pros");
    }
    pros = *label_selection;
    ResizeOrExit(n_labels, grown, "PartialRandomOversampling", "*n_labels");
    ResizeOrExit(data, grown, "PartialRandomOversampling", "*data");
    const bool sparse = in_index != nullptr && *in_index != nullptr;
    if (sparse) ResizeOrExit(in_index, grown, "PartialRandomOversampling", "*index");
    for (int k = 0; k < copies; k++) {
      const int x = *instances + k;
      (*n_labels)[x] = (*n_labels)[h];
      AllocateOrExit(&(*labels)[x], static_cast<uint32_t>((*n_labels)[h]),
                     "PartialRandomOversampling", "(*labels)[*instances+j]");
      for (int j = 0; j < (*n_labels)[h]; j++) (*labels)[x][j] = (*labels)[h][j];
      if (sparse) {
        AllocateAndCopySparseInstance((*data)[h], &(*data)[x], (*in_index)[h], &(*in_index)[x]);
      } else {
        AllocateOrExit(&(*data)[x], static_cast<uint32_t>(features), "PartialRandomOversampling",
                       "(*labels)[*instances+j]");
        for (int f = 0; f < features; f++) (*data)[x][f] = (*data)[h][f];
      }
      for (int l = 0; l < label_count; l++) {
        // Each copy takes one unit from every label that still has some. Counts of 3, 1 and 0 give
        // three copies: the first is selected for the first two labels, the other two for the
        // first label alone.
        if (pros[l][h] > 0) {
          pros[l][x] = 1;
          pros[l][h]--;
        } else {
          pros[l][x] = 0;
        }
      }
    }
    if (params->show_progress > 1) {
      printf("Adding %*d copies of instance %*d\r", width, copies, width, h + 1);
    }
    fflush(stdout);
    *instances += copies;
  }
  if (params->show_progress > 1) printf("\n");
  fflush(stdout);
  // Only the first n columns are restored; the columns of the appended copies already hold their
  // final 0 or 1. This has to wait until the counters are no longer needed.
  for (int l = 0; l < label_count; l++) {
    for (int h = 0; h < n; h++) pros[l][h] = kept[l][h];
  }

  FILE *out = params->output_file;
  if (out != nullptr) {
    fprintf(out, "Minority class OVER-sampling: ");
    // The sizes after resampling are counted over the grown set with the restored selection, while
    // the sizes before it come from the counts taken at entry.
    for (int l = 0; l < label_count; l++) {
      int r_after = 0, i_after = 0;
      for (int h = 0; h < *instances; h++) {
        if (pros[l][h] == 0) continue;
        if (LabelInList(l, (*labels)[h], (*n_labels)[h])) {
          r_after++;
        } else {
          i_after++;
        }
      }
      fprintf(out, "(%d,%d)->(%d,%d) ", count_r[l], count_i[l], r_after, i_after);
    }
    fprintf(out, "\n");
  }
  FreeIntegerMatrix(&kept, label_count);
  FREE(min_list);
  FREE(minority_relevant);
  FREE(count_r);
  FREE(count_i);
}
