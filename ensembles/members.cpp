// Member arrays, member training and application, alpha bounds and the Poisson
// restart shared by the ensemble trainers.
#include "ensembles/members.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/names.h"
#include "core/parameters.h"
#include "core/random.h"
#include "core/vector.h"
#include "ensembles/ensemble.h"
#include "ensembles/tree-members.h"
#include "multilabel/ml-boost-weights.h"
#include "single/learner.h"
#include "trees/decision-tree.h"

void AllocateMemberSample(MemberArrays *m, const EnsembleSet &s, int count, const char *function,
                          bool always_mask) {
  if (count < 0) count = 0;
  m->n = count;
  m->subset = nullptr;
  m->index = nullptr;
  AllocateOrExit(&m->data, static_cast<uint32_t>(count), function, "l_data");
  AllocateOrExit(&m->labels, static_cast<uint32_t>(count), function, "l_labels");
  if (s.subset || always_mask)
    AllocateOrExit(&m->subset, static_cast<uint32_t>(count), function, "l_subset");
  if (s.sparse) AllocateOrExit(&m->index, static_cast<uint32_t>(count), function, "l_index");
  AllocateOrExit(&m->source, static_cast<uint32_t>(count), function, "l_source");
  m->columns = NewMemberColumns();
  for (int k = 0; k < count && s.n > 0; k++) SetMemberEntry(m, s, k, 0);
}

void AllocateMemberArrays(MemberArrays *m, const EnsembleSet &s, const char *function,
                          bool always_mask) {
  AllocateMemberSample(m, s, s.n, function, always_mask);
  for (int i = 0; i < s.n; i++) SetMemberEntry(m, s, i, i);
}

void SetMemberEntry(MemberArrays *m, const EnsembleSet &s, int k, int i) {
  m->source[k] = i;
  m->data[k] = s.data[i];
  m->labels[k] = s.labels[i];
  if (m->subset) m->subset[k] = s.subset ? s.subset[i] : 1;
  if (m->index) m->index[k] = s.sparse[i];
}

bool SumsGuide::Build(const double *sums, int count) {
  cdf = sums;
  n = count;
  if (n <= 0 || !(cdf[n - 1] > 0.0) || !std::isfinite(cdf[n - 1])) return false;
  width = cdf[n - 1] / n;
  if (!(width > 0.0)) return false;
  // (0 where the inverse of a tiny width is not finite: the quotient then.)
  inverse = std::isfinite(1.0 / width) ? 1.0 / width : 0.0;
  first.resize(static_cast<size_t>(n) + 1);
  edge.resize(static_cast<size_t>(n) + 1);
  int i = 0;
  for (int b = 0; b <= n; b++) {
    const double lower = static_cast<double>(b) * width;
    while (i < n && cdf[i] < lower) i++;
    first[b] = i;
    edge[b] = lower;
  }
  return true;
}

bool sums_guide_band_by_product = true;
bool sums_guide_scans_stretch = true;

int SumsGuide::Draw() const { return Place(RandomUniform()); }

int SumsGuide::Place(double u) const {
  const double x = u * cdf[n - 1];
  // The band is the last whose edge b * width is not above x, whatever b the
  // steps below start from: the product by the inverse starts them as near
  // as the quotient does (at most a band off), without the division's wait.
  int b = static_cast<int>(sums_guide_band_by_product && inverse > 0.0 ? x * inverse : x / width);
  if (b < 0) b = 0;
  if (b > n - 1) b = n - 1;
  const bool scans = sums_guide_scans_stretch;
  if (scans) {
    // The edges as formed when the guide was built: the same products, read.
    const double *lower = edge.data();
    while (b > 0 && lower[b] > x) b--;
    while (b < n - 1 && lower[b + 1] <= x) b++;
  } else {
    while (b > 0 && static_cast<double>(b) * width > x) b--;
    while (b < n - 1 && static_cast<double>(b + 1) * width <= x) b++;
  }
  // A draw of the lowest band may lie below 0 (RandomUniform starts at -1 /
  // (2^31 - 1)), so that band's stretch starts at the first sum.
  const int from = b > 0 ? first[b] : 0;
  // Most stretches hold a sum or two, where the bisection's steps are branches
  // the sums decide: the first four sums from the stretch's start are compared
  // at once instead. Over non-decreasing sums those below x come first, so
  // their count is the place unless all four are; every sum from the next
  // band's first on is above x, so the place never lies past the stretch.
  if (scans && from + 4 <= n) {
    const double *s = cdf + from;
    const int below = (s[0] < x) + (s[1] < x) + (s[2] < x) + (s[3] < x);
    if (below < 4) return from + below;
  }
  // The first sum of the next band is above x: when no sum before it is not
  // below x, it is the place, and the bisection's end of the stretch names it.
  const int to = b < n - 1 ? first[b + 1] : n;
  const double *at = std::lower_bound(cdf + from, cdf + to, x);
  return at == cdf + n ? n - 1 : static_cast<int>(at - cdf);
}

