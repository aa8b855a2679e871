// Evaluation of single-label classifiers. Test sets are classified in parallel
// loops whose iterations write only their own prediction slot; the confusion
// matrices are counted afterwards in instance order, so the result does not depend
// on the number of threads and needs no lock.
#include "single/evaluation.h"

#include <cmath>
#include <vector>

#include "core/constants.h"
#include "core/error.h"
#include "core/matrix.h"
#include "core/parameters.h"
#include "data/metrics-class.h"
#include "single/roc-areas.h"

namespace {

// The positive class of the two-class cells: 0 or 1; a caller without one (-1)
// gets class 1, the "label present" class of the one-against-rest problems.
int TwoClassPositive(int positive_class) { return positive_class == 0 ? 0 : 1; }

}  // namespace

// Prints the two-class figures of a 2 x 2 matrix whose rows are actual classes and columns
// predicted ones, the layout CountPredictions fills. The caller must pass a matrix with at least
// two classes, because cells of rows 0 and 1 are read whatever its real size; the callers here
// check C == 2 first.
void PrintTwoClassBlock(FILE *stream, const char *name, PerformanceMeasures *record, int **m,
                        int positive_class) {
  // q is the other class: (0 + 1) % 2 = 1 and (1 + 1) % 2 = 0.
  const int p = TwoClassPositive(positive_class), q = (p + 1) % 2;
  // The cells go out as positives found, negatives found, negatives taken for positive, positives
  // missed. With positive class 1 that is m[1][1], m[0][0], m[0][1], m[1][0]; with positive class
  // 0 both pairs swap.
  PrintTwoClassMeasures(stream, name, record, m[p][p], m[q][q], m[q][p], m[p][q]);
}

namespace {

// Counts the predictions into the matrix, skipping any class outside 0 .. C - 1
// (an id that names no learner answers -1).
void CountPredictions(int **matrix, int C, const int *actual, const int *predicted, int n) {
  // Clearing here lets a caller reuse a matrix from an earlier run; counts never add up across
  // calls.
  ZeroIntegerMatrix(matrix, C, C);
  // Both indices are checked before use, so a prediction of -1 leaves no count and the cells may
  // sum to less than n.
  for (int i = 0; i < n; i++)
    if (predicted[i] >= 0 && predicted[i] < C && actual[i] >= 0 && actual[i] < C)
      matrix[actual[i]][predicted[i]]++;
}

// A classifier borrowed from the caller or trained here and released on scope exit.
struct ClassifierInHand {
  const GlobalParameters *options;
  int id;
  int C;
  int F;
  // Value-initialised, so its members start as zero or null. It also stands in as the model of a
  // borrowed ensemble learner, which has nothing in the model slot.
  LearnerModel local_model{};
  void *local_ensemble = nullptr;
  // Points either at the caller's model or at local_model of this very object, as ensemble does
  // with local_ensemble. The methods that use the classifier read these two pointers and need not
  // know which case holds.
  const LearnerModel *model = nullptr;
  void *const *ensemble = nullptr;
  // Set only after training here has returned; it is the sole mark of ownership, and the
  // destructor releases nothing without it.
  bool trained = false;

