// The single-label test-all loop. One model slot and one ensemble slot serve every
// learner in turn; each learner is evaluated, reported and released before the
// next is trained. The two measure records are cleared for every learner, so no
// learner's lines or results row carry values left by the learner before it.
#include "single/test-all.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include "core/error.h"
#include "core/matrix.h"
#include "core/names.h"
#include "core/parameters.h"
#include "data/metrics-class.h"
#include "ensembles/kappa-error.h"
#include "external/ranger.h"
#include "single/evaluation.h"
#include "single/knn.h"
#include "single/learner.h"
#include "svm/svm.h"
#include "trees/c45-state.h"
#include "trees/decision-tree.h"

namespace {

// Two loops run over the same training and test data, first the built-in learners and then the
// external methods, and each one switched on writes a block to the output file and may fill a
// results row. For a built-in learner, ClassifierEvaluation fills the model or ensemble slot, the
// area, size, margin, kappa and prediction steps read it, and ClassifierFree must come after them
// all. An external method leaves nothing in those slots: its confusion matrix, margins and scores
// come back through arguments. A null output file drops the block lines written here, while
// console progress continues.
constexpr int kNameBytes = 1024;  // room of each block name, terminator included

// "<prefix> <name>" (or "<name>") and "<...> training", each cut to 1,023 bytes.
void BuildNames(const char *prefix, const char *name, std::string *block, std::string *training) {
  *block = prefix ? std::string(prefix) + " " + name : std::string(name);
  if (block->size() >= static_cast<size_t>(kNameBytes)) block->resize(kNameBytes - 1);
  *training = *block + " training";
  // The suffix is added to the block name after its cut, so a block name already 1,023 bytes long
  // loses the whole suffix and both names are equal.
  if (training->size() >= static_cast<size_t>(kNameBytes)) training->resize(kNameBytes - 1);
}

// A file name made from a base and a block name; '/' in the block name would
// leave the directory, so it becomes '_'.
std::string FileFor(const char *base, const char *block, const char *suffix) {
  std::string name = std::string(base) + "." + block + suffix;
  // The scan starts behind the base and its dot, so directories in the base survive: base "out/a"
  // with block "x/y" gives "out/a.x_y".
  for (size_t i = std::strlen(base) + 1; i < name.size(); i++)
    if (name[i] == '/') name[i] = '_';
  return name;
}

// A rule of `count` box-drawing characters (U+2500).
void PrintRule(FILE *out, int count) {
  for (int i = 0; i < count; i++) fputs("\u2500", out);
}

// The C4.5 lines of the loop: the tree between two rules when "DT print tree" is
// on, then the release of the inducer's names-file base name and of any case table
// left by the training.
void FinishC45(const GlobalParameters *options, const LearnerModel &model) {
  // FileName and Item are shared by the whole C4.5 module, so the lock covers both the printing
  // and the release.
  std::lock_guard<std::recursive_mutex> hold(C45ModuleLock());
  FILE *out = options->output_file;
  if (options->dt_print_tree && out) {
    // The title is 20 characters wide, so 23 + 20 + 21 matches the closing rule of 64.
    PrintRule(out, 23);
    fputs(" C4.5 DECISION TREE ", out);
    PrintRule(out, 21);
    fputc('\n', out);
    PrintTree(model.c45, out);
    PrintRule(out, 64);
    fputc('\n', out);
  }
  // The training must have left a base name behind; a null one is reported as an error instead of
  // being passed to FREE.
  if (c45::FileName == nullptr) OnErrorExit(kMemoryError, "Attempt to free NULL pointer");
  FREE(c45::FileName);
  if (c45::Item != nullptr) c45::ReleaseItems();
}

// "@SVM Support vectors", "@C4.5 Nodes" and the node counts of the decision trees.
void PrintSizes(FILE *out, int id, const char *name, const LearnerModel &model) {
  // The check of model.any comes before the members below are dereferenced.
  if (out == nullptr || model.any == nullptr) return;
  // This line and the C4.5 one have fixed names, so a block prefix does not appear in them; the
  // decision tree line uses the block name.
  if (id == LEARNER_SVM) fprintf(out, "@SVM Support vectors: %d\n", model.svm->total_sv);
  if (id == LEARNER_C4_5) fprintf(out, "@C4.5 Nodes: %d\n", TreeSize(model.c45));
  if (id == LEARNER_DT_ACCURACY || id == LEARNER_IBT || id == LEARNER_DT_CART ||
      id == LEARNER_DT_C4_5 || id == LEARNER_DT_ID3)
    fprintf(out, "@%s Nodes: %d\n", name, CountDTNodes(static_cast<const DTNode *>(model.dt)));
}

void StoreResults(double **results, int row, const PerformanceMeasures &record, double roc,
                  double prc) {
  if (results == nullptr) return;
  // The record is copied over the start of the row as raw doubles, so it must stay a plain run of
  // 41 doubles. A larger record would lose values to the two areas written next or run past the
  // row's 43 columns.
  std::memcpy(results[row], &record, sizeof record);
  results[row][41] = roc;
  results[row][42] = prc;
}

// Times are whole seconds, so a quick learner can show 0.
void FinishBlock(const GlobalParameters *options, const char *name, time_t t0) {
  FILE *out = options->output_file;
  if (out) fprintf(out, "%s evaluation time: %ld\n", name, static_cast<long>(time(nullptr) - t0));
  if (options->show_progress > 0) printf(" ---> @ok%c", '\n');
  fflush(stdout);
  // The flush after "@ok" hands a finished block to the file before the next learner starts, so it
  // is not left in the buffer if a later one ends the run.
  if (out) {
    fprintf(out, "@ok\n");
    fflush(out);
  }
}

}  // namespace

