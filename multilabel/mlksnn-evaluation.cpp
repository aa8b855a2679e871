// The shared neighbourhood of the per-label k searches (see mlksnn-evaluation.h).
//
// Counts. Let T(i, l, k) be the number of holders of l among the first k slots of
// instance i's training list (the instances other than i). ML-kNN's posterior
// tables for label l with k neighbours are histograms of T(i, l, k) over the
// counted instances. The list i is classified with is its training list with its
// own e places put in at place a (self_at); its count for k places is T(i, l, k)
// when k <= a, else T(i, l, k - e') + e' [i holds l] with e' = min(k - a, e). Both
// come from the sorted holder places of (i, l) by one binary search each.
#include "multilabel/mlksnn-evaluation.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "core/constants.h"
#include "core/dataset-search.h"
#include "core/distance.h"
#include "core/error.h"
#include "core/matrix.h"
#include "core/names.h"
#include "core/parameters.h"
#include "core/vector.h"
#include "multilabel/ml-fitness.h"
#include "multilabel/mlknn.h"
#include "multilabel/mlksnn.h"
#include "single/knn-cache.h"

namespace {

// The largest table of classified columns kept by a neighbourhood; beyond it every
// evaluation classifies its columns afresh.
constexpr size_t kColumnTableBytes = size_t{512} << 20;

// T(i, l, k): holders of l among the first k training slots of instance i.
inline int Holders(const MLksNNNeighbourhood *nb, int i, int l, int k) {
  const int *first = nb->holder_position + nb->holder_start[i * nb->L + l];
  const int *last = nb->holder_position + nb->holder_start[i * nb->L + l + 1];
  return static_cast<int>(std::lower_bound(first, last, k) - first);
}

// The count of holders of l among the k places i is classified with.
inline int ClassifiedHolders(const MLksNNNeighbourhood *nb, int i, int l, int k) {
  const int at = nb->self_at[i];
  if (k <= at) return Holders(nb, i, l, k);
  const int own = std::min(k - at, nb->self_copies[i]);
  return Holders(nb, i, l, k - own) + (nb->holds[i * nb->L + l] ? own : 0);
}

// The number of the k places i is classified with that hold an instance.
inline int ClassifiedFilled(const MLksNNNeighbourhood *nb, int i, int k) {
  const int at = nb->self_at[i];
  if (k <= at) return std::min(k, nb->filled[i]);
  const int own = std::min(k - at, nb->self_copies[i]);
  return std::min(k - own, nb->filled[i]) + own;
}

// ML-kNN's smoothed table (s + c[j]) / (s (k + 1) + sum of c), computed as ML-kNN
// computes it, so that the scores agree with a trained model bit for bit.
void SmoothedRow(const int *c, int k, double s, double *table) {
  double total = 0.0;
  for (int m = 0; m <= k; m++) total += c[m];
  for (int j = 0; j <= k; j++) table[j] = (s + c[j]) / (s * (k + 1) + total);
}

// How many entries of i's ordering come before i itself when i stands at its
// distance: the leading entries at distance 0 with a lower number.
int NaturalPlace(const MLksNNNeighbourhood *nb, const int *row, int length, int i) {
  int before = 0;
  for (int p = 0; p < length; p++) {
    const int j = row[p];
    if (j == i) continue;
    if (j > i) break;
    const double d = EuclideanDistanceSparseDataSubspace(
        nb->data[i], nb->data[j], nb->features, nb->index != nullptr ? nb->index[i] : nullptr,
        nb->index != nullptr ? nb->index[j] : nullptr, nullptr);
    if (d != 0.0) break;
    before++;
  }
  return before;
}

// Walks i's ordering (length entries of row) into the training slots (width of
// them) and finds where i's own places go. `self_entry` is the number of entries
// other than i that come before i. Returns the number of filled slots.
int FillSlots(const MLksNNNeighbourhood *nb, const int *row, int length, int i, int self_entry,
              int *slots) {
  const int width = nb->slot_width;
  int filled = 0, seen = 0, at = -1;
  for (int p = 0; p < length && (filled < width || at < 0); p++) {
    const int b = row[p];
    if (b == i || b < 0) continue;
    if (seen == self_entry) at = filled;
    seen++;
    if (filled >= width) continue;
    const int copies = nb->S != nullptr ? nb->S[b] : 1;
    for (int c = 0; c < copies && filled < width; c++) slots[filled++] = b;
  }
  // Past every entry, or past the last slot that matters.
  nb->self_at[i] = at >= 0 ? at : filled;
  for (int p = filled; p < width; p++) slots[p] = -1;
  return filled;
}

// For every instance i, the instances j that have i among their first `width`
// slots, with the first place of i there, in increasing place.
void BuildReverseLists(MLksNNNeighbourhood *nb, int **slots) {
  const int n = nb->n, width = nb->width;
  AllocateOrExit(&nb->reverse_start, static_cast<uint32_t>(n + 1), "BuildMLksNNNeighbourhood",
                 "reverse_start");
  for (int i = 0; i <= n; i++) nb->reverse_start[i] = 0;
  auto first_place = [&](int j, int p) { return p == 0 || slots[j][p - 1] != slots[j][p]; };
  for (int j = 0; j < n; j++) {
    for (int p = 0; p < std::min(width, nb->filled[j]); p++) {
      if (first_place(j, p)) nb->reverse_start[slots[j][p] + 1]++;
    }
  }
  for (int i = 1; i <= n; i++) nb->reverse_start[i] += nb->reverse_start[i - 1];
  const uint32_t total = static_cast<uint32_t>(nb->reverse_start[n]);
  AllocateOrExit(&nb->reverse_instance, total, "BuildMLksNNNeighbourhood", "reverse_instance");
  AllocateOrExit(&nb->reverse_position, total, "BuildMLksNNNeighbourhood", "reverse_position");
  std::vector<int> next(nb->reverse_start, nb->reverse_start + n);
  for (int p = 0; p < width; p++) {
    for (int j = 0; j < n; j++) {
      if (p >= nb->filled[j] || !first_place(j, p)) continue;
      const int at = next[slots[j][p]]++;
      nb->reverse_instance[at] = j;
      nb->reverse_position[at] = p;
    }
  }
}

// The classification of every instance for label l with k neighbours: relevant[i]
// and the score before normalisation raw[i], as ML-kNN's classifier computes them.
void ComputeColumn(const GlobalParameters *params, const MLksNNNeighbourhood *nb, int l, int k,
                   unsigned char *relevant, double *raw) {
  const int n = nb->n;
  std::vector<int> c0(k + 1, 0), c1(k + 1, 0);
  std::vector<double> post_0(k + 1), post_1(k + 1);
  const double s = params->ml_knn_s;
  // The training counts with k and with one more slot (the count of an instance
  // that loses one neighbour of its first k to leave-one-out).
  std::vector<int> count(n), next;
  if (nb->leave_one_out) next.resize(n);
  for (int i = 0; i < n; i++) {
    count[i] = Holders(nb, i, l, k);
    if (nb->leave_one_out) next[i] = Holders(nb, i, l, std::min(k + 1, nb->slot_width));
    if (nb->weight[i] <= 0.0) continue;
    (nb->holds[i * nb->L + l] ? c1 : c0)[count[i]]++;
  }
  SmoothedRow(c1.data(), k, s, post_1.data());
  SmoothedRow(c0.data(), k, s, post_0.data());
  const double prior = nb->prior[l];
  double total_1 = 0.0, total_0 = 0.0;
  for (int m = 0; m <= k; m++) {
    total_1 += c1[m];
    total_0 += c0[m];
  }
  for (int i = 0; i < n; i++) {
    const int c = ClassifiedHolders(nb, i, l, k);
    double p1, p0;
    if (nb->leave_one_out && k <= nb->self_at[i] && nb->weight[i] > 0.0) {
      // Instance i is classified without itself, so it is classified with the
      // tables of the other instances alone, as a model trained without it would
      // have them: its own count and weight leave the histograms and the prior,
      // and every instance j that had i among its k nearest counts over its
      // k nearest others instead. Left in, i would vote in its own count bin (which
      // favours the sparse bins of large k's), and with k near n the counts of the
      // others would give i's label away.
      const bool own_1 = nb->holds[i * nb->L + l] != 0;
      const int copies = nb->self_copies[i];
      int d1 = c1[c] - (own_1 ? 1 : 0), d0 = c0[c] - (own_1 ? 0 : 1);
      for (int r = nb->reverse_start[i]; r < nb->reverse_start[i + 1]; r++) {
        if (nb->reverse_position[r] >= k) break;
        const int j = nb->reverse_instance[r];
        if (nb->weight[j] <= 0.0) continue;
        const int before = count[j];
        const int after =
            (copies == 1 ? next[j] : Holders(nb, j, l, std::min(k + copies, nb->slot_width))) -
            (own_1 ? copies : 0);
        if (before == after) continue;
        int &d = nb->holds[j * nb->L + l] ? d1 : d0;
        d -= before == c ? 1 : 0;
        d += after == c ? 1 : 0;
      }
      const double w = nb->weight[i];
      const double own_prior =
          (s + nb->holder_weight[l] - (own_1 ? w : 0.0)) / (2.0 * s + nb->total_weight - w);
      p1 = own_prior * ((s + d1) / (s * (k + 1) + total_1 - (own_1 ? 1 : 0)));
      p0 = (1.0 - own_prior) * ((s + d0) / (s * (k + 1) + total_0 - (own_1 ? 0 : 1)));
    } else {
      p1 = prior * post_1[c];
      p0 = (1.0 - prior) * post_0[c];
    }
    relevant[i] = p1 > p0;
    raw[i] = (p1 + p0) > 0.0 ? p1 / (p1 + p0) : 0.0;
  }
}

}  // namespace