void ReadyMemberRoulette(MemberRoulette *r, const EnsembleSet &s, const double *cdf) {
  r->cdf = cdf;
  r->n = s.n;
  // Bisection gives the roulette's own index for the same draw in log n steps, but
  // only over non-decreasing sums (VadaBoost's sampling vector can go negative).
  r->ascending = true;
  for (int i = 1; cdf && i < s.n; i++) r->ascending &= cdf[i] >= cdf[i - 1];
  r->guided = cdf && r->ascending && r->guide.Build(cdf, s.n);
}

bool member_sources_step_draws = true;
bool member_sources_draw_in_runs = true;

namespace {

// The values and uniform values of the thread's runs: on the stack they moved
// the frames of the trees grown after the draws.
struct DrawRunBuffers {
  uint32_t x[31 + 256];
  double u[256];
  bool busy = false;
};
thread_local DrawRunBuffers draw_run_buffers;

}  // namespace

MemberDrawRuns::MemberDrawRuns(bool wanted) {
  MemberRandomState *state = CurrentMemberRandomState();
  DrawRunBuffers &buffers = draw_run_buffers;
  static_assert(sizeof buffers.x == sizeof(uint32_t) * (kLag + kRun), "a ring and a run");
  if (!wanted || buffers.busy || random_source_override != nullptr || state == nullptr) return;
  random_data *d = &state->data;
  if (d->rand_type != 3 || d->rand_deg != kLag || d->rand_sep != kShort ||
      (d->fptr - d->rptr + kLag) % kLag != kShort)
    return;
  d_ = d;
  buffers.busy = true;
  x_ = buffers.x;
  u_ = buffers.u;
  front_ = static_cast<int>(d->fptr - d->state);
  // The ring from the front on holds the last 31 values, oldest first.
  std::memcpy(x_, d->state + front_, static_cast<size_t>(kLag - front_) * sizeof x_[0]);
  std::memcpy(x_ + kLag - front_, d->state, static_cast<size_t>(front_) * sizeof x_[0]);
  at_ = end_ = kLag;
}

MemberDrawRuns::~MemberDrawRuns() {
  if (d_ == nullptr) return;
  const long taken = before_ + (at_ - kLag);
  const uint32_t *last = x_ + at_ - kLag;  // the last 31 values taken, oldest first
  const int after = static_cast<int>((front_ + taken) % kLag);
  std::memcpy(d_->state + after, last, static_cast<size_t>(kLag - after) * sizeof x_[0]);
  std::memcpy(d_->state, last + kLag - after, static_cast<size_t>(after) * sizeof x_[0]);
  d_->fptr = d_->state + after;
  d_->rptr = d_->state + (after + kLag - kShort) % kLag;
  draw_run_buffers.busy = false;
}

void MemberDrawRuns::Form() {
  if (end_ == kLag + kRun) {
    std::memmove(x_, x_ + kRun, kLag * sizeof x_[0]);
    before_ += kRun;
  }
  FormAdditiveStream(x_, kLag, kLag + kRun);
  for (int k = 0; k < kRun; k++)
    u_[k] = UniformOfDrawByProduct(static_cast<double>(static_cast<int>(x_[kLag + k] >> 1)) - 1.0);
  at_ = kLag;
  end_ = kLag + kRun;
}

