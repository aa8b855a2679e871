// Binary relevance: one two-class classifier per label (Tsoumakas and Katakis
// 2007), with optional random undersampling of each label's majority target and
// reverse-nearest-neighbour oversampling of its minority target.
//
// A label's score is the probability its classifier gives to class 1 ("label
// present"). The single-learner interface reports the two-class score s =
// P(0) - P(1), oriented towards class 0; with P(0) + P(1) = 1 that probability is
// (1 - s) / 2, so a classifier that answers P(1) = 0.8 scores the label 0.8 and the
// labels rank by how likely they are present, as in the other transformations.
#include "multilabel/binary-relevance.h"

#include <omp.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "core/distance.h"
#include "core/error.h"
#include "core/matrix.h"
#include "core/names.h"
#include "core/parameters.h"
#include "core/random.h"
#include "core/vector.h"
#include "data/metrics-class.h"
#include "ensembles/shared-set.h"
#include "multilabel/ml-method-family.h"
#include "single/knn.h"

int br_tells_set_fingerprint = 1;

namespace {

// The least number of instances that undersampling leaves selected.
constexpr int kUndersampleMinimum = 100;

int DecimalDigits(int n) {
  int digits = 1;
  while (n >= 10) {
    n /= 10;
    digits++;
  }
  return std::clamp(digits, 1, 10);
}

// Replaces *array (old_count entries) by a block of new_count entries holding them.
template <typename T>
void GrowArray(T **array, int old_count, int new_count, const char *variable) {
  T *grown = static_cast<T *>(AllocateBlock(new_count, sizeof(T), "RkNNOversampling", variable));
  std::copy(*array, *array + old_count, grown);
  FREE(*array);
  *array = grown;
}

// The single-label measures of one label's classifier on its own selected
// training instances, printed into the run's output file under the learner's name.
void PrintBaseLearnerTrainingPerformance(const GlobalParameters *params, int n, int n_features,
                                         double **data, int **index, const int *mask,
                                         const int *selection, const int *targets, int base,
                                         const LearnerModel *model, void *const *ensemble) {
  int **confusion;
  AllocateIntegerMatrix(&confusion, 2, 2);
  ZeroIntegerMatrix(confusion, 2, 2);
  int count = 0;
  for (int j = 0; j < n; j++) {
    if (selection[j] == 0) continue;
    const int predicted = ClassifierOutput(
        params, base, data[j], n_features, 2, index ? index[j] : nullptr, mask, data, n,
        targets, selection, model, targets[j], nullptr, -1, index, ensemble);
    if (predicted < 0 || predicted > 1) continue;
    confusion[targets[j]][predicted]++;
    count++;
  }
  if (count > 0 && params->output_file) {
    PerformanceMeasures measures;
    PrintMulticlassMeasures(params, confusion, 2, count, params->output_file, learner[base],
                            &measures);
  }
  FreeIntegerMatrix(&confusion, 2);
}

}  // namespace

// ---------------------------------------------------------------- resampling ----

void UndersampleDataWithLabel(const GlobalParameters *params, const int *targets, int *selection,
                              int n) {
  int count[2] = {0, 0};
  for (int i = 0; i < n; i++)
    if (selection[i] != 0) count[targets[i] != 0]++;
  const int majority = count[0] < count[1] ? 1 : 0;
  const double ratio =
      count[majority] > 0 ? static_cast<double>(count[1 - majority]) / count[majority] : 1.0;
  for (int i = 0; i < n; i++)
    if (selection[i] != 0 && (targets[i] != 0) == (majority == 1))
      selection[i] = RandomEvent(ratio) ? selection[i] : 0;
  int selected = 0;
  for (int i = 0; i < n; i++) selected += selection[i] != 0;
  while (selected < kUndersampleMinimum && selected < n) {
    const int i = RandomIndex(0, n);
    if (selection[i] == 0) {
      selection[i] = 1;
      selected++;
    }
  }
  if (params->show_progress > 1) printf("Undersampling from %d -> %d\n", n, selected);
  fflush(stdout);
}

