// REMEDIAL and MLUL.
//
// SCUMBLE(i) = 1 - (prod IRLbl)^(1/m) / (mean IRLbl) over the m labels of instance i
// measures how strongly rare and frequent labels meet in it; REMEDIAL splits the
// instances above the mean. MLUL weighs every instance by the local label
// distribution: w[i] sums, over the labels where i is on the minority side, the
// share of its k neighbours that disagree with it, and u[i] averages how its
// reverse neighbours' weights agree with it; instances are kept by roulette over
// u + w.
#include "resampling/remedial.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "core/dataset-search.h"
#include "core/error.h"
#include "core/matrix.h"
#include "core/random.h"
#include "multilabel/mlknn.h"
#include "resampling/resampling-common.h"

namespace {

// Consecutive roulette draws that may hit marked instances before MLUL falls back
// to a uniform draw among the unmarked ones.
constexpr int kMaximumRouletteMisses = 1000;

}  // namespace

bool SamplesShareRelevancy(int label, const int *labels_a, int n_a, const int *labels_b, int n_b) {
  const bool a = LabelInList(label, labels_a, n_a) != 0;
  const bool b = LabelInList(label, labels_b, n_b) != 0;
  return a == b;
}

void ComputeLocalLabelDistribution(int n, int **labels, const int *n_labels, int L, int **knns,
                                   int k, int *minority, double **C, double **S, double *w) {
  for (int j = 0; j < L; j++) {
    int relevant = 0;
    for (int i = 0; i < n; i++) relevant += LabelInList(j, labels[i], n_labels[i]) ? 1 : 0;
    minority[j] = relevant < n / 2 ? 1 : 0;
  }
  for (int i = 0; i < n; i++) {
    for (int j = 0; j < L; j++) {
      int differing = 0;
      for (int m = 0; m < k; m++) {
        const int b = knns[i][m];
        if (b < 0) continue;
        if (!SamplesShareRelevancy(j, labels[i], n_labels[i], labels[b], n_labels[b])) differing++;
      }
      C[i][j] = k > 0 ? static_cast<double>(differing) / k : 0.0;
      const int value = LabelInList(j, labels[i], n_labels[i]) ? 1 : 0;
      S[i][j] = value == minority[j] && C[i][j] < 1.0 ? C[i][j] : -1.0;
    }
  }
  for (int j = 0; j < L; j++) {
    int positive = 0;
    for (int i = 0; i < n; i++) positive += S[i][j] > 0.0 ? 1 : 0;
    if (positive == 0) continue;
    for (int i = 0; i < n; i++) {
      if (S[i][j] > 0.0) S[i][j] /= positive;
    }
  }
  for (int i = 0; i < n; i++) {
    w[i] = 0.0;
    for (int j = 0; j < L; j++) {
      if (S[i][j] > 0.0) w[i] += S[i][j];
    }
  }
}

// ---------------------------------------------------------------------------
// REMEDIAL
// ---------------------------------------------------------------------------

void REMEDIALOversampling(int *instances, double ***data, int ***labels, int **n_labels,
                          int label_count, int features, int ***in_index, const double *irlbl) {
  const int n = *instances;
  double mean_ir = 0.0;
  for (int l = 0; l < label_count; l++) mean_ir += irlbl[l];
  mean_ir /= label_count;
  double *scumble;
  AllocateOrExit(&scumble, static_cast<uint32_t>(n), "REMEDIAL", "scumble");
  double threshold = 0.0;
  for (int i = 0; i < n; i++) {
    const int m = (*n_labels)[i];
    double product = 1.0, sum = 0.0;
    for (int j = 0; j < m; j++) {
      product *= irlbl[(*labels)[i][j]];
      sum += irlbl[(*labels)[i][j]];
    }
    // An instance without labels gives 0/0: its SCUMBLE and the mean are NaN, so
    // no comparison below succeeds.
    scumble[i] = 1.0 - std::pow(product, 1.0 / m) / (sum / m);
    threshold += scumble[i];
  }
  threshold /= n;
  const bool sparse = in_index != nullptr && *in_index != nullptr;
  for (int j = 0; j < n; j++) {
    if (!(scumble[j] > threshold)) continue;
    AppendCloneOfInstance(data, labels, n_labels, in_index, instances, j, features, label_count);
    const int clone = *instances - 1;
    int *source_list = (*labels)[j];
    int *clone_list = (*labels)[clone];
    const int m = (*n_labels)[j];
    int kept = 0, moved = 0;
    // Both lists come from the same ascending list, so filtering keeps them sorted.
    for (int t = 0; t < m; t++) {
      const int l = clone_list[t];
      if (irlbl[l] > mean_ir) {
        source_list[kept++] = l;
      } else {
        clone_list[moved++] = l;
      }
    }
    (*n_labels)[j] = kept;
    (*n_labels)[clone] = moved;
    if (kept > 0) {
      if (moved > 0) continue;
      FREE((*labels)[clone]);
      FREE((*data)[clone]);
      if (sparse) FREE((*in_index)[clone]);
      *instances = clone;
    } else {
      FREE((*labels)[j]);
      FREE((*data)[j]);
      if (sparse) FREE((*in_index)[j]);
      (*labels)[j] = (*labels)[clone];
      (*data)[j] = (*data)[clone];
      (*n_labels)[j] = moved;
      if (sparse) (*in_index)[j] = (*in_index)[clone];
      *instances = clone;
    }
  }
  FREE(scumble);
}

