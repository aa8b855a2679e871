// Three-way label edits: the random start of a three-way individual, the label
// changes a three-way matrix makes, and the shares of its three decisions.
#include "selection/three-way.h"

#include <algorithm>
#include <cstdlib>

#include "core/error.h"
#include "core/parameters.h"
#include "core/random.h"
#include "core/dataset-search.h"
#include "selection/multi-selection-init.h"

// Draws random three-way individuals, rewrites label lists from a three-way matrix and measures
// how often each decision occurs. The start is made in two passes: genes first become 0 or 1, then
// each non-zero gene is split into -1 or 1 by whether the instance holds the label. The label
// rewrite acts on -1 entries alone, so 0 and 1 both leave a label as it was. The functions share
// no state, just the layout of one row of n instances per label.
void ThreeWayIndividualInitialization(const GlobalParameters *params, int *individual,
                                      int entries, bool undersampling, int n, int **labels,
                                      const int *n_labels, int rows) {
  const double p = params->ml_chc_initialization_probability;
  if (undersampling) {
    for (int l = 0; l < rows; l++) {
      MultiSelectionIndividulaWithRandomUndersampling(params, individual + static_cast<long>(l) * n,
                                                      labels, n_labels, l, n, p, false);
    }
  } else {
    // Genes from `entries` on are not written here, yet the pass below reads all rows * n of them,
    // so a caller passing fewer entries must have filled the rest.
    for (int g = 0; g < entries; g++) individual[g] = RandomEvent(p) ? 1 : 0;
  }
  for (int l = 0; l < rows; l++) {
    int *row = individual + static_cast<long>(l) * n;
    for (int i = 0; i < n; i++) {
      if (row[i] == 0) continue;
      const double change = LabelInList(l, labels[i], n_labels[i])
                                ? params->three_way_positive_to_negative_initial_probability
                                : params->three_way_negative_to_positive_initial_probability;
      row[i] = RandomUniform() < change ? -1 : 1;
    }
  }
}

void CheatLabels(int **labels, int *n_labels, int **new_labels, int *new_n_labels, int n, int L,
                 int **selection, bool reallocate, bool only_negative_to_positive) {
  int *list;
  AllocateOrExit(&list, static_cast<uint32_t>(L), "CheatLabels", "list");
  for (int i = 0; i < n; i++) {
    for (int l = 0; l < L; l++) list[l] = 0;
    // The labels become one 0/1 flag each before anything is written, which is what lets the new
    // lists be the original ones.
    for (int j = 0; j < n_labels[i]; j++) list[labels[i][j]] = 1;
    for (int l = 0; l < L; l++) {
      if (selection[l][i] != -1) continue;
      // With L = 3, labels {0, 2} and -1 for labels 0 and 1, flipping turns the flags 1,0,1 into
      // 0,1,1 and gives {1, 2}; adding only gives {0, 1, 2}.
      list[l] = only_negative_to_positive ? 1 : 1 - list[l];
    }
    int h = 0;
    for (int l = 0; l < L; l++) h += list[l];
    if (h > 0) {
      if (reallocate) {
        void *p = realloc(new_labels[i], std::max<size_t>(10, sizeof(int) * h));
        if (p == nullptr) OnErrorExit(kMemoryError, "CheatLabels: labels[i]");
        new_labels[i] = static_cast<int *>(p);
      }
      int m = 0;
      for (int l = 0; l < L; l++) {
        if (list[l]) new_labels[i][m++] = l;
      }
      new_n_labels[i] = h;
    } else if (n_labels[i] > 0) {
      // Every label was removed: the instance keeps one of its own at random.
      const int kept = labels[i][RandomIndex(0, n_labels[i])];
      // `kept` is read before this point because, when editing in place, realloc may move or
      // release the list it came from.
      if (reallocate) {
        void *p = realloc(new_labels[i], 10);
        if (p == nullptr) OnErrorExit(kMemoryError, "CheatLabels: labels[i]");
        new_labels[i] = static_cast<int *>(p);
      }
      new_labels[i][0] = kept;
      new_n_labels[i] = 1;
    } else {
      // Nothing to draw from: the instance stays without labels, as it came.
      new_n_labels[i] = 0;
    }
  }
  FREE(list);
}

void ThreeWayLabelInfo(int **selection, int n, int L, double *zeros, double *minus_ones,
                       double *others) {
  long zero = 0, minus = 0, other = 0;
  for (int l = 0; l < L; l++) {
    for (int i = 0; i < n; i++) {
      if (selection[l][i] == 0) {
        zero++;
      } else if (selection[l][i] == -1) {
        minus++;
      } else {
        other++;
      }
    }
  }
  // The product is taken in double, so a large n times L cannot overflow an int.
  const double total = static_cast<double>(n) * L;
  *zeros = zero / total;
  *minus_ones = minus / total;
  *others = other / total;
}
