// LIUBoost and DBUBoost: undersampling of the larger class inside the member
// arrays' instance mask before every member.
#include "ensembles/undersampling-boost.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

#include "core/constants.h"
#include "core/distance.h"
#include "core/error.h"
#include "core/matrix.h"
#include "core/parameters.h"
#include "core/random.h"
#include "core/vector.h"
#include "ensembles/binary-adaboost.h"
#include "ensembles/distance-order.h"
#include "ensembles/ensemble.h"
#include "ensembles/members.h"
#include "ensembles/trainer-frame.h"
#include "ensembles/tree-members.h"
#include "single/knn-blocks.h"
#include "single/knn.h"

namespace {

constexpr const char *kTwoClassesOnly =
    "Discrete/Real/Modest AdaBoost only valid for 2-class problems";
// Pseudo-losses from this on, and the bounds of DBUBoost's weight base.
constexpr double kLossHigh = 0.999999;
constexpr double kBetaLow = 0.01, kBetaHigh = 10.0;
// The density-based undersampling needs this many instances of each class.
constexpr int kDensityMinimumClass = 5;

double PlusMinus(int y) { return 2.0 * y - 1.0; }

// n rows of `width` cells in one block, kept by the calling thread from call to
// call (one block per cell type).
template <typename T>
T **KeptRows(int n, int width) {
  thread_local std::vector<T> block;
  thread_local std::vector<T *> rows;
  block.resize(static_cast<size_t>(n) * width);
  rows.resize(n);
  for (int i = 0; i < n; i++) rows[i] = block.data() + static_cast<size_t>(i) * width;
  return rows.data();
}

// std::pow(base, e) for one base and many exponents, each distinct exponent (by
// its bits) computed once by the same call, so each value is the call's to the
// bit: a DBUBoost round's exponents come from its member's class scores, a few
// dozen values (the leaves') over every instance. Past a few probes of a full
// neighbourhood the call is made directly.
class PowersOf {
 public:
  explicit PowersOf(double base) : base_(base) { used_.fill(0); }
  double operator()(double e) {
    uint64_t bits;
    memcpy(&bits, &e, sizeof bits);
    size_t h = static_cast<size_t>((bits * 0x9E3779B97F4A7C15ull) >> (64 - kBits));
    for (int probe = 0; probe < kProbes; probe++, h = (h + 1) & (kSlots - 1)) {
      if (!used_[h]) {
        used_[h] = 1;
        key_[h] = bits;
        return value_[h] = std::pow(base_, e);
      }
      if (key_[h] == bits) return value_[h];
    }
    return std::pow(base_, e);
  }

 private:
  static constexpr int kBits = 8, kSlots = 1 << kBits, kProbes = 8;
  double base_;
  std::array<uint8_t, kSlots> used_;
  std::array<uint64_t, kSlots> key_;
  std::array<double, kSlots> value_;
};

// The instances of each class inside the mask.
void CountClasses(const int *labels, const int *mask, int n, int *count) {
  count[0] = count[1] = 0;
  for (int i = 0; i < n; i++)
    if (mask[i] != 0) count[labels[i] == 1]++;
}

}  // namespace

bool dbu_sorts_densities = false;
bool dbu_walks_by_instance = true;
bool dbu_reads_list_distances = true;
bool dbu_selects_leaving = true;
bool dbu_reads_last_row = true;
bool dbu_walks_by_flags = true;
bool dbu_settles_in_groups = true;
bool dbu_keeps_powers = true;