void BuildMLksNNNeighbourhood(const GlobalParameters *params, MLksNNNeighbourhood *nb,
                              double **data, int n, int **index, int features, int **labels,
                              int *n_labels, int L, const int *S, int **cache, int width,
                              bool resubstitution) {
  *nb = MLksNNNeighbourhood{};
  nb->n = n;
  nb->L = L;
  nb->width = std::max(width, 0);
  // The leave-one-out counts of instance j without i read up to i's copies past k.
  int most_copies = 1;
  for (int i = 0; S != nullptr && i < n; i++) most_copies = std::max(most_copies, S[i]);
  nb->slot_width = nb->width + most_copies;
  nb->labels = labels;
  nb->n_labels = n_labels;
  nb->S = S;
  nb->data = data;
  nb->index = index;
  nb->features = features;
  nb->cache = resubstitution ? nullptr : cache;
  AllocateOrExit(&nb->prior, static_cast<uint32_t>(L), "BuildMLksNNNeighbourhood", "prior");
  ComputePriorProbabilities(params, nb->prior, n, S, nullptr, n_labels, labels, L);
  AllocateOrExit(&nb->weight, static_cast<uint32_t>(n), "BuildMLksNNNeighbourhood", "weight");
  AllocateOrExit(&nb->holder_weight, static_cast<uint32_t>(L), "BuildMLksNNNeighbourhood",
                 "holder_weight");
  for (int l = 0; l < L; l++) nb->holder_weight[l] = 0.0;
  for (int i = 0; i < n; i++) {
    nb->weight[i] = S == nullptr ? 1.0 : (S[i] > 0 ? S[i] : 0.0);
    nb->total_weight += nb->weight[i];
    for (int j = 0; j < n_labels[i]; j++) nb->holder_weight[labels[i][j]] += nb->weight[i];
  }
  if (cache != nullptr && !resubstitution && n > 1) {
    nb->leave_one_out = true;
    for (int i = 0; i < n; i++) nb->leave_one_out = nb->leave_one_out && cache[i][n - 1] == i;
  }
  nb->direct = params->multi_selection_of_instances &&
               params->multi_selection_of_instances_as_local_k;
  if (nb->direct) return;

  // The ordering: the cache's rows, or one computed here up to the places needed
  // (all of them when the selection skips instances).
  int **order = cache;
  int length = n;
  int **own = nullptr;
  int own_size = 0;
  if (order == nullptr && n > 0) {
    bool skips = false;
    for (int i = 0; S != nullptr && i < n; i++) skips = skips || S[i] <= 0;
    const int k = skips ? n - 1 : std::min(nb->slot_width, n - 1);
    ConstructkNeighborsCache(data, n, features, &own, nullptr, index, k, &own_size);
    order = own;
    length = k + 1;
    resubstitution = false;  // the computed order already has i at its distance
  }

  AllocateOrExit(&nb->holds, static_cast<uint32_t>(n) * static_cast<uint32_t>(std::max(L, 1)),
                 "BuildMLksNNNeighbourhood", "holds");
  AllocateOrExit(&nb->filled, static_cast<uint32_t>(n), "BuildMLksNNNeighbourhood", "filled");
  AllocateOrExit(&nb->self_at, static_cast<uint32_t>(n), "BuildMLksNNNeighbourhood", "self_at");
  AllocateOrExit(&nb->self_copies, static_cast<uint32_t>(n), "BuildMLksNNNeighbourhood",
                 "self_copies");
  AllocateOrExit(&nb->holder_start, static_cast<uint32_t>(n * L + 1), "BuildMLksNNNeighbourhood",
                 "holder_start");
  int **slots = nullptr;
  AllocateIntegerMatrix(&slots, n, std::max(nb->slot_width, 1));
  nb->holder_start[0] = 0;
  // Each iteration writes its own instance's entries (counts at i L + l + 1).
#pragma omp parallel for schedule(dynamic, 1)
  for (int i = 0; i < n; i++) {
    for (int l = 0; l < L; l++) nb->holds[i * L + l] = 0;
    for (int j = 0; j < n_labels[i]; j++) nb->holds[i * L + labels[i][j]] = 1;
    nb->self_copies[i] = S != nullptr ? std::max(S[i], 0) : 1;
    const int *row = order[i];
    int self_entry;
    if (resubstitution) {
      self_entry = NaturalPlace(nb, row, length, i);
    } else {
      self_entry = 0;
      while (self_entry < length && row[self_entry] != i) self_entry++;
      // Entries before i other than i itself: all of them.
    }
    nb->filled[i] = FillSlots(nb, row, length, i, self_entry, slots[i]);
    int *count = nb->holder_start + i * L + 1;
    for (int l = 0; l < L; l++) count[l] = 0;
    for (int p = 0; p < nb->filled[i]; p++) {
      const int b = slots[i][p];
      for (int j = 0; j < n_labels[b]; j++) count[labels[b][j]]++;
    }
  }
  for (int c = 1; c <= n * L; c++) nb->holder_start[c] += nb->holder_start[c - 1];
  AllocateOrExit(&nb->holder_position, static_cast<uint32_t>(nb->holder_start[n * L]),
                 "BuildMLksNNNeighbourhood", "holder_position");
  // Each iteration fills the places of its own instance.
#pragma omp parallel for schedule(dynamic, 1)
  for (int i = 0; i < n; i++) {
    std::vector<int> next(nb->holder_start + i * L, nb->holder_start + i * L + L);
    for (int p = 0; p < nb->filled[i]; p++) {
      const int b = slots[i][p];
      for (int j = 0; j < n_labels[b]; j++) nb->holder_position[next[labels[b][j]]++] = p;
    }
  }
  if (nb->leave_one_out) BuildReverseLists(nb, slots);
  FreeIntegerMatrix(&slots, n);
  if (own != nullptr) {
    FREE(own[0]);
    FREE(own);
  }
}

