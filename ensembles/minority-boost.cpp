// MPSUBoost, CUSBoost and AsymBC: two-class boosting whose members learn samples
// balanced (by representatives or by clusters of the majority class) or tilted
// towards the minority class.
#include "ensembles/minority-boost.h"

#include <cmath>
#include <string>
#include <vector>

#include "core/constants.h"
#include "core/distance.h"
#include "core/error.h"
#include "core/parameters.h"
#include "core/pca.h"
#include "core/random.h"
#include "core/vector.h"
#include "data/kmeans.h"
#include "ensembles/distance-order.h"
#include "ensembles/ensemble.h"
#include "ensembles/members.h"
#include "ensembles/shared-set.h"
#include "ensembles/trainer-frame.h"
#include "ensembles/tree-members.h"
#include "multilabel/ml-boost-weights.h"

bool minority_boost_guided_draws = true;

namespace {

// The k-means lists last built, shared by every trainer of a set with the same
// values (the labels of binary relevance cluster draws of one set of rows).
SharedSetPlace shared_kmeans_rows;

void *BuildSharedKMeansRows(const EnsembleSet &s) {
  return HoldKMeansRows(s.data, s.n, s.n_features);
}

void FreeSharedKMeansRows(void *value, int) {
  KMeansRows *held = static_cast<KMeansRows *>(value);
  ReleaseKMeansRows(&held);
}

}  // namespace

HeldKMeansRows HoldKMeansRowsOfSet(const EnsembleSet &s) {
  HeldKMeansRows held;
  const auto *shared = static_cast<const KMeansRows *>(
      HoldSharedSetValue(&shared_kmeans_rows, s, BuildSharedKMeansRows, FreeSharedKMeansRows));
  held.shared = shared != nullptr;
  held.rows = HoldKMeansRows(s.data, s.n, s.n_features, shared);
  return held;
}

void ReleaseKMeansRowsOfSet(HeldKMeansRows *held) {
  ReleaseKMeansRows(&held->rows);
  if (held->shared) ReleaseSharedSetValue(&shared_kmeans_rows);
  *held = HeldKMeansRows();
}

