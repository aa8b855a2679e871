// C4.5 tree growing: FormTree's divide and conquer, one tree from all cases, and
// the best of TRIALS windowed trials.
//
// A node becomes a leaf when its cases are of one class or weigh less than
// 2 MINOBJS; otherwise it tests the attribute of largest gain ratio among those
// whose gain reaches the average gain. Cases with an unknown value of the tested
// attribute go down every branch with their weight scaled by the branch's share
// of the known cases. Windowing (Quinlan 1993, ch. 6) grows a tree on a window
// of cases, adds the cases it misclassifies and grows again while there are any.
#include <cmath>
#include <cstdlib>

#include "trees/c45-state.h"

namespace c45 {

C45Node *FormTree(int first, int last) {
  const float cases = CountItems(first, last);

  for (int c = 0; c <= MaxClass; c++) ClassFreq[c] = 0;
  for (int i = first; i <= last; i++) ClassFreq[Class(Item[i])] += Weight[i];

  short best_class = 0;
  for (int c = 1; c <= MaxClass; c++) {
    if (ClassFreq[c] > ClassFreq[best_class]) best_class = static_cast<short>(c);
  }
  const float no_best_class = ClassFreq[best_class];

  C45Node *node = Leaf(ClassFreq, best_class, cases, cases - no_best_class);
  if (no_best_class == cases || cases < 2 * MINOBJS) return node;

  float av_gain = 0;
  int possible = 0;
  for (int a = 0; a <= MaxAtt; a++) {
    Gain[a] = kNoGain;
    if (SpecialStatus[a] == 1) continue;
    if (MaxAttVal[a] == 0) {
      EvalContinuousAtt(a, first, last);
    } else if (SUBSET && MaxAttVal[a] > 2) {
      EvalSubset(a, first, last, cases);
    } else if (Tested[a] == 0) {
      EvalDiscreteAtt(a, first, last, cases);
    }
    if (Gain[a] > -0.001 && (MultiVal || MaxAttVal[a] < 0.3 * (MaxItem + 1))) {
      av_gain += Gain[a];
      possible++;
    }
  }
  av_gain = possible > 0 ? av_gain / possible : 1E6f;

  int best_att = -1;
  float best_val = kNoGain;
  for (int a = 0; a <= MaxAtt; a++) {
    if (Gain[a] > -0.001) {
      const float val = Worth(Info[a], Gain[a], av_gain);
      if (val > best_val) {
        best_att = a;
        best_val = val;
      }
    }
  }
  if (best_att < 0) return node;

  if (MaxAttVal[best_att] == 0) {
    ContinTest(node, best_att);
  } else if (SUBSET && MaxAttVal[best_att] > 2) {
    SubsetTest(node, best_att);
  } else {
    DiscreteTest(node, best_att);
  }

  // Unknowns to the front: first..k-1.
  const bool prev_all_known = AllKnown;
  const int k = Group(0, first, last, node) + 1;
  if (k != first) AllKnown = false;
  const float known = cases - CountItems(first, k - 1);
  UnknownRate[best_att] = (cases - known) / (cases + 0.001f);

  Tested[best_att]++;
  for (int v = 1; v <= node->forks; v++) {
    const int e = Group(v, k, last, node);
    if (k <= e) {
      const float factor = CountItems(k, e) / known;
      for (int i = first; i < k; i++) Weight[i] *= factor;
      node->branch[v] = FormTree(first, e);
      node->errors += node->branch[v]->errors;
      Group(0, first, e, node);
      for (int i = first; i < k; i++) Weight[i] /= factor;
    } else {
      node->branch[v] = Leaf(node->class_dist, best_class, 0, 0);
    }
  }
  Tested[best_att]--;
  AllKnown = prev_all_known;

  if (node->errors >= cases - no_best_class - 0.001) {
    for (int v = 1; v <= node->forks; v++) ReleaseTree(node->branch[v]);
    FREE(node->branch);
    if (node->value_sets != nullptr) {
      for (int v = 0; v <= node->forks; v++) {
        if (node->value_sets[v] != nullptr) FREE(node->value_sets[v]);
      }
      FREE(node->value_sets);
    }
    node->kind = 0;
    node->forks = 0;
  }
  return node;
}

void OneTree(bool prune, FILE *file, const double *weights) {
  InitialiseTreeData();
  InitialiseWeights(weights);
  C45_ALLOCATE_ZEROED(Raw, 1);
  AllKnown = true;
  Raw[0] = FormTree(0, MaxItem);
  if (prune) {
    C45_ALLOCATE_ZEROED(Pruned, 1);
    Pruned[0] = CopyTree(Raw[0]);
    Prune(Pruned[0], file, weights);
  }
}

void FormTarget(int size) {
  int *class_freq;
  C45_ALLOCATE_ZEROED(class_freq, MaxClass + 1);
  for (int i = 0; i <= MaxItem; i++) class_freq[Class(Item[i])]++;
  int unassigned = 0;
  for (int c = 0; c <= MaxClass; c++) {
    TargetClassFreq[c] = 0;
    if (class_freq[c] > 0) unassigned++;
  }
  // The rarest classes are served first so that each gets its share.
  while (unassigned > 0) {
    int smallest = -1;
    for (int c = 0; c <= MaxClass; c++) {
      if (class_freq[c] > 0 && (smallest < 0 || class_freq[c] < class_freq[smallest])) smallest = c;
    }
    const int share = size / unassigned;
    TargetClassFreq[smallest] = class_freq[smallest] < share ? class_freq[smallest] : share;
    size -= TargetClassFreq[smallest];
    class_freq[smallest] = 0;
    unassigned--;
  }
  FREE(class_freq);
}

// Exchanges every case row with one drawn from the positions at or after it; the
// weights stay in place. Draws the C library's random() directly.
void Shuffle() {
  for (int p = 0; p <= MaxItem; p++) {
    const int left = MaxItem + 1 - p;
    const double r = static_cast<double>(random() & 0x7fffffff) * (1.0 / 2147483648.0);
    const int q = p + static_cast<int>(left * r);
    C45AttValue *hold = Item[p];
    Item[p] = Item[q];
    Item[q] = hold;
  }
}

void FormInitialWindow() {
  int start = 0;
  for (int c = 0; c <= MaxClass; c++) {
    int i = start;
    for (int taken = 0; taken < TargetClassFreq[c] && i <= MaxItem; i++) {
      if (Class(Item[i]) == c) {
        Swap(start, i);
        start++;
        taken++;
      }
    }
  }
}

C45Node *Iterate(int window, int increment, FILE *, const double *weights) {
  C45Node *best_tree = nullptr;
  int best_total = 0;
  int exceptions;
  do {
    InitialiseWeights(weights);
    AllKnown = true;
    C45Node *tree = FormTree(0, window - 1 < MaxItem ? window - 1 : MaxItem);
    const int errors = static_cast<int>(tree->errors + 0.5);

    exceptions = 0;
    for (int i = window; i <= MaxItem; i++) {
      if (Category(Item[i], tree) != Class(Item[i])) {
        Swap(window + exceptions, i);
        exceptions++;
      }
    }
    const int total = errors + exceptions;
    if (best_tree == nullptr || total < best_total) {
      ReleaseTree(best_tree);
      best_tree = tree;
      best_total = total;
    } else {
      ReleaseTree(tree);
    }

    int added = exceptions < increment ? exceptions : increment;
    if (added < exceptions / 2) added = exceptions / 2;
    window = window + added < MaxItem + 1 ? window + added : MaxItem + 1;
  } while (exceptions > 0);
  return best_tree;
}

short BestTree(FILE *file, const double *weights) {
  InitialiseTreeData();
  C45_ALLOCATE_ZEROED(TargetClassFreq, MaxClass + 1);
  C45_ALLOCATE_ZEROED(Raw, TRIALS);
  C45_ALLOCATE_ZEROED(Pruned, TRIALS);

  // The window size of the first windowed training stays for the process.
  if (WINDOW == 0) {
    const int n = MaxItem + 1;
    const double twice_root = 2 * sqrt(static_cast<double>(n));
    WINDOW = twice_root > n / 5 ? static_cast<int>(twice_root) : n / 5;
  }
  if (INCREMENT == 0) INCREMENT = WINDOW > 9 ? WINDOW / 5 : 1;

  FormTarget(WINDOW);
  short best = 0;
  for (int t = 0; t < TRIALS; t++) {
    Shuffle();
    FormInitialWindow();
    Raw[t] = Iterate(WINDOW, INCREMENT, file, weights);
    Pruned[t] = CopyTree(Raw[t]);
    Prune(Pruned[t], file, weights);
    if (Pruned[t]->errors < Pruned[best]->errors) best = static_cast<short>(t);
  }
  FREE(TargetClassFreq);
  return best;
}

void Evaluate(int confusion_trial, const double *weights) {
  int **matrix = nullptr;
  if (confusion_trial >= 0) {
    C45_ALLOCATE_ZEROED(matrix, MaxClass + 1);
    for (int c = 0; c <= MaxClass; c++) C45_ALLOCATE_ZEROED(matrix[c], MaxClass + 1);
  }
  InitialiseWeights(weights);
  for (int t = 0; t < TRIALS && Raw != nullptr; t++) {
    int raw_errors = 0, pruned_errors = 0;
    for (int i = 0; i <= MaxItem; i++) {
      const int actual = Class(Item[i]);
      if (Raw[t] != nullptr && Category(Item[i], Raw[t]) != actual) raw_errors++;
      if (Pruned != nullptr && Pruned[t] != nullptr) {
        const int predicted = Category(Item[i], Pruned[t]);
        if (predicted != actual) pruned_errors++;
        if (t == confusion_trial) matrix[actual][predicted]++;
      }
    }
    if (VERBOSITY > 0)
      printf("Trial %d: %d raw errors, %d pruned errors\n", t, raw_errors, pruned_errors);
  }
  if (matrix != nullptr) {
    PrintConfusionMatrix(matrix);
    for (int c = 0; c <= MaxClass; c++) FREE(matrix[c]);
    FREE(matrix);
  }
}

}  // namespace c45
