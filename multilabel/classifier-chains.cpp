// Classifier chains and nested stacking.
//
// Chain position p holds the label chain[p] and a two-class classifier over the
// instance's features plus one feature per earlier position (feature n_features +
// q for position q, 1-based n_features + q + 1 in sparse index rows). A plain
// chain trains every position on the true labels of the earlier positions, so the
// positions are independent and trained in parallel; nested stacking feeds each
// position the earlier classifiers' training-set probabilities instead, so the
// positions are trained in order. Classification always feeds the probabilities.
// Example: with the chain (2, 0, 1) the classifier of label 1 is trained on the
// features plus the 0/1 flags of labels 2 and 0.
#include "multilabel/classifier-chains.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "core/error.h"
#include "core/genetic.h"
#include "core/matrix.h"
#include "core/names.h"
#include "core/parameters.h"
#include "core/random.h"
#include "core/vector.h"
#include "data/ml-dataset.h"
#include "multilabel/binary-relevance.h"
#include "multilabel/label-models.h"
#include "multilabel/label-powerset.h"
#include "multilabel/ml-method-family.h"

namespace {

// A chain feature whose magnitude is at most this adds no sparse entry.
constexpr double kSparseChainFeatureMinimum = 1e-6;

// Gives the field width for the `%*d` progress messages. The clamp keeps it in 1..10, as a 32-bit
// int has at most 10 digits; 9 gives 1, 10 gives 2, and zero or a negative number never enters the
// loop and gives 1.
int DecimalDigits(int n) {
  int digits = 1;
  while (n >= 10) {
    n /= 10;
    digits++;
  }
  return std::clamp(digits, 1, 10);
}

// Appends feature number `feature` (1-based) with value v behind the present
// features of a sparse row, moving the terminator; the rows are replaced.
void AppendSparseFeature(double **values, int **index, int feature, double v, const char *function,
                         const char *values_name, const char *index_name) {
  // Slot 0 of the index row holds the number of entries, which themselves sit in slots 1..m of
  // both arrays.
  const int m = (*index)[0];
  // With m = 3 the values need slots 0..4 (m + 2) and the index row slots 0..5 (m + 3), because
  // only the index row carries the -1 terminator.
  double *grown_values =
      static_cast<double *>(AllocateBlock(m + 2, sizeof(double), function, values_name));
  int *grown_index = static_cast<int *>(AllocateBlock(m + 3, sizeof(int), function, index_name));
  std::copy(*values, *values + m + 1, grown_values);
  std::copy(*index, *index + m + 1, grown_index);
  grown_values[m + 1] = v;
  grown_index[m + 1] = feature;
  grown_index[m + 2] = -1;
  grown_index[0] = m + 1;
  // The old blocks are released here, so the caller must own both rows and must not hold other
  // pointers to them.
  FREE(*values);
  FREE(*index);
  *values = grown_values;
  *index = grown_index;
}

// The slots of chain position p.
LearnerModel *ModelSlot(CCClassifier *cc, int p, LearnerModel *local) {
  // Ensemble learners have no model array, so the caller's local record stands in and the learner
  // calls still get a valid pointer.
  return cc->models ? &cc->models[p] : local;
}
// The mirror case of ModelSlot: a base that is no ensemble gets the caller's local slot.
void **EnsembleSlot(CCClassifier *cc, int p, void **local) {
  return cc->ensembles ? &cc->ensembles[p] : local;
}

}  // namespace

// ---------------------------------------------------------- label-set lists ----