// Result rows follow the learner's number and not the order of evaluation, so a row keeps its
// meaning whatever is switched on.
void TestAllClassifiers(const GlobalParameters *options, double **rows, int n, const int *labels,
                        int C, double **test_rows, int test_n, const int *test_labels, int F,
                        const int *mask, const int *instance_mask, const char *problem,
                        int positive_class, bool evaluate_training, double **results,
                        const char *predictions_path, int **neighbors_cache, int **index,
                        int **test_index, const char *prefix) {
  FILE *out = options->output_file;
  int **test_matrix = nullptr, **training_matrix = nullptr;
  AllocateIntegerMatrix(&test_matrix, C, C);
  // Without training evaluation this matrix stays null and is passed on as such.
  if (evaluate_training) AllocateIntegerMatrix(&training_matrix, C, C);
  PerformanceMeasures test_record{}, training_record{};
  LearnerModel model{};
  void *ensemble = nullptr;
  std::string block, training_block;
  // The areas need exactly two classes, and the minimum-information option suppresses them even
  // when AUC is asked for.
  const bool areas = C == 2 && options->obtain_auc && !options->minimum_information;

  for (int j = 0; j < n_classifier; j++) {
    BuildNames(prefix, learner[j], &block, &training_block);
    // These pointers look into the two strings and hold only until the next BuildNames call.
    const char *name = block.c_str(), *training_name = training_block.c_str();
    // The clock starts before training, so the reported time covers training, evaluation, areas,
    // margins and kappa together.
    const time_t t0 = time(nullptr);
    // A skipped learner leaves the loop before StoreResults, so its results row keeps whatever the
    // caller put there.
    if (!options->evaluate_with[j]) {
      if (options->show_progress > 2) printf("NOT evaluating %s\n", name);
      fflush(stdout);
      continue;
    }
    if (options->show_progress > 0) printf("Training and evaluating %s", name);
    fflush(stdout);

    test_record = PerformanceMeasures{};
    training_record = PerformanceMeasures{};
    // The name is built for every learner but handed on only when outputs are to be saved.
    const std::string class_file = FileFor(problem, name, ".out");
    ClassifierEvaluation(options, test_rows, test_n, test_labels, rows, n, labels, mask, F,
                         instance_mask, options->cross_validate_hyper_parameters_for_testing, C, j,
                         &model, positive_class, test_matrix, training_matrix, &test_record,
                         evaluate_training ? &training_record : nullptr, out, name, training_name,
                         neighbors_cache, test_index, index, &ensemble,
                         options->save_outputs ? class_file.c_str() : nullptr);
    // This flag tells the area and margin calls that the trained classifier is in the model slot;
    // for ensembles it is false and they are given the ensemble slot as well.
    const bool in_model_slot = !IsEnsemble(j);
    // Only the inducer's leftovers are released here; the tree itself is still needed by the node
    // count and the later outputs.
    if (j == LEARNER_C4_5) FinishC45(options, model);

    // The k the trained model votes with (the search ran on a private copy of the
    // options, so the loop's own "k-NN k" may not be the one chosen).
    if (j == LEARNER_K_NN && out &&
        (options->cross_validate_hyper_parameters_for_testing ||
         options->cross_validate_k_for_testing))
      fprintf(out, "@CV k: %d\n", model.knn ? model.knn->k : options->k_nn_k);

    // Both areas start at 0, which is what the results row holds when they are not computed.
    double roc = 0.0, prc = 0.0;
    if (areas) {
      roc = ClassifierAUROC(options, j, test_rows, test_n, test_labels, rows, n, instance_mask,
                            mask, labels, F, positive_class, false, &model, false, nullptr, 2,
                            test_index, index, nullptr, nullptr, &ensemble, in_model_slot);
      if (out) fprintf(out, "@%s auROC: %lf\n", name, roc);
      prc = ClassifierAUPRC(options, j, test_rows, test_n, test_labels, rows, n, labels, F,
                            positive_class, false, &model, nullptr, 2, test_index, index, mask,
                            instance_mask, nullptr, nullptr, &ensemble, in_model_slot);
      if (out) fprintf(out, "@%s auPRC: %lf\n", name, prc);
    }
    // The sizes are read from the live model, so this must run before ClassifierFree.
    PrintSizes(out, j, name, model);

    if (options->evaluate_margin && !options->minimum_information) {
      double minimum = 0.0;
      const double average = ClassifierDatasetMargin(
          options, j, rows, n, labels, test_rows, test_n, test_labels, F, C, mask, &minimum, &model,
          nullptr, instance_mask, &ensemble, in_model_slot, test_index, index);
      if (out) {
        fprintf(out, "@%s Average margin: %lf\n", name, average);
        fprintf(out, "@%s Minimum margin: %lf\n", name, minimum);
      }
      // The second call reuses `minimum`, so the test set's value has to be printed before this
      // point. The training rows stand in as test rows, with their own index passed for both sets.
      if (evaluate_training) {
        const double training_average = ClassifierDatasetMargin(
            options, j, rows, n, labels, rows, n, labels, F, C, mask, &minimum, &model, nullptr,
            instance_mask, &ensemble, in_model_slot, index, index);
        if (out) {
          fprintf(out, "@%s Average margin: %lf\n", training_name, training_average);
          fprintf(out, "@%s Minimum margin: %lf\n", training_name, minimum);
        }
      }
    }

    // Unlike the areas and margins, this step does not depend on the minimum-information option.
    if (options->evaluate_kappa_error) {
      double kappa = 0.0, error = 0.0;
      const std::string diagram = FileFor(problem, name, ".test.ke");
      KappaError(options, j, F, C, test_index, mask, test_rows, test_n, test_labels, &ensemble,
                 &model, &kappa, &error, diagram.c_str(), false);
      if (out) {
        fprintf(out, "@%s Kappa-Error Kappa: %lf\n", name, kappa);
        fprintf(out, "@%s Kappa-Error Error: %lf\n", name, error);
      }
    }

    // The block is closed before the prediction file is written, so its time leaves that pass out
    // and its "@ok" says nothing about the file.
    FinishBlock(options, name, t0);
    StoreResults(results, j, test_record, roc, prc);

    if (predictions_path) {
      const std::string path = FileFor(predictions_path, name, "");
      // Mode "w" replaces a file of the same name from an earlier run.
      FILE *file = fopen(path.c_str(), "w");
      if (file == nullptr) OnErrorExit(kFileError, "Cannot open file for testing instances output");
      // Each test instance is classified again through ClassifierOutput, one line per instance in
      // test order, which needs the model or ensemble still in its slot.
      for (int i = 0; i < test_n; i++)
        fprintf(
            file, "%d\n",
            ClassifierOutput(options, j, test_rows[i], F, C, test_index ? test_index[i] : nullptr,
                             mask, rows, n, labels, instance_mask, &model, test_labels[i],
                             neighbors_cache, i, index, &ensemble));
      fclose(file);
    }
    // This must stay the last use of both slots in the iteration, because the next learner is
    // trained into the same ones.
    ClassifierFree(options, &model, j, C, F, &ensemble);
  }

  // The external methods write their result lines through a record of their own
  // (the runner may set fields while it works); their two-class scores, for the
  // areas, come back in two lists of the test set's size.
  GlobalParameters external_options = *options;
  double *sc_pos = nullptr, *sc_neg = nullptr;
  // This condition is wider than `areas`, so whenever the areas are computed the lists exist. Each
  // has room for test_n scores because one class may hold the whole test set.
  if (C == 2 && options->obtain_auc) {
    AllocateOrExit(&sc_pos, static_cast<uint32_t>(test_n), "TestAllClassifiers", "sc_pos");
    AllocateOrExit(&sc_neg, static_cast<uint32_t>(test_n), "TestAllClassifiers", "sc_neg");
  }
  for (int k = 0; k < EXTERNAL_COUNT; k++) {
    BuildNames(prefix, external[k], &block, &training_block);
    const char *name = block.c_str(), *training_name = training_block.c_str();
    const time_t t0 = time(nullptr);
    if (!options->evaluate_with_external[k]) {
      if (options->show_progress > 2) printf("NOT evaluating %s\n", name);
      fflush(stdout);
      continue;
    }
    if (options->show_progress > 0) printf("Training and evaluating %s", name);
    fflush(stdout);

    test_record = PerformanceMeasures{};
    training_record = PerformanceMeasures{};
    // Resetting these for each method is what leaves zeros in the results row of one that fails.
    double average = 0.0, minimum = 0.0, roc = 0.0, prc = 0.0;
    // A method that failed has reported it; it gets no measures and no "@ok".
    if (GetExternalClassifierConfusionMatrix(&external_options, k, test_rows, test_n, test_labels,
                                             instance_mask, mask, C, F, rows, n, labels, test_index,
                                             index, test_matrix, problem, &average, &minimum,
                                             nullptr, positive_class, sc_pos, sc_neg)) {
      PrintMulticlassMeasures(options, test_matrix, C, test_n, out, name, &test_record);
      if (C == 2) {
        PrintTwoClassBlock(out, name, &test_record, test_matrix, positive_class);
        if (areas) {
          // Learner -1, with no rows and no model, goes with the two score lists just filled by
          // the runner, which are passed instead.
          roc = ClassifierAUROC(options, -1, test_rows, test_n, test_labels, nullptr, 0, nullptr,
                                nullptr, nullptr, F, positive_class, false, nullptr, false, nullptr,
                                2, nullptr, nullptr, sc_pos, sc_neg, nullptr, true);
          if (out) fprintf(out, "@%s auROC: %lf\n", name, roc);
          prc = ClassifierAUPRC(options, -1, test_rows, test_n, test_labels, nullptr, 0, nullptr, F,
                                positive_class, false, nullptr, nullptr, 2, nullptr, nullptr,
                                nullptr, nullptr, sc_pos, sc_neg, nullptr, true);
          if (out) fprintf(out, "@%s auPRC: %lf\n", name, prc);
        }
      }
      // These margins arrive with the method's results, so they are written whether or not margins
      // are switched on for the built-in learners.
      if (out) {
        fprintf(out, "@%s Average margin: %lf\n", name, average);
        fprintf(out, "@%s Minimum margin: %lf\n", name, minimum);
      }
      // This run writes into test_matrix again, so every use of the test counts has to come before
      // it. It asks for no margins or scores and passes -1 as the positive class. If it fails,
      // only the training block is missing and the method still gets its "@ok".
      if (evaluate_training && GetExternalClassifierConfusionMatrix(
                                   &external_options, k, rows, n, labels, instance_mask, mask, C, F,
                                   rows, n, labels, index, index, test_matrix, problem, nullptr,
                                   nullptr, nullptr, -1, nullptr, nullptr)) {
        PrintMulticlassMeasures(options, test_matrix, C, n, out, training_name, &training_record);
        if (C == 2) PrintTwoClassBlock(out, training_name, &training_record, test_matrix, -1);
      }
      FinishBlock(options, name, t0);
    }
    // A failed method does not reach FinishBlock, so its lines are flushed here.
    if (out) fflush(out);
    // External rows follow the built-in ones: with 113 built-in learners, k = 2 fills row 115.
    StoreResults(results, n_classifier + k, test_record, roc, prc);
  }
  // The lists stay null unless there are two classes and AUC was asked for.
  if (sc_pos) FREE(sc_pos);
  if (sc_neg) FREE(sc_neg);

  FreeIntegerMatrix(&test_matrix, C);
  if (training_matrix) FreeIntegerMatrix(&training_matrix, C);
}