void DrawMemberSources(MemberArrays *m, const MemberRoulette &r) {
  const double *cdf = r.cdf;
  if (r.guided && member_sources_draw_in_runs && member_sources_step_draws && m->n > 0 &&
      r.n > 0) {
    MemberDrawRuns runs(true);
    if (runs.on()) {
      // The generator's steps formed in runs: a draw is then its place alone.
      for (int k = 0; k < m->n;) {
        int count;
        const double *u = runs.Values(&count);
        count = std::min(count, m->n - k);
        for (int q = 0; q < count; q++) m->source[k + q] = r.guide.Place(u[q]);
        runs.Take(count);
        k += count;
      }
      return;
    }
  }
  if (r.guided && member_sources_step_draws && random_source_override == nullptr &&
      CurrentMemberRandomState() != nullptr) {
    // A draw costs little more than the generator's step: the member's generator
    // is stepped in place (nothing else draws meanwhile), and each draw's uniform
    // value taken by the product that equals the quotient.
    MemberRandStepper draw;
    for (int k = 0; k < m->n && r.n > 0; k++)
      m->source[k] = r.guide.Place(UniformOfDrawByProduct(static_cast<double>(draw()) - 1.0));
    return;
  }
  for (int k = 0; k < m->n && r.n > 0; k++)
    m->source[k] = cdf == nullptr ? RandomIndex(0, r.n)
                   : r.guided     ? r.guide.Draw()
                   : r.ascending  ? DrawByCumulativeWeights(cdf, r.n)
                                  : RouletteSelection(cdf, r.n);
}

void DrawMemberSources(MemberArrays *m, const EnsembleSet &s, const double *cdf) {
  if (m->n <= 0 || s.n <= 0) return;
  MemberRoulette r;
  ReadyMemberRoulette(&r, s, cdf);
  DrawMemberSources(m, r);
}

void SetMemberEntries(MemberArrays *m, const EnsembleSet &s) {
  for (int k = 0; k < m->n && s.n > 0; k++) SetMemberEntry(m, s, k, m->source[k]);
}

void DrawMemberArrays(MemberArrays *m, const EnsembleSet &s, const double *cdf) {
  DrawMemberSources(m, s, cdf);
  SetMemberEntries(m, s);
}

int drawn_member_counts = 1;

void TrainDrawnMember(const GlobalParameters *params, int base, MemberArrays *m,
                      const EnsembleSet &s, const int *labels, LearnerModel *slot) {
  if (drawn_member_counts && m->columns && m->n > 0 && s.n > 0) {
    // An instance drawn k times is one row held k times, as TrainMember's tree
    // member over the index counts the entries.
    std::vector<int> count(s.n, 0);
    for (int k = 0; k < m->n; k++) count[m->source[k]]++;
    EnsembleSet coded = s;
    if (labels) coded.labels = labels;
    if (TrainCountedTreeMember(params, base, m->columns, coded, count.data(), m->n, true, slot))
      return;
  }
  SetMemberEntries(m, s);
  if (labels)
    for (int k = 0; k < m->n; k++) m->labels[k] = labels[m->source[k]];
  TrainMember(params, base, *m, s, slot, nullptr);
}

void FreeMemberArrays(MemberArrays *m) {
  FREE(m->data);
  FREE(m->labels);
  if (m->subset) FREE(m->subset);
  if (m->index) FREE(m->index);
  FREE(m->source);
  FreeMemberColumns(m->columns);
  m->columns = nullptr;
  m->n = 0;
}

void TrainMember(const GlobalParameters *params, int base, const MemberArrays &m,
                 const EnsembleSet &s, LearnerModel *slot, const double *weights) {
  if (weights == nullptr && TrainTreeMemberOnColumns(params, base, m, s, slot)) return;
  ForgetKeptMemberClasses(m);
  ClassifierTraining(params, base, m.data, m.n, m.labels, s.n_features, s.n_classes, m.index,
                     s.features, m.subset, true, slot, nullptr, weights);
}