void GetListOfTrainingPowersets(int n, int **labels, const int *n_labels, int ***sets, int *n_sets,
                                int L) {
  // Each label set becomes a code of this many 64-bit words. The codes lie back to back in one
  // block, so the code of instance i starts at i * words.
  const int words = LabelSetWords(L);
  uint64_t *decimal;
  ALLOCATE(decimal, n * words);
  std::vector<int> order(n);
  for (int i = 0; i < n; i++) {
    LabelsToPowerset(labels[i], n_labels[i], decimal + i * words, words);
    order[i] = i;
  }
  // Sorting instance numbers rather than the codes themselves avoids moving multiword blocks.
  // Equal codes end up side by side, so one pass over neighbours finds the duplicates.
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
    return CompareLabelSetCodes(decimal + a * words, decimal + b * words, words) < 0;
  });
  // There can be at most n distinct sets, so the list starts at that size and is copied into one
  // of the exact size at the end.
  int **list;
  ALLOCATE(list, n);
  int count = 0;
  for (int j = 0; j < n; j++) {
    const uint64_t *code = decimal + order[j] * words;
    // Only the first instance of a run of equal codes adds a set. For the label sets {0,2}, {1},
    // {0,2} the two equal codes are neighbours after sorting, and two sets remain.
    if (j > 0 && CompareLabelSetCodes(code, decimal + order[j - 1] * words, words) == 0) continue;
    if (count == 0)
      AllocateOrExit(&list[0], L, "GetListOfTrainingPowersets", "(*list)[0]");
    else
      AllocateOrExit(&list[count], L, "GetListOfTrainingPowersets", "(*list)[i]");
    // The set is stored as L flags, the form in which GetClosestSetOfLabels compares it with a
    // prediction.
    DecodifyLabelPowerset(L, list[count], code);
    count++;
  }
  FREE(decimal);
  // The outer array and each row in it pass to the caller; for a chain, FreeClassifierChain
  // releases them.
  AllocateOrExit(sets, count, "GetListOfTrainingPowersets", "*list");
  std::copy(list, list + count, *sets);
  FREE(list);
  *n_sets = count;
}

// Replaces a predicted label list by the training label set at the smallest Hamming distance. The
// list is rewritten in place and may grow, so `labels` needs room for L entries, and each entry
// must lie in 0..L-1. With L = 4, the prediction {0,1} and the sets {0} and {2,3}, the distances
// are 1 and 4, so the result is {0}.
void GetClosestSetOfLabels(int *labels, int *count, int **sets, int n_sets, int L) {
  // Without any training set there is nothing to snap to, and the prediction stays as it is.
  if (n_sets <= 0) return;
  int *bits;
  ALLOCATE(bits, L);
  std::fill(bits, bits + L, 0);
  for (int j = 0; j < *count; j++) bits[labels[j]] = 1;
  int best = 0, best_distance = -1;
  for (int s = 0; s < n_sets; s++) {
    const int d = HammingDistance(bits, sets[s], L);
    // An exact match cannot be improved on, so the list is left untouched, including its order.
    if (d == 0) {
      FREE(bits);
      return;
    }
    // The strict comparison keeps the earliest set on a tie, which makes the result depend on the
    // order of `sets`. The -1 start value lets the first set in.
    if (best_distance < 0 || d < best_distance) {
      best_distance = d;
      best = s;
    }
  }
  *count = 0;
  for (int l = 0; l < L; l++)
    if (sets[best][l]) labels[(*count)++] = l;
  FREE(bits);
}

// ----------------------------------------------------------------- training ----

