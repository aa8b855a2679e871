// The test-all loop: one pass over the multi-label methods of the `ml_method`
// table, training, classifying and measuring each switched-on method with buffers
// allocated once for the whole loop.
#include "multilabel/test-all.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>

#include "core/dataset-search.h"
#include "core/error.h"
#include "core/matrix.h"
#include "core/names.h"
#include "core/parameters.h"
#include "core/program.h"
#include "data/ml-metrics.h"
#include "multilabel/ml-cross-validation.h"
#include "multilabel/ml-decision-tree.h"
#include "multilabel/ml-method.h"
#include "multilabel/ml-random-forest.h"
#include "multilabel/option-tree.h"

namespace {

// Runs each switched-on multi-label method through optional search, training, classification,
// reporting and release, using one set of result buffers and one model record for the whole loop.
// A method's results must be printed and saved before the next classification overwrites the
// buffers, and its model measured before it is released. Options are copied per method, while the
// label chain is shared, so a chain drawn by one method carries over to later ones. The helpers
// before the loop turn the buffers into averages, measure blocks, model sizes and outputs files.
double AverageCount(const int *counts, int n) {
  double sum = 0.0;
  for (int i = 0; i < n; i++) sum += counts[i];
  return n > 0 ? sum / n : 0.0;
}

// A NULL prefix counts as empty, so the name then starts with a dot. With prefix "data", set
// "testing" and method "M" the result is "data.testing.M.outputs".
std::string OutputsPath(const char *prefix, const char *set, const char *method) {
  return std::string(prefix != nullptr ? prefix : "") + "." + set + "." + method + ".outputs";
}

}  // namespace

void PrintSetResults(FILE *out, const char *name, int **actual, const int *n_actual,
                     int **predicted, const int *n_predicted, double **scores, int n, int L,
                     bool classification, bool ranking) {
  fprintf(out, "@%s average number of PREDICTED relevant labels: %.2lf\n", name,
          AverageCount(n_predicted, n));
  fprintf(out, "@%s average number of ACTUAL relevant labels: %.2lf\n", name,
          AverageCount(n_actual, n));
  // One zeroed record is passed to both measure blocks. The classification block reads the
  // predicted label lists, the ranking block the scores.
  MultiLabelMetrics metrics{};
  if (classification) {
    PrintClassificationMetrics(&metrics, actual, n_actual, predicted, n_predicted, n, L, true, out,
                               name, true);
  }
  if (ranking) PrintRankingMetrics(&metrics, actual, n_actual, scores, n, L, out, name, true);
}

namespace {

// The size lines of the tree methods, written between the measure block and "@ok".
void PrintModelSizeLines(FILE *out, int method, const MLClassifier &model) {
  switch (method) {
    case ML_ML_DT: {
      int depth = 0;
      // The count is taken in its own statement because the call also fills depth. Inside the
      // fprintf argument list depth could be read before it was written.
      const int nodes = MLDTCountNodes(&model.mldt, &depth);
      fprintf(out, "@ML-DT depth, nodes: %d, %d\n", depth, nodes);
      break;
    }
    case ML_OPCT:
      fprintf(out, "@OPCT nodes: %d\n", OptionMLDTCountNodes(model.opct));
      break;
    case ML_ML_RF:
      fprintf(out, "@ML-RF trees: %d\n@ML-RF total nodes: %d\n", model.mlrf.n_trees,
              MLRFCountNodes(&model.mlrf));
      break;
    default:
      return;
  }
  fflush(out);
}

}  // namespace

// Label lists are expanded into L flags per instance. With L = 3, actual labels {0, 2} and
// predicted labels {2}, the row is "1 0 1 ", a tab and "0 0 1 ".
void SaveMLOutputs(const char *path, int n, int L, int **predicted, const int *n_predicted,
                   int **actual_labels, const int *actual_n_labels) {
  FILE *file = fopen(path, "w");
  if (file == nullptr) OnErrorExit(kFileError, "Cannot open file for outputs");
  fprintf(file, "Actual\tPredicted\n");
  for (int i = 0; i < n; i++) {
    for (int j = 0; j < L; j++) {
      fprintf(file, "%d ", LabelInList(j, actual_labels[i], actual_n_labels[i]) ? 1 : 0);
    }
    fprintf(file, "\t");
    for (int j = 0; j < L; j++) {
      fprintf(file, "%d ", LabelInList(j, predicted[i], n_predicted[i]) ? 1 : 0);
    }
    fprintf(file, "\n");
  }
  fclose(file);
}