void ForEachMemberInParallel(const GlobalParameters *params, int count,
                             const std::function<void(int k, const GlobalParameters *own)> &body) {
  std::vector<unsigned> seeds(count > 0 ? count : 1);
  DrawMemberSeeds(seeds.data(), count);
#pragma omp parallel for schedule(dynamic, 1)
  for (int k = 0; k < count; k++) {
    GlobalParameters own = *params;
    MemberRandomState state;
    SeedMemberRandomState(&state, seeds[k]);
    MemberRandomScope scope(&state);
    body(k, &own);
  }
}

MemberJob MemberJobOf(const MemberArrays &m, int first, int count, LearnerModel *slot) {
  return {m.data + first,
          count,
          m.labels + first,
          m.subset ? m.subset + first : nullptr,
          m.index ? m.index + first : nullptr,
          nullptr,
          slot};
}

void TrainMembersInParallel(const GlobalParameters *params, int base, const EnsembleSet &s,
                            const MemberJob *jobs, int count) {
  ForEachMemberInParallel(params, count, [&](int k, const GlobalParameters *own) {
    const MemberJob &j = jobs[k];
    ClassifierTraining(own, base, j.data, j.n, j.labels, s.n_features, s.n_classes, j.index,
                       s.features, j.subset, true, j.slot, nullptr, j.weights);
  });
}

void TrainCandidatePool(const GlobalParameters *params, int base, int P, const MemberArrays &m,
                        const EnsembleSet &set, const double *w, const double *weights,
                        LearnerModel *slot) {
  BoostEnsemble *boost_a = NewBoostEnsemble(P, base, "TrainAdaBoost", "boost_a");
  std::vector<MemberJob> jobs;
  for (int p = 0; p < P; p++) {
    jobs.push_back(MemberJobOf(m, 0, m.n, &boost_a->bcs[p]));
    jobs.back().weights = weights;
  }
  TrainMembersInParallel(params, base, set, jobs.data(), P);
  const double total = SumVector(w, nullptr, set.n);
  double best_error = 1.1;
  int best = 0;
  for (int p = 0; p < P; p++) {
    const double wrong = MemberWeightedError(params, base, &boost_a->bcs[p], set, w, true);
    const double error = total > 0.0 ? wrong / total : 0.0;
    if (error < best_error) {
      best_error = error;
      best = p;
    }
  }
  *slot = boost_a->bcs[best];
  for (int p = 0; p < P; p++)
    if (p != best)
      ClassifierFree(params, &boost_a->bcs[p], base, set.n_classes, set.n_features, nullptr);
  FREE(boost_a->alpha);
  FREE(boost_a->bcs);
  FREE(boost_a);
}

void TrainRoundMember(const GlobalParameters *params, int base, const MemberArrays &m,
                      const EnsembleSet &set, const double *w, LearnerModel *slot) {
  if (params->crazyforest_iterations <= 1) {
    TrainMember(params, base, m, set, slot, nullptr);
    return;
  }
  std::vector<double> drawn_w;
  if (params->crazyboost_use_weights) {
    drawn_w.resize(m.n > 0 ? m.n : 1);
    for (int k = 0; k < m.n; k++) drawn_w[k] = w[m.source[k]];
  }
  TrainCandidatePool(params, base, params->crazyforest_iterations, m, set, w,
                     params->crazyboost_use_weights ? drawn_w.data() : nullptr, slot);
}

int MemberClass(const GlobalParameters *params, int base, const LearnerModel *member,
                const EnsembleSet &s, const int *features, int i) {
  return ClassifierOutput(params, base, s.data[i], s.n_features, s.n_classes,
                          s.sparse ? s.sparse[i] : nullptr, features, s.data, s.n, s.labels,
                          s.subset, member, s.labels[i], nullptr, -1, s.sparse, nullptr);
}