namespace {

// Lambda_m's weight ratio when the minority's weight is (almost) gone.
constexpr double kGoneWeightRatio = 100.0;
// Beyond this exponent (a weight ratio of 0 gives minus infinity) the factor, its
// square root and the weights it scales would overflow or vanish, leaving NaN
// weights.
constexpr double kTiltExponentLimit = 600.0;

double PlusMinus(int y) { return 2.0 * y - 1.0; }

// The refusals the three trainers share, in their order, with messages that name
// the method.
void RefuseBeyondDenseTwoClassSets(const char *method, int n, int n_features, int n_classes,
                                   int **sparse, const int *subset, const int *features) {
  const std::string name = method;
  RefuseUnlessTwoClasses(n_classes, (name + " only valid for two class problems").c_str());
  RefuseSparseData(sparse, ("Sparse format for " + name + " mewethod").c_str());
  RefusePartialInstanceMask(subset, n, (name + " for subset selection").c_str());
  RefusePartialFeatureMask(features, n_features, (name + " for subspace selection").c_str());
}

// The instances of the two classes in the caller's order. The majority is class 1
// only when it has strictly more instances.
struct ClassLists {
  std::vector<int> of[2];
  int M = 0, m = 1;
  int CountM() const { return static_cast<int>(of[M].size()); }
  int Countm() const { return static_cast<int>(of[m].size()); }
};

ClassLists SplitClasses(const int *labels, int n) {
  ClassLists c;
  for (int i = 0; i < n; i++) c.of[labels[i] == 1].push_back(i);
  c.M = c.of[1].size() > c.of[0].size() ? 1 : 0;
  c.m = 1 - c.M;
  return c;
}

// `draws` roulette draws over the running sums (into cdf) of the weights of the
// listed instances; out receives the drawn instances' numbers. The guide (kept by
// the caller from round to round) finds each draw's place in a step or two where
// the sums do not fall.
void DrawFromList(const double *w, const std::vector<int> &list, double *cdf, int draws, int *out,
                  SumsGuide *guide) {
  const int count = static_cast<int>(list.size());
  if (count == 0) return;
  double sum = 0.0;
  bool ascending = true;
  for (int k = 0; k < count; k++) {
    sum += w[list[k]];
    ascending &= k == 0 || sum >= cdf[k - 1];
    cdf[k] = sum;
  }
  if (minority_boost_guided_draws && ascending && guide->Build(cdf, count)) {
    for (int d = 0; d < draws; d++) out[d] = list[guide->Draw()];
    return;
  }
  for (int d = 0; d < draws; d++) out[d] = list[DrawByCumulativeWeights(cdf, count)];
}

// The answers on the caller's set of member t, trained on the arrays m: its weighted
// error, and h[i] = 2 p1 - 1 from its class-1 score (when h is given); ok[i] (when
// given) tells a right answer.
double ScoreMember(const GlobalParameters *params, const BoostEnsemble *boost, int t,
                   const MemberArrays &m, const EnsembleSet &set, const double *w, double *h,
                   char *ok) {
  const int n = set.n;
  std::vector<int> classes(n > 0 ? n : 1);
  std::vector<double> scores(2 * (n > 0 ? n : 1));
  KeptMemberAnswers(params, boost->base, &boost->bcs[t], m, set, classes.data(), scores.data());
  double err = 0.0;
  for (int i = 0; i < n; i++) {
    const bool right = classes[i] == set.labels[i];
    if (!right) err += w[i];
    if (h) h[i] = 2.0 * scores[2 * i + 1] - 1.0;
    if (ok) ok[i] = right;
  }
  return err;
}

// The representatives of MPSUBoost's T iterations: the majority ranked by distance
// to its mean (farthest first) is cut into bands ending at R(i) = (i + 1) n_M / T
// (the last at n_M - 1); the first representative is the instance at R(0), each
// later one the instance of its band farthest from one of those chosen before.
// `sort` (n_M entries) is left holding the ranking. `distance` gives the distance
// between two instances.
template <typename Distance>
void ChooseRepresentatives(double **data, int n_features, const std::vector<int> &major, int T,
                           IndexValue *sort, int *DR, Distance distance) {
  const int n_M = static_cast<int>(major.size());
  if (T < 1 || n_M < 1) return;
  std::vector<double *> rows(n_M);
  for (int k = 0; k < n_M; k++) rows[k] = data[major[k]];
  double *C, *D2;
  AllocateOrExit(&C, static_cast<uint32_t>(n_features), "TrainMPSUBoost", "C");
  AllocateOrExit(&D2, static_cast<uint32_t>(n_M), "TrainMPSUBoost", "D2");
  Centroid(rows.data(), n_M, n_features, C);
  for (int k = 0; k < n_M; k++) {
    D2[k] = EuclideanDistance(rows[k], C, n_features);
    sort[k] = {major[k], D2[k]};
  }
  SortIndexValues(sort, n_M);
  std::vector<int> R(T);
  for (int i = 0; i < T - 1; i++) R[i] = static_cast<int>((i + 1) * (static_cast<double>(n_M) / T));
  R[T - 1] = n_M - 1;
  DR[0] = sort[R[0]].index;
  for (int i = 1; i < T; i++) {
    // Bands are never empty while T < n_M; the band's first instance stands in
    // should rounding ever make one so.
    DR[i] = sort[R[i - 1] < n_M ? R[i - 1] : n_M - 1].index;
    double best = -1.0;
    for (int p = R[i - 1]; p < R[i]; p++)
      for (int q = 0; q < i; q++) {
        const double d = distance(DR[q], sort[p].index);
        if (d > best) {
          best = d;
          DR[i] = sort[p].index;
        }
      }
  }
  FREE(C);
  FREE(D2);
}

}  // namespace

// ---- MPSUBoost ------------------------------------------------------------------------

