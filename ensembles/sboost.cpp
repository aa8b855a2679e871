// sBoost-1 and sBoost-2.
//
// The margin history of the iterations is kept as its running weighted sum, and
// the earlier members' confidence-rated votes on every instance as their running
// sum: both are all the later iterations read of them.
#include "ensembles/sboost.h"

#include <cmath>
#include <vector>

#include "core/error.h"
#include "core/parameters.h"
#include "core/vector.h"
#include "ensembles/distance-order.h"
#include "ensembles/ensemble.h"
#include "ensembles/members.h"
#include "ensembles/trainer-frame.h"
#include "ensembles/tree-members.h"
#include "single/knn-blocks.h"
#include "single/knn.h"
#include "single/learner-family.h"
#include "single/learner.h"

namespace {

int Sign(int label) { return 2 * label - 1; }

// theta[i] = 1 - (the number of the k nearest other instances of i's class) / k,
// among the instances of the mask (all when NULL); a slot left empty counts as
// another class.
void ComputeLocalOverlap(const EnsembleSet &s, int k, double *theta) {
  if (k < 1) {
    for (int i = 0; i < s.n; i++) theta[i] = 0.0;
    return;
  }
  const int K = k < s.n ? k : s.n;
  // Every instance searches the same set: the searches of a block of instances rule
  // out most rows from one product of the block (single/knn-blocks.h).
  ForEachQueryInBlocks(s.data, s.sparse, s.n, s.data, s.sparse, s.n, s.n_features, [&](int i) {
    // The instance itself is never its own neighbour.
    std::vector<int> mask(s.n, 1), neighbours(K > 0 ? K : 1, -1);
    if (s.subset)
      for (int j = 0; j < s.n; j++) mask[j] = s.subset[j];
    mask[i] = 0;
    kNNCategory(s.data[i], s.data, s.features, s.n, K, s.n_features, s.labels, 2, neighbours.data(),
                mask.data(), nullptr, nullptr, -1, s.sparse, s.sparse ? s.sparse[i] : nullptr);
    int same = 0;
    for (int p = 0; p < K; p++)
      same += neighbours[p] >= 0 && s.labels[neighbours[p]] == s.labels[i];
    theta[i] = 1.0 - static_cast<double>(same) / k;
  });
}

// ComputeLocalOverlap through the ordered distances of the instances (the same
// neighbours: the walk gives the list the search leaves). The nearest others do
// not depend on the labels: every label's set under binary relevance walks the
// one order.
void WalkLocalOverlap(const EnsembleSet &s, int k, CachedDistanceOrder *order, double *theta) {
  const int K = k < s.n ? k : s.n;
  std::vector<std::vector<int>> rows_of(s.n);
  for (int j = 0; j < s.n; j++)
    if (!s.subset || s.subset[j]) rows_of[j].push_back(j);
  std::vector<int> slot(K > 0 ? K : 1);
  std::vector<double> distance(K > 0 ? K : 1);
  for (int i = 0; i < s.n; i++) {
    // The instance itself is never its own neighbour.
    std::vector<int> own;
    own.swap(rows_of[i]);
    WalkNearestList(order, i, K, rows_of, slot.data(), distance.data());
    own.swap(rows_of[i]);
    int same = 0;
    for (int p = 0; p < K; p++) same += slot[p] >= 0 && s.labels[slot[p]] == s.labels[i];
    theta[i] = 1.0 - static_cast<double>(same) / k;
  }
}

}  // namespace