// ---------------------------------------------------------------------------
// MLUL
// ---------------------------------------------------------------------------

void MLULUndersampling(int *instances, double ***data, int ***labels, int **n_labels,
                       int label_count, int features, double p, int ***in_index, int k,
                       const int *feature_mask) {
  const int n = *instances;
  const int L = label_count;
  if (k < 0) k = 0;
  int **index = in_index != nullptr ? *in_index : nullptr;
  int **knns;
  AllocateIntegerMatrix(&knns, n, k);
  int **rknns;
  int *n_rknns;
  ALLOCATE(rknns, n);
  ALLOCATE(n_rknns, n);
  for (int i = 0; i < n; i++) {
    n_rknns[i] = 0;
    rknns[i] = nullptr;
  }
  for (int i = 0; i < n; i++) {
    GetkNeighborsForML((*data)[i], *data, n, index, features, index != nullptr ? index[i] : nullptr,
                       k, knns[i], nullptr, nullptr, i, false, nullptr, L, nullptr, 0,
                       feature_mask);
    for (int j = 0; j < k; j++) {
      const int b = knns[i][j];
      if (b < 0) continue;
      if (n_rknns[b] % 10 == 0) {
        ResizeOrExit(&rknns[b], static_cast<size_t>(n_rknns[b]) + 10, "MLULUndersampling",
                     "rknns[knns[i][j]]");
      }
      rknns[b][n_rknns[b]++] = i;
    }
  }
  int *minority;
  double **C, **S;
  double *w, *u, *v;
  ALLOCATE(minority, L);
  AllocateScalarMatrix(&C, n, L);
  AllocateScalarMatrix(&S, n, L);
  ALLOCATE(w, n);
  ALLOCATE(u, n);
  ALLOCATE(v, n);
  ComputeLocalLabelDistribution(n, *labels, *n_labels, L, knns, k, minority, C, S, w);
  for (int i = 0; i < n; i++) {
    u[i] = 0.0;
    if (n_rknns[i] == 0) continue;
    double total = 0.0;
    for (int j = 0; j < L; j++) {
      double part = 0.0;
      for (int t = 0; t < n_rknns[i]; t++) {
        const int r = rknns[i][t];
        if (!(S[r][j] > 0.0)) continue;
        const bool agree =
            SamplesShareRelevancy(j, (*labels)[i], (*n_labels)[i], (*labels)[r], (*n_labels)[r]);
        part += agree ? S[r][j] : -S[r][j];
      }
      total += part / n_rknns[i];
    }
    u[i] = L > 0 ? total / L : 0.0;
  }
  double lowest = 0.0;
  for (int i = 0; i < n; i++) lowest = i == 0 ? u[i] + w[i] : std::min(lowest, u[i] + w[i]);
  for (int i = 0; i < n; i++) v[i] = u[i] + w[i] - lowest + (i > 0 ? v[i - 1] : 0.0);

  unsigned char *sample;
  ALLOCATE(sample, n);
  for (int i = 0; i < n; i++) sample[i] = 0;
  int keep = static_cast<int>((1.0 - p) * n);
  keep = std::max(0, std::min(keep, n));
  // An emptied training set would leave every method nothing to learn from.
  if (keep == 0 && n > 0) keep = 1;
  int misses = 0;
  for (int marked = 0; marked < keep;) {
    // The roulette can only reach unmarked instances that still carry a share;
    // without one (all weights equal, or shares too thin to be hit) the remaining
    // instances are drawn uniformly among the unmarked ones.
    bool share_left = false;
    for (int i = 0; i < n && !share_left; i++) {
      share_left = !sample[i] && v[i] > (i > 0 ? v[i - 1] : 0.0);
    }
    int chosen;
    if (share_left && misses < kMaximumRouletteMisses) {
      chosen = RouletteSelection(v, n);
      if (sample[chosen]) {
        misses++;
        continue;
      }
    } else {
      int position = RandomIndex(0, n - marked);
      chosen = -1;
      for (int i = 0; i < n; i++) {
        if (sample[i]) continue;
        if (position-- == 0) {
          chosen = i;
          break;
        }
      }
    }
    if (chosen < 0) break;
    misses = 0;
    sample[chosen] = 1;
    v[chosen] = chosen > 0 ? v[chosen - 1] : 0.0;
    marked++;
  }

  FREE(minority);
  FreeScalarMatrix(&C, n);
  FreeScalarMatrix(&S, n);
  FREE(w);
  FREE(u);
  FREE(v);
  FreeIntegerMatrix(&knns, n);
  for (int i = 0; i < n; i++) {
    if (rknns[i] != nullptr) FREE(rknns[i]);
  }
  FREE(rknns);
  FREE(n_rknns);

  for (int i = 0; i < *instances;) {
    if (sample[i]) {
      i++;
      continue;
    }
    const int last = *instances - 1;
    DeleteInstanceMovingLast(*data, *labels, *n_labels, index, instances, i);
    sample[i] = sample[last];
  }
  FREE(sample);
}