BoostEnsemble *TrainMPSUBoost(const GlobalParameters *params, double **data, int n,
                              const int *labels, int n_features, int n_classes, int **sparse,
                              const int *subset, const int *features) {
  RefuseBeyondDenseTwoClassSets("MPSUBoost", n, n_features, n_classes, sparse, subset, features);
  const EnsembleSet set = {data, n, labels, n_features, n_classes, sparse, subset, features};
  // The rows are only read: the distances and the members' column index are held
  // by one fingerprint of the set.
  const SharedSetTold told = TellSharedSetFingerprint(set);
  const ClassLists c = SplitClasses(labels, n);
  const int n_M = c.CountM(), n_m = c.Countm();
  int T = params->ensemble_size < n_M - 1 ? params->ensemble_size : n_M - 1;
  if (T < 0) T = 0;
  BoostEnsemble *boost =
      NewBoostEnsemble(T, params->multi_classifier_base_learner, "TrainMPSUBoost", "boost");
  IndexValue *sort;
  int *DR;
  AllocateOrExit(&sort, static_cast<uint32_t>(n_M), "TrainMPSUBoost", "sort");
  AllocateOrExit(&DR, static_cast<uint32_t>(T), "TrainMPSUBoost", "DR");
  // The distances between the instances, computed once for every label's set under
  // binary relevance while they fit the cache (each exactly the one computed here).
  HeldDistances held = HoldDistances(set);
  auto distance = [&](int i, int j) {
    return held.cache ? held.cache[i][j] : EuclideanDistance(data[i], data[j], n_features);
  };
  ChooseRepresentatives(data, n_features, c.of[c.M], T, sort, DR, distance);

  // Half of each class; with one class only, members learn the majority's bootstrap.
  MemberArrays local{};
  AllocateMemberSample(&local, set, n_m > 0 ? 2 * n_m : n_M, "TrainMPSUBoost");
  double *w, *h_t, *cdf;
  int *M_sample;
  AllocateOrExit(&w, static_cast<uint32_t>(n), "TrainMPSUBoost", "w");
  AllocateOrExit(&h_t, static_cast<uint32_t>(n), "TrainMPSUBoost", "h_t");
  AllocateOrExit(&cdf, static_cast<uint32_t>(n), "TrainMPSUBoost", "cdf");
  AllocateOrExit(&M_sample, static_cast<uint32_t>(n_M), "TrainMPSUBoost", "M_sample");
  SumsGuide guide;
  for (int i = 0; i < n; i++) w[i] = 1.0 / n;
  for (int t = 0; t < boost->T; t++) {
    DrawFromList(w, c.of[c.m], cdf, n_m, M_sample, &guide);
    for (int k = 0; k < n_m; k++) SetMemberEntry(&local, set, k, M_sample[k]);
    DrawFromList(w, c.of[c.M], cdf, n_M, M_sample, &guide);
    for (int k = 0; k < n_M; k++)
      sort[k] = {M_sample[k], distance(M_sample[k], DR[t])};
    SortIndexValues(sort, n_M);
    if (n_m == 0)
      for (int k = 0; k < n_M; k++) SetMemberEntry(&local, set, k, M_sample[k]);
    // Evenly over the whole ranking, the nearest drawn instance last: picks from
    // its far half alone would leave the majority around the representative out
    // of the sample, and the member would call that whole region minority.
    for (int i = 1; i <= n_m; i++) {
      int p = static_cast<int>(i * (static_cast<double>(n_M) / n_m)) - 1;
      if (p > n_M - 1) p = n_M - 1;
      if (p < 0) p = 0;
      SetMemberEntry(&local, set, n_m + i - 1, sort[p].index);
    }
    TrainMember(params, boost->base, local, set, &boost->bcs[t], nullptr);
    const double err = ScoreMember(params, boost, t, local, set, w, h_t, nullptr);
    // The vote weight falls as the error grows, as at the two ends of the range
    // (the maximum for no error, the minimum from 0.5 on). As the odds
    // err / (1 - err) it rose with the error inside the range, and the members
    // that called most of the majority minority outvoted the others.
    const double a = boost->alpha[t] = LogRatioAlpha(params, err, err >= 0.5, 0.5);
    for (int i = 0; i < n; i++) w[i] *= std::exp(-PlusMinus(labels[i]) * a * h_t[i]);
    NormalizeVector(w, n);
  }
  FREE(w);
  FREE(h_t);
  FREE(cdf);
  FREE(M_sample);
  FREE(sort);
  FREE(DR);
  FreeMemberArrays(&local);
  ReleaseDistances(&held);
  RestoreSharedSetFingerprint(told);
  return boost;
}

// ---- CUSBoost -------------------------------------------------------------------------

