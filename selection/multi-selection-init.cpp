// Initialisers of instance-selection individuals that are not uniform.
#include "selection/multi-selection-init.h"

#include <algorithm>
#include <cmath>

#include "core/dataset-search.h"
#include "core/error.h"
#include "core/parameters.h"
#include "core/random.h"

// The two sides of the label are gathered in separate index lists, so the majority can be sampled
// as a shuffled prefix while the minority is visited in full. Each visited instance still has to
// pass its own draw with p.
void MultiSelectionIndividulaWithRandomUndersampling(const GlobalParameters *params,
                                                     int *individual, int **labels,
                                                     const int *n_labels, int label,
                                                     int instances, double p,
                                                     bool multi_selection) {
  if (instances <= 0) return;
  const int M = params->ml_maximum_intelligent_oversampling_ratio != 0
                    ? params->ml_maximum_intelligent_oversampling_ratio
                    : params->ml_knn_maximum_k;
  // Either list may receive every instance, so both get full length.
  int *z, *bar_z;
  AllocateOrExit(&z, static_cast<uint32_t>(instances),
                 "MultiSelectionIndividulaWithRandomUndersampling", "z");
  AllocateOrExit(&bar_z, static_cast<uint32_t>(instances),
                 "MultiSelectionIndividulaWithRandomUndersampling", "bar_z");
  int negatives = 0, positives = 0;
  for (int i = 0; i < instances; i++) {
    if (LabelInList(label, labels[i], n_labels[i])) {
      z[positives++] = i;
    } else {
      bar_z[negatives++] = i;
    }
  }
  int *majority = bar_z, *minority = z;
  int n_majority = negatives, n_minority = positives;
  // Only the working pointers are exchanged. z and bar_z keep their own blocks, so the releases at
  // the end stay correct.
  if (positives > negatives) {
    std::swap(majority, minority);
    std::swap(n_majority, n_minority);
  }
  RandomizeVector(majority, n_majority);
  for (int i = 0; i < instances; i++) individual[i] = 0;
  const double q = n_minority * params->random_undersampling_ratio;
  if (q > 0 && n_majority > 0) {
    // The cap keeps the prefix inside the majority list. With 10 minority instances, a ratio of
    // 1.5 and 100 majority instances, 15 are visited, and p = 0.5 selects about 7 or 8 of them.
    const int visited = std::max(1, std::min(n_majority, static_cast<int>(std::ceil(q))));
    for (int t = 0; t < visited; t++) {
      if (!RandomEvent(p)) continue;
      // With M = 5 a draw of 0.9 gives (int)4.6 = 4; for draws below 1 the multiplicity stays
      // under M when M is above 1.
      individual[majority[t]] =
          multi_selection ? static_cast<int>(1 + RandomUniform() * (M - 1)) : 1;
    }
  }
  for (int t = 0; t < n_minority; t++) individual[minority[t]] = RandomEvent(p) ? 1 : 0;
  FREE(z);
  FREE(bar_z);
}

void MultiSelectionIndividualWithCardinality(const GlobalParameters *params, int *individual,
                                             const int *n_labels, int L, int instances,
                                             double p) {
  const int K = params->ml_knn_maximum_k;
  for (int i = 0; i < instances; i++) {
    // With p = 0.5, an instance holding 2 of 4 labels has a share of 0.25. An instance without
    // labels has share 0 and is never selected.
    const double share = L > 0 ? p * n_labels[i] / static_cast<double>(L) : 0.0;
    individual[i] = share > RandomUniform() ? static_cast<int>(1 + RandomUniform() * K) : 0;
  }
}

void MultiSelectionWithRoulette(const GlobalParameters *params, int *individual, int instances,
                                double p) {
  const int K = params->ml_knn_maximum_k;
  if (K < 1) {
    // No multiplicity to draw: nothing is selected.
    for (int i = 0; i < instances; i++) individual[i] = 0;
    return;
  }
  double *probs;
  AllocateOrExit(&probs, static_cast<uint32_t>(K + 1), "MultiSelectionWithRoulette", "probs");
  probs[0] = 0.0;
  // The table is cumulative, and entry 0 has no width. For K = 3 the steps are 4, 2 and 1.33,
  // giving 0, 4, 6 and 7.33, so multiplicity 1 takes about 55% of the wheel. The common factor K +
  // 1 does not change the proportions.
  for (int j = 1; j <= K; j++) probs[j] = probs[j - 1] + static_cast<double>(K + 1) / j;
  for (int i = 0; i < instances; i++) {
    individual[i] = RandomEvent(p) ? RouletteSelection(probs, K + 1) : 0;
  }
  FREE(probs);
}