int RkNNOversampling(double ***data, int n, int k, const int *subspace, int n_features,
                     int ***index, int **targets, int **selection) {
  const int *S = selection ? *selection : nullptr;
  int count[2] = {0, 0};
  for (int i = 0; i < n; i++)
    if (!S || S[i] != 0) count[(*targets)[i] != 0]++;
  const int minority = count[0] >= count[1] ? 1 : 0;
  const int deficit = count[1 - minority] - count[minority];
  if (deficit <= 0 || k <= 0) return 0;

  std::vector<std::vector<int>> rknns(n);
  int *sampling;
  ALLOCATE(sampling, n);
  for (int i = 0; i < n; i++) sampling[i] = ((*targets)[i] == minority) ? (S ? S[i] : 1) : 0;
  std::vector<int> nearest(k);
  for (int i = 0; i < n; i++) {
    if ((*targets)[i] != minority) continue;
    kNNCategory((*data)[i], *data, subspace, n, k, n_features, *targets, 2, nearest.data(),
                sampling, nullptr, nullptr, -1, *index, *index ? (*index)[i] : nullptr);
    for (int j = 0; j < k; j++)
      if (nearest[j] >= 0) rknns[nearest[j]].push_back(i);
  }
  FREE(sampling);
  std::vector<int> aug_minority;
  for (int i = 0; i < n; i++)
    if ((*targets)[i] == minority && rknns[i].size() >= 2) aug_minority.push_back(i);
  if (aug_minority.empty()) return 0;

  const int instances = n;
  GrowArray(data, n, n + deficit, "*data");
  GrowArray(targets, n, n + deficit, "*labels");
  if (selection && *selection) GrowArray(selection, n, n + deficit, "*S");
  if (*index) GrowArray(index, n, n + deficit, "*index");
  std::vector<double> va(n_features), vb(n_features), vn(n_features);
  for (int i = 0; i < deficit; i++) {
    const int a = aug_minority[i % aug_minority.size()];
    const std::vector<int> &partners = rknns[a];
    int b;
    do {
      b = partners[RandomIndex(0, static_cast<int>(partners.size()))];
    } while (b == a);
    const int *ia = *index ? (*index)[a] : nullptr, *ib = *index ? (*index)[b] : nullptr;
    const double d =
        EuclideanDistanceSparseDataSubspace((*data)[a], (*data)[b], n_features, ia, ib, subspace);
    const double gap = d * RandomUniform();
    if (!*index) {
      AllocateOrExit(&(*data)[instances + i], n_features, "RkNNOversampling",
                     "(*data)[instances+i]");
      for (int f = 0; f < n_features; f++)
        (*data)[instances + i][f] = (*data)[a][f] + ((*data)[b][f] - (*data)[a][f]) * gap;
    } else {
      // Merge the two sparse rows over the union of their features.
      std::vector<int> features;
      std::vector<double> values;
      int pa = 1, pb = 1;
      while (ia[pa] != -1 || ib[pb] != -1) {
        int f;
        double xa = 0.0, xb = 0.0;
        if (ib[pb] == -1 || (ia[pa] != -1 && ia[pa] < ib[pb])) {
          f = ia[pa];
          xa = (*data)[a][pa++];
        } else if (ia[pa] == -1 || ib[pb] < ia[pa]) {
          f = ib[pb];
          xb = (*data)[b][pb++];
        } else {
          f = ia[pa];
          xa = (*data)[a][pa++];
          xb = (*data)[b][pb++];
        }
        const double v = xa + (xb - xa) * gap;
        if (v != 0.0) {
          features.push_back(f);
          values.push_back(v);
        }
      }
      const int m = static_cast<int>(features.size());
      AllocateOrExit(&(*data)[instances + i], m + 1, "RkNNOversampling", "(*data)[instances+i]");
      AllocateOrExit(&(*index)[instances + i], m + 2, "RkNNOversampling", "(*index)[instances+i]");
      (*data)[instances + i][0] = 0.0;
      (*index)[instances + i][0] = m;
      for (int j = 0; j < m; j++) {
        (*data)[instances + i][j + 1] = values[j];
        (*index)[instances + i][j + 1] = features[j];
      }
      (*index)[instances + i][m + 1] = -1;
    }
    (*targets)[instances + i] = minority;
    if (selection && *selection) (*selection)[instances + i] = 1;
  }
  return deficit;
}

// ---------------------------------------------------------------- the method ----

