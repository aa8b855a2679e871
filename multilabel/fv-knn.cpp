// FV-kNN: fuzzy votes of the training instances, weighted by distance.
#include "multilabel/fv-knn.h"

#include <vector>

#include "core/distance.h"
#include "core/error.h"
#include "core/matrix.h"
#include "core/names.h"
#include "core/parameters.h"
#include "core/vector.h"
#include "multilabel/ml-method-family.h"
#include "multilabel/mlknn.h"
#include "single/knn-blocks.h"

namespace {

// The share of an instance's own labels and of its neighbourhood in its votes.
constexpr double kOwnVote = 0.51;
constexpr double kNeighbourVote = 0.49;
// Below this spread of distances the neighbours are equally near.
constexpr double kEqualDistance = 1e-6;

void RefusePartialSelection(int **label_selection) {
  if (label_selection != nullptr) {
    OnErrorExit(kNotYetImplemented, "Partial instance selection for FV-kNN");
  }
}

const int *IndexRow(int **index, int i) { return index != nullptr ? index[i] : nullptr; }

}  // namespace

void TrainFVkNN(FVkNNClassifier *model, const GlobalParameters *params, double **data, int n,
                int **labels, const int *n_labels, int L, int **cache, const int *S,
                int **label_selection, const int *subspace, int **index, int features) {
  RefusePartialSelection(label_selection);
  model->k = params->ml_knn_k;
  const int k = model->k > 0 ? model->k : 0;
  AllocateScalarMatrix(&model->votes, n, L);
  // Each instance writes only its own votes; the searches run in blocks of
  // training instances, which compute their distances together.
  ForEachQueryInBlocks(data, index, n, data, index, n, features, [&](int i) {
    double *votes = model->votes[i];
    for (int l = 0; l < L; l++) votes[l] = 0.0;
    std::vector<int> neighbours(k > 0 ? k : 1);
    int m = 0;
    if (k > 0) {
      GetkNeighborsForML(data[i], data, n, index, features, IndexRow(index, i), k,
                         neighbours.data(), S, cache, cache != nullptr ? i : -1, false, nullptr, L,
                         nullptr, -1, subspace);
      while (m < k && neighbours[m] >= 0) m++;
    }
    for (int j = 0; j < m; j++) {
      const int nb = neighbours[j];
      for (int c = 0; c < n_labels[nb]; c++) votes[labels[nb][c]] += 1.0;
    }
    // Without a neighbour there is no fraction (0/0): the own labels vote alone.
    for (int l = 0; l < L; l++) votes[l] = m > 0 ? kNeighbourVote * votes[l] / m : 0.0;
    for (int c = 0; c < n_labels[i]; c++) votes[labels[i][c]] += kOwnVote;
  });
}

void FVkNNClassify(const FVkNNClassifier *model, const double *x, double **data, int n, int **index,
                   const int *x_index, int features, const int *S, int **label_selection,
                   int **cache, int L, const int *subspace, double *scores, int *n_predicted,
                   int *predicted) {
  RefusePartialSelection(label_selection);
  if (cache != nullptr) OnErrorExit(kNotYetImplemented, "Neighbors cache for FV-kNN");
  for (int l = 0; l < L; l++) scores[l] = 0.0;
  *n_predicted = 0;
  const int slots = model->k > 0 ? model->k + 1 : 0;
  if (slots < 2) return;
  int *neighbours;
  double *distances;
  ALLOCATE(neighbours, slots);
  ALLOCATE(distances, slots);
  GetkNeighborsForML(x, data, n, index, features, x_index, slots, neighbours, S, nullptr, -1, false,
                     nullptr, L, nullptr, -1, subspace);
  int m = 0;
  while (m < slots && neighbours[m] >= 0) m++;
  for (int j = 0; j < m; j++) {
    distances[j] = EuclideanDistanceSparseDataSubspace(x, data[neighbours[j]], features, x_index,
                                                       IndexRow(index, neighbours[j]), subspace);
  }
  // The last neighbour found only fixes the scale; with fewer than two there is
  // no weighted vote and the scores stay 0.
  if (m >= 2) {
    const double spread = distances[m - 1] - distances[0];
    for (int j = 0; j < m - 1; j++) {
      const double g = spread > kEqualDistance ? (distances[m - 1] - distances[j]) / spread : 0.0;
      const double *votes = model->votes[neighbours[j]];
      for (int l = 0; l < L; l++) {
        const double v = g * votes[l];
        if (v > scores[l]) scores[l] = v;
      }
    }
  }
  for (int l = 0; l < L; l++) {
    if (scores[l] > 0.5) predicted[(*n_predicted)++] = l;
  }
  NormalizeVector(scores, L);
  FREE(neighbours);
  FREE(distances);
}

void FreeFVkNN(FVkNNClassifier *model, int n) { FreeScalarMatrix(&model->votes, n); }

// ---- The record of the method table (multilabel/ml-method-family.h) ----

namespace {

void TrainFVkNNMethod(GlobalParameters *params, const MLMethodRow &, const MLTrainingCall &c) {
  TrainFVkNN(&c.model->fvknn, params, c.data, c.n, c.labels, c.n_labels, c.L, c.cache, c.S,
             c.label_selection, c.subspace, c.index, c.features);
}
void ClassifyFVkNNMethod(const GlobalParameters *, const MLMethodRow &, const MLClassifyCall &c) {
  FVkNNClassify(&c.model->fvknn, c.x, c.train_data, c.n_train, c.train_index, c.x_index, c.features,
                c.S, c.label_selection, c.cache, c.L, c.subspace, c.scores, c.n_predicted,
                c.predicted);
}
void FreeFVkNNMethod(GlobalParameters *, const MLMethodRow &, MLClassifier *model, int, int,
                     int n_train, MLEnsemble *) {
  FreeFVkNN(&model->fvknn, n_train);
}

}  // namespace

const MLMethodFamily kFVkNNMethods = {
    "FV-kNN",        TrainFVkNNMethod,           ClassifyFVkNNMethod,
    FreeFVkNNMethod, ML_BIPARTITION_AND_RANKING, kNoRefusal};