void FreeMLksNNNeighbourhood(MLksNNNeighbourhood *nb) {
  FREE(nb->prior);
  FREE(nb->weight);
  FREE(nb->holder_weight);
  if (nb->direct) return;
  FREE(nb->holds);
  FREE(nb->filled);
  FREE(nb->self_at);
  FREE(nb->self_copies);
  FREE(nb->holder_start);
  FREE(nb->holder_position);
  if (nb->column_raw != nullptr) {
    for (int c = 0; c < nb->L * (nb->width + 1); c++) {
      if (nb->column_raw[c] == nullptr) continue;
      FREE(nb->column_raw[c]);
      FREE(nb->column_relevant[c]);
    }
    FREE(nb->column_raw);
    FREE(nb->column_relevant);
  }
  if (nb->leave_one_out) {
    FREE(nb->reverse_start);
    FREE(nb->reverse_instance);
    FREE(nb->reverse_position);
  }
}

void TabulateMLksNNColumns(const GlobalParameters *params, MLksNNNeighbourhood *nb,
                           const int *only_k) {
  if (nb->direct || nb->column_raw != nullptr) return;
  const int per_label = nb->width + 1;
  std::vector<int> wanted;
  for (int l = 0; l < nb->L; l++) {
    for (int k = 0; k < per_label; k++) {
      if (only_k == nullptr || only_k[l] < 0 || only_k[l] == k) wanted.push_back(l * per_label + k);
    }
  }
  const size_t bytes = wanted.size() * static_cast<size_t>(nb->n) * (sizeof(double) + 1);
  if (wanted.empty() || bytes > kColumnTableBytes) return;
  const uint32_t columns = static_cast<uint32_t>(nb->L * per_label);
  AllocateOrExit(&nb->column_raw, columns, "TabulateMLksNNColumns", "column_raw");
  AllocateOrExit(&nb->column_relevant, columns, "TabulateMLksNNColumns", "column_relevant");
  for (uint32_t c = 0; c < columns; c++) {
    nb->column_raw[c] = nullptr;
    nb->column_relevant[c] = nullptr;
  }
  for (int c : wanted) {
    AllocateOrExit(&nb->column_raw[c], static_cast<uint32_t>(nb->n), "TabulateMLksNNColumns",
                   "column_raw[c]");
    AllocateOrExit(&nb->column_relevant[c], static_cast<uint32_t>(nb->n), "TabulateMLksNNColumns",
                   "column_relevant[c]");
  }
  const int count = static_cast<int>(wanted.size());
  // Each (label, k) pair fills its own column.
#pragma omp parallel for schedule(dynamic, 1)
  for (int w = 0; w < count; w++) {
    const int c = wanted[w];
    ComputeColumn(params, nb, c / per_label, c % per_label, nb->column_relevant[c],
                  nb->column_raw[c]);
  }
}