void TrainBinaryRelevanceModels(const GlobalParameters *params, double **data, int n, int **labels,
                                int *n_labels, int L, int n_features, BRClassifier *br,
                                int *subspace, bool cross_validate, int base, int *selection,
                                int **label_selection, int **in_index) {
  if (base == LEARNER_IBT || base == LEARNER_OVO)
    OnErrorExit(kNotYetImplemented, "BR classification method");
  if (selection && label_selection)
    OnErrorExit(kInvalidArguments,
                "Label dependent instance selection and standard instance selection are "
                "incompatible");
  int *l_subspace = nullptr;
  if (!subspace) {
    ALLOCATE(l_subspace, n_features);
    std::fill(l_subspace, l_subspace + n_features, 1);
  }
  const int *mask = subspace ? subspace : l_subspace;

  int **targets;
  AllocateIntegerMatrix(&targets, L, n);
  ZeroIntegerMatrix(targets, L, n);
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n_labels[i]; j++) targets[labels[i][j]][i] = 1;

  br->base = base;
  br->models = nullptr;
  br->ensembles = nullptr;
  br->classes = nullptr;
  const bool reads_classes = LearnerReadsTrainingClasses(params, base);
  const bool ensemble = IsEnsemble(base);
  if (ensemble) {
    ALLOCATE(br->ensembles, L);
    std::fill(br->ensembles, br->ensembles + L, nullptr);
  } else {
    ALLOCATE(br->models, L);
    for (int l = 0; l < L; l++) br->models[l].any = nullptr;
  }
  const int width = DecimalDigits(L);
  // Each label draws (its undersampling, a randomised base learner) from its own
  // generator, so a seed gives the same models with any number of threads.
  std::vector<unsigned> seeds(L > 0 ? L : 1);
  DrawMemberSeeds(seeds.data(), L);
  // The lines a label's learner writes (its size, its training measures) are kept
  // apart and written in label order, so the file is the same with any number of threads.
  std::vector<char *> label_text(L > 0 ? L : 1, nullptr);
  std::vector<char> label_done(L > 0 ? L : 1, 0);
  int next_label_text = 0;
  // Every label's learner trains on the same rows: the values its trainers share
  // with other trainers of these rows tell them apart by one fingerprint, taken
  // for all labels by the first that asks (oversampled rows are a set of their own).
  const EnsembleSet set = {data, n, nullptr, n_features, 2, in_index, nullptr, mask};
  SharedSetOnce set_fingerprint;

#pragma omp parallel for schedule(dynamic, 1)
  for (int i = 0; i < L; i++) {
    SharedSetTold told;
    if (br_tells_set_fingerprint) told = TellSharedSetFingerprintOnce(set, &set_fingerprint);
    MemberRandomState member;
    SeedMemberRandomState(&member, seeds[i]);
    MemberRandomScope scope(&member);
    int *S;
    ALLOCATE(S, n);
    for (int j = 0; j < n; j++)
      S[j] = label_selection ? label_selection[i][j] : (selection ? selection[j] : 1);
    if (params->multi_label_undersample_binary_learners)
      UndersampleDataWithLabel(params, targets[i], S, n);

    // Each label's learner (and its hyper-parameter search) has its own options.
    GlobalParameters copy = *params;
    BufferedOutput lines;
    if (params->output_file) {
      BeginBufferedOutput(&lines, params->output_file);
      copy.output_file = lines.stream;
    }
    if (cross_validate)
      SetCrossValidatedParameters(&copy, data, n, targets[i], mask, n_features, 2, base, 1, S,
                                  in_index);
    if (params->show_progress > 1)
      printf("BR training model %*d/%d for label %*d\r", width, i + 1, L, width, i + 1);
    fflush(stdout);

    LearnerModel local_model;
    local_model.any = nullptr;
    void *local_ensemble = nullptr;
    LearnerModel *model_slot = ensemble ? &local_model : &br->models[i];
    void **ensemble_slot = ensemble ? &br->ensembles[i] : &local_ensemble;
    if (params->br_rknn_oversampling) {
      double **over_data;
      int **over_index = nullptr;
      int *over_labels;
      ALLOCATE(over_data, n);
      std::copy(data, data + n, over_data);
      if (in_index) {
        ALLOCATE(over_index, n);
        std::copy(in_index, in_index + n, over_index);
      }
      ALLOCATE(over_labels, n);
      std::copy(targets[i], targets[i] + n, over_labels);
      const int E = RkNNOversampling(&over_data, n, params->br_rknn_k, mask, n_features,
                                     &over_index, &over_labels, &S);
      ClassifierTraining(&copy, base, over_data, n + E, over_labels, n_features, 2, over_index,
                         mask, S, true, model_slot, ensemble_slot, nullptr);
      FREE(over_labels);
      for (int j = n; j < n + E; j++) {
        FREE(over_data[j]);
        if (over_index) FREE(over_index[j]);
      }
      FREE(over_data);
      if (over_index) FREE(over_index);
    } else {
      ClassifierTraining(&copy, base, data, n, targets[i], n_features, 2, in_index, mask, S, true,
                         model_slot, ensemble_slot, nullptr);
    }
    if (params->show_progress > 1)
      printf("BR finished training model %*d/%d for label %*d\r", width, i + 1, L, width, i + 1);
    fflush(stdout);

    if (params->ml_print_base_learner_training_error)
      PrintBaseLearnerTrainingPerformance(&copy, n, n_features, data, in_index, mask, S, targets[i],
                                          base, model_slot, ensemble_slot);
    FREE(S);
    if (br_tells_set_fingerprint) RestoreSharedSetFingerprint(told);
    if (params->output_file) {
      EndBufferedOutput(&lines);
      // The labels finished so far in an unbroken run from the first go out now.
#pragma omp critical(br_label_lines)
      {
        label_text[i] = lines.text;
        label_done[i] = 1;
        for (; next_label_text < L && label_done[next_label_text]; next_label_text++) {
          fputs(label_text[next_label_text], params->output_file);
          free(label_text[next_label_text]);
        }
      }
    }
  }

  if (params->show_progress > 1) printf("\n");
  fflush(stdout);
  // A lazy vote reads the first n rows with the labels' targets (oversampled rows
  // are released above and never voted).
  if (reads_classes)
    br->classes = targets;
  else
    FreeIntegerMatrix(&targets, L);
  if (l_subspace) FREE(l_subspace);
}

