// C4.5 split evaluation: the information measures, the threshold search of a
// continuous attribute, the evaluation of discrete attributes and of value
// subsets, and the tests they give.
//
// The gain of a split of N cases into outcomes with class counts n_vc is
// info(classes) - sum_v info(n_v.) / N with info(counts) = N log2 N - sum n log2 n;
// the gain ratio divides it by the split information. A threshold search pays
// log2(tries) / N for the number of cuts it tried (the MDL correction of C4.5
// release 8). Counts are single-precision weighted case counts.
#include <cstring>

#include "trees/c45-state.h"

namespace c45 {

// Measures how well a test on one attribute separates the classes, and turns the chosen test into
// a tree node. Each evaluator fills the shared Freq and ValFreq tables, with row 0 for unknown
// values, and leaves its result in Gain and Info together with Bar or Subset; ContinTest,
// DiscreteTest and SubsetTest later read the threshold, the values or the groups to build the
// node. An evaluation must therefore come before its test. TotalInfo is the measure beneath them
// all: counts 4 and 4 give 24 - 16 = 8, or 1 bit per case.
float TotalInfo(const float *counts, int from, int to) {
  float sum = 0;
  float total_info = 0;
  for (int v = from; v <= to; v++) {
    sum += counts[v];
    total_info += static_cast<float>(counts[v] * Log(counts[v]));
  }
  return static_cast<float>(sum * Log(sum) - total_info);
}

// Expects Freq and ValFreq to be filled for outcomes 1 to max_value. At least two outcomes must
// reach MINOBJS, else there is no gain. The unknown share scales the result down: a perfect split
// of two equal classes with 20 percent unknown has a gain of 0.8 * (1 - 0) = 0.8.
float ComputeGain(float base_info, float unknown_fraction, int max_value, float total) {
  if (total == 0) return kNoGain;
  int reasonable = 0;
  for (int v = 1; v <= max_value; v++) {
    if (ValFreq[v] >= MINOBJS) reasonable++;
  }
  if (reasonable < 2) return kNoGain;
  float split_info = 0;
  for (int v = 1; v <= max_value; v++) split_info += TotalInfo(Freq[v], 0, MaxClass);
  return (1 - unknown_fraction) * (base_info - split_info / total);
}

// In ratio mode a gain of 0.3 with split information 1.5 is worth 0.2. Split information near zero
// is refused, as it would inflate the quotient.
float Worth(float info, float gain, float min_gain) {
  if (GAINRATIO) {
    if (gain >= min_gain - 0.001 && info > 0.001) return gain / info;
    return kNoGain;
  }
  return info > 0 && gain > -0.001 ? gain : kNoGain;
}

void ResetFreq(int max_value) {
  for (int v = 0; v <= max_value; v++) {
    for (int c = 0; c <= MaxClass; c++) Freq[v][c] = 0;
    ValFreq[v] = 0;
  }
}

// Continuous attributes --------------------------------------------------------------

void EvalContinuousAtt(int a, int first, int last) {
  // Row 1 collects the cases below the cut and row 2 those above.
  ResetFreq(2);
  const float items = CountItems(first, last);

  // Unknown values to the front of the range.
  int x = first;
  for (int i = first; i <= last; i++) {
    if (CVal(Item[i], a) == kUnknownValue) {
      Freq[0][Class(Item[i])] += Weight[i];
      Swap(x, i);
      x++;
    }
  }
  ValFreq[0] = 0;
  for (int c = 0; c <= MaxClass; c++) ValFreq[0] += Freq[0][c];
  const float known = items - ValFreq[0];
  UnknownRate[a] = 1.0f - known / items;

  // Two sides of MINOBJS cases each are impossible with less known weight than this.
  if (known < 2 * MINOBJS) {
    Gain[a] = kNoGain;
    Info[a] = 0;
    return;
  }

  Quicksort(x, last, a, Swap);
  // Every known case starts above the cut and is moved below it one at a time in the scan.
  for (int i = x; i <= last; i++) {
    Freq[2][Class(Item[i])] += Weight[i];
    SplitGain[i] = kNoGain;
    SplitInfo[i] = 0;
  }
  const float base_info = TotalInfo(Freq[2], 0, MaxClass) / known;

  // Smallest weight allowed on either side: a tenth of the average class size, held between
  // MINOBJS and 25. For two classes, 100 known cases give 5, and 1000 would give 50 and are held
  // to 25.
  float min_split = 0.10f * known / (MaxClass + 1);
  if (min_split <= MINOBJS) {
    min_split = static_cast<float>(MINOBJS);
  } else if (min_split > 25) {
    min_split = 25;
  }

  float low_items = 0;
  int tries = 0;
  for (int i = x; i < last; i++) {
    const int c = Class(Item[i]);
    low_items += Weight[i];
    Freq[1][c] += Weight[i];
    Freq[2][c] -= Weight[i];
    // The counts are updated before this test, so cases skipped here still belong to the lower
    // side of later cuts.
    if (low_items < min_split) continue;
    if (low_items > known - min_split) break;
    // A cut needs two distinct neighbouring values; within a run of equal values it could not be
    // carried out.
    if (static_cast<double>(CVal(Item[i], a)) < static_cast<double>(CVal(Item[i + 1], a)) - 1e-5) {
      ValFreq[1] = low_items;
      ValFreq[2] = known - low_items;
      SplitGain[i] = ComputeGain(base_info, UnknownRate[a], 2, known);
      // Unknown cases count as an outcome of their own in the split information, which is why row
      // 0 is included and the divisor is items, not known.
      SplitInfo[i] = TotalInfo(ValFreq, 0, 2) / items;
      tries++;
    }
  }

  // With 16 cuts tried over 100 items the cost is 4 / 100 = 0.04, and a cut must gain more than
  // that to be chosen.
  const float thresh_cost = static_cast<float>(Log(tries) / items);
  int best_i = -1;
  float best_val = 0;
  for (int i = x; i < last; i++) {
    const float val = SplitGain[i] - thresh_cost;
    if (val > best_val) {
      best_i = i;
      best_val = val;
    }
  }
  if (best_i < 0) {
    Gain[a] = kNoGain;
    Info[a] = 0;
    return;
  }
  // The midpoint is provisional; ContinTest moves it down to a value that occurs in the data.
  Bar[a] = (CVal(Item[best_i], a) + CVal(Item[best_i + 1], a)) / 2;
  Gain[a] = best_val;
  Info[a] = SplitInfo[best_i];
}

// Sorts first..last by ascending value of a through `exchange` only; the block of
// cases equal to the pivot is left out of the further sorting.
void Quicksort(int first, int last, int a, void (*exchange)(int, int)) {
  // Recurses into the part below the pivot and loops on the part above. For 3 5 1 3 the pivot is
  // the last 3: the first pass gives 3 1 5 3, the second moves the equal 3 next to the boundary
  // for 1 3 5 3, and the final exchange gives 1 3 3 5.
  while (first < last) {
    const float pivot = CVal(Item[last], a);
    int middle = first;
    for (int i = first; i < last; i++) {
      if (CVal(Item[i], a) <= pivot) {
        if (i != middle) exchange(middle, i);
        middle++;
      }
    }
    int lower = middle - 1;
    // Runs backwards to gather the cases equal to the pivot at the end of the lower part, where
    // they are already in their final place.
    for (int i = lower; i >= first; i--) {
      if (CVal(Item[i], a) == pivot) {
        if (i != lower) exchange(lower, i);
        lower--;
      }
    }
    Quicksort(first, lower, a, exchange);
    exchange(middle, last);
    first = middle + 1;
  }
}

// Searches all cases, not just those of the node, so the cut can be closer to the limit than the
// node's own values are. Returns 0 if no known value lies at or below it.
float GreatestValueBelow(int a, float limit) {
  float best = 0;
  bool found = false;
  for (int i = 0; i <= MaxItem; i++) {
    const float v = CVal(Item[i], a);
    if (v != kUnknownValue && v <= limit && (!found || v > best)) {
      best = v;
      found = true;
    }
  }
  return best;
}

void ContinTest(C45Node *node, int a) {
  Sprout(node, 2);
  // For neighbouring values 10 and 14 Bar is 12 and the cut becomes 10, or 11.5 if a case
  // elsewhere has that value. The node's own cases are divided the same way.
  const float thresh = GreatestValueBelow(a, Bar[a]);
  node->kind = 2;
  node->attribute = a;
  node->errors = 0;
  node->cut = node->lower = node->upper = thresh;
}

// Discrete attributes ------------------------------------------------------------------

void ComputeFrequencies(int a, int first, int last) {
  ResetFreq(MaxAttVal[a]);
  for (int i = first; i <= last; i++) {
    const int v = DVal(Item[i], a);
    // A value number outside the attribute's values counts as unknown rather than
    // writing past the table.
    const int row = v >= 0 && v <= MaxAttVal[a] ? v : 0;
    Freq[row][Class(Item[i])] += Weight[i];
  }
  for (int v = 0; v <= MaxAttVal[a]; v++) {
    ValFreq[v] = 0;
    for (int c = 0; c <= MaxClass; c++) ValFreq[v] += Freq[v][c];
  }
  UnknownRate[a] = ValFreq[0] / CountItems(first, last);
}

// Class information of the known cases alone, summed over rows 1 to max_value; known must not be
// zero, which both callers check first.
float DiscrKnownBaseInfo(float known, int max_value) {
  float class_info = 0;
  for (int c = 0; c <= MaxClass; c++) {
    float count = 0;
    for (int v = 1; v <= max_value; v++) count += Freq[v][c];
    class_info += static_cast<float>(count * Log(count));
  }
  return static_cast<float>((known * Log(known) - class_info) / known);
}

void EvalDiscreteAtt(int a, int first, int last, float cases) {
  ComputeFrequencies(a, first, last);
  const float known = cases - ValFreq[0];
  if (cases <= ValFreq[0]) {
    Gain[a] = kNoGain;
    Info[a] = 0;
    return;
  }
  Gain[a] =
      ComputeGain(DiscrKnownBaseInfo(known, MaxAttVal[a]), UnknownRate[a], MaxAttVal[a], known);
  // The unknown row takes part as an outcome, hence the division by all cases.
  Info[a] = TotalInfo(ValFreq, 0, MaxAttVal[a]) / cases;
}

void DiscreteTest(C45Node *node, int a) {
  Sprout(node, static_cast<short>(MaxAttVal[a]));
  node->kind = 1;
  node->attribute = a;
  node->errors = 0;
}

// Value subsets ------------------------------------------------------------------------

static int SetBytes(int a) { return (MaxAttVal[a] >> 3) + 1; }

static void SetUnion(unsigned char *to, const unsigned char *from, int bytes) {
  for (int b = 0; b < bytes; b++) to[b] |= from[b];
}

// Merges group y into x and moves the last group into slot y, so that the remaining groups fill 1
// to last - 1 without a gap. The old rows x and y are kept in the slices, with the group totals
// after the class counts.
void Combine(int x, int y, int last) {
  for (int c = 0; c <= MaxClass; c++) {
    Slice1[c] = Freq[x][c];
    Slice2[c] = Freq[y][c];
    Freq[x][c] += Freq[y][c];
    Freq[y][c] = Freq[last][c];
  }
  Slice1[MaxClass + 1] = ValFreq[x];
  Slice2[MaxClass + 1] = ValFreq[y];
  ValFreq[x] += ValFreq[y];
  ValFreq[y] = ValFreq[last];
}

// Undoes the latest Combine with the same x and y. Row last was only read, so two rows are enough
// to restore.
void Uncombine(int x, int y) {
  for (int c = 0; c <= MaxClass; c++) {
    Freq[x][c] = Slice1[c];
    Freq[y][c] = Slice2[c];
  }
  ValFreq[x] = Slice1[MaxClass + 1];
  ValFreq[y] = Slice2[MaxClass + 1];
}

// Starts with one group per value and greedily merges pairs of groups while that pays. Rows of
// Freq, ValFreq and Subset[a] with the same number describe the same group and have to be changed
// together.
void EvalSubset(int a, int first, int last, float cases) {
  const int saved_minobjs = MINOBJS;
  // ComputeGain reads this global, so lowering it lets small groups count while merging. Each
  // return below has to put the old value back first.
  MINOBJS = 1;
  const int bytes = SetBytes(a);

  ComputeFrequencies(a, first, last);
  const float known = cases - ValFreq[0];
  if (known < 0.001) {
    MINOBJS = saved_minobjs;
    Gain[a] = kNoGain;
    Info[a] = 0;
    return;
  }

  const float base_info = DiscrKnownBaseInfo(known, MaxAttVal[a]);
  float prev_gain = ComputeGain(base_info, UnknownRate[a], MaxAttVal[a], known);
  float prev_info = TotalInfo(ValFreq, 0, MaxAttVal[a]) / cases;
  float prev_val = Worth(prev_info, prev_gain, 0.001f);

  // Groups: set 0 holds the values too rare to count; every other value its own group.
  int blocks = 0;
  bool missing_values = false;
  memset(Subset[a][0], 0, bytes);
  for (int v = 1; v <= MaxAttVal[a]; v++) {
    if (ValFreq[v] > 0.5) {
      blocks++;
      memset(Subset[a][blocks], 0, bytes);
      Subset[a][blocks][v >> 3] |= static_cast<unsigned char>(1 << (v & 7));
      // Closes the gaps left by rare values: counts 5, 0, 3, 2 become groups 1 to 3. As blocks
      // never exceeds v, no row is overwritten before it is read.
      for (int c = 0; c <= MaxClass; c++) Freq[blocks][c] = Freq[v][c];
      ValFreq[blocks] = ValFreq[v];
    } else {
      Subset[a][0][v >> 3] |= static_cast<unsigned char>(1 << (v & 7));
      missing_values = true;
    }
  }

  // Groups of one class merge with every later group of the same class.
  bool merged = false;
  for (int x = 1; x < blocks; x++) {
    // c is the first class present in group x; unless it makes up the whole group, the group is
    // mixed and is left alone.
    int c = 0;
    while (c < MaxClass && Freq[x][c] < 0.1) c++;
    if (Freq[x][c] < ValFreq[x] - 0.1) continue;
    for (int y = x + 1; y <= blocks;) {
      if (Freq[y][c] >= ValFreq[y] - 0.1) {
        // y is not advanced after a merge, because the former last group now sits there and has
        // not been tested.
        Combine(x, y, blocks);
        SetUnion(Subset[a][x], Subset[a][y], bytes);
        memcpy(Subset[a][y], Subset[a][blocks], bytes);
        blocks--;
        merged = true;
      } else {
        y++;
      }
    }
  }
  if (merged) {
    prev_gain = ComputeGain(base_info, UnknownRate[a], blocks, known);
    prev_info = TotalInfo(ValFreq, 0, blocks) / cases;
    prev_val = Worth(prev_info, prev_gain, 0.001f);
  }

  // Half the gain before the greedy merging; a pair that keeps at least this much displaces a best
  // pair that does not.
  const float min_gain = prev_gain / 2;
  while (blocks > 2) {
    int reasonable = 0;
    int barred = 0;
    for (int x = 1; x <= blocks; x++) {
      if (ValFreq[x] >= saved_minobjs) reasonable++;
      if (barred == 0 || ValFreq[x] > ValFreq[barred]) barred = x;
    }
    // With fewer than three groups of adequate size the largest group is kept out of the merging,
    // so the small ones join each other instead.
    if (reasonable >= 3) barred = 0;

    int best_x = 0, best_y = 0;
    float best_val = 0, best_gain = kNoGain, best_info = 0;
    for (int x = 1; x < blocks; x++) {
      if (x == barred) continue;
      for (int y = x + 1; y <= blocks; y++) {
        if (y == barred) continue;
        // Each pair is merged for trial, measured over blocks - 1 groups and taken apart again;
        // the Subset bits change only for the pair finally chosen.
        Combine(x, y, blocks);
        const float gain = ComputeGain(base_info, UnknownRate[a], blocks - 1, known);
        const float info = TotalInfo(ValFreq, 0, blocks - 1) / cases;
        const float val = Worth(info, gain, 0.001f);
        if ((gain >= min_gain && best_gain < min_gain) || val >= best_val ||
            (best_x == 0 && (!GAINRATIO || reasonable < 2))) {
          best_x = x;
          best_y = y;
          best_val = val;
          best_gain = gain;
          best_info = info;
        }
        Uncombine(x, y);
      }
    }
    // In ratio mode, with two adequate groups, merging stops once the best pair no longer improves
    // the ratio. Otherwise it goes on until two groups remain.
    if (GAINRATIO && reasonable >= 2 &&
        (best_x == 0 || best_val < prev_val + 0.00001 ||
         (best_val == prev_val && best_gain < prev_gain))) {
      break;
    }
    if (best_x == 0) break;  // nothing left to merge
    Combine(best_x, best_y, blocks);
    SetUnion(Subset[a][best_x], Subset[a][best_y], bytes);
    memcpy(Subset[a][best_y], Subset[a][blocks], bytes);
    blocks--;
    prev_gain = best_gain;
    prev_info = best_info;
    prev_val = best_val;
  }

  MINOBJS = saved_minobjs;
  if (prev_val <= 0) {
    Gain[a] = kNoGain;
    Info[a] = 0;
    return;
  }
  // Measured again with the real MINOBJS, so a grouping without two large enough groups ends with
  // no gain.
  Gain[a] = ComputeGain(base_info, UnknownRate[a], blocks, known);
  Info[a] = prev_info;
  // The rare values become the last group, so that a case with one of them still finds a branch.
  if (missing_values) {
    blocks++;
    memcpy(Subset[a][blocks], Subset[a][0], bytes);
  }
  Subsets[a] = static_cast<short>(blocks);
}

void SubsetTest(C45Node *node, int a) {
  Sprout(node, Subsets[a]);
  node->kind = 3;
  node->attribute = a;
  node->errors = 0;
  const int bytes = SetBytes(a);
  C45_ALLOCATE_ZEROED(node->value_sets, Subsets[a] + 1);
  for (int v = 1; v <= Subsets[a]; v++) {
    C45_ALLOCATE_ZEROED(node->value_sets[v], bytes);
    // Copied into the node because the next EvalSubset of this attribute overwrites Subset.
    memcpy(node->value_sets[v], Subset[a][v], bytes);
  }
}

}  // namespace c45