void TrainClassifierChainModels(const GlobalParameters *params, double **data, int n, int **labels,
                                int *n_labels, int L, int n_features, CCClassifier *cc,
                                int *subspace, bool cross_validate, int base, int *S, int *chain,
                                int **label_selection, int **in_index, bool nested) {
  // ClassifierChainClassifyInstance passes no training labels to the learners, so bases that need
  // them at prediction time are turned away before anything is allocated.
  if (RefusedRowBoundBase(params, base)) OnErrorExit(kNotYetImplemented, "CC classification method");
  cc->base = base;
  cc->sets = nullptr;
  cc->n_sets = 0;

  // One extra column per chain position, so that dense rows can hold the features of the whole
  // chain.
  const int width = n_features + L;
  int *l_subspace;
  AllocateOrExit(&l_subspace, width, "TrainDependentBinaryRelevanceModels", "l_subspace");
  // The caller's mask covers the instance's own features only; the chain features behind them are
  // always switched on.
  for (int f = 0; f < width; f++) l_subspace[f] = (f < n_features && subspace) ? subspace[f] : 1;

  if (S && label_selection)
    OnErrorExit(kInvalidArguments,
                "Label dependent instance selection and standard instance selection are "
                "incompatible");

  // The order: a supplied permutation as it is, otherwise 0..L-1, shuffled when
  // asked, written back so the caller keeps it.
  int *local_order = nullptr;
  // `order` aliases the caller's array when there is one, so a replacement order written below
  // lands there too.
  int *order = chain;
  bool permutation = chain != nullptr;
  if (chain) {
    int *test;
    ALLOCATE(test, L);
    std::fill(test, test + L, 0);
    // `test` marks the labels already seen. The range checks come first because the entry is then
    // used as an index. With L = 3 the chain (2, 0, 2) fails at its third entry and is replaced as
    // if no order had been given.
    for (int p = 0; p < L && permutation; p++) {
      if (chain[p] < 0 || chain[p] >= L || test[chain[p]])
        permutation = false;
      else
        test[chain[p]] = 1;
    }
    FREE(test);
  } else {
    ALLOCATE(local_order, L);
    order = local_order;
  }
  if (!permutation) {
    for (int p = 0; p < L; p++) order[p] = p;
    if (params->cc_random_order_of_labels) RandomizeVector(order, L);
  }
  // The record keeps its own copy, since classification needs the order after the caller's array
  // or the local one is gone.
  ALLOCATE(cc->chain, L);
  std::copy(order, order + L, cc->chain);
  if (local_order) FREE(local_order);

  // Working rows and the binary targets.
  double **t_data = nullptr;
  int **t_index = nullptr;
  // Sparse rows are copied one by one because nested stacking frees and replaces them as they
  // grow. Dense rows are allocated at full width at once, with the chain columns zero until they
  // are filled.
  if (in_index) {
    ALLOCATE(t_index, n);
    ALLOCATE(t_data, n);
    for (int i = 0; i < n; i++)
      AllocateAndCopySparseInstance(data[i], &t_data[i], in_index[i], &t_index[i]);
  } else {
    AllocateScalarMatrix(&t_data, n, width);
    for (int i = 0; i < n; i++) {
      std::copy(data[i], data[i] + n_features, t_data[i]);
      std::fill(t_data[i] + n_features, t_data[i] + width, 0.0);
    }
  }
  // One row per label, so `targets[label]` can be handed to a learner directly as its 0/1 class
  // vector.
  int **targets;
  AllocateIntegerMatrix(&targets, L, n);
  ZeroIntegerMatrix(targets, L, n);
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n_labels[i]; j++) targets[labels[i][j]][i] = 1;

  if (params->show_progress > 1 && params->output_file) {
    fprintf(params->output_file, "Classifier's chain:");
    for (int p = 0; p < L; p++) fprintf(params->output_file, " %d", cc->chain[p]);
    fprintf(params->output_file, "\n");
  }

  cc->models = nullptr;
  cc->ensembles = nullptr;
  // Exactly one of the two arrays is allocated. ModelSlot, EnsembleSlot and FreeClassifierChain
  // all decide by which one is NULL. The slots start out NULL so that an untrained one can be
  // recognised.
  if (IsEnsemble(base)) {
    ALLOCATE(cc->ensembles, L);
    std::fill(cc->ensembles, cc->ensembles + L, nullptr);
  } else {
    ALLOCATE(cc->models, L);
    for (int p = 0; p < L; p++) cc->models[p].any = nullptr;
  }
  const int digits = DecimalDigits(L);

  if (!nested) {
    // All chain columns are filled before the parallel loop, so the positions can share the dense
    // rows without writing to them. Position p passes the feature count n_features + p, which
    // leaves out its own label's column and the later ones. With 10 features and the chain (2, 0,
    // 1), columns 10 and 11 hold labels 2 and 0, and the last position passes 12 features.
    if (!in_index)
      for (int i = 0; i < n; i++)
        for (int q = 0; q < L; q++) t_data[i][n_features + q] = targets[cc->chain[q]][i];

    ForEachWithMemberState(0, L, [&](int p) {
      const int label = cc->chain[p];
      int *sel;
      AllocateOrExit(&sel, n, "TrainBinaryRelevanceModels", "S");
      // Label-dependent selection is looked up by label, not by chain position. Each iteration
      // fills its own array, because undersampling works on it and the caller's selection must
      // stay as it was.
      for (int i = 0; i < n; i++)
        sel[i] = label_selection ? label_selection[label][i] : (S ? S[i] : 1);
      if (params->multi_label_undersample_binary_learners)
        UndersampleDataWithLabel(params, targets[label], sel, n);

      // Sparse positions build their own rows with the earlier labels appended.
      double **p_data = t_data;
      int **p_index = t_index;
      if (in_index) {
        ALLOCATE(p_data, n);
        ALLOCATE(p_index, n);
        for (int i = 0; i < n; i++) {
          const int m = in_index[i][0];
          int extra = 0;
          // The set flags are counted first so that the rows can be allocated at their final size.
          for (int q = 0; q < p; q++) extra += targets[cc->chain[q]][i];
          ALLOCATE(p_data[i], m + extra + 1);
          ALLOCATE(p_index[i], m + extra + 2);
          std::copy(data[i], data[i] + m + 1, p_data[i]);
          std::copy(in_index[i], in_index[i] + m + 1, p_index[i]);
          int k = m;
          // Only flags that are 1 are stored, and going through q in order keeps the appended
          // feature numbers ascending. With 10 features, m = 3, the chain (2, 0, 1) and p = 2, an
          // instance with label 0 but not label 2 gets feature 12 in slot 4, the count 4 and the
          // terminator in slot 5.
          for (int q = 0; q < p; q++)
            if (targets[cc->chain[q]][i]) {
              k++;
              p_data[i][k] = 1.0;
              p_index[i][k] = n_features + q + 1;
            }
          p_index[i][0] = k;
          p_index[i][k + 1] = -1;
        }
      }

      // The search for hyperparameters works on this private copy, so positions running at the
      // same time do not disturb each other and each trains with its own values.
      GlobalParameters copy = *params;
      if (params->show_progress > 1)
        printf("CC training model %*d/%d for label %*d CV parameters\r", digits, p + 1, L, digits,
               label + 1);
      fflush(stdout);
      if (cross_validate)
        SetCrossValidatedParameters(&copy, p_data, n, targets[label], l_subspace, n_features + p, 2,
                                    base, 1, sel, p_index);
      if (params->show_progress > 1)
        printf("CC training model %*d/%d for label %*d              \r", digits, p + 1, L, digits,
               label + 1);
      fflush(stdout);
      // These locals only fill the slot that the chosen kind of learner does not use; the trained
      // model goes into the array in `cc`.
      LearnerModel local_model;
      local_model.any = nullptr;
      void *local_ensemble = nullptr;
      ClassifierTraining(&copy, base, p_data, n, targets[label], n_features + p, 2, p_index,
                         l_subspace, sel, true, ModelSlot(cc, p, &local_model),
                         EnsembleSlot(cc, p, &local_ensemble), nullptr);
      FREE(sel);
      if (in_index) {
        for (int i = 0; i < n; i++) {
          FREE(p_data[i]);
          FREE(p_index[i]);
        }
        FREE(p_data);
        FREE(p_index);
      }
    });
  } else {
    double **prediction;
    AllocateScalarMatrix(&prediction, n, L);
    int *all_ones;
    AllocateOrExit(&all_ones, n, "TrainClassifierChainModels", "all_ones");
    // Stands for "every instance selected" when the caller gives no selection.
    std::fill(all_ones, all_ones + n, 1);
    // One scratch buffer is enough here because the positions run one after another. The selection
    // is copied into it before undersampling, which keeps the caller's S or label_selection
    // intact.
    int *undersampled = nullptr;
    if (params->multi_label_undersample_binary_learners)
      AllocateOrExit(&undersampled, n, "TrainClassifierChainModels", "S");

    // The steps of one position must stay in this order: train on the features so far, score each
    // training row with the new model, then add those scores as a feature. The next position's
    // training reads that feature.
    for (int p = 0; p < L; p++) {
      const int label = cc->chain[p];
      int *sel = label_selection ? label_selection[label] : (S ? S : all_ones);
      if (undersampled) {
        std::copy(sel, sel + n, undersampled);
        UndersampleDataWithLabel(params, targets[label], undersampled, n);
        sel = undersampled;
      }
      GlobalParameters copy = *params;
      if (params->show_progress > 1)
        printf("NS training model %*d/%d for label %*d CV parameters\r", digits, p + 1, L, digits,
               label + 1);
      fflush(stdout);
      if (cross_validate)
        SetCrossValidatedParameters(&copy, t_data, n, targets[label], l_subspace, n_features + p, 2,
                                    base, 1, sel, t_index);
      if (params->show_progress > 1)
        printf("NS training model %*d/%d for label %*d              \r", digits, p + 1, L, digits,
               label + 1);
      fflush(stdout);
      LearnerModel local_model;
      local_model.any = nullptr;
      void *local_ensemble = nullptr;
      LearnerModel *model_slot = ModelSlot(cc, p, &local_model);
      void **ensemble_slot = EnsembleSlot(cc, p, &local_ensemble);
      ClassifierTraining(&copy, base, t_data, n, targets[label], n_features + p, 2, t_index,
                         l_subspace, sel, true, model_slot, ensemble_slot, nullptr);

#pragma omp parallel for schedule(dynamic, 1)
      // The results go into `prediction` and not straight into the rows, because each call also
      // receives the whole of `t_data` as training rows, which must not change while other threads
      // read it.
      for (int i = 0; i < n; i++) {
        double probabilities[2] = {0.0, 0.0};
        ClassifierProbabilities(params, base, t_data[i], n_features + p, 2,
                                t_index ? t_index[i] : nullptr, l_subspace, t_data, n,
                                targets[label], sel, model_slot, -1, nullptr, -1, t_index,
                                probabilities, ensemble_slot);
        prediction[i][p] = probabilities[1];
      }
      // Runs after the parallel loop has finished, so no reader is left. A sparse row skips a
      // value close to zero, as an absent entry already means zero; otherwise the row grows by one
      // entry and both its pointers change.
      for (int j = 0; j < n; j++) {
        if (!in_index) {
          t_data[j][n_features + p] = prediction[j][p];
        } else if (std::fabs(prediction[j][p]) > kSparseChainFeatureMinimum) {
          AppendSparseFeature(&t_data[j], &t_index[j], n_features + p + 1, prediction[j][p],
                              "TrainClassifierChainModels", "t_data[j]", "t_data[j]");
        }
      }
    }
    FreeScalarMatrix(&prediction, n);
    FREE(all_ones);
    if (undersampled) FREE(undersampled);
  }
  if (params->show_progress > 1) printf("\n");
  fflush(stdout);

  // The list comes from the true label sets and is built for plain chains as well, although only a
  // call with `snap` set reads it.
  GetListOfTrainingPowersets(n, labels, n_labels, &cc->sets, &cc->n_sets, L);

  if (in_index) {
    for (int i = 0; i < n; i++) {
      FREE(t_data[i]);
      FREE(t_index[i]);
    }
    FREE(t_data);
    FREE(t_index);
  } else {
    FreeScalarMatrix(&t_data, n);
  }
  FreeIntegerMatrix(&targets, L);
  FREE(l_subspace);
}