void WeightAssignment(double **data, const int *labels, int k, double *w_plus, double *w_minus,
                      int **sparse, double delta, const int *subset, const int *features, int n,
                      int n_features, CachedDistanceOrder *order) {
  const int K = k + 1 < n ? k + 1 : n;
  auto assign = [&](int i, const std::vector<int> &neighbours) {
    int same = 0, other = 0;
    for (int p = 0; p < k && p < K; p++) {
      const int j = neighbours[p];
      if (j < 0 || j == i) continue;
      (labels[j] == labels[i] ? same : other)++;
    }
    w_plus[i] = same > 0 ? 1.0 / same : delta;
    w_minus[i] = other > 0 ? 1.0 / other : delta;
  };
  if (order != nullptr && order->n == n && k > 0) {
    // Every instance is its own row: the walk offers the admissible ones.
    std::vector<std::vector<int>> rows_of(n);
    for (int b = 0; b < n; b++)
      if (subset == nullptr || subset[b] != 0) rows_of[b].push_back(b);
#pragma omp parallel for schedule(dynamic, 16) if (n >= kParallelInstanceMinimum)
    for (int i = 0; i < n; i++) {
      std::vector<int> neighbours(K, -1);
      std::vector<double> distance(K);
      WalkNearestList(order, i, K, rows_of, neighbours.data(), distance.data());
      assign(i, neighbours);
    }
    return;
  }
  // Every instance searches the same set: the searches of a block of instances rule
  // out most rows from one product of the block (single/knn-blocks.h).
  ForEachQueryInBlocks(data, sparse, n, data, sparse, n, n_features, [&](int i) {
    std::vector<int> neighbours(K > 0 ? K : 1, -1);
    if (k > 0)
      kNNCategory(data[i], data, features, n, K, n_features, labels, 2, neighbours.data(), subset,
                  nullptr, nullptr, -1, sparse, sparse ? sparse[i] : nullptr);
    assign(i, neighbours);
  });
}

void UndersampleDataset(const int *labels, int *mask, int n) {
  int count[2];
  CountClasses(labels, mask, n, count);
  if (count[0] == 0 || count[1] == 0) return;
  const int larger = count[1] > count[0] ? 1 : 0;
  int *list;
  AllocateOrExit(&list, static_cast<uint32_t>(count[larger]), "UndersampleDataset", "list");
  int m = 0;
  for (int i = 0; i < n; i++)
    if (mask[i] != 0 && labels[i] == larger) list[m++] = i;
  RandomizeVector(list, m);
  for (int j = count[1 - larger]; j < m; j++) mask[list[j]] = 0;
  FREE(list);
}