  ClassifierInHand(const GlobalParameters *o, int learner_id, const LearnerModel *given_model,
                   void *const *given_ensemble, bool in_model_slot, double **T, int nT,
                   const int *TL, int features, int classes, int **TI, const int *mask,
                   const int *TM)
      : options(o), id(learner_id), C(classes), F(features) {
    // The flag names the place where this kind of learner keeps its result, and only that place
    // decides. A model pointer passed along with in_model_slot false does not count as a given
    // classifier, so a null given_ensemble still leads to training.
    const bool borrowed = in_model_slot ? given_model != nullptr : given_ensemble != nullptr;
    if (borrowed) {
      // The half the learner does not use is aimed at the empty local member, so neither pointer
      // is null after construction.
      model = in_model_slot ? given_model : &local_model;
      ensemble = in_model_slot ? &local_ensemble : given_ensemble;
      return;
    }
    // Reached only when nothing was lent. The training set T, TL, TI and its mask TM are used here
    // alone, though callers must keep them for the later queries, which receive them again.
    ClassifierTraining(o, id, T, nT, TL, F, C, TI, mask, TM, true, &local_model, &local_ensemble,
                       nullptr);
    model = &local_model;
    ensemble = &local_ensemble;
    trained = true;
  }
  ~ClassifierInHand() {
    // Uses the same options, id, C and F as the training call, since the release needs the sizes
    // to walk the model's arrays; an ELM, for one, frees C rows of output weights. The options
    // object must therefore outlive this one.
    if (trained) ClassifierFree(options, &local_model, id, C, F, &local_ensemble);
  }
  // A copy would hold pointers into the first object's local members, and both destructors would
  // release the same model.
  ClassifierInHand(const ClassifierInHand &) = delete;
  ClassifierInHand &operator=(const ClassifierInHand &) = delete;
};

}  // namespace

// Runs in a fixed order: optional parameter search, training on the rows the instance mask keeps,
// classification and counting of the test set, then the training set if wanted, and last the
// handover or release of the model. Training and every query use the same option copy, so the
// searched parameters also hold at prediction time.
void ClassifierEvaluation(const GlobalParameters *options, double **test_rows, int test_n,
                          const int *test_labels, double **rows, int n, const int *labels,
                          const int *mask, int F, const int *instance_mask, bool search, int C,
                          int learner_id, LearnerModel *model_out, int positive_class,
                          int **test_matrix, int **training_matrix,
                          PerformanceMeasures *test_record, PerformanceMeasures *training_record,
                          FILE *stream, const char *test_name, const char *training_name,
                          int **neighbors_cache, int **test_index, int **index, void **ensemble_out,
                          const char *class_output_path) {
  int in_use = n;
  if (instance_mask) {
    in_use = 0;
    for (int i = 0; i < n; i++) in_use += instance_mask[i] != 0;
  }
  // The search writes its choices into this copy, never into the caller's options;
  // it may also rewrite its instance mask (condensation), so it gets its own.
  GlobalParameters copy = *options;
  // The search needs more than 10 usable instances: 200 rows with 10 unmasked ones skip it, 11 run
  // it. When it is skipped, the copy still equals the caller's options.
  if (search && in_use > 10) {
    std::vector<int> search_mask;
    if (instance_mask) search_mask.assign(instance_mask, instance_mask + n);
    // Without an instance mask the search gets a null pointer rather than an empty vector's data,
    // so null keeps its meaning of "all instances".
    SetCrossValidatedParameters(&copy, rows, n, labels, mask, F, C, learner_id, positive_class,
                                instance_mask ? search_mask.data() : nullptr, index);
  }
  LearnerModel model{};
  void *ensemble = nullptr;
  ClassifierTraining(&copy, learner_id, rows, n, labels, F, C, index, mask, instance_mask, true,
                     &model, &ensemble, nullptr);

  int *predicted = nullptr;
  AllocateOrExit(&predicted, static_cast<uint32_t>(test_n), "ClassifierEvaluation", "class");
#pragma omp parallel for schedule(dynamic, 1)
  // Dynamic scheduling with chunks of one hands out the next instance as a thread falls free,
  // which evens out queries of unequal cost. The model, options and training rows are shared by
  // the threads.
  for (int i = 0; i < test_n; i++)
    predicted[i] = ClassifierOutput(
        &copy, learner_id, test_rows[i], F, C, test_index ? test_index[i] : nullptr, mask, rows, n,
        labels, instance_mask, &model, test_labels[i], neighbors_cache, i, index, &ensemble);
  // Counting waits until the parallel loop has ended, because two threads could otherwise raise
  // the same cell at once.
  CountPredictions(test_matrix, C, test_labels, predicted, test_n);

  if (class_output_path) {
    FILE *out = fopen(class_output_path, "w");
    if (out == nullptr)
      OnErrorExit(kFileError, "ClassifierEvaluation: Cannot open class output file\n");
    fprintf(out, "Actual\tPredicted\n");
    // Writes the raw prediction, so a -1 that the matrix leaves out still appears in the file.
    for (int i = 0; i < test_n; i++) fprintf(out, "%d\t%d\n", test_labels[i], predicted[i]);
    fclose(out);
  }

  PrintMulticlassMeasures(options, test_matrix, C, test_n, stream, test_name, test_record);
  if (C == 2) PrintTwoClassBlock(stream, test_name, test_record, test_matrix, positive_class);

  // Both the matrix and the record are required; with either one null the training set is not
  // classified at all.
  if (training_matrix && training_record) {
    std::vector<int> train_predicted(n > 0 ? n : 1);
    for (int i = 0; i < n; i++)
      train_predicted[i] = ClassifierOutput(
          &copy, learner_id, rows[i], F, C, index ? index[i] : nullptr, mask, rows, n, labels,
          instance_mask, &model, labels[i], neighbors_cache, i, index, &ensemble);
    CountPredictions(training_matrix, C, labels, train_predicted.data(), n);
    PrintMulticlassMeasures(options, training_matrix, C, n, stream, training_name, training_record);
    if (C == 2)
      PrintTwoClassBlock(stream, training_name, training_record, training_matrix, positive_class);
  }

  // The assignment copies the record but not the arrays behind its pointers, so ownership passes
  // to the caller and nothing may be freed here. Without model_out the classifier ends with this
  // call, after its last query above.
  if (model_out) {
    *model_out = model;
    if (ensemble_out) *ensemble_out = ensemble;
  } else {
    ClassifierFree(&copy, &model, learner_id, C, F, &ensemble);
  }
  FREE(predicted);
}