BoostEnsemble *TrainsBoost(const GlobalParameters *params, double **data, int n, const int *labels,
                           int n_features, int n_classes, int **sparse, const int *subset,
                           const int *features) {
  RefuseUnlessTwoClasses(n_classes, "sBoost only valid for two class problems");
  const EnsembleSet set = {data, n, labels, n_features, n_classes, sparse, subset, features};
  MemberArrays local{};
  AllocateMemberArrays(&local, set, "TrainsBoost", true);
  BoostEnsemble *boost = NewBoostEnsemble(
      params->ensemble_size, params->multi_classifier_base_learner, "TrainsBoost", "boost");
  double *w, *cdf, *theta, *omega;
  int *e;
  AllocateOrExit(&w, static_cast<uint32_t>(n), "TrainsBoost", "w");
  AllocateOrExit(&cdf, static_cast<uint32_t>(n), "TrainsBoost", "cdf");
  AllocateOrExit(&e, static_cast<uint32_t>(n), "TrainsBoost", "e");
  AllocateOrExit(&theta, static_cast<uint32_t>(n), "TrainsBoost", "theta");
  AllocateOrExit(&omega, static_cast<uint32_t>(n), "TrainsBoost", "omega");
  for (int i = 0; i < n; i++) w[i] = 1.0 / n;
  HeldDistances held = params->sboost_k >= 1 ? HoldDistances(set) : HeldDistances();
  if (held.order)
    WalkLocalOverlap(set, params->sboost_k, held.order, theta);
  else
    ComputeLocalOverlap(set, params->sboost_k, theta);
  ReleaseDistances(&held);
  for (int i = 0; i < n; i++) omega[i] = theta[i];
  // votes[i]: sum over the earlier members of alpha_s (2 p1_s(i) - 1);
  // history[i]: sum over the iterations of alpha_s times softmax row s at i.
  std::vector<double> votes(n, 0.0), history(n, 0.0), row(n), scores(2 * static_cast<size_t>(n));
  std::vector<int> classes(n);
  double S = 0.0;

  for (int t = 0; t < boost->T; t++) {
    TrainMember(params, boost->base, local, set, &boost->bcs[t], nullptr);
    KeptMemberAnswers(params, boost->base, &boost->bcs[t], local, set, classes.data(),
                      scores.data());
    // The hard vote as a sign: truncating 2 p1 - 1 would make every member with
    // scores strictly between 0 and 1 abstain everywhere.
    double A = 0.0, B = 0.0;
    for (int i = 0; i < n; i++) {
      e[i] = Sign(classes[i]);
      if (classes[i] == labels[i]) A += std::exp(-omega[i]) + w[i];
      B += Sign(labels[i]) * e[i];
    }
    double a = params->boosting_minimum_alpha;
    if (A <= B) {
      for (int i = 0; i < n; i++) w[i] = 1.0 / n;
    } else {
      // B not above 0 (no better than chance on the counts) has no finite log
      // ratio: the minimum alpha, and the update with it.
      if (B > 0.0) a = ClampAlpha(params, 0.5 * std::log(A / B));
      for (int i = 0; i < n; i++) w[i] *= std::exp(-a * e[i] * Sign(labels[i]) - omega[i]);
      NormalizeVector(w, n);
    }
    boost->alpha[t] = a;
    S += a;
    for (int i = 0; i < n; i++)
      row[i] = std::exp(S > 0.0 ? Sign(labels[i]) * (a * e[i] + votes[i]) / S : 0.0);
    NormalizeVector(row.data(), n);
    double largest = 0.0;
    for (int i = 0; i < n; i++) {
      votes[i] += a * (2.0 * scores[2 * i + 1] - 1.0);
      history[i] += a * row[i];
      if (history[i] > largest) largest = history[i];
    }
    for (int i = 0; i < n; i++)
      omega[i] = largest > 0.0 ? history[i] / largest * a * theta[i] : 0.0;
    RunningSums(w, cdf, n);
    DrawMemberArrays(&local, set, cdf);
  }
  FREE(w);
  FREE(cdf);
  FREE(e);
  FREE(theta);
  FREE(omega);
  FreeMemberArrays(&local);
  return boost;
}

int sBoostOutput(const GlobalParameters *params, const BoostEnsemble *boost, const double *x,
                 int n_features, const int *x_index, const int *features, double **train_data,
                 int n_train, const int *train_labels, const int *train_subset, int true_label,
                 int **train_sparse, double *probabilities, double *margin, bool neighbour_test) {
  const int q = params->sboost_q;
  // With fewer training instances than q the neighbourhood is never all of class 1;
  // a caller that hands no training classes gets the vote.
  if (neighbour_test && q >= 1 && q <= n_train && train_labels != nullptr) {
    std::vector<int> neighbours(q, -1);
    kNNCategory(x, train_data, features, n_train, q, n_features, train_labels, 2, neighbours.data(),
                train_subset, nullptr, nullptr, -1, train_sparse, x_index);
    int c1 = 0;
    for (int p = 0; p < q; p++) c1 += neighbours[p] >= 0 && train_labels[neighbours[p]] == 1;
    if (c1 == q) {
      if (probabilities) {
        probabilities[0] = 0.0;
        probabilities[1] = 1.0;
      }
      if (margin) *margin = true_label == 1 ? 1.0 : -1.0;
      return 1;
    }
  }
  double score[2] = {0.0, 0.0};
  AddWeightedMemberScores(params, boost->base, boost->bcs, boost->alpha, boost->T, x, n_features, 2,
                          x_index, features, train_data, n_train, train_labels, train_subset,
                          true_label, train_sparse, nullptr, score);
  // With normalised member scores, alpha (p1 - p0) = alpha (2 p1 - 1).
  const double F = score[1] - score[0];
  const double S = SumVector(boost->alpha, nullptr, boost->T);
  const double f = S > 0.0 ? F / S : 0.0;
  if (probabilities) {
    probabilities[1] = 0.5 * f + 0.5;
    probabilities[0] = 1.0 - probabilities[1];
  }
  if (margin) *margin = true_label == 1 ? f : -f;
  return F >= 0.0 ? 1 : 0;
}