void DensityBasesUndersampling(const int *labels, int *mask, int n, int k, double **data,
                               const int *features, int n_features, int **sparse, const int *source,
                               double **cache, CachedDistanceOrder *order) {
  int count[2];
  CountClasses(labels, mask, n, count);
  if (count[0] < kDensityMinimumClass || count[1] < kDensityMinimumClass) return;
  const int larger = count[1] > count[0] ? 1 : 0;
  // The neighbours run over the instances in the mask; k of them besides the
  // instance itself, one at least.
  const int eligible = count[0] + count[1];
  if (k > eligible - 2) k = eligible - 2;
  if (k < 1) k = 1;
  const int K = k + 1;
  auto distance = [&](int a, int b) {
    if (cache) return cache[source[a]][source[b]];
    return EuclideanDistanceSparseDataSubspace(data[a], data[b], n_features,
                                               sparse ? sparse[a] : nullptr,
                                               sparse ? sparse[b] : nullptr, features);
  };

  // Rows of K places each, in one block kept by the thread from call to call (a
  // boosting loop undersamples the same n rows every round); the pointers are
  // the calling thread's, read by the loops' threads.
  int **neighbours = KeptRows<int>(n, K);
  // The distances of each row's list, place by place: the separations read a
  // neighbour's distance there.
  double **list_distances = KeptRows<double>(n, K);
  double *dis_k, *dis_1, *rho;
  AllocateOrExit(&dis_k, static_cast<uint32_t>(n), "DensityBasesUndersampling", "dis_k");
  AllocateOrExit(&dis_1, static_cast<uint32_t>(n), "DensityBasesUndersampling", "dis_1");
  AllocateOrExit(&rho, static_cast<uint32_t>(n), "DensityBasesUndersampling", "rho");
  // The nearest list of row i and what follows from it.
  auto settle = [&](int i, const double *slot) {
    dis_k[i] = slot[k];
    dis_1[i] = slot[1];
    double sum = dis_1[i] + dis_k[i];
    for (int p = 2; p < k; p++) sum += slot[p];
    rho[i] = k / sum;
  };
  // The orders list the caller's instances, as many as the rows here.
  bool walk = order && order->n == n && cache && source;
  for (int i = 0; walk && i < n; i++) walk = source[i] >= 0 && source[i] < n;
  if (walk) {
    // Rows of one instance have the same list: each instance behind a row is
    // walked once, through the masked rows of the instances nearest to it.
    const int n_source = n;
    // Kept by the calling thread: the lists keep their room from one round to the
    // next (the reference is what the loop's threads read).
    thread_local std::vector<std::vector<int>> kept_rows_of;
    std::vector<std::vector<int>> &rows_of = kept_rows_of;
    rows_of.resize(n_source);
    for (std::vector<int> &rows : rows_of) rows.clear();
    std::vector<int> first_row(n_source, -1), walked;
    std::vector<uint8_t> has_rows(n_source, 0);
    for (int j = 0; j < n; j++) {
      if (mask[j] != 0) {
        rows_of[source[j]].push_back(j);
        has_rows[source[j]] = 1;
      }
      if (first_row[source[j]] < 0) {
        first_row[source[j]] = j;
        if (!dbu_walks_by_instance) walked.push_back(j);
      }
    }
    // By instance: the order's rows, one after another in memory, are read in turn.
    for (int b = 0; b < n_source && dbu_walks_by_instance; b++)
      if (first_row[b] >= 0) walked.push_back(first_row[b]);
    const int count = static_cast<int>(walked.size());
#pragma omp parallel for schedule(dynamic, 16) if (count >= kParallelInstanceMinimum)
    for (int w = 0; w < count; w++) {
      const int i = walked[w], a = source[i];
      WalkNearestList(order, a, K, rows_of, neighbours[i], list_distances[i],
                      dbu_walks_by_flags ? has_rows.data() : nullptr);
      if (!dbu_settles_in_groups) settle(i, list_distances[i]);
    }
    for (int i = 0; i < n; i++) {
      const int j = first_row[source[i]];
      if (j == i) continue;
      for (int p = 0; p < K; p++) {
        neighbours[i][p] = neighbours[j][p];
        list_distances[i][p] = list_distances[j][p];
      }
      if (!dbu_settles_in_groups) settle(i, list_distances[i]);
    }
    if (dbu_settles_in_groups) {
      // A density's sum is a chain of k additions, each waiting on the last: the
      // sums of eight rows are formed side by side, each in its own order (here,
      // after the walks: a few microseconds a round).
      constexpr int kGroup = 8;
      int i = 0;
      for (; i + kGroup <= n; i += kGroup) {
        const double *slot[kGroup];
        double sum[kGroup];
#pragma GCC unroll 8
        for (int g = 0; g < kGroup; g++) {
          slot[g] = list_distances[i + g];
          dis_k[i + g] = slot[g][k];
          dis_1[i + g] = slot[g][1];
          sum[g] = slot[g][1] + slot[g][k];
        }
        for (int p = 2; p < k; p++) {
#pragma GCC unroll 8
          for (int g = 0; g < kGroup; g++) sum[g] += slot[g][p];
        }
#pragma GCC unroll 8
        for (int g = 0; g < kGroup; g++) rho[i + g] = k / sum[g];
      }
      for (; i < n; i++) settle(i, list_distances[i]);
    }
  } else {
#pragma omp parallel for schedule(dynamic, 1) if (n >= kParallelInstanceMinimum)
    for (int i = 0; i < n; i++) {
      // The nearest list of the k-NN search, with the distances looked up.
      double *slot = list_distances[i];
      ClearNearestList(neighbours[i], slot, K);
      double worst = slot[K - 1];
      for (int j = 0; j < n && worst > 0.0; j++) {
        if (mask[j] == 0) continue;
        const double d = distance(i, j);
        if (d < worst) worst = OfferNearest(neighbours[i], slot, K, j, d);
      }
      settle(i, slot);
    }
  }

  // The instances by density, highest first (equal ones in instance order): only
  // the last place and the values above it are read below, so the order is sorted
  // only when a row of density above the second lowest reads it (never while the
  // densities are numbers: the second lowest is at most any density above the
  // lowest); until then the last place is the last instance of lowest density.
  IndexValue *ranks = nullptr;
  bool numbers = n > 0;
  int lowest = 0;
  for (int i = 0; i < n; i++) {
    numbers &= !std::isnan(rho[i]);
    if (rho[i] <= rho[lowest]) lowest = i;
  }
  double second = std::numeric_limits<double>::infinity();
  for (int i = 0; i < n; i++)
    if (i != lowest && rho[i] < second) second = rho[i];
  auto sorted_ranks = [&] {
    if (ranks == nullptr) {
      AllocateOrExit(&ranks, static_cast<uint32_t>(n), "DensityBasesUndersampling", "ranks");
      for (int i = 0; i < n; i++) ranks[i] = {i, rho[i]};
      SortIndexValues(ranks, n);
    }
    return ranks;
  };
  if (!numbers || dbu_sorts_densities) sorted_ranks();
  int *list;
  AllocateOrExit(&list, static_cast<uint32_t>(count[larger]), "DensityBasesUndersampling", "list");
  int listed = 0;
  for (int i = 0; i < n; i++)
    if (mask[i] != 0 && labels[i] == larger) list[listed++] = i;
  IndexValue *delta;
  AllocateOrExit(&delta, static_cast<uint32_t>(listed), "DensityBasesUndersampling", "delta");
  // A place stays empty (-1) where no distance to the row was a number (NaN
  // features). An empty place has no density, and an instance none of whose places
  // holds a neighbour is as far as can be from a denser one: it leaves first.
  auto rho_at = [&](int place) {
    return place < 0 ? std::numeric_limits<double>::quiet_NaN() : rho[place];
  };
  for (int l = 0; l < listed; l++) {
    const int j = list[l];
    const double J = rho[j], R = rho_at(neighbours[j][k]);
    double d;
    if (J > R) {
      const IndexValue *order = ranks == nullptr && !(n >= 2 && second > J) ? nullptr : sorted_ranks();
      const int last = order ? order[n - 1].index : lowest;
      // Dense rows' cached distances are symmetric to the bit: the last row's own
      // row of the cache is read, one line after another, not a column of it.
      d = cache && !sparse && dbu_reads_last_row ? cache[source[last]][source[j]]
                                                 : distance(j, last);
      if (std::isnan(d)) d = std::numeric_limits<double>::infinity();  // no known distance
      for (int p = n - 2; order && p >= 0 && order[p].value > J; p--) {
        const double e = distance(j, order[p].index);
        if (e < d) d = e;
      }
    } else if (R > J && dis_1[j] > dis_1[neighbours[j][1]]) {
      d = 0.0;
    } else {
      int best = 0;
      for (int p = 1; p <= k; p++)
        if (neighbours[j][p] >= 0 && (best == 0 || rho[neighbours[j][p]] > rho[neighbours[j][best]]))
          best = p;
      // The list holds that distance (looked up as distance() does); far apart
      // rows of the cache are read otherwise.
      d = best == 0                      ? std::numeric_limits<double>::infinity()
          : dbu_reads_list_distances ? list_distances[j][best]
                                     : distance(j, neighbours[j][best]);
    }
    delta[l] = {j, d};
  }
  const int leave = listed - count[1 - larger];
  bool numbers_only = dbu_selects_leaving;
  for (int l = 0; l < listed && numbers_only; l++) numbers_only = !std::isnan(delta[l].value);
  if (numbers_only && leave > 0) {
    // The first `leave` of the stable order by decreasing separation, without
    // sorting: those above the leave-th largest value, then those at it in list
    // order (a separation that is not a number has no place in that order).
    std::vector<double> values(listed);
    for (int l = 0; l < listed; l++) values[l] = delta[l].value;
    std::nth_element(values.begin(), values.begin() + (leave - 1), values.end(),
                     std::greater<double>());
    const double cut = values[leave - 1];
    int above = 0;
    for (int l = 0; l < listed; l++) above += delta[l].value > cut;
    int at_cut = leave - above;
    for (int l = 0; l < listed; l++) {
      const bool out = delta[l].value > cut || (delta[l].value == cut && at_cut-- > 0);
      if (out) mask[delta[l].index] = 0;
    }
  } else if (!numbers_only) {
    SortIndexValues(delta, listed);
    for (int l = 0; l < leave; l++) mask[delta[l].index] = 0;
  }

  FREE(delta);
  FREE(list);
  if (ranks) FREE(ranks);
  FREE(dis_k);
  FREE(dis_1);
  FREE(rho);
}