double ClassifierDatasetMargin(const GlobalParameters *options, int learner_id, double **T, int nT,
                               const int *TL, double **rows, int n, const int *labels, int F, int C,
                               const int *mask, double *minimum, const LearnerModel *model,
                               double *margins, const int *TM, void *const *ensemble,
                               bool in_model_slot, int **index, int **TI) {
  // Trains on T only when no classifier was lent; the destructor then releases it at return, so
  // the margins must all be computed within this scope.
  ClassifierInHand hand(options, learner_id, model, ensemble, in_model_slot, T, nT, TL, F, C, TI,
                        mask, TM);
  // Stays the reported minimum when no finite margin turns up, for instance with n = 0.
  double low = kAbsentDistance, sum = 0.0;
  for (int i = 0; i < n; i++) {
    const double m =
        ClassifierMargin(options, learner_id, rows[i], F, C, index ? index[i] : nullptr, mask,
                         labels[i], T, nT, TL, TM, hand.model, hand.ensemble, TI);
    // A NaN or infinite margin would spoil the running sum, and it leaves its margins entry
    // unwritten.
    if (!std::isfinite(m)) continue;
    if (margins) margins[i] = m;
    sum += m;
    if (m < low) low = m;
  }
  *minimum = low;
  return n > 0 ? sum / n : 0.0;
}