namespace {

// Label l's classifier: its two slots (the unused one empty) and what its outputs
// read of the training set.
struct LabelClassifier {
  LearnerModel empty;
  void *no_ensemble = nullptr;
  const LearnerModel *model;
  void *const *ensemble;
  const int *classes;
  const int *selection;

  LabelClassifier(const BRClassifier *br, int l, int *S, int **label_selection) {
    empty.any = nullptr;
    model = br->models ? &br->models[l] : &empty;
    ensemble = br->ensembles ? &br->ensembles[l] : &no_ensemble;
    classes = br->classes ? br->classes[l] : nullptr;
    selection = label_selection ? label_selection[l] : S;
  }
  LabelClassifier(const LabelClassifier &) = delete;
  LabelClassifier &operator=(const LabelClassifier &) = delete;
};

// Label l's answer and two-class score into an instance's labels and scores.
void PlaceLabelAnswer(int l, int answer, double score, int *out_labels, double *scores,
                      int *out_count) {
  // score favours class 0; the label's own score is the probability of class 1.
  scores[l] = 0.5 - 0.5 * score;
  if (answer == 1) out_labels[(*out_count)++] = l;
}

// The fewest test rows a label's classifier answers at once: an SVM member reads
// each block of its packed support vectors once for all of them.
constexpr int kRowsPerTask = 64;
// Tasks per thread: enough to keep every thread busy when labels differ in cost.
constexpr int kTasksPerThread = 4;

// BinaryRelevanceClassifyInstance of every test instance, each label's classifier
// answering the rows of a task together. Tasks (a label and a run of rows) run in
// parallel, each writing only its own answers.
void ClassifyRowsLabelByLabel(const GlobalParameters *params, const MLClassifyRowsCall &c) {
  const BRClassifier *br = &c.model->br;
  const int L = c.L, n = c.n_test;
  // A label's rows go in as few runs as keep the threads busy: a member's support
  // vectors, read from memory for the first batch of a run, stay in cache for the
  // run's other batches.
  const int wanted = (kTasksPerThread * omp_get_max_threads() + L - 1) / std::max(L, 1);
  const int runs = std::clamp(wanted, 1, std::max(1, (n + kRowsPerTask - 1) / kRowsPerTask));
  const int rows_per_run = (n + runs - 1) / runs;
  const size_t cells = static_cast<size_t>(L > 0 ? L : 1) * n;
  std::vector<int> answers(cells);
  std::vector<double> label_scores(cells, 0.0);
#pragma omp parallel for schedule(dynamic, 1)
  for (int task = 0; task < L * runs; task++) {
    const int l = task / runs, first = (task % runs) * rows_per_run;
    if (first >= n) continue;
    const size_t at = static_cast<size_t>(l) * n + first;
    const LabelClassifier label(br, l, c.S, c.label_selection);
    Classifier2ClassOutputsOfRows(
        params, br->base, c.test_data + first, c.test_index ? c.test_index + first : nullptr,
        std::min(rows_per_run, n - first), c.features, 2, c.subspace, c.train_data, c.n_train,
        label.classes, label.selection, label.model, &label_scores[at], &answers[at], c.train_index,
        label.ensemble);
  }
#pragma omp parallel for schedule(static)
  for (int i = 0; i < n; i++) {
    c.n_predicted[i] = 0;
    for (int l = 0; l < L; l++) {
      const size_t at = static_cast<size_t>(l) * n + i;
      PlaceLabelAnswer(l, answers[at], label_scores[at], c.predicted[i], c.scores[i],
                       &c.n_predicted[i]);
    }
    NormalizeVector(c.scores[i], L);
  }
}

}  // namespace