BoostEnsemble *TrainLIUBoost(const GlobalParameters *params, double **data, int n,
                             const int *labels, int n_features, int n_classes, int **sparse,
                             const int *subset, const int *features) {
  RefuseUnlessTwoClasses(n_classes, kTwoClassesOnly);
  const EnsembleSet set = {data, n, labels, n_features, n_classes, sparse, subset, features};
  MemberArrays m{};
  AllocateMemberArrays(&m, set, "TrainLIUBoost", true);
  BoostEnsemble *boost = NewBoostEnsemble(
      params->ensemble_size, params->multi_classifier_base_learner, "TrainLIUBoost", "boost");
  double *w_plus, *w, *w_minus, *cdf, *h_t;
  char *ok;
  AllocateOrExit(&w_plus, static_cast<uint32_t>(n), "TrainLIUBoost", "w_plus");
  AllocateOrExit(&w, static_cast<uint32_t>(n), "TrainLIUBoost", "w");
  AllocateOrExit(&w_minus, static_cast<uint32_t>(n), "TrainLIUBoost", "w_minus");
  AllocateOrExit(&cdf, static_cast<uint32_t>(n), "TrainLIUBoost", "cdf");
  AllocateOrExit(&ok, static_cast<uint32_t>(n), "TrainLIUBoost", "ok");
  AllocateOrExit(&h_t, static_cast<uint32_t>(n), "TrainLIUBoost", "h_t");
  for (int i = 0; i < n; i++) w[i] = 1.0 / n;
  // The neighbours are walked from the distances between the instances, computed
  // and ordered once for every label's set under binary relevance.
  HeldDistances held = HoldDistances(set);
  WeightAssignment(data, labels, params->liuboost_k, w_plus, w_minus, sparse,
                   params->liuboost_delta, subset, features, n, n_features, held.order);
  ReleaseDistances(&held);
  std::vector<int> classes(n > 0 ? n : 1);
  std::vector<double> scores(2 * (n > 0 ? n : 1));
  for (int t = 0; t < boost->T; t++) {
    UndersampleDataset(m.labels, m.subset, m.n);
    TrainMember(params, boost->base, m, set, &boost->bcs[t], nullptr);
    KeptMemberAnswers(params, boost->base, &boost->bcs[t], m, set, classes.data(), scores.data());
    double S_correct = 0.0, S_wrong = 0.0;
    for (int i = 0; i < n; i++) {
      ok[i] = classes[i] == labels[i];
      h_t[i] = 2.0 * scores[2 * i + 1] - 1.0;
      if (ok[i])
        S_correct += w[i] * w_minus[i];
      else
        S_wrong += w[i] * w_plus[i];
    }
    const double up = 1.0 + S_correct - S_wrong, down = 1.0 - S_correct + S_wrong;
    // A weighted sum of costs above 1 would leave the logarithm without a value.
    const double a = boost->alpha[t] =
        down > kRatioDenominatorMinimum && up > kRatioDenominatorMinimum
            ? ClampAlpha(params, 0.5 * std::log(up / down))
            : params->boosting_minimum_alpha;
    for (int i = 0; i < n; i++)
      w[i] *= std::exp(-a * PlusMinus(labels[i]) * h_t[i] * (ok[i] ? w_minus[i] : w_plus[i]));
    NormalizeVector(w, n);
    RunningSums(w, cdf, n);
    DrawMemberArrays(&m, set, cdf);
  }
  FREE(w_plus);
  FREE(w);
  FREE(w_minus);
  FREE(cdf);
  FREE(ok);
  FREE(h_t);
  FreeMemberArrays(&m);
  return boost;
}