double SingleClassifierWeightedError(const GlobalParameters *options, int learner_id,
                                     const int *mask, double **rows, int F, int n,
                                     const int *labels, int C, bool *correct, const double *weights,
                                     const LearnerModel *model, double *margins, double **T, int nT,
                                     const int *TL) {
  std::vector<double> local_weights;
  if (weights == nullptr) {
    // Equal weights of 1 / n make the result the plain error rate: with n = 4 and two errors, 0.25
    // + 0.25 = 0.5.
    local_weights.assign(n > 0 ? n : 1, n > 0 ? 1.0 / n : 0.0);
    weights = local_weights.data();
  }
  if (options->weighted_sampling_for_training)
    OnErrorExit(kNotYetImplemented, "Weighted undersampling for boost FS method");
  // Each training argument falls back on its own to the evaluated set, so a caller that leaves out
  // all three gets the error on the training data itself.
  if (T == nullptr) T = rows;
  if (nT == 0) nT = n;
  if (TL == nullptr) TL = labels;
  // Null ensemble with the model slot fixed to true: a lent classifier can come only through
  // model.
  ClassifierInHand hand(options, learner_id, model, nullptr, true, T, nT, TL, F, C, nullptr, mask,
                        nullptr);
  double error = 0.0;
#pragma omp parallel for schedule(dynamic, 1) reduction(+ : error)
  for (int i = 0; i < n; i++) {
    // The lazy learners consult the set they were trained on, not the evaluated one.
    const double margin =
        ClassifierMargin(options, learner_id, rows[i], F, C, nullptr, mask, labels[i], T, nT, TL,
                         nullptr, hand.model, hand.ensemble, nullptr);
    if (margins) margins[i] = margin;
    correct[i] = margin > 0.0;
    // Written as a negation so that NaN counts as an error, which margin <= 0.0 would miss. A tie
    // with margin 0 is an error too, in agreement with correct[i]. The reduction gives each thread
    // its own sum and adds them at the end.
    if (!(margin > 0.0)) error += weights[i];
  }
  return error;
}

void SingleClassifierClassifyDataset(const GlobalParameters *options, double **rows, int n,
                                     const int *labels, double **T, int nT, const int *TL,
                                     const int *mask, int F, const int *TM, bool search, int C,
                                     int learner_id, LearnerModel *model_out, int positive_class,
                                     bool *correct, int *predicted, void **ensemble_out) {
  GlobalParameters copy = *options;
  // Here the search depends on the flag alone, with no minimum number of instances.
  if (search) {
    std::vector<int> search_mask;
    if (TM) search_mask.assign(TM, TM + nT);
    SetCrossValidatedParameters(&copy, T, nT, TL, mask, F, C, learner_id, positive_class,
                                TM ? search_mask.data() : nullptr, nullptr);
  }
  LearnerModel model{};
  void *ensemble = nullptr;
  ClassifierTraining(&copy, learner_id, T, nT, TL, F, C, nullptr, mask, TM, true, &model, &ensemble,
                     nullptr);
#pragma omp parallel for schedule(dynamic, 1)
  for (int i = 0; i < n; i++) {
    // No neighbour cache is handed over, so the position argument is -1 instead of i.
    const int cls = ClassifierOutput(&copy, learner_id, rows[i], F, C, nullptr, mask, T, nT, TL, TM,
                                     &model, labels[i], nullptr, -1, nullptr, &ensemble);
    if (correct) correct[i] = cls == labels[i];
    if (predicted) predicted[i] = cls;
  }
  if (model_out) {
    *model_out = model;
    if (ensemble_out) *ensemble_out = ensemble;
  } else {
    ClassifierFree(&copy, &model, learner_id, C, F, &ensemble);
  }
}