// ---- The record of the learner table ------------------------------------------------

namespace {

int sBoostLearnerOutput(const GlobalParameters *o, const LearnerRow &row, const LearnerQuery &q,
                        const LearnerModel *, void *const *ensemble, double *v) {
  return sBoostOutput(o, static_cast<const BoostEnsemble *>(*ensemble), q.x, q.F, q.x_index, q.mask,
                      q.T, q.nT, q.TL, q.TM, q.y, q.TI, v, nullptr, row.flag != 0);
}

double sBoostLearnerMargin(const GlobalParameters *o, const LearnerRow &row, const LearnerQuery &q,
                           const LearnerModel *, void *const *ensemble) {
  double margin = 0.0;
  sBoostOutput(o, static_cast<const BoostEnsemble *>(*ensemble), q.x, q.F, q.x_index, q.mask, q.T,
               q.nT, q.TL, q.TM, q.y, q.TI, nullptr, &margin, row.flag != 0);
  return margin;
}

// sBoost-1's rows: the tree votes walked a block at a time, each row's scores added
// in member order as sBoostOutput adds them, so every row gets the bits of its own
// call. sBoost-2 is left to answer instance by instance: its neighbour test is
// searched once for every label of an instance, in blocks of instances.
bool sBoostTwoClassOutputsOfRows(const GlobalParameters *, const LearnerRow &row,
                                 const LearnerQuery &q, double *const *x, int *const *x_index,
                                 int n, const LearnerModel *, void *const *ensemble, int *classes,
                                 double *scores) {
  const BoostEnsemble *boost = static_cast<const BoostEnsemble *>(*ensemble);
  if (q.C != 2 || row.flag != 0) return false;
  std::vector<double> score(2 * static_cast<size_t>(n) + 2, 0.0);
  const bool walked = TreeMemberProbabilitiesOfRows(
      boost->base, boost->bcs, boost->T, x, x_index, n, q.F,
      [&](int t, int first, int last, const double *p) {
        const double a = boost->alpha[t];
        for (int i = first; i < last; i++)
          for (int c = 0; c < 2; c++)
            score[2 * static_cast<size_t>(i) + c] += a * p[2 * (i - first) + c];
      });
  if (!walked) return false;
  const double S = SumVector(boost->alpha, nullptr, boost->T);
  for (int i = 0; i < n; i++) {
    const double F = score[2 * static_cast<size_t>(i) + 1] - score[2 * static_cast<size_t>(i)];
    const double f = S > 0.0 ? F / S : 0.0;
    double v[2];
    v[1] = 0.5 * f + 0.5;
    v[0] = 1.0 - v[1];
    classes[i] = F >= 0.0 ? 1 : 0;
    scores[i] = TwoClassScoreOfProbabilities(v);
  }
  return true;
}

constexpr LearnerFamily sBoostFamily(bool rows_together) {
  LearnerFamily family = EnsembleFamily("sBoost", TrainFrameLearner<TrainsBoost>,
                                        sBoostLearnerOutput, sBoostLearnerMargin, FreeVoteEnsemble);
  if (rows_together) family.two_class_rows = sBoostTwoClassOutputsOfRows;
  return family;
}

}  // namespace

const LearnerFamily ksBoostLearners = sBoostFamily(true);
const LearnerFamily ksBoostNeighbourLearners = sBoostFamily(false);
