// C4.5 module state: the module variables, the lock, the work tables of growing,
// the grouping of cases by the outcome of a test, tree nodes and the
// classification of one case.
#include "trees/c45-state.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// Holds the process-wide state of the tree inducer and the primitives that work on it.
// InitialiseTreeData sizes the work tables from the current maxima, after which InitialiseWeights
// can fill the case weights. Group and Swap then reorder the case table in place, so that the
// cases of one branch form a contiguous range. Leaf, Sprout and CopyTree build nodes that own
// their arrays, and ReleaseTree frees them. Category clears the shared ClassSum, lets Classify add
// to it down the tree and picks the heaviest class, so two classifications must not overlap.
std::recursive_mutex &C45ModuleLock() {
  static std::recursive_mutex lock;
  return lock;
}

namespace c45 {

// The -1 starts mean "none": adding 1 gives a count of 0, and loops running up to and including
// the index do nothing.
int MaxAtt = -1;
short MaxClass = -1;
int MaxItem = -1;
short MaxDiscrVal = 2;
char **ClassName = nullptr;
char **AttName = nullptr;
char ***AttValName = nullptr;
int *MaxAttVal = nullptr;
char *SpecialStatus = nullptr;
C45AttValue **Item = nullptr;
float *Weight = nullptr;
int WINDOW = 0;
int INCREMENT = 0;
int MINOBJS = 2;
bool GAINRATIO = true;
bool SUBSET = false;
bool AllKnown = true;
bool MultiVal = false;
C45Node **Raw = nullptr;
C45Node **Pruned = nullptr;
int *TargetClassFreq = nullptr;
float *ClassSum = nullptr;
short VERBOSITY = 0;
char *FileName = nullptr;
char Delimiter = 0;
float ConfLimit = 0.25f;
bool Changed = false;

char *Tested = nullptr;
float *Gain = nullptr, *Info = nullptr, *Bar = nullptr, *UnknownRate = nullptr;
C45Set **Subset = nullptr;
short *Subsets = nullptr;
float *SplitGain = nullptr, *SplitInfo = nullptr;
float **Freq = nullptr;
float *ValFreq = nullptr, *ClassFreq = nullptr, *Slice1 = nullptr, *Slice2 = nullptr;

namespace {

// The dimensions the work tables were created with, so that they are released
// whole even after the module variables have moved on to another training.
int tables_attributes = 0;
int tables_freq_rows = 0;
int tables_subset_rows = 0;  // sets per attribute in Subset
// Kept apart from the table dimensions because ClassSum outlives ReleaseTreeData; Category alone
// grows it.
int class_sum_size = 0;      // entries of ClassSum

template <typename T>
void FreeIfPresent(T *&p) {
  if (p != nullptr) FREE(p);
}

}  // namespace

// Log(8) gives 3. Returning 0 for x <= 0 keeps an empty count from producing minus infinity.
double Log(double x) { return x <= 0 ? 0.0 : log(x) / 0.6931471805599453; }

void ReleaseTreeData() {
  if (Subset != nullptr) {
    for (int a = 0; a < tables_attributes; a++) {
      // Attributes without discrete values never got a row of sets.
      if (Subset[a] == nullptr) continue;
      for (int s = 0; s < tables_subset_rows; s++) FreeIfPresent(Subset[a][s]);
      FREE(Subset[a]);
    }
    FREE(Subset);
  }
  if (Freq != nullptr) {
    for (int v = 0; v < tables_freq_rows; v++) FreeIfPresent(Freq[v]);
    FREE(Freq);
  }
  FreeIfPresent(Tested);
  FreeIfPresent(Gain);
  FreeIfPresent(Info);
  FreeIfPresent(Bar);
  FreeIfPresent(Subsets);
  FreeIfPresent(SplitGain);
  FreeIfPresent(SplitInfo);
  FreeIfPresent(Weight);
  FreeIfPresent(ValFreq);
  FreeIfPresent(ClassFreq);
  FreeIfPresent(Slice1);
  FreeIfPresent(Slice2);
  FreeIfPresent(UnknownRate);
  // With the dimensions back at zero, nothing stale describes the released tables.
  tables_attributes = tables_freq_rows = tables_subset_rows = 0;
}

// Creates the work tables for the current MaxAtt, MaxClass, MaxItem and
// MaxDiscrVal; tables left from an earlier training are released first.
void InitialiseTreeData() {
  ReleaseTreeData();
  const int attributes = MaxAtt + 1;
  const int classes = MaxClass + 1;
  const int cases = MaxItem + 1;

  C45_ALLOCATE_ZEROED(Tested, attributes);
  C45_ALLOCATE_ZEROED(Gain, attributes);
  C45_ALLOCATE_ZEROED(Info, attributes);
  C45_ALLOCATE_ZEROED(Bar, attributes);
  C45_ALLOCATE_ZEROED(Subsets, attributes);
  C45_ALLOCATE_ZEROED(UnknownRate, attributes);
  C45_ALLOCATE_ZEROED(Subset, attributes);
  tables_attributes = attributes;
  tables_subset_rows = MaxDiscrVal + 1;
  for (int a = 0; a < attributes; a++) {
    if (MaxAttVal == nullptr || MaxAttVal[a] <= 0) continue;
    C45_ALLOCATE_ZEROED(Subset[a], tables_subset_rows);
    // Value numbers start at 1 and serve directly as bit positions, so the highest bit is
    // MaxAttVal[a] itself. With 8 values, bit 8 lies in byte 1 and (8 >> 3) + 1 = 2 bytes are
    // needed.
    const int bytes = (MaxAttVal[a] >> 3) + 1;
    // Both bounds matter: an attribute with fewer values than MaxDiscrVal leaves its remaining
    // entries null, and no set is written past the row.
    for (int s = 0; s <= MaxAttVal[a] && s < tables_subset_rows; s++) {
      C45_ALLOCATE_ZEROED(Subset[a][s], bytes);
    }
  }
  C45_ALLOCATE_ZEROED(SplitGain, cases);
  C45_ALLOCATE_ZEROED(SplitInfo, cases);
  C45_ALLOCATE_ZEROED(Weight, cases);

  // The larger of the two dimensions decides: MaxAtt 3 and MaxDiscrVal 5 give 6 rows, numbered 0
  // to 5.
  tables_freq_rows = std::max<int>(MaxAtt, MaxDiscrVal) + 1;
  C45_ALLOCATE_ZEROED(Freq, tables_freq_rows);
  for (int v = 0; v < tables_freq_rows; v++) C45_ALLOCATE_ZEROED(Freq[v], classes);
  C45_ALLOCATE_ZEROED(ValFreq, MaxDiscrVal + 1);
  C45_ALLOCATE_ZEROED(ClassFreq, classes);
  C45_ALLOCATE_ZEROED(Slice1, classes + 1);
  C45_ALLOCATE_ZEROED(Slice2, classes + 1);

  MultiVal = true;
  if (!SUBSET) {
    for (int a = 0; MultiVal && a <= MaxAtt; a++) {
      if (SpecialStatus != nullptr && SpecialStatus[a] == 1) continue;
      const int values = MaxAttVal != nullptr ? MaxAttVal[a] : 0;
      // With 100 cases an attribute needs about 30 values to pass. A continuous attribute counts 0
      // values, so a single one that is not ignored clears MultiVal as soon as there are cases.
      // Under SUBSET the loop is skipped and MultiVal stays true.
      MultiVal = values >= 0.3 * (MaxItem + 1);
    }
  }
}

// Needs the Weight table from InitialiseTreeData. weights[i] goes to the row now at index i of
// Item, and a null array gives each case weight 1.
void InitialiseWeights(const double *weights) {
  for (int i = 0; i <= MaxItem; i++)
    Weight[i] = weights != nullptr ? static_cast<float>(weights[i]) : 1.0f;
}

// The outcome of a node's test for one case: 0 for an unknown value, otherwise
// the branch number (kind 3: the first branch whose set holds the value, 0 when
// none does).
static int Outcome(const C45AttValue *c, const C45Node *node, int v_wanted) {
  const int a = node->attribute;
  switch (node->kind) {
    case 2: {
      const float value = CVal(c, a);
      if (value == kUnknownValue) return 0;
      return value <= node->cut ? 1 : 2;
    }
    case 3: {
      const int value = DVal(c, a);
      if (value == 0) return 0;
      // Only membership in the wanted set matters to Group.
      if (v_wanted > 0 && v_wanted <= node->forks && node->value_sets[v_wanted] != nullptr &&
          value <= MaxAttVal[a] && In(value, node->value_sets[v_wanted])) {
        return v_wanted;
      }
      // A known value outside the wanted set gets -1, which equals no branch number and also
      // differs from 0, so Group does not mistake it for an unknown value.
      return -1;
    }
    default:
      return DVal(c, a);
  }
}

// Partitions first..last in place and returns the last index of the matching cases, or first - 1
// when none match; the next group can start at the result + 1. For outcomes 2, 1, 1 at indexes 5
// to 7 and v = 1, two swaps give 1, 1, 2 and the result is 6. The order of the other cases is not
// kept. Passing v = 0 collects the unknown values.
int Group(int v, int first, int last, const C45Node *node) {
  for (int i = first; i <= last; i++) {
    if (Outcome(Item[i], node, v) == v) {
      Swap(first, i);
      first++;
    }
  }
  return first - 1;
}

// An empty range, with last = first - 1, gives 0 on both paths.
float CountItems(int first, int last) {
  if (AllKnown) return static_cast<float>(last - first + 1);
  float sum = 0;
  for (int i = first; i <= last; i++) sum += Weight[i];
  return sum;
}

// A row and its weight must move together, since they are linked only by their shared index.
void Swap(int i, int j) {
  if (i == j) return;
  std::swap(Item[i], Item[j]);
  std::swap(Weight[i], Weight[j]);
}

// The counts are copied, so the caller may reuse its buffer. The class count is stored in the
// node, which lets later copying and classifying work without the current MaxClass.
C45Node *Leaf(const float *class_dist, short best_class, float items, float errors) {
  C45Node *node;
  C45_ALLOCATE_ZEROED(node, 1);
  const int classes = MaxClass + 1;
  C45_ALLOCATE_ZEROED(node->class_dist, classes);
  for (int c = 0; c < classes; c++) node->class_dist[c] = class_dist[c];
  node->kind = 0;
  node->best_class = best_class;
  node->items = items;
  node->errors = errors;
  node->classes = static_cast<short>(classes);
  return node;
}

// The branch slots start out null and the caller fills 1 to forks. The kind is left unchanged, so
// the node still counts as a leaf until the caller sets it.
void Sprout(C45Node *node, short forks) {
  node->forks = forks;
  C45_ALLOCATE_ZEROED(node->branch, forks + 1);
}

C45Node *CopyTree(const C45Node *node) {
  C45Node *copy;
  C45_ALLOCATE_ZEROED(copy, 1);
  *copy = *node;
  C45_ALLOCATE_ZEROED(copy->class_dist, node->classes);
  std::copy(node->class_dist, node->class_dist + node->classes, copy->class_dist);
  // The struct assignment copied the source's pointers; clearing them keeps the copy from sharing
  // arrays that ReleaseTree would otherwise free twice.
  copy->branch = nullptr;
  copy->value_sets = nullptr;
  if (node->kind != 0 && node->branch != nullptr) {
    C45_ALLOCATE_ZEROED(copy->branch, node->forks + 1);
    for (int v = 1; v <= node->forks; v++) copy->branch[v] = CopyTree(node->branch[v]);
    if (node->kind == 3 && node->value_sets != nullptr) {
      // The set size comes from the current MaxAttVal, which must therefore still describe the
      // attributes the tree was grown on.
      const int bytes = (MaxAttVal[node->attribute] >> 3) + 1;
      C45_ALLOCATE_ZEROED(copy->value_sets, node->forks + 1);
      for (int v = 1; v <= node->forks; v++) {
        if (node->value_sets[v] == nullptr) continue;
        C45_ALLOCATE_ZEROED(copy->value_sets[v], bytes);
        memcpy(copy->value_sets[v], node->value_sets[v], bytes);
      }
    }
  }
  return copy;
}

// Classification ------------------------------------------------------------------

// The share of a branch in its parent's cases; an equal share when the parent
// holds no weight (a node rebuilt on an empty range), so weights never become NaN.
static float BranchShare(const C45Node *node, int v) {
  // A branch with 4 of its parent's 10 items gets 0.4 of the weight.
  if (node->items > 0) return node->branch[v]->items / node->items;
  return 1.0f / node->forks;
}

static void SpreadOverBranches(const C45AttValue *case_row, const C45Node *node, float weight) {
  for (int v = 1; v <= node->forks; v++) {
    if (node->branch[v] != nullptr)
      Classify(case_row, node->branch[v], weight * BranchShare(node, v));
  }
}

// Adds to ClassSum without clearing it, so the caller must first provide at least node->classes
// zeroed entries. A case with a known value follows one branch at full weight; an unknown or
// unmatched value splits the weight over the branches, and several leaves then contribute.
void Classify(const C45AttValue *case_row, const C45Node *node, float weight) {
  if (node->kind == 0 || node->forks <= 0 || node->branch == nullptr) {
    if (node->items > 0) {
      for (int c = 0; c < node->classes; c++) {
        // A case arriving with weight 0.5 at a leaf where a class holds 3 of 4 items adds 0.375 to
        // that class.
        if (node->class_dist[c] != 0) ClassSum[c] += weight * node->class_dist[c] / node->items;
      }
    } else {
      // With no items there is no distribution to divide by, so the whole weight goes to the
      // node's best class.
      ClassSum[node->best_class] += weight;
    }
    return;
  }
  // An attribute beyond the case row (a tree grown on more features than the
  // instance holds) reads as unknown instead of past the row.
  const bool present = node->attribute <= MaxAtt;
  switch (node->kind) {
    case 1: {
      const int v = present ? DVal(case_row, node->attribute) : 0;
      if (v != 0 && v > 0 && v <= node->forks) {
        Classify(case_row, node->branch[v], weight);
      } else {
        SpreadOverBranches(case_row, node, weight);
      }
      return;
    }
    case 2: {
      const float value = present ? CVal(case_row, node->attribute) : kUnknownValue;
      if (value == kUnknownValue) {
        SpreadOverBranches(case_row, node, weight);
      } else {
        Classify(case_row, node->branch[value <= node->cut ? 1 : 2], weight);
      }
      return;
    }
    default: {
      const int value = present ? DVal(case_row, node->attribute) : 0;
      // The value test comes first, so an absent attribute, read as 0, never indexes MaxAttVal.
      // The upper bound keeps In within the bytes of the set.
      if (value > 0 && node->value_sets != nullptr && value <= MaxAttVal[node->attribute]) {
        for (int v = 1; v <= node->forks; v++) {
          if (node->value_sets[v] != nullptr && In(value, node->value_sets[v])) {
            // The first set holding the value wins, even if a later one holds it too.
            Classify(case_row, node->branch[v], weight);
            return;
          }
        }
      }
      SpreadOverBranches(case_row, node, weight);
      return;
    }
  }
}

short Category(const C45AttValue *case_row, const C45Node *tree) {
  const int classes = tree->classes;
  // The buffer only grows. Its old contents need no copying because the entries in use are cleared
  // before each classification.
  if (classes > class_sum_size) {
    if (ClassSum != nullptr) FREE(ClassSum);
    C45_ALLOCATE_ZEROED(ClassSum, classes);
    class_sum_size = classes;
  }
  for (int c = 0; c < classes; c++) ClassSum[c] = 0;
  Classify(case_row, tree, 1.0f);
  short best = 0;
  for (int c = 1; c < classes; c++) {
    // The strict comparison settles ties in favour of the lowest class number.
    if (ClassSum[c] > ClassSum[best]) best = static_cast<short>(c);
  }
  return best;
}

// MaxItem gives the number of rows to free, so it must still match the table when this is called.
void ReleaseItems() {
  if (Item != nullptr) {
    for (int i = 0; i <= MaxItem; i++) FREE(Item[i]);
    FREE(Item);
  }
  MaxItem = -1;
}

}  // namespace c45

// A test node with two leaves counts 3; a null branch adds nothing.
int TreeSize(const C45Node *node) {
  if (node == nullptr) return 0;
  if (node->kind == 0 || node->forks <= 0 || node->branch == nullptr) return 1;
  int sum = 1;
  for (int v = 1; v <= node->forks; v++) sum += TreeSize(node->branch[v]);
  return sum;
}

void ReleaseTree(C45Node *node) {
  if (node == nullptr) return;
  if (node->kind != 0 && node->branch != nullptr) {
    // Subtrees go first, while the branch array that leads to them still exists.
    for (int v = 1; v <= node->forks; v++) ReleaseTree(node->branch[v]);
  }
  if (node->branch != nullptr) FREE(node->branch);
  if (node->value_sets != nullptr) {
    for (int v = 0; v <= node->forks; v++) {
      if (node->value_sets[v] != nullptr) FREE(node->value_sets[v]);
    }
    FREE(node->value_sets);
  }
  if (node->class_dist != nullptr) FREE(node->class_dist);
  FREE(node);
}