int MemberScores(const GlobalParameters *params, int base, const LearnerModel *member,
                 const EnsembleSet &s, int i, double *v) {
  return ClassifierProbabilities(params, base, s.data[i], s.n_features, s.n_classes,
                                 s.sparse ? s.sparse[i] : nullptr, s.features, s.data, s.n,
                                 s.labels, s.subset, member, s.labels[i], nullptr, -1, s.sparse, v,
                                 nullptr);
}

void MemberAnswers(const GlobalParameters *params, int base, const LearnerModel *member,
                   const EnsembleSet &s, int *classes, double *scores) {
#pragma omp parallel for schedule(dynamic, 1) if (s.n >= kParallelInstanceMinimum)
  for (int i = 0; i < s.n; i++)
    classes[i] = scores ? MemberScores(params, base, member, s, i,
                                       scores + static_cast<size_t>(i) * s.n_classes)
                        : MemberClass(params, base, member, s, s.features, i);
}

double MemberWeightedError(const GlobalParameters *params, int base, const LearnerModel *member,
                           const EnsembleSet &s, const double *w, bool skip_unweighted) {
  double wrong = 0.0;
  for (int i = 0; i < s.n; i++) {
    if (skip_unweighted && !(w[i] > 0.0)) continue;
    if (MemberClass(params, base, member, s, s.features, i) != s.labels[i]) wrong += w[i];
  }
  return wrong;
}

double ClampAlpha(const GlobalParameters *params, double alpha) {
  return AssignWithinBoundsScalar(params->boosting_minimum_alpha, alpha,
                                  params->boosting_maximum_alpha);
}

void PoissonWeights(double *w, int n) {
  for (int i = 0; i < n; i++) w[i] = Poisson();
  NormalizeVector(w, n);
}

void RunningSums(const double *v, double *cdf, int n) {
  double sum = 0.0;
  for (int i = 0; i < n; i++) {
    sum += v[i];
    cdf[i] = sum;
  }
}

bool tree_members_answer_rows_together = true;

bool tree_members_walk_rows_side_by_side = true;

namespace {

// Whether every index row of x[first .. last) lists its features in rising order
// within 1 .. F: a row is then its dense row with zeros elsewhere, the value
// DTFeatureValue's search finds or the zero it gives for a feature not listed.
bool SpreadableRows(int *const *x_index, int first, int last, int F) {
  for (int i = first; i < last; i++) {
    const int *index = x_index[i];
    int previous = 0;
    for (int k = 1; k <= index[0]; k++) {
      if (index[k] <= previous || index[k] > F) return false;
      previous = index[k];
    }
  }
  return true;
}

// Writes the values of index rows x[first .. last) into the zero rows of `dense`
// (F a row), or, with `clear`, gives those places their zeros back.
void SpreadRows(double *const *x, int *const *x_index, int first, int last, int F, double *dense,
                bool clear) {
  for (int i = first; i < last; i++) {
    double *row = dense + static_cast<size_t>(i - first) * F;
    const int *index = x_index[i];
    for (int k = 1; k <= index[0]; k++) row[index[k] - 1] = clear ? 0.0 : x[i][k];
  }
}

// Rows a block: their dense rows and a member's nodes together stay within the
// second level cache.
constexpr int kRowBlock = 16;
// Index rows walked side by side are spread into dense rows a block at a time.
constexpr size_t kSpreadLimit = size_t{1} << 17;  // doubles, 1 MB

// Whether every member is a tree of a learner whose answer is
// DecisionTreeClassify's (IBT answers through its own walk).
bool PlainTreeMembers(int base, const LearnerModel *bcs, int T) {
  if (base != LEARNER_DT_ACCURACY && base != LEARNER_DT_CART && base != LEARNER_DT_C4_5 &&
      base != LEARNER_DT_ID3)
    return false;
  for (int t = 0; t < T; t++)
    if (bcs[t].dt == nullptr) return false;
  return true;
}

}  // namespace