BoostEnsemble *TrainCUSBoost(const GlobalParameters *params, double **data, int n,
                             const int *labels, int n_features, int n_classes, int **sparse,
                             const int *subset, const int *features) {
  RefuseBeyondDenseTwoClassSets("CUSBoost", n, n_features, n_classes, sparse, subset, features);
  const double ratio = params->cusboost_undersampling_ratio;
  if (params->cusboost_k < 1) OnErrorExit(kInvalidArguments, "CUSBoost k must be 1 or more");
  // A cluster cannot give more rows than it has.
  if (!(ratio >= 0.0 && ratio <= 1.0))
    OnErrorExit(kInvalidArguments, "CUSBoost undersampling ratio must be between 0 and 1");
  const EnsembleSet set = {data, n, labels, n_features, n_classes, sparse, subset, features};
  // The rows are only read: the k-means lists and the members' column index are
  // held by one fingerprint of the set.
  const SharedSetTold told = TellSharedSetFingerprint(set);
  const ClassLists c = SplitClasses(labels, n);
  const int n_M = c.CountM(), n_m = c.Countm();
  const int K = params->cusboost_k < n_M ? params->cusboost_k : n_M;
  BoostEnsemble *boost = NewBoostEnsemble(
      params->ensemble_size, params->multi_classifier_base_learner, "TrainCUSBoost", "boost");
  MemberArrays local{};
  AllocateMemberSample(&local, set, n_m + n_M, "TrainCUSBoost");
  double *w, *cdf;
  char *ok;
  int *c_source, *partition, *sample, *sizes;
  AllocateOrExit(&w, static_cast<uint32_t>(n), "TrainCUSBoost", "w");
  AllocateOrExit(&cdf, static_cast<uint32_t>(n), "TrainCUSBoost", "cdf");
  AllocateOrExit(&ok, static_cast<uint32_t>(n), "TrainCUSBoost", "ok");
  AllocateOrExit(&c_source, static_cast<uint32_t>(n_M), "TrainCUSBoost", "c_source");
  AllocateOrExit(&partition, static_cast<uint32_t>(n_M), "TrainCUSBoost", "partition");
  AllocateOrExit(&sample, static_cast<uint32_t>(n_M), "TrainCUSBoost", "sample");
  AllocateOrExit(&sizes, static_cast<uint32_t>(K), "TrainCUSBoost", "sizes");
  SumsGuide guide;
  for (int i = 0; i < n; i++) w[i] = 1.0 / n;
  // Every round clusters a draw of the same rows: their exception lists are built
  // once, for every label of binary relevance.
  HeldKMeansRows lists = HoldKMeansRowsOfSet(set);
  const KMeansRows *held = lists.rows;
  for (int t = 0; t < boost->T && n > 0; t++) {
    DrawFromList(w, c.of[c.m], cdf, n_m, sample, &guide);
    int count = 0;
    for (; count < n_m; count++) SetMemberEntry(&local, set, count, sample[count]);
    DrawFromList(w, c.of[c.M], cdf, n_M, c_source, &guide);
    if (K > 0)
      kMeansOfHeldRows(params, partition, sizes, held, c_source, n_M, K,
                       params->k_means_maximum_iterations, nullptr);
    for (int cluster = 0; cluster < K; cluster++) {
      int size = 0;
      for (int k = 0; k < n_M; k++)
        if (partition[k] == cluster) sample[size++] = k;
      RandomizeVector(sample, size);
      if (size * ratio > 0.0) {
        const int keep = static_cast<int>(std::ceil(size * ratio));
        for (int q = 0; q < keep; q++) SetMemberEntry(&local, set, count++, c_source[sample[q]]);
      }
    }
    // A set of one class with a ratio of 0 would leave the member nothing to learn.
    if (count == 0)
      for (; count < n_M; count++) SetMemberEntry(&local, set, count, c_source[count]);
    MemberArrays drawn = local;
    drawn.n = count;
    TrainMember(params, boost->base, drawn, set, &boost->bcs[t], nullptr);
    const double err = ScoreMember(params, boost, t, local, set, w, nullptr, ok);
    bool outside = false;
    boost->alpha[t] = LogRatioAlpha(params, err, err >= 0.5, 1.0, &outside);
    if (outside) continue;
    for (int i = 0; i < n; i++)
      if (ok[i]) w[i] *= err / (1.0 - err);
    NormalizeVector(w, n);
  }
  ReleaseKMeansRowsOfSet(&lists);
  FREE(w);
  FREE(cdf);
  FREE(ok);
  FREE(c_source);
  FREE(partition);
  FREE(sample);
  FREE(sizes);
  FreeMemberArrays(&local);
  RestoreSharedSetFingerprint(told);
  return boost;
}

// ---- AsymBC ---------------------------------------------------------------------------