bool br_classifies_labels_together = true;

void BinaryRelevanceClassifyInstance(const GlobalParameters *params, double *x, int *out_labels,
                                     double *scores, bool *out_classified, bool *out_ranked,
                                     double **train_data, int n_train, int L, int *out_count,
                                     int n_features, int *x_index, const BRClassifier *br,
                                     int *subspace, int *S, int **label_selection, int **in_index) {
  *out_count = 0;
  for (int l = 0; l < L; l++) {
    const LabelClassifier label(br, l, S, label_selection);
    double score = 0.0;
    const int answer = Classifier2ClassOutput(params, br->base, x, n_features, 2, x_index, subspace,
                                              train_data, n_train, label.classes, label.selection,
                                              label.model, 1, &score, in_index, label.ensemble);
    PlaceLabelAnswer(l, answer, score, out_labels, scores, out_count);
  }
  NormalizeVector(scores, L);
  *out_classified = true;
  *out_ranked = true;
}

void FreeBinaryRelevance(const GlobalParameters *params, BRClassifier *br, int L, int n_features) {
  for (int l = 0; l < L; l++) {
    LearnerModel local_model;
    local_model.any = nullptr;
    void *local_ensemble = nullptr;
    LearnerModel *model = br->models ? &br->models[l] : &local_model;
    void **ensemble = br->ensembles ? &br->ensembles[l] : &local_ensemble;
    if (model->any == nullptr && *ensemble == nullptr) continue;
    ClassifierFree(params, model, br->base, 2, n_features, ensemble);
  }
  if (br->classes) FreeIntegerMatrix(&br->classes, L);
  if (br->models)
    FREE(br->models);
  else
    FREE(br->ensembles);
}

// ---- The record of the method table (multilabel/ml-method-family.h) ----

namespace {

void TrainBRMethod(GlobalParameters *params, const MLMethodRow &, const MLTrainingCall &c) {
  TrainBinaryRelevanceModels(params, c.data, c.n, c.labels, c.n_labels, c.L, c.features,
                             &c.model->br, c.subspace, params->cross_validate_hyper_parameters,
                             params->br_classification_model, c.S, c.label_selection, c.index);
}
void ClassifyBRMethod(const GlobalParameters *params, const MLMethodRow &,
                      const MLClassifyCall &c) {
  BinaryRelevanceClassifyInstance(params, c.x, c.predicted, c.scores, c.classification, c.ranking,
                                  c.train_data, c.n_train, c.L, c.n_predicted, c.features,
                                  c.x_index, &c.model->br, c.subspace, c.S, c.label_selection,
                                  c.train_index);
}
bool ClassifyBRRows(const GlobalParameters *params, const MLMethodRow &,
                    const MLClassifyRowsCall &c) {
  // Only a base whose answer for a row reads nothing but its model and the row
  // (no neighbour search, no draw) answers rows label by label.
  if (!br_classifies_labels_together || !LearnerAnswersRowsTogether(c.model->br.base)) return false;
  ClassifyRowsLabelByLabel(params, c);
  return true;
}
void FreeBRMethod(GlobalParameters *params, const MLMethodRow &, MLClassifier *model, int L,
                  int features, int, MLEnsemble *) {
  FreeBinaryRelevance(params, &model->br, L, features);
}

}  // namespace

const MLMethodFamily kBRMethods = {
    "BR",       TrainBRMethod, ClassifyBRMethod, FreeBRMethod, ML_BIPARTITION_AND_RANKING,
    kNoRefusal, ClassifyBRRows};