void kFoldClassifierEvaluation(const GlobalParameters *options, double **rows, int n,
                               const int *labels, const int *mask, int F, const int *instance_mask,
                               int C, int learner_id, int positive_class, int **matrix,
                               PerformanceMeasures *record, FILE *stream, const char *name,
                               int fold_count) {
  // The number of folds comes from the options; fold_count is only tested for the value 1.
  const int k = options->cv_folds;
  // One fold (or none) would leave no training part, and a fold count below 1
  // would divide by zero.
  if (fold_count == 1 || k < 2) OnErrorExit(kInvalidArguments, "CV with just one fold");
  int *labels_v = nullptr, *labels_t = nullptr;
  double **data_v = nullptr, **data_t = nullptr;
  AllocateOrExit(&labels_v, static_cast<uint32_t>(n), "kFoldClassifierEvaluation", "labels_v");
  AllocateOrExit(&labels_t, static_cast<uint32_t>(n), "kFoldClassifierEvaluation", "labels_t");
  // These arrays hold row pointers, not copies of the rows, and are sized n so that the parts of
  // any fold fit.
  AllocateOrExit(&data_v, static_cast<uint32_t>(n), "kFoldClassifierEvaluation", "data_v");
  AllocateOrExit(&data_t, static_cast<uint32_t>(n), "kFoldClassifierEvaluation", "data_t");
  std::vector<int> mask_t(n > 0 ? n : 1);
  const int d = n / k;
  // Cleared once before the loop, since the counts of all folds add up in one matrix.
  ZeroIntegerMatrix(matrix, C, C);
  for (int f = 0; f < k; f++) {
    for (int i = 0; i < d; i++) {
      data_v[i] = rows[f * d + i];
      labels_v[i] = labels[f * d + i];
    }
    const int nt = n - d;
    for (int i = 0; i < nt; i++) {
      // The training part starts right after the validation block and wraps round the end. With n
      // = 10 and k = 5, d is 2; fold 1 validates rows 2 and 3 and trains on 4 to 9, then 0 and 1.
      // The mask is moved by the same p, so it stays in step with its row.
      const int p = ((f + 1) * d + i) % n;
      data_t[i] = rows[p];
      labels_t[i] = labels[p];
      mask_t[i] = instance_mask ? instance_mask[p] : 1;
    }
    const int *tm = instance_mask ? mask_t.data() : nullptr;
    LearnerModel model{};
    void *ensemble = nullptr;
    // The queries below pass the same data_t, labels_t and tm, which lazy learners consult.
    // Training, classification and release must therefore all finish before the next fold refills
    // these arrays.
    ClassifierTraining(options, learner_id, data_t, nt, labels_t, F, C, nullptr, mask, tm, true,
                       &model, &ensemble, nullptr);
    std::vector<int> predicted(d > 0 ? d : 1);
#pragma omp parallel for schedule(dynamic, 1)
    for (int i = 0; i < d; i++)
      predicted[i] =
          ClassifierOutput(options, learner_id, data_v[i], F, C, nullptr, mask, data_t, nt,
                           labels_t, tm, &model, labels_v[i], nullptr, -1, nullptr, &ensemble);
    for (int i = 0; i < d; i++)
      if (predicted[i] >= 0 && predicted[i] < C) matrix[labels_v[i]][predicted[i]]++;
    ClassifierFree(options, &model, learner_id, C, F, &ensemble);
  }
  PrintMulticlassMeasures(options, matrix, C, n, stream, name, record);
  if (C == 2) PrintTwoClassBlock(stream, name, record, matrix, positive_class);
  // Only the pointer arrays and copied labels are freed; the rows still belong to the caller.
  FREE(labels_v);
  FREE(labels_t);
  FREE(data_v);
  FREE(data_t);
}

void GetPositiveAndNegativeInstancesOutputs(const GlobalParameters *options, int learner_id,
                                            double **T, int nT, const int *TL, double **rows, int n,
                                            const int *labels, double *positive, double *negative,
                                            int positive_class, int F, const LearnerModel *model,
                                            int C, int **index, int **TI, const int *TM,
                                            const int *mask, void *const *ensemble,
                                            bool in_model_slot) {
  ClassifierInHand hand(options, learner_id, model, ensemble, in_model_slot, T, nT, TL, F, C, TI,
                        mask, TM);
  // Scores are gathered by instance first because the place of each one in its output list depends
  // on all labels before it, which a parallel loop could not know.
  std::vector<double> score(n > 0 ? n : 1, 0.0);
#pragma omp parallel for schedule(dynamic, 1)
  for (int i = 0; i < n; i++)
    Classifier2ClassOutput(options, learner_id, rows[i], F, C, index ? index[i] : nullptr, mask, T,
                           nT, TL, TM, hand.model, i, &score[i], TI, hand.ensemble);
  int p = 0, q = 0;
  for (int i = 0; i < n; i++) {
    // The sign is turned unless class 0 is the positive one: a raw 0.8 enters as 0.8 for positive
    // class 0 and as -0.8 for positive class 1. Both lists get the same sign and keep instance
    // order; any label other than positive_class goes to the negative list, so the caller must
    // size each for its count.
    const double s = positive_class == 0 ? score[i] : -score[i];
    if (labels[i] == positive_class)
      positive[p++] = s;
    else
      negative[q++] = s;
  }
}