bool TreeMemberClassesOfRows(int base, const LearnerModel *bcs, int T, double *const *x,
                             int *const *x_index, int n, int n_features, int *classes) {
  if (!tree_members_answer_rows_together || !PlainTreeMembers(base, bcs, T)) return false;
  constexpr int kBlock = kRowBlock;
  const bool side_by_side = tree_members_walk_rows_side_by_side;
  const size_t spread_size = static_cast<size_t>(kBlock) * (n_features > 0 ? n_features : 0);
  const bool spreads = side_by_side && x_index && n_features > 0 && spread_size <= kSpreadLimit;
  std::vector<double> spread(spreads ? spread_size : 0, 0.0);
  const double *rows[kBlock];
  for (int first = 0; first < n; first += kBlock) {
    const int last = std::min(n, first + kBlock);
    bool dense = side_by_side && !x_index;
    if (spreads && SpreadableRows(x_index, first, last, n_features)) {
      SpreadRows(x, x_index, first, last, n_features, spread.data(), false);
      for (int i = first; i < last; i++)
        rows[i - first] = spread.data() + static_cast<size_t>(i - first) * n_features;
      dense = true;
    } else if (dense) {
      for (int i = first; i < last; i++) rows[i - first] = x[i];
    }
    for (int t = 0; t < T; t++) {
      const DTNode *tree = static_cast<const DTNode *>(bcs[t].dt);
      if (dense)
        DecisionTreeClassesOfRows(tree, rows, last - first,
                                  classes + static_cast<size_t>(first) * T + t,
                                  static_cast<size_t>(T));
      else
        for (int i = first; i < last; i++)
          classes[static_cast<size_t>(i) * T + t] =
              DecisionTreeClassify(tree, x[i], nullptr, 2, x_index ? x_index[i] : nullptr);
    }
    if (dense && x_index) SpreadRows(x, x_index, first, last, n_features, spread.data(), true);
  }
  return true;
}

bool tree_members_give_probabilities_of_rows = true;

bool tree_members_walk_probabilities_side_by_side = true;

bool TreeMemberProbabilitiesOfRows(
    int base, const LearnerModel *bcs, int T, double *const *x, int *const *x_index, int n,
    int n_features, const std::function<void(int t, int first, int last, const double *p)> &add) {
  if (!tree_members_give_probabilities_of_rows || !PlainTreeMembers(base, bcs, T)) return false;
  constexpr int kBlock = kRowBlock;
  const size_t spread_size = static_cast<size_t>(kBlock) * (n_features > 0 ? n_features : 0);
  const bool spreads = x_index && n_features > 0 && spread_size <= kSpreadLimit;
  std::vector<double> spread(spreads ? spread_size : 0, 0.0);
  const double *rows[kBlock];
  const int *indexes[kBlock];
  double p[2 * kBlock];
  const bool side_by_side_wanted = tree_members_walk_probabilities_side_by_side;
  for (int first = 0; first < n; first += kBlock) {
    const int last = std::min(n, first + kBlock);
    const bool spread_now = spreads && SpreadableRows(x_index, first, last, n_features);
    if (spread_now) SpreadRows(x, x_index, first, last, n_features, spread.data(), false);
    for (int i = first; i < last; i++) {
      rows[i - first] =
          spread_now ? spread.data() + static_cast<size_t>(i - first) * n_features : x[i];
      indexes[i - first] = x_index && !spread_now ? x_index[i] : nullptr;
    }
    const bool side_by_side = side_by_side_wanted && (!x_index || spread_now);
    for (int t = 0; t < T; t++) {
      const DTNode *tree = static_cast<const DTNode *>(bcs[t].dt);
      if (side_by_side) {
        DecisionTreeFrequenciesOfRows(tree, rows, last - first, p, 2);
        for (int r = 0; r < last - first; r++) NormalizeVector(p + 2 * r, 2);
      } else {
        for (int r = 0; r < last - first; r++) {
          DecisionTreeClassify(tree, rows[r], p + 2 * r, 2, indexes[r]);
          NormalizeVector(p + 2 * r, 2);
        }
      }
      add(t, first, last, p);
    }
    if (spread_now) SpreadRows(x, x_index, first, last, n_features, spread.data(), true);
  }
  return true;
}
