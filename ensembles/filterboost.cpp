// FilterBoost: the rejection filter, the edge estimate and the training loop.
//
// The sums Q_k of every training instance over the members so far are kept and
// grown by one member at a time (the same terms added in member order), so a try
// of the filter costs K operations instead of one answer per member so far; an
// instance's acceptance (its filter weights' sum over K - 1) is kept from its
// first try until its sums grow again. A tree member's scores of the training
// instances are those of the leaves its growth reached them with
// (KeptMemberLeaves), instead of a second pass down the tree.
#include "ensembles/filterboost.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/constants.h"
#include "core/error.h"
#include "core/matrix.h"
#include "core/parameters.h"
#include "core/random.h"
#include "ensembles/ensemble.h"
#include "ensembles/members.h"
#include "ensembles/trainer-frame.h"
#include "ensembles/tree-members.h"
#include "single/learner-family.h"
#include "single/learner.h"
#include "trees/decision-tree.h"

int filterboost_shortcuts = 1;
bool filterboost_steps_draws = true;
bool filterboost_filters_in_runs = true;
bool filterboost_samples_sources = true;
bool filterboost_two_class_terms = true;
bool filterboost_fills_known = true;

namespace {

// Instance i's acceptance under the sums Q, once found (known[i]), and scratch
// for the filter weights; with runs (FilterRuns), instance i's filter weights
// once found, at weights[i K].
struct KeptAcceptance {
  std::vector<double> value;
  std::vector<char> known;
  std::vector<double> q;
  std::vector<double> weights;
};

// Everything the filter reads: the training set and the ensemble so far.
struct FilterSet {
  const GlobalParameters *params;
  double **rows;
  const int *classes;
  int n;
  int n_features;
  int n_classes;
  int **sparse;
  const int *features;
  const int *subset;
  const BoostEnsemble *ensemble;
  // The acceptances found under the sums Q as they stand, or NULL to compute
  // each try's again.
  KeptAcceptance *accept;
  // The leaf of member `leaves_of` that each training instance reached (NULL:
  // the member is applied to the rows).
  const DTNode *const *leaves;
  int leaves_of;
};

// The scores s of a leaf's frequencies p as LeafScores and the scaling form them,
// in place: the sum in order from 0, each share by it above the floor, then
// 2 v - 1.
void ScaledLeafScores(const double *p, int K, double *s) {
  double sum = 0.0;
  for (int k = 0; k < K; k++) sum += p[k];
  const bool share = !(sum < kNormalisationFloor);
  for (int k = 0; k < K; k++) s[k] = 2.0 * (share ? p[k] / sum : p[k]) - 1.0;
}

// Member j's class probabilities of training instance i, scaled to [-1, 1].
void MemberScores(const FilterSet &f, int j, int i, double *s) {
  if (filterboost_filters_in_runs && f.leaves && f.leaves_of == j) {
    ScaledLeafScores(f.leaves[i]->probabilities, f.n_classes, s);
    return;
  }
  if (f.leaves && f.leaves_of == j)
    LeafScores(f.leaves[i], f.n_classes, s);
  else
    ClassifierProbabilities(f.params, f.ensemble->base, f.rows[i], f.n_features, f.n_classes,
                            f.sparse ? f.sparse[i] : nullptr, f.features, f.rows, f.n, f.classes,
                            f.subset, &f.ensemble->bcs[j], f.classes[i], nullptr, -1, f.sparse, s,
                            nullptr);
  Scale01ToMinus1Plus1(s, f.n_classes);
}

// Adds member j's terms 0.5 alpha_j (s_y - s_k) to the sums Q of instance i.
void AddMemberTerms(const FilterSet &f, int j, int i, double *Q, double *s) {
  MemberScores(f, j, i, s);
  const double a = f.ensemble->alpha[j];
  const double sy = s[f.classes[i]];
  for (int k = 0; k < f.n_classes; k++) Q[k] += 0.5 * a * (sy - s[k]);
}

// AddMemberTerms(f, j, i, Q[i], .) for every instance i of two classes whose
// leaf of member j is kept, in one loop: the same sums in the same order (each
// leaf's two scores summed from 0, shared above the floor, scaled to 2 v - 1,
// and 0.5 alpha_j (s_y - s_k) added to Q_k), without a call and the loops over
// K an instance.
void AddTwoClassLeafTerms(const FilterSet &f, int j, double **Q) {
  const DTNode *const *leaves = f.leaves;
  const int *classes = f.classes;
  const double a = f.ensemble->alpha[j];
  for (int i = 0; i < f.n; i++) {
    const double *p = leaves[i]->probabilities;
    double sum = 0.0;
    sum += p[0];
    sum += p[1];
    const bool share = !(sum < kNormalisationFloor);
    const double s0 = 2.0 * (share ? p[0] / sum : p[0]) - 1.0;
    const double s1 = 2.0 * (share ? p[1] / sum : p[1]) - 1.0;
    const double sy = classes[i] == 0 ? s0 : s1;
    double *q = Q[i];
    q[0] += 0.5 * a * (sy - s0);
    q[1] += 0.5 * a * (sy - s1);
  }
}

// q_k = 1 / (exp(Q_k) + 1); returns the sum of q.
double FilterWeights(const double *Q, int n_classes, double *q) {
  double sum = 0.0;
  for (int k = 0; k < n_classes; k++) {
    // The true class's sum stays 0 (its terms are a (s_y - s_y)), and exp(0) is 1
    // exactly: its weight is 1 / 2 without the exponential.
    q[k] = filterboost_filters_in_runs && Q[k] == 0.0 ? 0.5 : 1.0 / (std::exp(Q[k]) + 1.0);
    sum += q[k];
  }
  return sum;
}

// K - 1, the number of wrong classes; one class is counted as one so that the
// filter's budget and acceptance stay finite.
double WrongClasses(int n_classes) { return n_classes > 1 ? n_classes - 1.0 : 1.0; }

// The filter's budget of tries, B = (2 / (eps (K - 1))) ln((1 + h) h / delta).
double FilterBudget(int n_classes, double delta, double epsilon, int h) {
  return (2.0 / (epsilon * WrongClasses(n_classes))) * std::log((1.0 + h) * h / delta);
}

// A count of tries every budget of the filters of one sequence allows, their h
// at least `h` and their delta and epsilon those given: B grows with h, and the
// rounding of the logarithm (under an ulp) moves it by far less than the one try
// kept back. 0 where B does not grow with h or is not finite.
long TriesSurelyAllowed(int n_classes, double delta, double epsilon, int h) {
  const double scale = 2.0 / (epsilon * WrongClasses(n_classes));
  const double least = FilterBudget(n_classes, delta, epsilon, h);
  if (!(scale > 0.0) || !std::isfinite(scale) || !(least >= 2.0) || !(least < 0x1p40)) return 0;
  return static_cast<long>(least) - 1;
}

// The draws of a sequence of filter tries from the thread's member generator in
// runs (MemberDrawRuns), with filterboost_filters_in_runs and
// filterboost_steps_draws on.
class FilterRuns : public MemberDrawRuns {
 public:
  explicit FilterRuns(bool wanted)
      : MemberDrawRuns(wanted && filterboost_filters_in_runs && filterboost_steps_draws) {}
};

// The rejection sampler over the kept sums Q: up to B = (2 / (eps (K - 1)))
// ln((1 + h) h / delta) tries, each drawing an instance uniformly and accepting it
// with probability sum q / (K - 1). *instance receives the last drawn instance
// (-1 when no try was allowed); returns false when the tries ran out. With runs
// on, the draws come from them, and the first `surely` tries are made without
// the budget (TriesSurelyAllowed), which is found only if the tries reach it.
bool Filter(const FilterSet &f, double **Q, double delta, double epsilon, int h, int *instance,
            FilterRuns *runs = nullptr, long surely = 0) {
  const double K1 = WrongClasses(f.n_classes);
  if (runs && runs->on()) {
    double *__restrict value = f.accept->value.data();
    char *__restrict known = f.accept->known.data();
    double *weights = f.accept->weights.data();
    const int K = f.n_classes;
    const double n = f.n;
    double budget = surely > 0 ? 0.0 : FilterBudget(f.n_classes, delta, epsilon, h);
    int i = -1;
    long tries = 0;
    for (;;) {
      int count;
      const double *u = runs->Values(&count);
      for (int k = 0; k < count; k += 2, tries++) {
        if (tries >= surely) {
          if (tries == surely && surely > 0) budget = FilterBudget(f.n_classes, delta, epsilon, h);
          if (!(tries < budget)) {
            runs->Take(k);
            *instance = i;
            return false;
          }
        }
        i = static_cast<int>(u[k] * n);
        if (!known[i]) {
          value[i] = FilterWeights(Q[i], K, weights + static_cast<size_t>(i) * K) / K1;
          known[i] = 1;
        }
        if (value[i] > u[k + 1]) {
          runs->Take(k + 2);
          *instance = i;
          return true;
        }
      }
      runs->Take(count);
    }
  }
  const double budget = FilterBudget(f.n_classes, delta, epsilon, h);
  KeptAcceptance *kept = f.accept;
  std::vector<double> own_q(kept ? 0 : (f.n_classes > 0 ? f.n_classes : 1));
  double *q = kept ? kept->q.data() : own_q.data();
  *instance = -1;
  auto acceptance = [&](int i) {
    if (kept && kept->known[i]) return kept->value[i];
    const double accept = FilterWeights(Q[i], f.n_classes, q) / K1;
    if (kept) {
      kept->value[i] = accept;
      kept->known[i] = 1;
    }
    return accept;
  };
  if (filterboost_steps_draws && random_source_override == nullptr &&
      CurrentMemberRandomState() != nullptr) {
    // A try costs little more than its two draws: the member's generator is
    // stepped in place (nothing else draws until the filter returns), and each
    // draw's uniform value taken by the product that equals the quotient.
    MemberRandStepper draw;
    const double n = f.n;
    for (long tries = 0; tries < budget; tries++) {
      const int i = *instance =
          static_cast<int>(UniformOfDrawByProduct(static_cast<double>(draw()) - 1.0) * n);
      const double accept = acceptance(i);
      if (accept > UniformOfDrawByProduct(static_cast<double>(draw()) - 1.0)) return true;
    }
    return false;
  }
  for (long tries = 0; tries < budget; tries++) {
    const int i = *instance = RandomIndex(0, f.n);
    if (RandomEvent(acceptance(i))) return true;
  }
  return false;
}

// Finds the acceptance of every instance whose acceptance is not yet known.
void KnowAcceptances(const FilterSet &f, double **Q) {
  const double K1 = WrongClasses(f.n_classes);
  double *__restrict value = f.accept->value.data();
  char *__restrict known = f.accept->known.data();
  double *weights = f.accept->weights.data();
  if (f.n_classes == 2 && filterboost_filters_in_runs) {
    // FilterWeights' two terms and their sum in its order, without the call; over
    // K - 1 = 1, which divides nothing.
    for (int i = 0; i < f.n; i++)
      if (!known[i]) {
        const double *q = Q[i];
        double *w = weights + 2 * static_cast<size_t>(i);
        w[0] = q[0] == 0.0 ? 0.5 : 1.0 / (std::exp(q[0]) + 1.0);
        w[1] = q[1] == 0.0 ? 0.5 : 1.0 / (std::exp(q[1]) + 1.0);
        double sum = 0.0;
        sum += w[0];
        sum += w[1];
        value[i] = sum;
        known[i] = 1;
      }
    return;
  }
  for (int i = 0; i < f.n; i++)
    if (!known[i]) {
      value[i] = FilterWeights(Q[i], f.n_classes, weights + static_cast<size_t>(i) * f.n_classes) /
                 K1;
      known[i] = 1;
    }
}

// The filters of a whole sample of m instances over runs that are on: sample
// instance s is the first accepted try of Filter(f, Q, delta, epsilon, s + 1, .,
// runs, surely), into source[s]; false where a filter's tries ran out (the
// sources from there on unset, but that filter's, which may hold one of its
// rejected tries). The same tries, draws and acceptances as those calls one by
// one, without each call's setting up and its reading of the runs.
bool FillInRuns(const FilterSet &f, double **Q, double delta, double epsilon, int m,
                FilterRuns *runs, long surely, int *source) {
  const double K1 = WrongClasses(f.n_classes);
  double *__restrict value = f.accept->value.data();
  char *__restrict known = f.accept->known.data();
  double *weights = f.accept->weights.data();
  const int K = f.n_classes;
  const double n = f.n;
  int count = 0, k = 0;
  const double *u = runs->Values(&count);
  if (filterboost_fills_known && surely > 0) {
    // A sample's tries reach most instances (about two tries a sample, half of
    // them accepted): every acceptance is found first, in order, and the tries
    // then take no branch on whether an instance's acceptance is known or
    // whether it is accepted, neither of which follows a pattern. Every try
    // writes its instance to the sample's place, which only an accepted one
    // leaves (a rejected try's place read back would wait on the last store).
    // The same acceptances and weights (each instance's own), the same tries.
    KnowAcceptances(f, Q);
    int s = 0;
    long tries = 0;
    double budget = 0.0;
    for (;;) {
      if (k == count) {
        runs->Take(count);
        u = runs->Values(&count);
        k = 0;
      }
      // Past the tries every budget allows, sample s's own budget (h = s + 1).
      if (tries >= surely) {
        if (tries == surely) budget = FilterBudget(K, delta, epsilon, s + 1);
        if (!(tries < budget)) {
          runs->Take(k);
          return false;
        }
      }
      const int i = static_cast<int>(u[k] * n);
      const bool accepted = value[i] > u[k + 1];
      source[s] = i;
      k += 2;
      s += accepted;
      tries = accepted ? 0 : tries + 1;
      if (s == m) break;
    }
    runs->Take(k);
    return true;
  }
  for (int s = 0; s < m; s++) {
    const int h = s + 1;
    double budget = surely > 0 ? 0.0 : FilterBudget(K, delta, epsilon, h);
    for (long tries = 0;; k += 2, tries++) {
      if (k == count) {
        runs->Take(count);
        u = runs->Values(&count);
        k = 0;
      }
      if (tries >= surely) {
        if (tries == surely && surely > 0) budget = FilterBudget(K, delta, epsilon, h);
        if (!(tries < budget)) {
          runs->Take(k);
          return false;
        }
      }
      const int i = static_cast<int>(u[k] * n);
      if (!known[i]) {
        value[i] = FilterWeights(Q[i], K, weights + static_cast<size_t>(i) * K) / K1;
        known[i] = 1;
      }
      if (value[i] > u[k + 1]) {
        source[s] = i;
        k += 2;
        break;
      }
    }
  }
  runs->Take(k);
  return true;
}

// The instances of `draws` filters of the edge over runs that are on, every
// acceptance known (KnowAcceptances), surely above 0: draw d's is the x that
// Filter(f, Q, delta, epsilon, h, &x, runs, surely) gives, the last try's instance
// where the tries ran out (-1: none made). The same tries and draws as those
// calls one by one, with no branch on whether an instance is accepted.
void EdgeFiltersInRuns(const FilterSet &f, double delta, double epsilon, int h, int draws,
                       FilterRuns *runs, long surely, int *x) {
  const double *__restrict value = f.accept->value.data();
  const double n = f.n;
  int count = 0, k = 0;
  const double *u = runs->Values(&count);
  double budget = 0.0;
  long tries = 0;
  int last = -1;
  for (int d = 0; d < draws;) {
    if (k == count) {
      runs->Take(count);
      u = runs->Values(&count);
      k = 0;
    }
    if (tries >= surely) {
      if (tries == surely) budget = FilterBudget(f.n_classes, delta, epsilon, h);
      if (!(tries < budget)) {
        x[d++] = last;
        tries = 0;
        continue;
      }
    }
    const int i = static_cast<int>(u[k] * n);
    const bool accepted = value[i] > u[k + 1];
    x[d] = i;
    last = i;
    k += 2;
    d += accepted;
    tries = accepted ? 0 : tries + 1;
  }
  runs->Take(k);
}

// The edge of member t: the mean of 0.5 (s_y - N) over (int)(Cn log10(t + 2))
// filtered instances, N = sum_k (q_k / sum q) s_k with q the filter weights under
// members 0 .. t - 1 and s member t's scaled probabilities; over (1 + tau).
double GetEdge(const FilterSet &f, double **Q, int t, int m) {
  const GlobalParameters *p = f.params;
  const int draws = static_cast<int>(p->filterboost_cn * std::log10(t + 2.0));
  if (draws <= 0) return 0.0;
  const int h = t == 0 ? m : m + 1;
  std::vector<double> q(f.n_classes > 0 ? f.n_classes : 1), s(q);
  // Between the filters only the leaves kept are read, which draws nothing.
  FilterRuns runs(f.accept && f.leaves && f.leaves_of == t);
  const long surely =
      runs.on() ? TriesSurelyAllowed(f.n_classes, p->filterboost_delta, p->filterboost_epsilon, h)
                : 0;
  // The filters' instances first where they take no branch on an acceptance:
  // between the filters nothing draws.
  std::vector<int> drawn;
  if (runs.on() && filterboost_fills_known && surely > 0) {
    KnowAcceptances(f, Q);
    drawn.resize(static_cast<size_t>(draws));
    EdgeFiltersInRuns(f, p->filterboost_delta, p->filterboost_epsilon, h, draws, &runs, surely,
                      drawn.data());
  }
  double sum = 0.0;
  for (int d = 0; d < draws; d++) {
    int x;
    if (!drawn.empty())
      x = drawn[d];
    else
      Filter(f, Q, p->filterboost_delta, p->filterboost_epsilon, h, &x, &runs, surely);
    if (x < 0) continue;  // a filter allowed no try at all
    double O;
    if (runs.on()) {
      // The weights the filter found for x; their sum again, in FilterWeights' order.
      const double *w = f.accept->weights.data() + static_cast<size_t>(x) * f.n_classes;
      O = 0.0;
      for (int k = 0; k < f.n_classes; k++) O += q[k] = w[k];
    } else {
      O = FilterWeights(Q[x], f.n_classes, q.data());
    }
    MemberScores(f, t, x, s.data());
    double N = 0.0;
    if (O > 0.0)
      for (int k = 0; k < f.n_classes; k++) N += (q[k] / O) * s[k];
    sum += 0.5 * (s[f.classes[x]] - N);
  }
  return (sum / draws) / (1.0 + p->filterboost_tau);
}

}  // namespace