// ----------------------------------------------------------- classification ----

void ClassifierChainClassifyInstance(const GlobalParameters *params, double *x, int *out_labels,
                                     double *scores, bool *out_classified, bool *out_ranked,
                                     double **train_data, int n_train, int L, int *out_count,
                                     int n_features, int *x_index, const CCClassifier *cc,
                                     int *subspace, int *S, int **label_selection, int **in_index,
                                     bool snap) {
  (void)label_selection;
  const int width = n_features + L;
  double *q = nullptr;
  int *q_index = nullptr;
  if (x_index) {
    // The instance is extended position by position, so the work happens on a private copy and the
    // caller's row stays unchanged.
    AllocateAndCopySparseInstance(x, &q, x_index, &q_index);
  } else {
    ALLOCATE(q, width);
    std::copy(x, x + n_features, q);
    std::fill(q + n_features, q + width, 0.0);
  }
  int *mask;
  AllocateOrExit(&mask, width, "ClassifierChainClassifyInstance", "mask");
  // Must match the mask built in training: the caller's mask on the own features, ones on the
  // chain features.
  for (int f = 0; f < width; f++) mask[f] = (f < n_features && subspace) ? subspace[f] : 1;

  *out_count = 0;
  // This loop cannot be reordered or run in parallel, since each position reads the outputs of all
  // earlier ones as features.
  for (int p = 0; p < L; p++) {
    double probabilities[2] = {0.0, 0.0};
    LearnerModel empty;
    empty.any = nullptr;
    void *no_ensemble = nullptr;
    const int c = ClassifierProbabilities(
        params, cc->base, q, n_features + p, 2, q_index, mask, train_data, n_train, nullptr, S,
        cc->models ? &cc->models[p] : &empty, -1, nullptr, -1, in_index, probabilities,
        cc->ensembles ? &cc->ensembles[p] : &no_ensemble);
    const double probability = probabilities[1];
    // Scores are stored by label number, while the feature added to `q` below is placed by chain
    // position, as in training.
    scores[cc->chain[p]] = probability;
    // The label is decided by the learner's class, so the rescaling of the scores further down has
    // no effect on the predicted set.
    if (c == 1) out_labels[(*out_count)++] = cc->chain[p];
    if (!x_index) {
      q[n_features + p] = probability;
    } else if (std::fabs(probability) > kSparseChainFeatureMinimum) {
      AppendSparseFeature(&q, &q_index, n_features + p + 1, probability,
                          "ClassifierChainClassifyInstance", "q", "q_index");
    }
  }
  *out_classified = true;
  *out_ranked = true;
  // Maps -1 to 0, 0 to 0.5 and 1 to 1 before normalising. It has to wait until the loop is over,
  // as the chain features use the unscaled values.
  for (int l = 0; l < L; l++) scores[l] = 0.5 * scores[l] + 0.5;
  NormalizeVector(scores, L);
  // Labels were collected in chain order. Sorting comes before snapping because an exact match
  // there returns the list in the order it was given.
  std::sort(out_labels, out_labels + *out_count);
  // Snapping changes only the label list; the scores still describe the chain's own output and may
  // rank a dropped label above a kept one.
  if (snap) GetClosestSetOfLabels(out_labels, out_count, cc->sets, cc->n_sets, L);
  FREE(mask);
  FREE(q);
  if (q_index) FREE(q_index);
}