void TestAllMultiLabelClassifiers(GlobalParameters *params, double **test_data, int **test_labels,
                                  int *test_n_labels, double **train_data, int n_train,
                                  int **train_labels, int *train_n_labels, int L, int features,
                                  int **test_index, int **train_index, int n_test, int *S,
                                  int **cache, int **label_selection, const char *prefix, int k,
                                  int *ks, int **la_ks, int *chain, int *subspace) {
  FILE *out = params->output_file;
  // The training set is classified into the same buffers when its error is asked for.
  const int rows = params->evaluate_training_error ? std::max(n_train, n_test) : n_test;
  // The buffers fit the larger set that will be classified. With 100 training and 40 test
  // instances they get 100 rows when the training error is wanted, and the test pass then fills
  // only the first 40; otherwise they get 40.
  double **scores;
  int **predicted;
  int *n_h;
  AllocateScalarMatrix(&scores, rows, L);
  AllocateIntegerMatrix(&predicted, rows, L);
  ALLOCATE(n_h, rows);
  // Stays NULL when the caller supplies a chain, so the release at the end touches only a chain
  // allocated here.
  int *own_chain = nullptr;
  if (chain == nullptr) {
    AllocateOrExit(&own_chain, static_cast<uint32_t>(L), "TrainMultiLabelClassifier", "lchain");
    // No valid chain: the first chain method draws one here and later ones reuse it.
    for (int l = 0; l < L; l++) own_chain[l] = -1;
    chain = own_chain;
  }
  // The same record serves one method after another, so each round has to release its model before
  // the next one trains into it.
  MLClassifier model;
  MLEnsemble ensemble{};
  model.words[0] = nullptr;
  // The time lines carry a leading "@" everywhere but in the partlab program.
  const char *at = GetProgramIdentity() == PROGRAM_PARTLAB ? "" : "@";

  for (int m = 0; m < n_mlmethod; m++) {
    // Taken before the hyper-parameter search, so the reported training time includes the search.
    // The clock counts whole seconds, and a fast method may show 0.
    const time_t t0 = time(nullptr);
    const char *name = ml_method[m];
    if (!params->evaluate_ml_with[m]) {
      if (params->show_progress > 1) printf("NOT evaluating %s\n", name);
      fflush(stdout);
      continue;
    }
    if (params->show_progress > 0) printf("Training and evaluating %s\n", name);
    fflush(stdout);
    // Each method searches, trains and classifies with its own copy of the options,
    // so a search's winner (a tree depth, a k) never reaches the run's record, the
    // later methods or the single-label trees they grow.
    GlobalParameters method_params = *params;
    // The caller's k holds unless a search runs; after a search, k is read back from the method's
    // own option copy.
    int method_k = k;
    if (params->cross_validate_multi_label_hyper_parameters) {
      CrossValidateHyperParametersForMultiLabel(&method_params, m, train_data, n_train, features,
                                                train_n_labels, train_labels, L, train_index, S,
                                                subspace, params->cv_folds);
      method_k = method_params.ml_knn_k;
    }
    // Training, classification and release all get the same method_params, so the later steps see
    // the options the model was built with, including a search's winner.
    TrainMultiLabelClassifier(&method_params, m, train_data, n_train, train_labels, train_n_labels,
                              L, features, S, chain, train_index, cache, label_selection, &model,
                              method_k, ks, la_ks, method_params.laml_knn_number_of_clusters,
                              subspace, &ensemble);
    fprintf(out, "%s%s training time: %ld\n", at, name, static_cast<long>(time(nullptr) - t0));

    // The evaluation time runs from here to the end of the test classification. When the training
    // error is asked for, it also covers the training pass with its printing and file writing.
    const time_t t1 = time(nullptr);
    bool classification = false, ranking = false;
    // This block has to finish before the test set is classified, because both passes write to the
    // same predicted, scores and n_h.
    if (params->evaluate_training_error) {
      ClassifyDataset(&method_params, m, train_data, predicted, scores, &classification, &ranking,
                      train_data, n_train, train_labels, train_n_labels, L, n_h, features,
                      train_index, train_index, n_train, S, cache, label_selection, &model,
                      subspace, &ensemble);
      const std::string training_name = std::string("Training ") + name;
      PrintSetResults(out, training_name.c_str(), train_labels, train_n_labels, predicted, n_h,
                      scores, n_train, L, classification, ranking);
      if (params->save_outputs) {
        SaveMLOutputs(OutputsPath(prefix, "training", name).c_str(), n_train, L, predicted, n_h,
                      train_labels, train_n_labels);
      }
    }
    // Queries come from the test set with test_index, while the training rows and train_index
    // still accompany the model as its reference data.
    ClassifyDataset(&method_params, m, test_data, predicted, scores, &classification, &ranking,
                    train_data, n_train, train_labels, train_n_labels, L, n_h, features, test_index,
                    train_index, n_test, S, cache, label_selection, &model, subspace, &ensemble);
    fprintf(out, "%s%s evaluation time: %ld\n", at, name, static_cast<long>(time(nullptr) - t1));
    PrintSetResults(out, name, test_labels, test_n_labels, predicted, n_h, scores, n_test, L,
                    classification, ranking);
    if (params->save_outputs) {
      SaveMLOutputs(OutputsPath(prefix, "testing", name).c_str(), n_test, L, predicted, n_h,
                    test_labels, test_n_labels);
    }
    // Must precede the release below, since the node counts are read from the model itself.
    PrintModelSizeLines(out, m, model);
    // Takes the method number and the sizes L, features and n_train the model was trained with,
    // which tell the release what the record holds.
    FreeMLClassifier(&method_params, &model, m, L, features, n_train, &ensemble);
    // Flushing after each method keeps its finished block in the file even if a later method ends
    // the run.
    fprintf(out, "@ok\n");
    fflush(out);
  }

  // The row count must be the one used for allocation, not n_test, or the extra rows of a training
  // pass would leak.
  FreeIntegerMatrix(&predicted, rows);
  FreeScalarMatrix(&scores, rows);
  if (own_chain != nullptr) FREE(own_chain);
  FREE(n_h);
}
