// GrPloss and NNBoost.
#include "ensembles/grploss.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/constants.h"
#include "core/distance.h"
#include "core/error.h"
#include "core/matrix.h"
#include "core/parameters.h"
#include "core/vector.h"
#include "data/ml-dataset.h"
#include "ensembles/ensemble.h"
#include "ensembles/members.h"
#include "ensembles/trainer-frame.h"
#include "ensembles/tree-members.h"
#include "single/learner.h"

namespace {

// Edges from this on give the maximum alpha.
constexpr double kEdgeHigh = 0.999999;
// A distance at most this puts an instance on its class centroid.
constexpr double kOnCentroid = 1e-6;
// Used in place of 1 / d, which has no finite value at d = 0, so an instance lying on its centroid
// still gets a weight that can be normalised.
constexpr double kOnCentroidWeight = 100000.0;

}  // namespace

BoostEnsemble *TrainGrPloss(const GlobalParameters *params, double **data, int n, const int *labels,
                            int n_features, int n_classes, int **sparse, const int *subset,
                            const int *features) {
  // Only views of the caller's arrays go into the set, so nothing in it is released here.
  const EnsembleSet set = {data, n, labels, n_features, n_classes, sparse, subset, features};
  MemberArrays m{};
  AllocateMemberArrays(&m, set, "TrainGrPloss", true);
  BoostEnsemble *boost = NewBoostEnsemble(
      params->ensemble_size, params->multi_classifier_base_learner, "TrainGrPloss", "boost");
  double *w, *cdf;
  AllocateOrExit(&w, static_cast<uint32_t>(n), "TrainGrPloss", "w");
  AllocateOrExit(&cdf, static_cast<uint32_t>(n), "TrainGrPloss", "cdf");
  // The start is uniform, and the first member trains on the arrays as AllocateMemberArrays left
  // them. Each later member trains on the sample drawn at the end of the round before.
  for (int i = 0; i < n; i++) w[i] = 1.0 / n;
  const int K = n_classes;
  std::vector<int> classes(n > 0 ? n : 1);
  // Row i of the n by K score table starts at i * K. The product is taken in size_t so that a
  // large set does not overflow int, and the sizes of at least 1 keep the buffers non-empty when n
  // or K is 0.
  std::vector<double> p(static_cast<size_t>(n > 0 ? n : 1) * (K > 0 ? K : 1));
  std::vector<double> u(n > 0 ? n : 1);
  for (int t = 0; t < boost->T; t++) {
    TrainMember(params, boost->base, m, set, &boost->bcs[t], nullptr);
    // The answers are taken over the whole set, not over the drawn sample, because every
    // instance's weight is updated below.
    KeptMemberAnswers(params, boost->base, &boost->bcs[t], m, set, classes.data(), p.data());
    double r = 0.0;
    for (int i = 0; i < n; i++) {
      const double *pi = &p[static_cast<size_t>(i) * K];
      double others = 0.0;
      for (int c = 0; c < K; c++)
        if (c != labels[i]) others += pi[c];
      // With three classes, scores 0.6, 0.3 and 0.1 and label 0, u = 0.6 - (0.3 + 0.1) / 2 = 0.4.
      // A single class has no others to average, and the test on K avoids dividing by zero.
      u[i] = pi[labels[i]] - (K > 1 ? others / (K - 1) : 0.0);
      r += w[i] * u[i];
    }
    double a;
    // The outer branches keep the logarithm finite: r = 1 would divide by zero and r = -1 would
    // take the log of zero. In between, r = 0.5 gives ln(1.5 / 0.5), about 1.099, before clamping,
    // and r = 0 gives ln 1 = 0. A negative edge gives a negative logarithm.
    if (r >= kEdgeHigh)
      a = params->boosting_maximum_alpha;
    else if (r > -1.0)
      a = ClampAlpha(params, std::log((1.0 + r) / (1.0 - r)));
    else
      a = params->boosting_minimum_alpha;
    boost->alpha[t] = a;
    // With a = 1.099, an instance at u = 0.5 is scaled by about 0.76 and one at u = -0.5 by about
    // 1.32, so poorly scored instances are drawn more often in the next round.
    for (int i = 0; i < n; i++) w[i] *= std::exp(-0.5 * a * u[i]);
    NormalizeVector(w, n);
    // The roulette reads running sums, so cdf has to be rebuilt after every change of w and before
    // the draw.
    RunningSums(w, cdf, n);
    DrawMemberArrays(&m, set, cdf);
  }
  FREE(w);
  FREE(cdf);
  FreeMemberArrays(&m);
  return boost;
}

int GrPlossOutput(const GlobalParameters *params, const BoostEnsemble *boost, const double *x,
                  int n_features, int n_classes, const int *x_index, const int *features,
                  double **train_data, int n_train, const int *train_labels,
                  const int *train_subset, int true_label, int **train_sparse,
                  double *probabilities, double *margin) {
  // The scores start at zero because the members' weighted scores are added into this buffer.
  std::vector<double> score(n_classes > 0 ? n_classes : 1, 0.0);
  AddWeightedMemberScores(params, boost->base, boost->bcs, boost->alpha, boost->T, x, n_features,
                          n_classes, x_index, features, train_data, n_train, train_labels,
                          train_subset, true_label, train_sparse, nullptr, score.data());
  return ScoreOutput(score.data(), n_classes, true_label, probabilities, margin);
}