double EvaluateMLksNNOnNeighbourhood(const GlobalParameters *params,
                                     const MLksNNNeighbourhood *nb, const int *ks,
                                     const int *columns, int p, int **labels, int *n_labels) {
  if (labels == nullptr) {
    labels = nb->labels;
    n_labels = nb->n_labels;
  }
  if (nb->direct) {
    return EvaluateMLksNNDirectly(params, nb->data, nb->n, labels, n_labels, p, nb->S,
                                  nb->features, nb->index, nb->cache, ks);
  }
  const int n = nb->n;
  const int cells = std::max(p, 1);
  // The buffers of one evaluation, kept by each thread for its next evaluations.
  thread_local std::vector<int> predicted, n_h;
  thread_local std::vector<double> scores, own_raw;
  thread_local std::vector<unsigned char> own_relevant;
  thread_local std::vector<int *> h;
  thread_local std::vector<double *> f;
  thread_local std::vector<const double *> raw;
  thread_local std::vector<const unsigned char *> relevant;
  predicted.resize(static_cast<size_t>(n) * cells);
  scores.resize(static_cast<size_t>(n) * cells);
  n_h.resize(n);
  h.resize(n);
  f.resize(n);
  raw.resize(cells);
  relevant.resize(cells);
  own_raw.resize(static_cast<size_t>(n) * cells);
  own_relevant.resize(static_cast<size_t>(n) * cells);
  for (int q = 0; q < p; q++) {
    const int l = columns != nullptr ? columns[q] : q;
    const int k = ks[q];
    if (k < 0 || k > nb->width) {
      OnErrorExit(kUnexpectedResult, "ML-ksNN k outside the neighbourhood of the k search");
    }
    const int column = l * (nb->width + 1) + k;
    if (nb->column_raw != nullptr && nb->column_raw[column] != nullptr) {
      raw[q] = nb->column_raw[column];
      relevant[q] = nb->column_relevant[column];
    } else {
      const size_t at = static_cast<size_t>(q) * n;
      ComputeColumn(params, nb, l, k, own_relevant.data() + at, own_raw.data() + at);
      raw[q] = own_raw.data() + at;
      relevant[q] = own_relevant.data() + at;
    }
  }
  for (int i = 0; i < n; i++) {
    h[i] = predicted.data() + static_cast<size_t>(i) * cells;
    f[i] = scores.data() + static_cast<size_t>(i) * cells;
    n_h[i] = 0;
    for (int q = 0; q < p; q++) {
      f[i][q] = raw[q][i];
      if (relevant[q][i]) h[i][n_h[i]++] = q;
    }
    NormalizeVector(f[i], p);
  }
  return CombineWeightedMeasures(params, labels, n_labels, h.data(), n_h.data(), f.data(), n, p,
                                 false);
}

