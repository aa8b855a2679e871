// Stacked ML-kNN: ML-kNN on the features, then ML-kNN on the first layer's scores.
#include "multilabel/stacked-mlknn.h"

#include "core/error.h"
#include "core/matrix.h"
#include "core/names.h"
#include "core/parameters.h"
#include "multilabel/ml-method-family.h"
#include "multilabel/ml-method.h"

// Trains one ML-kNN model on the instances' features and a second on the L label scores the first
// gives those same instances, then sends a query through both in that order. The training score
// matrix stays in the model, because classification hands it to the second layer as its training
// data. It must therefore live as long as the two layers, and its release needs the same n. The
// adapters at the end unpack the call records of the method table and work on the stacked member
// of the shared model record.
void TrainStackedMLkNN(GlobalParameters *params, double **data, int n, int **labels, int *n_labels,
                       int L, int *S, int features, int **index, int **cache,
                       StackedMLkNNClassifier *model, int **label_selection, int k, bool create,
                       int *subspace) {
  // This call has to come first: the second layer's training data are scores that only a trained
  // first layer can give.
  TrainMultiLabelkNearestNeighbors(params, data, n, labels, n_labels, L, S, features, index, cache,
                                   &model->layer1, label_selection, k, create, subspace);
  int **predicted;
  double **scores;
  int *n_predicted;
  // Of the three buffers only scores outlives this function; predicted and n_predicted are there
  // because ClassifyDataset writes them.
  AllocateIntegerMatrix(&predicted, n, L);
  AllocateScalarMatrix(&scores, n, L);
  ALLOCATE(n_predicted, n);

  // ClassifyDataset expects the general model record, so the first layer is put into a temporary
  // one. Ownership of the layer's tables stays with model->layer1, which is why this record is not
  // released.
  MLClassifier first{};
  first.mlknn = model->layer1;
  bool classification = false, ranking = false;
  // The training set is passed both as the queries and as the training data, so row i of scores
  // describes the instance whose labels are in row i of labels. The second layer relies on that
  // pairing.
  ClassifyDataset(params, ML_ML_KNN, data, predicted, scores, &classification, &ranking, data, n,
                  labels, n_labels, L, n_predicted, features, index, index, n, S, cache,
                  label_selection, &first, subspace, nullptr);

  // The second layer's rows are L score columns: a feature mask of the
  // original features does not describe them, so it gets none.
  TrainMultiLabelkNearestNeighbors(params, scores, n, labels, n_labels, L, S, L, nullptr, nullptr,
                                   &model->layer2, nullptr, params->sml_knn_second_layer_k, create,
                                   nullptr);
  // Ownership of the matrix moves to the model here, so it is missing from the releases below.
  model->train_scores = scores;
  FreeIntegerMatrix(&predicted, n);
  FREE(n_predicted);
}

// Both layers write into the caller's predicted, n_predicted and scores, so the second call
// replaces the first layer's answer. S goes to both calls, since row i of train_scores and row i
// of data are the same training instance.
int MultiLabelStackedkNearestNeighbors(const GlobalParameters *params, const double *x,
                                       double **data, int n, int **labels, const int *n_labels,
                                       int L, int *predicted, int *n_predicted, const int *S,
                                       double *scores, int features, const int *x_index,
                                       int **index, int **cache, int cache_row,
                                       const StackedMLkNNClassifier *model, int **label_selection,
                                       const int *subspace) {
  // Private copies: the classifier may write k into the record it is given.
  MLkNNClassifier layer1 = model->layer1;
  MLkNNClassifier layer2 = model->layer2;
  MultiLabelkNearestNeighbors(params, x, data, n, labels, n_labels, L, predicted, n_predicted, S,
                              scores, features, x_index, index, cache, cache_row, &layer1,
                              label_selection, nullptr, nullptr, -1, subspace);
  // The first layer's scores are the query; a copy keeps the query intact while
  // the second layer writes its own scores.
  double *query;
  ALLOCATE(query, L);
  CopyScalarVector(scores, query, L);
  // The query now has L dense values, so L takes the place of the feature count and no sparse rows
  // are passed. The cache, the label selection and the feature mask are left out too, with -1 as
  // the cache row.
  MultiLabelkNearestNeighbors(params, query, model->train_scores, n, labels, n_labels, L, predicted,
                              n_predicted, S, scores, L, nullptr, nullptr, nullptr, -1, &layer2,
                              nullptr, nullptr, nullptr, -1, nullptr);
  FREE(query);
  return 0;
}

// n must be the number of training instances the model was trained on, because train_scores has
// one row for each of them.
void FreeStackedMLkNN(StackedMLkNNClassifier *model, int L, int n) {
  FreeMLkNN(&model->layer1, L);
  FreeMLkNN(&model->layer2, L);
  FreeScalarMatrix(&model->train_scores, n);
}

// ---- The record of the method table (multilabel/ml-method-family.h) ----

namespace {

void TrainStackedMLkNNMethod(GlobalParameters *params, const MLMethodRow &,
                             const MLTrainingCall &c) {
  TrainStackedMLkNN(params, c.data, c.n, c.labels, c.n_labels, c.L, c.S, c.features, c.index,
                    c.cache, &c.model->stacked, c.label_selection, c.k, true, c.subspace);
}
// c.instance, the query's number, serves as its row in the cache.
void ClassifyStackedMLkNNMethod(const GlobalParameters *params, const MLMethodRow &,
                                const MLClassifyCall &c) {
  MultiLabelStackedkNearestNeighbors(params, c.x, c.train_data, c.n_train, c.train_labels,
                                     c.train_n_labels, c.L, c.predicted, c.n_predicted, c.S,
                                     c.scores, c.features, c.x_index, c.train_index, c.cache,
                                     c.instance, &c.model->stacked, c.label_selection, c.subspace);
}
// The unnamed integer is the feature count, which is not needed here; n_train gives the number of
// score rows to release.
void FreeStackedMLkNNMethod(GlobalParameters *, const MLMethodRow &, MLClassifier *model, int L,
                            int, int n_train, MLEnsemble *) {
  FreeStackedMLkNN(&model->stacked, L, n_train);
}

}  // namespace

const MLMethodFamily kStackedMLkNNMethods = {"Stacked ML-kNN",           TrainStackedMLkNNMethod,
                                             ClassifyStackedMLkNNMethod, FreeStackedMLkNNMethod,
                                             ML_BIPARTITION_AND_RANKING, kNoRefusal};