double Lambda_m(const double *lambda, int T, int m, const double *w, int n, const int *labels,
                double k, int c) {
  double W[2] = {0.0, 0.0};
  for (int i = 0; i < n; i++) W[labels[i] == 1] += w[i];
  // The share, not the total: weights below the normalisation floor are left
  // unnormalised, and a small total says nothing about the balance of the classes.
  const double total = W[0] + W[1];
  const double rho =
      W[c] > kNormalisationFloor * total && total > 0.0 ? W[1 - c] / W[c] : kGoneWeightRatio;
  double L = 0.0;
  for (int j = 0; j <= m - 2; j++) L += std::log10(lambda[j]);
  const double left = T - m + 1;
  // The weight ratio enters as a factor, rho^((T - m) / (T - m + 1)), which brings
  // the two classes' weights near balance. As exp(rho) it tilted the weights by
  // about e^k: the first members learnt samples of the minority alone, answered it
  // everywhere and, their error being measured on the tilted weights, took the
  // maximum vote.
  const double x = (std::log10(k) - L) / left + ((T - m) / left) * std::log(rho);
  return std::exp(AssignWithinBoundsScalar(-kTiltExponentLimit, x, kTiltExponentLimit));
}

BoostEnsemble *TrainAsymmetricBoostedClassifier(const GlobalParameters *params, double **data,
                                                int n, const int *labels, int n_features,
                                                int n_classes, int **sparse, const int *subset,
                                                const int *features) {
  RefuseBeyondDenseTwoClassSets("AsymmetricBoostedClassifier", n, n_features, n_classes, sparse,
                                subset, features);
  const EnsembleSet set = {data, n, labels, n_features, n_classes, sparse, subset, features};
  const ClassLists c = SplitClasses(labels, n);
  const int n_M = c.CountM(), n_m = c.Countm();
  const char *const kName = "TrainAsymmetricBoostedClassifier";
  MemberArrays local{};
  AllocateMemberArrays(&local, set, kName);
  BoostEnsemble *boost = NewBoostEnsemble(params->ensemble_size,
                                          params->multi_classifier_base_learner, kName, "boost");
  const int T = boost->T;
  double *w, *cdf, *h_t, *lambda;
  AllocateOrExit(&w, static_cast<uint32_t>(n), kName, "w");
  AllocateOrExit(&cdf, static_cast<uint32_t>(n), kName, "cdf");
  AllocateOrExit(&h_t, static_cast<uint32_t>(n), kName, "h_t");
  AllocateOrExit(&lambda, static_cast<uint32_t>(T), kName, "lambda");
  for (int i = 0; i < n; i++) w[i] = 1.0 / n;
  for (int t = 0; t < T && n > 0; t++) {
    // Without a minority instance there is no imbalance ratio and nothing to tilt
    // towards.
    lambda[t] = n_m > 0
                    ? Lambda_m(lambda, T, t + 1, w, n, labels, static_cast<double>(n_M) / n_m, c.m)
                    : 1.0;
    const double up = std::sqrt(lambda[t]);
    for (int i = 0; i < n; i++) w[i] *= labels[i] == c.m ? up : 1.0 / up;
    NormalizeVector(w, n);
    RunningSums(w, cdf, n);
    DrawMemberArrays(&local, set, cdf);
    TrainMember(params, boost->base, local, set, &boost->bcs[t], nullptr);
    const double err = ScoreMember(params, boost, t, local, set, w, h_t, nullptr);
    const double a = boost->alpha[t] = LogRatioAlpha(params, err, err >= 0.5, 0.5);
    for (int i = 0; i < n; i++) w[i] *= std::exp(-a * PlusMinus(labels[i]) * h_t[i]);
    NormalizeVector(w, n);
  }
  FREE(w);
  FREE(cdf);
  FREE(h_t);
  FREE(lambda);
  FreeMemberArrays(&local);
  return boost;
}

// ---- The records of the learner table ---------------------------------------------

// Their test rows walk the tree members a member at a time, as AdaBoost's do.
static constexpr LearnerFamily VoteFamily(const char *name, LearnerTrainOp train) {
  LearnerFamily family =
      EnsembleFamily(name, train, VoteEnsembleOutput, VoteEnsembleMargin, FreeVoteEnsemble);
  family.two_class_rows = VoteEnsembleTwoClassOutputsOfRows;
  return family;
}

const LearnerFamily kMPSUBoostLearners =
    VoteFamily("MPSUBoost", TrainFrameLearner<TrainMPSUBoost>);
const LearnerFamily kCUSBoostLearners = VoteFamily("CUSBoost", TrainFrameLearner<TrainCUSBoost>);
const LearnerFamily kAsymBCLearners =
    VoteFamily("AsymBC", TrainFrameLearner<TrainAsymmetricBoostedClassifier>);