double OneLabelkNNPerformance(const MLksNNNeighbourhood *nb, int label, int k, int measure) {
  if (k < 0 || k > nb->width) {
    OnErrorExit(kUnexpectedResult, "ML-ksNN k outside the neighbourhood of the k search");
  }
  double TP = 0.0, TN = 0.0, FP = 0.0, FN = 0.0, margin = 0.0;
  for (int i = 0; i < nb->n; i++) {
    const int holders = ClassifiedHolders(nb, i, label, k);
    const int others = ClassifiedFilled(nb, i, k) - holders;
    margin += k > 0 ? std::abs(holders - others) / static_cast<double>(k) : 0.0;
    const bool predicted = holders > others;
    if (nb->holds[i * nb->L + label]) {
      (predicted ? TP : FN) += 1.0;
    } else {
      (predicted ? FP : TN) += 1.0;
    }
  }
  const double N = TP + TN + FP + FN;
  auto ratio = [](double a, double b) { return b > kRatioDenominatorMinimum ? a / b : 0.0; };
  switch (measure) {
    case PERFORMANCE_ACCURACY:
    case PERFORMANCE_AVERAGEACCURACY:
      return ratio(TP + TN, N);
    case PERFORMANCE_GMEAN:
      return std::sqrt(ratio(TP, TP + FN) * ratio(TN, TN + FP));
    case PERFORMANCE_KAPPA: {
      if (N <= 0.0) return 0.0;
      const double a = (TP + TN) / N;
      if (a >= 1.0) return 1.0;
      const double e = ((TP + FP) / N) * ((TP + FN) / N) + ((TN + FP) / N) * ((TN + FN) / N);
      return (a - e) / (1.0 - e);
    }
    case PERFORMANCE_RECALLMACRO:
    case PERFORMANCE_RECALLMACROGMEAN:
      return ratio(TP, TP + FN);
    case PERFORMANCE_PRECISIONMACRO:
      return ratio(TP, TP + FP);
    case PERFORMANCE_F1MACRO: {
      const double P = ratio(TP, TP + FP), R = ratio(TP, TP + FN);
      return P + R > kRatioDenominatorMinimum ? 2.0 * P * R / (P + R) : 0.0;
    }
    case PERFORMANCE_CC: {
      const double root = std::sqrt((TP + FP) * (TP + FN) * (TN + FP) * (TN + FN));
      return root > 0.0 ? (TP * TN - FP * FN) / root : 0.0;
    }
    case PERFORMANCE_MARGIN:
      return nb->n > 0 ? margin / nb->n : 0.0;
    default:
      OnErrorExit(kNotYetImplemented, "Performance measure for subpopulation evaluation");
  }
}