void Scale01ToMinus1Plus1(double *v, int n) {
  for (int i = 0; i < n; i++) v[i] = 2.0 * v[i] - 1.0;
}

double FilterBoostAlpha(const GlobalParameters *params, double gamma) {
  if (gamma == 0.5) return params->boosting_maximum_alpha;
  const double J = (0.5 + gamma) / (0.5 - gamma);
  if (!(J > 0.0)) return params->boosting_minimum_alpha;
  const double alpha = 0.5 * std::log(J);
  return alpha < params->boosting_maximum_alpha ? alpha : params->boosting_maximum_alpha;
}

double GetQprimeandPprime(const GlobalParameters *params, double **rows, const int *classes, int n,
                          const BoostEnsemble *ensemble, int t, int n_classes, int instance,
                          int **sparse, int n_features, const int *features, const int *subset,
                          double *q) {
  const FilterSet f{params,   rows,   classes,  n,       n_features, n_classes, sparse,
                    features, subset, ensemble, nullptr, nullptr,    -1};
  std::vector<double> Q(n_classes > 0 ? n_classes : 1, 0.0), s(Q);
  for (int j = 0; j < t; j++) AddMemberTerms(f, j, instance, Q.data(), s.data());
  return FilterWeights(Q.data(), n_classes, q);
}