// Works in two passes: the first sums and averages the rows with mask entry 1 into one centroid
// per class, the second measures every instance, masked or not, against the centroid of its own
// label. Labels index the centroid rows directly, so they must lie in 0 to n_classes - 1.
void GetNNBoostWeights(double **data, int n, const int *labels, int **sparse, const int *mask,
                       int n_classes, int n_features, const int *features, double *weights) {
  double **centroids;
  AllocateScalarMatrix(&centroids, n_classes, n_features);
  ZeroScalarMatrix(centroids, n_classes, n_features);
  std::vector<int> count(n_classes > 0 ? n_classes : 1, 0);
  for (int i = 0; i < n; i++) {
    if (mask[i] != 1) continue;
    double *row = centroids[labels[i]];
    count[labels[i]]++;
    if (sparse) {
      // Entry 0 of a sparse index row holds its length, and entries 1 onwards hold feature numbers
      // counted from 1, hence the - 1 for the dense centroid row.
      for (int k = 1; k <= sparse[i][0]; k++) row[sparse[i][k] - 1] += data[i][k];
    } else {
      for (int f = 0; f < n_features; f++) row[f] += data[i][f];
    }
  }
  // The test on count[c] leaves a class without counted instances at its zero row instead of
  // dividing by zero.
  for (int c = 0; c < n_classes; c++)
    for (int f = 0; f < n_features && count[c] > 0; f++) centroids[c][f] /= count[c];
  int **centroids_index = nullptr;
  // The centroids stay dense while rows are summed, and are converted only once the means are
  // final, so that both arguments of the distance below have the same format.
  if (sparse) {
    AllocateOrExit(&centroids_index, static_cast<uint32_t>(n_classes), "GetNNBoostWeights",
                   "centroids_index");
    for (int c = 0; c < n_classes; c++)
      ConvertToSparseFormat(&centroids[c], &centroids_index[c], n_features);
  }
#pragma omp parallel for schedule(dynamic, 1) if (n >= kParallelInstanceMinimum)
  // Each iteration writes only weights[i] and reads the finished centroids, so the result does not
  // depend on the thread count.
  for (int i = 0; i < n; i++) {
    const int y = labels[i];
    const double d = EuclideanDistanceSparseDataSubspace(
        data[i], centroids[y], n_features, sparse ? sparse[i] : nullptr,
        sparse ? centroids_index[y] : nullptr, features);
    weights[i] = d > kOnCentroid ? 1.0 / d : kOnCentroidWeight;
  }
  if (centroids_index) FreeIntegerMatrix(&centroids_index, n_classes);
  FreeScalarMatrix(&centroids, n_classes);
}

// Unlike TrainGrPloss, this draws before it trains, and w is computed afresh each round. What
// passes from one round to the next is mask, the record of which instances the last member got
// right.
BoostEnsemble *TrainNNBoost(const GlobalParameters *params, double **data, int n, const int *labels,
                            int n_features, int n_classes, int **sparse, const int *subset,
                            const int *features) {
  const EnsembleSet set = {data, n, labels, n_features, n_classes, sparse, subset, features};
  MemberArrays m{};
  AllocateMemberArrays(&m, set, "TrainNNBoost", true);
  BoostEnsemble *boost = NewBoostEnsemble(
      params->ensemble_size, params->multi_classifier_base_learner, "TrainNNBoost", "boost");
  double *w, *cdf;
  int *mask;
  AllocateOrExit(&w, static_cast<uint32_t>(n), "TrainNNBoost", "w");
  AllocateOrExit(&cdf, static_cast<uint32_t>(n), "TrainNNBoost", "cdf");
  AllocateOrExit(&mask, static_cast<uint32_t>(n), "TrainNNBoost", "mask");
  // No member has answered yet, so the first centroids are the means of whole classes.
  for (int i = 0; i < n; i++) mask[i] = 1;
  std::vector<int> classes(n > 0 ? n : 1);
  for (int t = 0; t < boost->T; t++) {
    GetNNBoostWeights(data, n, labels, sparse, mask, n_classes, n_features, features, w);
    NormalizeVector(w, n);
    RunningSums(w, cdf, n);
    DrawMemberArrays(&m, set, cdf);
    TrainMember(params, boost->base, m, set, &boost->bcs[t], nullptr);
    KeptMemberAnswers(params, boost->base, &boost->bcs[t], m, set, classes.data(), nullptr);
    int wrong = 0;
    for (int i = 0; i < n; i++) {
      // The mask is 1 for a right answer and 0 for a wrong one, so 1 - mask[i] counts the errors.
      mask[i] = classes[i] == labels[i];
      wrong += 1 - mask[i];
    }
    const double e = n > 0 ? static_cast<double>(wrong) / n : 0.0;
    // The member weight is the plain ratio, without a logarithm: 2 wrong of 10 gives e = 0.2 and
    // 0.8 / 0.2 = 4 before clamping. The first branch avoids dividing by an error at or near zero.
    boost->alpha[t] = e <= kRatioDenominatorMinimum ? params->boosting_maximum_alpha
                                                    : ClampAlpha(params, (1.0 - e) / e);
  }
  FREE(w);
  FREE(cdf);
  FREE(mask);
  FreeMemberArrays(&m);
  return boost;
}

// ---- The records of the learner table ---------------------------------------------

const LearnerFamily kGrPlossLearners =
    EnsembleFamily("GrPloss", TrainFrameLearner<TrainGrPloss>, FrameLearnerOutput<GrPlossOutput>,
                   FrameLearnerMargin<GrPlossOutput>, FreeFrameLearner<FreeAdaBoost>);
// The members vote with the weights stored in alpha, so the shared vote functions serve here,
// whereas GrPloss sums class scores and needs an output function of its own.
const LearnerFamily kNNBoostLearners =
    EnsembleFamily("NNBoost", TrainFrameLearner<TrainNNBoost>, VoteEnsembleOutput,
                   VoteEnsembleMargin, FreeVoteEnsemble);