BoostEnsemble *TrainDBUBoost(const GlobalParameters *params, double **data, int n,
                             const int *labels, int n_features, int n_classes, int **sparse,
                             const int *subset, const int *features) {
  RefuseUnlessTwoClasses(n_classes, kTwoClassesOnly);
  const EnsembleSet set = {data, n, labels, n_features, n_classes, sparse, subset, features};
  MemberArrays m{};
  AllocateMemberArrays(&m, set, "TrainDBUBoost", true);
  BoostEnsemble *boost = NewBoostEnsemble(
      params->ensemble_size, params->multi_classifier_base_learner, "TrainDBUBoost", "boost");
  double *w, *cdf;
  AllocateOrExit(&w, static_cast<uint32_t>(n), "TrainDBUBoost", "w");
  AllocateOrExit(&cdf, static_cast<uint32_t>(n), "TrainDBUBoost", "cdf");
  for (int i = 0; i < n; i++) w[i] = 1.0 / n;
  // Every member's undersampling searches the neighbours of every drawn instance
  // among the others: their distances are those of the caller's instances behind
  // them, computed once (for sets within kDistanceCacheLimit; larger ones compute
  // them at every member). Each instance's neighbours by distance are sorted once
  // too: a member's undersampling then walks them instead of scanning every row.
  // The distances and their order are those of every label's set under binary
  // relevance: one cache serves them all.
  HeldDistances held = HoldDistances(set);
  double **cache = held.cache;
  std::vector<int> classes(n > 0 ? n : 1);
  std::vector<double> p(2 * (n > 0 ? n : 1));
  for (int t = 0; t < boost->T; t++) {
    DensityBasesUndersampling(m.labels, m.subset, m.n, params->dbuboost_k, m.data, features,
                              n_features, m.index, m.source, cache, held.order);
    TrainMember(params, boost->base, m, set, &boost->bcs[t], nullptr);
    KeptMemberAnswers(params, boost->base, &boost->bcs[t], m, set, classes.data(), p.data());
    double c = 0.0;
    for (int i = 0; i < n; i++) {
      const int y = labels[i] == 1;
      c += w[i] * (1.0 - p[2 * i + y] + p[2 * i + 1 - y]);
    }
    const double beta =
        c >= kLossHigh ? kBetaHigh : AssignWithinBoundsScalar(kBetaLow, c / (1.0 - c), kBetaHigh);
    PowersOf powers(beta);
    for (int i = 0; i < n; i++) {
      const int y = labels[i] == 1;
      const double e = 0.5 * (1.0 + p[2 * i + y] - p[2 * i + 1 - y]);
      w[i] *= dbu_keeps_powers ? powers(e) : std::pow(beta, e);
    }
    boost->alpha[t] = LogRatioAlpha(params, c, c >= 0.5, 1.0);
    NormalizeVector(w, n);
    RunningSums(w, cdf, n);
    DrawMemberArrays(&m, set, cdf);
  }
  ReleaseDistances(&held);
  FREE(w);
  FREE(cdf);
  FreeMemberArrays(&m);
  return boost;
}

// ---- The records of the learner table ---------------------------------------------

const LearnerFamily kLIUBoostLearners = WithMarginRows(EnsembleFamily(
    "LIUBoost", TrainFrameLearner<TrainLIUBoost>, FrameLearnerOutput<MarginBoostOutput>,
    FrameLearnerMargin<MarginBoostOutput>, FreeFrameLearner<FreeAdaBoost>));
const LearnerFamily kDBUBoostLearners = WithMarginRows(EnsembleFamily(
    "DBUBoost", TrainFrameLearner<TrainDBUBoost>, FrameLearnerOutput<MarginBoostOutput>,
    FrameLearnerMargin<MarginBoostOutput>, FreeFrameLearner<FreeAdaBoost>));