namespace {

// The two score lists of a classifier (allocated here) or the caller's.
struct ScoreLists {
  double *pos = nullptr;
  double *neg = nullptr;
  // False for lists lent by the caller, which the destructor must leave alone.
  bool owned = false;
  ~ScoreLists() {
    if (owned) {
      FREE(pos);
      FREE(neg);
    }
  }
};

// Fills the lists from the classifier unless the caller gave them; false when one
// class is absent (the area is then 0).
bool PrepareScoreLists(const GlobalParameters *options, int learner_id, double **rows, int n,
                       const int *labels, double **T, int nT, const int *TM, const int *mask,
                       const int *TL, int F, int positive_class, const LearnerModel *model, int C,
                       int **index, int **TI, double *sc_pos, double *sc_neg, void *const *ensemble,
                       bool in_model_slot, ScoreLists *lists) {
  // sc_pos alone decides, so a caller that gives it must give sc_neg as well. The classifier is
  // then neither trained nor queried.
  if (sc_pos) {
    lists->pos = sc_pos;
    lists->neg = sc_neg;
    return true;
  }
  int n_pos = 0;
  for (int i = 0; i < n; i++) n_pos += labels[i] == positive_class;
  const int n_neg = n - n_pos;
  // Tested before allocation and training, so a set with one class costs nothing and leaves the
  // lists unowned.
  if (n <= 0 || n_pos == 0 || n_neg == 0) return false;
  AllocateOrExit(&lists->pos, static_cast<uint32_t>(n_pos), "ClassifierAUROC", "sc_pos");
  AllocateOrExit(&lists->neg, static_cast<uint32_t>(n_neg), "ClassifierAUROC", "sc_neg");
  lists->owned = true;
  GetPositiveAndNegativeInstancesOutputs(options, learner_id, T, nT, TL, rows, n, labels,
                                         lists->pos, lists->neg, positive_class, F, model, C, index,
                                         TI, TM, mask, ensemble, in_model_slot);
  return true;
}

}  // namespace

double ClassifierAUROC(const GlobalParameters *options, int learner_id, double **rows, int n,
                       const int *labels, double **T, int nT, const int *TM, const int *mask,
                       const int *TL, int F, int positive_class, bool print_table,
                       const LearnerModel *model, bool exact, FILE *stream, int C, int **index,
                       int **TI, double *sc_pos, double *sc_neg, void *const *ensemble,
                       bool in_model_slot) {
  ScoreLists lists;
  if (!PrepareScoreLists(options, learner_id, rows, n, labels, T, nT, TM, mask, TL, F,
                         positive_class, model, C, index, TI, sc_pos, sc_neg, ensemble,
                         in_model_slot, &lists))
    return 0.0;
  // The lists live until this call has returned, as the destructor of the local object runs after
  // the result is computed.
  return ScoreListAUROC(labels, n, positive_class, print_table, exact, stream, lists.pos,
                        lists.neg);
}

double ClassifierAUPRC(const GlobalParameters *options, int learner_id, double **rows, int n,
                       const int *labels, double **T, int nT, const int *TL, int F,
                       int positive_class, bool print_table, const LearnerModel *model,
                       FILE *stream, int C, int **index, int **TI, const int *mask, const int *TM,
                       double *sc_pos, double *sc_neg, void *const *ensemble, bool in_model_slot) {
  ScoreLists lists;
  if (!PrepareScoreLists(options, learner_id, rows, n, labels, T, nT, TM, mask, TL, F,
                         positive_class, model, C, index, TI, sc_pos, sc_neg, ensemble,
                         in_model_slot, &lists))
    return 0.0;
  // Takes the same path as ClassifierAUROC, so score lists a caller supplies can serve both areas
  // without classifying twice.
  return ScoreListAUPRC(labels, n, positive_class, print_table, stream, lists.pos, lists.neg);
}
