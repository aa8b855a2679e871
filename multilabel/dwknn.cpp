// Distance-weighted multi-label kNN: weighted votes of the k nearest neighbours.
#include "multilabel/dwknn.h"

#include <cmath>

#include "core/distance.h"
#include "core/error.h"
#include "core/names.h"
#include "core/parameters.h"
#include "core/vector.h"
#include "multilabel/ml-method-family.h"
#include "multilabel/mlknn.h"

namespace {

// Below this spread of the counted distances the neighbours are equally near.
constexpr double kEqualDistance = 1e-6;

}  // namespace

// Falls linearly from 1 at the nearest neighbour to 0 at the farthest, whose vote therefore has no
// effect. With d1 = 1 and dk = 3, a distance of 2 weighs 0.5.
double Dudani(double d, double d1, double dk) {
  // Avoids dividing by zero when all distances agree, which includes the case of a single
  // neighbour.
  if (std::fabs(dk - d1) <= kEqualDistance) return 1.0;
  return (dk - d) / (dk - d1);
}

// Falls from 1 at the nearest to 0.5 at the farthest, so every neighbour keeps a say. With d1 = 1
// and dk = 3, a distance of 2 weighs (1 + 2) / 4 = 0.75.
double Macleod(double d, double d1, double dk) {
  if (std::fabs(dk - d1) <= kEqualDistance) return 1.0;
  return ((dk - d) + (dk - d1)) / (2.0 * (dk - d1));
}

// Depends on the distance alone, not on the other neighbours: 1 at distance 0, about 0.37 at
// distance 1.
double Zavrel(double d) { return std::exp(-d); }

void TrainDWkNN(const GlobalParameters *params, DWkNNClassifier *model) {
  model->k = params->ml_knn_k;
}

void DWkNNClassify(int method, const DWkNNClassifier *model, const double *x, double **data,
                   int **index, int features, const int *x_index, int **cache,
                   int **label_selection, const int *S, int **labels, const int *n_labels, int L,
                   const int *subspace, int *n_predicted, int *predicted, double *scores, int n) {
  if (label_selection != nullptr) {
    OnErrorExit(kNotYetImplemented, "Partial instance selection for MLC-DWkNN");
  }
  // Without this test an unknown id would end up in the last branch below and be weighted as
  // Zavrel.
  if (method != ML_MLC_DWKNN_D && method != ML_MLC_DWKNN_M && method != ML_MLC_DWKNN_Z) {
    OnErrorExit(kInvalidArguments, "Should not be in DWKNN function");
  }
  // A negative k is treated as 0: no search is made and no label is predicted.
  const int k = model->k > 0 ? model->k : 0;
  int *neighbours = nullptr;
  double *distances = nullptr;
  double *weights = nullptr;
  int m = 0;
  if (k > 0) {
    ALLOCATE(neighbours, k);
    ALLOCATE(distances, k);
    ALLOCATE(weights, k);
    GetkNeighborsForML(x, data, n, index, features, x_index, k, neighbours, S, cache, -1, false,
                       nullptr, L, nullptr, -1, subspace);
    while (m < k && neighbours[m] >= 0) m++;
  }
  for (int j = 0; j < m; j++) {
    const int nb = neighbours[j];
    // The search hands back indices only, so the distances are computed again, over the same
    // subspace.
    distances[j] = EuclideanDistanceSparseDataSubspace(
        x, data[nb], features, x_index, index != nullptr ? index[nb] : nullptr, subspace);
  }
  for (int j = 0; j < m; j++) {
    // The first and last entries serve as the extremes, which relies on the list running from
    // nearest to farthest.
    const double d1 = distances[0];
    const double dk = distances[m - 1];
    if (method == ML_MLC_DWKNN_D) {
      weights[j] = Dudani(distances[j], d1, dk);
    } else if (method == ML_MLC_DWKNN_M) {
      weights[j] = Macleod(distances[j], d1, dk);
    } else {
      weights[j] = Zavrel(distances[j]);
    }
  }

  for (int l = 0; l < L; l++) scores[l] = 0.0;
  double total = 0.0;
  for (int j = 0; j < m; j++) {
    const int nb = neighbours[j];
    total += weights[j];
    // The neighbour's list is ascending: walk it beside the labels.
    int c = 0;
    for (int l = 0; l < L; l++) {
      const bool holds = c < n_labels[nb] && labels[nb][c] == l;
      if (holds) c++;
      // The score becomes the weight of the holders minus the weight of the others, so its sign
      // gives the decision.
      scores[l] += holds ? weights[j] : -weights[j];
    }
  }
  *n_predicted = 0;
  // With no neighbour there is no vote at all: predict nothing rather than every
  // label on a vote of 0 >= 0.
  if (m > 0) {
    for (int l = 0; l < L; l++) {
      // A tie counts in favour: one holder and one non-holder of equal weight give 0, and the
      // label is predicted.
      if (scores[l] >= 0.0) predicted[(*n_predicted)++] = l;
    }
  }
  // Adding total turns holders minus others into twice the holders' weight, hence the halving.
  // Weights 1, 0.5 and 0 with only the first neighbour holding the label give (0.5 + 1.5) / 2 = 1.
  // This must follow the decision above, since afterwards no score is negative.
  for (int l = 0; l < L; l++) scores[l] = (scores[l] + total) / 2.0;
  NormalizeVector(scores, L);

  // The three arrays are allocated together, so testing one covers all.
  if (neighbours != nullptr) {
    FREE(neighbours);
    FREE(distances);
    FREE(weights);
  }
}

// ---- The record of the method table (multilabel/ml-method-family.h) ----

namespace {

void TrainDWkNNMethod(GlobalParameters *params, const MLMethodRow &, const MLTrainingCall &c) {
  TrainDWkNN(params, &c.model->dwknn);
}
// No cache is passed on, so the neighbours are searched for in each call; row.id selects the
// weight.
void ClassifyDWkNNMethod(const GlobalParameters *, const MLMethodRow &row,
                         const MLClassifyCall &c) {
  DWkNNClassify(row.id, &c.model->dwknn, c.x, c.train_data, c.train_index, c.features, c.x_index,
                nullptr, c.label_selection, c.S, c.train_labels, c.train_n_labels, c.L, c.subspace,
                c.n_predicted, c.predicted, c.scores, c.n_train);
}
// The model is k alone: nothing to release.
void FreeDWkNNMethod(GlobalParameters *, const MLMethodRow &, MLClassifier *, int, int, int,
                     MLEnsemble *) {}

}  // namespace

const MLMethodFamily kDWkNNMethods = {
    "MLC-DWkNN",     TrainDWkNNMethod,           ClassifyDWkNNMethod,
    FreeDWkNNMethod, ML_BIPARTITION_AND_RANKING, kNoRefusal};
