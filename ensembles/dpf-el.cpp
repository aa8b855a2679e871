// DPF-EL: density-peak undersampling of the majority class inside a boosting loop.
//
// The majority partition and the cluster draws are fixed once per training; only
// the roulette tables change with the weights, so every member's sample holds the
// same number of instances of each cluster, drawn in proportion to the instance
// weights inside it.
#include "ensembles/dpf-el.h"

#include <cmath>
#include <vector>

#include "core/error.h"
#include "core/parameters.h"
#include "core/random.h"
#include "core/vector.h"
#include "ensembles/ensemble.h"
#include "ensembles/members.h"
#include "ensembles/trainer-frame.h"
#include "external/density-peaks.h"
#include "multilabel/ml-boost-weights.h"
#include "single/learner.h"

namespace {

// A weighted draw among the entries list[0 .. count - 1] of the caller's set:
// running sums of their weights, then one roulette draw; returns the drawn entry.
int DrawFromList(const int *list, int count, const double *w, double *cdf) {
  double sum = 0.0;
  for (int k = 0; k < count; k++) cdf[k] = sum += w[list[k]];
  return list[DrawByCumulativeWeights(cdf, count)];
}

}  // namespace

int DensityClusterDraws(const int *clusters, const double *density, int count, int n_clusters,
                        int minimum, int *draws) {
  std::vector<double> share(n_clusters > 0 ? n_clusters : 1, 0.0);
  std::vector<int> size(share.size(), 0);
  for (int j = 0; j < count; j++) {
    const int c = clusters[j];
    if (c < 0 || c >= n_clusters) continue;
    share[c] += density[j];
    size[c]++;
  }
  NormalizeVector(share.data(), n_clusters);
  double wanted = 0.0;
  for (int c = 0; c < n_clusters; c++) wanted += size[c] * share[c];
  // Densities that are all 0 say nothing: the clusters share by size alone.
  if (!(wanted > 0.0)) {
    for (int c = 0; c < n_clusters; c++)
      share[c] = count > 0 ? static_cast<double>(size[c]) / count : 0.0;
    wanted = 0.0;
    for (int c = 0; c < n_clusters; c++) wanted += size[c] * share[c];
  }
  // Undersampling the majority below the minority would turn the imbalance
  // around: the members would then favour the minority class.
  const double scale = wanted > 0.0 && wanted < minimum ? minimum / wanted : 1.0;
  int total = 0;
  for (int c = 0; c < n_clusters; c++) {
    const double d = size[c] * share[c] * scale;
    draws[c] = d >= 1.0 ? static_cast<int>(d) : 0;
    total += draws[c];
  }
  return total;
}