double EvaluateMLksNNDirectly(const GlobalParameters *params, double **data, int n, int **labels,
                              int *n_labels, int L, const int *S, int features, int **index,
                              int **cache, const int *ks) {
  // Training may adjust the k bounds of the record it is given; this is a score,
  // not a model of the run.
  GlobalParameters copy = *params;
  MLksNNClassifier model{};
  int *selection = const_cast<int *>(S);
  TrainMultiLabelKsNearestNeighbors(&copy, data, n, labels, n_labels, L, selection, features,
                                    index, cache, &model, nullptr, ks, true);
  FitnessPredictions predictions;
  AllocateFitnessPredictions(&predictions, n, L);
  // Each iteration writes its own rows.
#pragma omp parallel for schedule(dynamic, 1)
  for (int i = 0; i < n; i++) {
    MLksNNClassifyInstance(params, data[i], data, n, labels, n_labels, L, predictions.h[i],
                           &predictions.n_h[i], S, predictions.f[i], features,
                           index != nullptr ? index[i] : nullptr, index, cache, i, &model,
                           nullptr);
  }
  const double result = CombineWeightedMeasures(params, labels, n_labels, predictions.h,
                                                predictions.n_h, predictions.f, n, L, false);
  FreeFitnessPredictions(&predictions);
  FreeMLksNN(&model, L);
  return result;
}