// Releases what TrainClassifierChainModels put into the record. L must be the value used in
// training, as the record does not store it, and `base` must be unchanged because it selects how a
// model is freed.
void FreeClassifierChain(const GlobalParameters *params, CCClassifier *cc, int L, int n_features) {
  for (int p = 0; p < L; p++) {
    LearnerModel local_model;
    local_model.any = nullptr;
    void *local_ensemble = nullptr;
    LearnerModel *model = ModelSlot(cc, p, &local_model);
    void **ensemble = EnsembleSlot(cc, p, &local_ensemble);
    // A slot that is still NULL holds no model, so there is nothing to release. For either kind of
    // learner one of the two pointers is a local NULL, and the other decides.
    if (model->any == nullptr && *ensemble == nullptr) continue;
    ClassifierFree(params, model, cc->base, 2, n_features, ensemble);
  }
  // Mirrors the allocation in training, where just one of the two arrays exists.
  if (cc->models)
    FREE(cc->models);
  else
    FREE(cc->ensembles);
  FREE(cc->chain);
  for (int s = 0; s < cc->n_sets; s++) FREE(cc->sets[s]);
  FREE(cc->sets);
  cc->n_sets = 0;
}

// ---- The record of the method table (multilabel/ml-method-family.h) ----

namespace {

// Serves the plain chain and the nested methods alike: any row other than ML_CC trains nested and
// takes its base learner from the nested stacking parameter.
void TrainClassifierChainMethod(GlobalParameters *params, const MLMethodRow &row,
                                const MLTrainingCall &c) {
  TrainClassifierChainModels(
      params, c.data, c.n, c.labels, c.n_labels, c.L, c.features, &c.model->cc, c.subspace,
      params->cross_validate_hyper_parameters,
      row.id == ML_CC ? params->cc_classification_model : params->ns_classification_model, c.S,
      c.chain, c.label_selection, c.index, row.id != ML_CC);
}
// Only ML_NSSC snaps its prediction to a label set seen in training; the other methods return the
// chain's output directly.
void ClassifyClassifierChainMethod(const GlobalParameters *params, const MLMethodRow &row,
                                   const MLClassifyCall &c) {
  ClassifierChainClassifyInstance(params, c.x, c.predicted, c.scores, c.classification, c.ranking,
                                  c.train_data, c.n_train, c.L, c.n_predicted, c.features,
                                  c.x_index, &c.model->cc, c.subspace, c.S, c.label_selection,
                                  c.train_index, row.id == ML_NSSC);
}
void FreeClassifierChainMethod(GlobalParameters *params, const MLMethodRow &, MLClassifier *model,
                               int L, int features, int, MLEnsemble *) {
  FreeClassifierChain(params, &model->cc, L, features);
}

}  // namespace

// One record is enough for all the chain methods, because the train and classify functions tell
// them apart by the id of the table row they receive.
const MLMethodFamily kClassifierChainMethods = {
    "classifier chains",       TrainClassifierChainMethod, ClassifyClassifierChainMethod,
    FreeClassifierChainMethod, ML_BIPARTITION_AND_RANKING, kNoRefusal};