BoostEnsemble *TrainDPF_EL(const GlobalParameters *params, double **data, int n, const int *labels,
                           int n_features, int n_classes, int **sparse, const int *subset,
                           const int *features) {
  RefuseUnlessTwoClasses(n_classes, "DPF-EL only valid for two class problems");
  RefuseSparseData(sparse, "Sparse format for DPF-EL method");
  RefusePartialFeatureMask(features, n_features, "Subspace for DPF-EL method");
  RefusePartialInstanceMask(subset, n, "Subset for DPF-EL method");
  BoostEnsemble *boost = NewBoostEnsemble(
      params->ensemble_size, params->multi_classifier_base_learner, "TrainDPF_EL", "boost");
  if (n <= 0) {
    // Nothing to learn: the record stays without members.
    boost->T = 0;
    return boost;
  }

  // The trainer's own labels: the repair of a missing class must not reach the
  // caller, whose later methods read the same array.
  std::vector<int> y(labels, labels + n);
  int count[2] = {0, 0};
  for (int i = 0; i < n; i++) count[y[i] == 1]++;
  const int M = count[1] > count[0] ? 1 : 0, minority_class = 1 - M;
  std::vector<int> majority, minority;
  for (int i = 0; i < n; i++) {
    if (y[i] == M) majority.push_back(i);
  }
  if (count[0] == 0 || count[1] == 0) {
    // The drawn instance stays in the majority list too.
    const int r = RandomIndex(0, n);
    y[r] = minority_class;
    minority.push_back(r);
  } else {
    for (int i = 0; i < n; i++)
      if (y[i] == minority_class) minority.push_back(i);
  }
  const int n_M = static_cast<int>(majority.size()), n_m = static_cast<int>(minority.size());

  // The majority partition, once.
  int C = params->dpf_el_c < n_M ? params->dpf_el_c : n_M;
  if (C < 1) C = 1;
  double **m_data, *rho;
  int *clusters, *centres;
  AllocateOrExit(&m_data, static_cast<uint32_t>(n_M), "TrainDPF_EL", "m_data");
  AllocateOrExit(&rho, static_cast<uint32_t>(n_M), "TrainDPF_EL", "rho");
  AllocateOrExit(&clusters, static_cast<uint32_t>(n_M), "TrainDPF_EL", "clusters");
  AllocateOrExit(&centres, static_cast<uint32_t>(C), "TrainDPF_EL", "centres");
  for (int j = 0; j < n_M; j++) m_data[j] = data[majority[j]];
  DensityPeakClustering(params, m_data, n_M, n_features, C, centres, rho, clusters);
  std::vector<int> draws(C);
  const int J = n_m + DensityClusterDraws(clusters, rho, n_M, C, n_m, draws.data());
  // Each cluster's members as instances of the caller's set, in list order.
  std::vector<std::vector<int>> members(C);
  for (int j = 0; j < n_M; j++) members[clusters[j]].push_back(majority[j]);

  const EnsembleSet set = {data, n, y.data(), n_features, 2, nullptr, nullptr, features};
  MemberArrays local{};
  AllocateMemberSample(&local, set, J, "TrainDPF_EL");
  double *w, *cdf, *h_t;
  AllocateOrExit(&w, static_cast<uint32_t>(n), "TrainDPF_EL", "w");
  AllocateOrExit(&cdf, static_cast<uint32_t>(n), "TrainDPF_EL", "cdf");
  AllocateOrExit(&h_t, static_cast<uint32_t>(n), "TrainDPF_EL", "h_t");
  for (int i = 0; i < n; i++) w[i] = 1.0 / n;
  std::vector<int> classes(n);
  std::vector<double> scores(2 * static_cast<size_t>(n));

  for (int t = 0; t < boost->T; t++) {
    int k = 0;
    for (; k < n_m; k++) SetMemberEntry(&local, set, k, DrawFromList(minority.data(), n_m, w, cdf));
    for (int c = 0; c < C; c++) {
      for (int d = 0; d < draws[c]; d++, k++) {
        SetMemberEntry(
            &local, set, k,
            DrawFromList(members[c].data(), static_cast<int>(members[c].size()), w, cdf));
        local.labels[k] = M;
      }
    }
    TrainMember(params, boost->base, local, set, &boost->bcs[t], nullptr);
    MemberAnswers(params, boost->base, &boost->bcs[t], set, classes.data(), scores.data());
    double e = 0.0;
    for (int i = 0; i < n; i++) {
      if (classes[i] != y[i]) e += w[i];
      h_t[i] = 2.0 * scores[2 * i + 1] - 1.0;
    }
    const double a = boost->alpha[t] = LogRatioAlpha(params, e, e >= 0.5, 1.0);
    for (int i = 0; i < n; i++) w[i] *= std::exp(-a * (2.0 * y[i] - 1.0) * h_t[i]);
    NormalizeVector(w, n);
  }
  FREE(w);
  FREE(cdf);
  FREE(h_t);
  FREE(m_data);
  FREE(rho);
  FREE(clusters);
  FREE(centres);
  FreeMemberArrays(&local);
  return boost;
}

// ---- The record of the learner table ------------------------------------------------

const LearnerFamily kDPFELLearners =
    EnsembleFamily("DPF-EL", TrainFrameLearner<TrainDPF_EL>, VoteEnsembleOutput, VoteEnsembleMargin,
                   FreeVoteEnsemble);