BoostEnsemble *ConstructFilterBoostEnsemble(const GlobalParameters *params, int n_features,
                                            double **rows, int n, const int *classes, int n_classes,
                                            int **sparse, const int *features, const int *subset) {
  const int max_size = params->filterboost_maximum_size > 0 ? params->filterboost_maximum_size : 0;
  const int m =
      n < params->filterboost_mt ? n : (params->filterboost_mt > 0 ? params->filterboost_mt : 0);
  BoostEnsemble *fboost = NewBoostEnsemble(max_size, params->multi_classifier_base_learner,
                                           "ConstructFilterBoostEnsemble", "fboost");
  const int base = fboost->base;
  const bool shortcuts = filterboost_shortcuts != 0;
  KeptAcceptance accept;
  if (shortcuts) {
    accept.value.resize(n > 0 ? n : 1);
    accept.known.assign(n > 0 ? n : 1, 0);
    accept.q.resize(n_classes > 0 ? n_classes : 1);
    accept.weights.resize(static_cast<size_t>(n > 0 ? n : 1) * (n_classes > 0 ? n_classes : 1));
  }
  FilterSet f{params,   rows,   classes, n,       n_features, n_classes, sparse,
              features, subset, fboost,  nullptr, nullptr,    -1};

  // The sample of the next member. Every sample is drawn from the same set, so
  // tree members grow over one column index of it (TrainMember).
  const EnsembleSet set{rows, n, classes, n_features, n_classes, sparse, subset, features};
  MemberArrays sample;
  AllocateMemberSample(&sample, set, m, "ConstructFilterBoostEnsemble");
  auto take = [&](int slot, int i) { SetMemberEntry(&sample, set, slot, i); };
  double **Q;
  AllocateScalarMatrix(&Q, n, n_classes);
  ZeroScalarMatrix(Q, n, n_classes);
  std::vector<double> s(n_classes > 0 ? n_classes : 1);
  if (shortcuts) f.accept = &accept;

  // The sample's instances as sources alone, from which TrainDrawnMember grows a
  // tree member without filling the entries (and fills them for any other).
  const bool sources = filterboost_samples_sources;
  int T = 0;
  for (int t = 0; t < max_size; t++) {
    bool filled = true;
    if (t == 0) {
      for (int i = 0; i < m; i++) {
        const int x = RandomIndex(0, n);
        if (sources)
          sample.source[i] = x;
        else
          take(i, x);
      }
    } else {
      const double delta_t = params->filterboost_delta / (3.0 * (t + 1) * (t + 2));
      // One run of draws for the whole sample: nothing else draws while it fills.
      FilterRuns runs(f.accept != nullptr);
      const long surely = runs.on() ? TriesSurelyAllowed(n_classes, delta_t,
                                                         params->filterboost_epsilon, 1)
                                    : 0;
      if (sources && runs.on() && m > 0) {
        filled = FillInRuns(f, Q, delta_t, params->filterboost_epsilon, m, &runs, surely,
                            sample.source);
      } else {
        for (int i = 0; i < m && filled; i++) {
          int x;
          filled = Filter(f, Q, delta_t, params->filterboost_epsilon, i + 1, &x, &runs, surely);
          if (filled && sources)
            sample.source[i] = x;
          else if (filled)
            take(i, x);
        }
      }
    }
    if (!filled) break;
    if (sources)
      TrainDrawnMember(params, base, &sample, set, nullptr, &fboost->bcs[t]);
    else
      TrainMember(params, base, sample, set, &fboost->bcs[t], nullptr);
    f.leaves = shortcuts ? KeptMemberLeaves(sample, set, &fboost->bcs[t]) : nullptr;
    f.leaves_of = t;
    fboost->alpha[t] = FilterBoostAlpha(params, GetEdge(f, Q, t, m));
    T = t + 1;
    if (T < max_size) {
      if (filterboost_two_class_terms && filterboost_filters_in_runs && n_classes == 2 &&
          f.leaves && f.leaves_of == t)
        AddTwoClassLeafTerms(f, t, Q);
      else
        for (int i = 0; i < n; i++) AddMemberTerms(f, t, i, Q[i], s.data());
      if (shortcuts) std::fill(accept.known.begin(), accept.known.end(), 0);
    }
    f.leaves = nullptr;
  }

  // Only the members trained stay.
  fboost->T = T;
  double *alpha;
  LearnerModel *bcs;
  AllocateOrExit(&alpha, static_cast<uint32_t>(T), "ConstructFilterBoostEnsemble", "fboost->alpha");
  AllocateOrExit(&bcs, static_cast<uint32_t>(T), "ConstructFilterBoostEnsemble", "fboost");
  for (int t = 0; t < T; t++) {
    alpha[t] = fboost->alpha[t];
    bcs[t] = fboost->bcs[t];
  }
  FREE(fboost->alpha);
  FREE(fboost->bcs);
  fboost->alpha = alpha;
  fboost->bcs = bcs;
  // Binary relevance trains labels side by side while their trees may be printing:
  // the line waits for a whole tree, instead of landing inside one of its lines.
  if (params->output_file) {
#pragma omp critical(print_decision_tree)
    fprintf(params->output_file, "@Filter boost actual size: %d\n", T);
  }

  FreeScalarMatrix(&Q, n);
  FreeMemberArrays(&sample);
  return fboost;
}

// ---- The record of the learner table ----------------------------------------------

static void TrainFilterBoostLearner(const GlobalParameters *o, const LearnerRow &,
                                    const LearnerTrainingSet &t, LearnerModel *, void **ensemble) {
  *ensemble = ConstructFilterBoostEnsemble(o, t.F, t.rows, t.n, t.labels, t.C, t.index, t.mask,
                                           t.instance_mask);
}

static constexpr LearnerFamily FilterBoostFamily() {
  LearnerFamily family = EnsembleFamily("FilterBoost", TrainFilterBoostLearner, VoteEnsembleOutput,
                                        VoteEnsembleMargin, FreeVoteEnsemble);
  family.two_class_rows = VoteEnsembleTwoClassOutputsOfRows;
  return family;
}

const LearnerFamily kFilterBoostLearners = FilterBoostFamily();
