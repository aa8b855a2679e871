// Evolutionary self-training of hidden labels (after the self-training scheme of
// Yarowsky, 1995, with a CHC search of Eshelman, 1991, choosing the instances to
// accept). Each outer generation trains an annotator on the labelled set, predicts
// the unlabelled set and runs inner CHC generations over acceptance bit vectors
// whose fitness is the self-consistency of the enlarged training set; the best
// vector's instances move into the labelled set.
#include "programs/self-training.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>
#include <utility>

#include "core/error.h"
#include "core/genetic.h"
#include "core/matrix.h"
#include "core/names.h"
#include "core/parameters.h"
#include "core/random.h"
#include "data/ml-dataset.h"
#include "data/ml-metrics.h"
#include "external/ml-external.h"
#include "multilabel/ml-cross-validation.h"
#include "multilabel/ml-method.h"

namespace {

// A weight switches its measure on only above this value.
constexpr double kWeightOn = 1e-6;

// The annotators a random outer generation draws from: six slots of ML-kNN make it
// the annotator of one generation in three.
constexpr int kAnnotators[] = {ML_BR,     ML_RAKEL_O,    ML_LP,      ML_ML_RF,      ML_IBLR_ML_PLUS,
                               ML_E_PCT,  ML_RF_PCT,     ML_FV_KNN,  ML_E_DT,       ML_EXTRA_PCT,
                               ML_BAGGING, ML_REALADABOOST_MH, ML_ML_KNN, ML_ML_KNN, ML_ML_KNN,
                               ML_ML_KNN, ML_ML_KNN,     ML_ML_KNN};
constexpr int kAnnotatorCount = sizeof kAnnotators / sizeof kAnnotators[0];
// Adding or dropping a slot changes the odds of every annotator, so the size is pinned at compile
// time: six ML-kNN slots of 18 give the one in three stated above.
static_assert(kAnnotatorCount == 18, "the annotator table has 18 slots");

// Decimal digits of a count, as the width of progress lines (1 to 10).
int Digits(int count) {
  // For 250 the loop goes 250, 25, 2 and returns 3. Zero and negative counts skip the loop and
  // return 1.
  int digits = 1;
  while (count >= 10 && digits < 10) {
    count /= 10;
    digits++;
  }
  return digits;
}

int InitialThreshold(const GlobalParameters *params, int genes) {
  const double product = genes * params->ml_chc_initialization_probability;
  return product > 1.0 ? static_cast<int>(product) : 1;
}

// A copy of a label list of `count` labels (at least 10 bytes).
int *CopyLabelList(const int *list, int count, const char *function, const char *variable) {
  // The copy has room for `count` labels and no more, apart from the minimum size, so a list made
  // here must not grow in place. Label mutation needs a row of L entries instead.
  int *copy;
  AllocateOrExit(&copy, static_cast<uint32_t>(count), function, variable);
  if (count > 0) memcpy(copy, list, sizeof(int) * count);
  return copy;
}

// A copy of one data row: `features` doubles, or the SparseRow with its index row.
void CopyRow(const double *row, const int *index, int features, double **copy, int **copy_index,
             const char *function, const char *variable) {
  // A sparse row goes together with its index row, so both are copied in one call. The dense
  // branch leaves copy_index alone, and callers pass NULL for it there.
  if (index != nullptr) {
    AllocateAndCopySparseInstance(row, copy, index, copy_index);
    return;
  }
  AllocateOrExit(copy, static_cast<uint32_t>(features), function, variable);
  if (features > 0) memcpy(*copy, row, sizeof(double) * features);
}

// The stem of the external fitness method's exchange files: the method reserves a
// unique name from it in the current folder for every call.
constexpr const char *kExternalFitnessPrefix = "./fitness";

// `method` learns the nE entries of E and predicts them back into predicted,
// scores and n_h (the chain methods get the label order 0 .. L - 1).
void Annotate(GlobalParameters *params, int method, double **E_data, int nE, int **E_labels,
              int *E_n_labels, int L, int features, int **E_index, int *subspace, int **predicted,
              double **scores, int *n_h, bool *classification, bool *ranking) {
  int *chain = nullptr;
  if (method == ML_CC || method == ML_NS || method == ML_NSSC) {
    AllocateOrExit(&chain, static_cast<uint32_t>(L), "EvaluateSemiSupervisedIndividual", "lchain");
    for (int l = 0; l < L; l++) chain[l] = l;
  }
  MLClassifier model;
  model.words[0] = nullptr;
  MLEnsemble ensemble{};
  TrainMultiLabelClassifier(params, method, E_data, nE, E_labels, E_n_labels, L, features, nullptr,
                            chain, E_index, nullptr, nullptr, &model, params->ml_knn_k, nullptr,
                            nullptr, -1, subspace, &ensemble);
  // The same nE entries serve as training and as test data, so the predictions show how well the
  // method reproduces the labels it has just learned. No true label of a hidden instance enters
  // here.
  ClassifyDataset(params, method, E_data, predicted, scores, classification, ranking, E_data, nE,
                  E_labels, E_n_labels, L, n_h, features, E_index, E_index, nE, nullptr, nullptr,
                  nullptr, &model, subspace, &ensemble);
  if (chain != nullptr) FREE(chain);
  // The model and the ensemble live for one evaluation; they are released after the prediction,
  // which still reads them.
  FreeMLClassifier(params, &model, method, L, features, nE, &ensemble);
}

// The evaluation of individuals first .. last - 1, one per iteration.
void EvaluateRows(GlobalParameters *params, int **population, double *fitness,
                  double *performance, int first, int last, int G, int **T_labels,
                  int *T_n_labels, int L, int features, double **T, int **T_index, int nL,
                  int generation) {
  // Individuals are judged with the configured annotator, even in an outer generation whose labels
  // came from a randomly drawn one. Fitness values therefore rest on the same learner throughout
  // the search.
  const int method = params->semi_supervised_self_training_annotator;
#pragma omp parallel for schedule(dynamic, 1)
  // Each iteration writes its own fitness[i] and performance[i] and shares the working set T with
  // the others, so T and its labels must not change while the loop runs. Dynamic scheduling evens
  // out the cost, which grows with the number of instances an individual accepts.
  for (int i = first; i < last; i++) {
    fitness[i] = EvaluateSemiSupervisedIndividual(params, population[i], G, T_labels, T_n_labels,
                                                  L, features, T, T_index, &performance[i],
                                                  method, generation, nullptr, nL);
  }
}

}  // namespace

// Splits the training set by the sign of the label count. Rows of both parts and the label lists
// of the labelled part are copies, so the caller's set can be released independently later. The
// exception is U_o_labels, which points into the caller's own lists: these must outlive every use
// of it.
void CreateLabeledAndUnlabeledDatasets(const GlobalParameters *params, double **data,
                                       int **in_index, int **labels, const int *n_labels, int n,
                                       int features, int L, double ***L_data, int *nL,
                                       int ***L_index, int ***L_labels, int **L_n_labels,
                                       double ***U_data, int *nU, int ***U_index, int ***U_labels,
                                       int **U_n_labels, int ***U_o_labels, int **U_o_n_labels) {
  const char *const f = "CreateLabeledAndUnlabeledDatasets";
  int labelled = 0;
  // A count of 0 goes to the unlabelled side with the hidden ones, since it offers nothing to
  // learn from. This test and the one in the copying loop below must agree, or the arrays sized
  // here would not fit.
  for (int i = 0; i < n; i++) labelled += n_labels[i] > 0 ? 1 : 0;
  const int unlabelled = n - labelled;
  // An empty set would divide by zero; both ratios are then printed as 0.
  const double share = n > 0 ? 1.0 / n : 0.0;
  fprintf(params->output_file, "Labeled/unlabeled instances ratios: %4.2lf/%4.2lf (%d/%d)\n",
          labelled * share, unlabelled * share, labelled, unlabelled);
  fflush(params->output_file);

  AllocateOrExit(L_data, static_cast<uint32_t>(labelled), f, "*L");
  AllocateOrExit(U_data, static_cast<uint32_t>(unlabelled), f, "*U");
  AllocateOrExit(L_labels, static_cast<uint32_t>(labelled), f, "*L_labels");
  AllocateOrExit(L_n_labels, static_cast<uint32_t>(labelled), f, "*L_n_labels");
  // Each row has L entries because the annotator may give an instance any number of labels up to
  // L, and label mutation later rewrites the row in place.
  AllocateIntegerMatrix(U_labels, unlabelled, L);
  AllocateOrExit(U_n_labels, static_cast<uint32_t>(unlabelled), f, "*U_n_labels");
  if (in_index != nullptr) {
    AllocateOrExit(L_index, static_cast<uint32_t>(labelled), f, "*L_index");
    AllocateOrExit(U_index, static_cast<uint32_t>(unlabelled), f, "*U_index");
  } else {
    *L_index = nullptr;
    *U_index = nullptr;
  }
  AllocateOrExit(U_o_labels, static_cast<uint32_t>(unlabelled), f, "*U_o_labels");
  AllocateOrExit(U_o_n_labels, static_cast<uint32_t>(unlabelled), f, "*U_o_n_labels");

  *nL = 0;
  *nU = 0;
  // Both parts keep the relative order of the input. The counters *nL and *nU double as the next
  // free position in each part and end at the sizes computed above.
  for (int i = 0; i < n; i++) {
    const int *index = in_index != nullptr ? in_index[i] : nullptr;
    if (n_labels[i] > 0) {
      const int l = (*nL)++;
      CopyRow(data[i], index, features, &(*L_data)[l], index != nullptr ? &(*L_index)[l] : nullptr,
              f, "*L[i]");
      (*L_labels)[l] = CopyLabelList(labels[i], n_labels[i], f, "(*L_labels)[*L_instances]");
      (*L_n_labels)[l] = n_labels[i];
    } else {
      // The true labels are kept aside for reporting: a stored count of -3 is turned back into 3.
      // The working count starts at 0 and is filled in by the annotator.
      const int u = (*nU)++;
      CopyRow(data[i], index, features, &(*U_data)[u], index != nullptr ? &(*U_index)[u] : nullptr,
              f, "*U[i]");
      (*U_o_labels)[u] = labels[i];
      (*U_o_n_labels)[u] = -n_labels[i];
      (*U_n_labels)[u] = 0;
    }
  }
}

// Moves the accepted instances from the unlabelled to the labelled part and replaces the arrays of
// both. `genes` has *nL + *nU entries, the labelled instances first. The first *nL genes must be
// nonzero: the new size counts genes, but the copy below takes over every labelled instance
// without looking at its gene, so a zero there would make the new arrays too short.
void UpdateLabeledAndUnlabeledDatasets(double ***L_data, int *nL, int ***L_labels,
                                       int **L_n_labels, int ***L_index, double ***U_data,
                                       int *nU, int ***U_labels, int **U_n_labels,
                                       int ***U_index, const int *genes, int /*features*/, int L,
                                       int ***U_o_labels, int **U_o_n_labels) {
  const char *const f = "UpdateLabeledAndUnlabeledDatasets";
  const int G = *nL + *nU;
  int new_nL = 0;
  // With *nL = 3, *nU = 4 and genes 1 1 1 0 1 0 1, five instances end up labelled and two stay
  // unlabelled. The total G does not change.
  for (int j = 0; j < G; j++) new_nL += genes[j] != 0 ? 1 : 0;
  const int new_nU = G - new_nL;
  const bool sparse = *L_index != nullptr || *U_index != nullptr;

  int **l_labels, *l_n_labels, *u_n_labels, **u_labels, **l_index = nullptr, **u_index = nullptr;
  int **u_o_labels, *u_o_n_labels;
  double **l_data, **u_data;
  AllocateOrExit(&l_labels, static_cast<uint32_t>(new_nL), f, "l_labels");
  AllocateOrExit(&l_n_labels, static_cast<uint32_t>(new_nL), f, "l_n_labels");
  AllocateOrExit(&u_n_labels, static_cast<uint32_t>(new_nU), f, "u_n_labels");
  // A fresh matrix is needed because the old one is released as a whole below, while its number of
  // rows shrinks to the instances still waiting.
  AllocateIntegerMatrix(&u_labels, new_nU, L);
  AllocateOrExit(&l_data, static_cast<uint32_t>(new_nL), f, "l_data");
  AllocateOrExit(&u_data, static_cast<uint32_t>(new_nU), f, "u_data");
  AllocateOrExit(&u_o_labels, static_cast<uint32_t>(new_nU), f, "u_o_labels");
  AllocateOrExit(&u_o_n_labels, static_cast<uint32_t>(new_nU), f, "u_o_n_labels");
  if (sparse) {
    AllocateOrExit(&l_index, static_cast<uint32_t>(new_nL), f, "l_index");
    AllocateOrExit(&u_index, static_cast<uint32_t>(new_nU), f, "u_index");
  }

  // The labelled instances keep their rows and lists; only the arrays are new.
  int l = 0, u = 0;
  for (int j = 0; j < *nL; j++, l++) {
    l_data[l] = (*L_data)[j];
    l_labels[l] = (*L_labels)[j];
    l_n_labels[l] = (*L_n_labels)[j];
    if (sparse) l_index[l] = (*L_index)[j];
  }
  for (int i = 0; i < *nU; i++) {
    if (genes[*nL + i] != 0) {
      l_data[l] = (*U_data)[i];
      // The predicted labels sit in a row of the U_labels matrix, which is released below, so the
      // accepted list must be copied. The data row and index row are handed over as they are. From
      // here on the predicted labels count as the instance's labels, right or wrong.
      l_labels[l] = CopyLabelList((*U_labels)[i], (*U_n_labels)[i], f, "l_labels[l_instances]");
      l_n_labels[l] = (*U_n_labels)[i];
      if (sparse) l_index[l] = (*U_index)[i];
      l++;
    } else {
      // A rejected instance keeps its row and its true labels but loses the prediction: the count
      // returns to 0 and the next outer generation annotates it afresh.
      u_data[u] = (*U_data)[i];
      u_o_labels[u] = (*U_o_labels)[i];
      u_o_n_labels[u] = (*U_o_n_labels)[i];
      u_n_labels[u] = 0;
      if (sparse) u_index[u] = (*U_index)[i];
      u++;
    }
  }

  // The rows themselves live on in the new arrays, so just the pointer arrays go here.
  // FreeIntegerMatrix needs the old *nU, which is why the sizes are stored last.
  FREE(*L_data);
  FREE(*L_labels);
  FREE(*L_n_labels);
  FREE(*U_data);
  FreeIntegerMatrix(U_labels, *nU);
  FREE(*U_n_labels);
  FREE(*U_o_labels);
  FREE(*U_o_n_labels);
  if (sparse) {
    FREE(*L_index);
    FREE(*U_index);
  }
  *L_data = l_data;
  *L_labels = l_labels;
  *L_n_labels = l_n_labels;
  *L_index = l_index;
  *U_data = u_data;
  *U_labels = u_labels;
  *U_n_labels = u_n_labels;
  *U_index = u_index;
  *U_o_labels = u_o_labels;
  *U_o_n_labels = u_o_n_labels;
  *nL = new_nL;
  *nU = new_nU;
}

// Flips each of the L labels with probability `rate` and writes the result back into the same row,
// which must have room for L labels. With L = 5, list {3, 1} and flips at 1 and 4 the row becomes
// {3, 4} and the count 2.
void RandomLabelMutation(int **labels, int *n_labels, int L, double rate) {
  if (L <= 0) return;
  bool *flags;
  AllocateOrExit(&flags, static_cast<uint32_t>(L), "RandomLabelMutation", "flags");
  for (int l = 0; l < L; l++) flags[l] = false;
  // Every listed label must lie in 0 .. L - 1, since it is used as a position. A label listed
  // twice is merged into one.
  for (int j = 0; j < *n_labels; j++) flags[(*labels)[j]] = true;
  int count = 0;
  for (int l = 0; l < L; l++) {
    if (RandomEvent(rate)) flags[l] = !flags[l];
    count += flags[l] ? 1 : 0;
  }
  // An instance must not lose its last label, because the learners would then meet a training
  // instance without labels. One label drawn at random takes its place.
  if (count == 0) {
    flags[static_cast<int>(RandomUniform() * L)] = true;
    count = 1;
  }
  int j = 0;
  // Labels are written in ascending order whatever their order was before. The row pointer stays
  // the same, so other arrays pointing at the row see the new labels, but they must refresh their
  // copy of the count.
  for (int l = 0; l < L; l++) {
    if (flags[l]) (*labels)[j++] = l;
  }
  *n_labels = count;
  FREE(flags);
}

// Scores one acceptance vector. The labelled instances and the accepted ones form a candidate set
// E, a method learns E and predicts it back, and the fitness is the weighted sum of the measures
// that compare both labelings, plus a term for instances left out. Returns the full sum and stores
// it without that term in *performance. It runs in parallel for several individuals, so its
// working arrays are local and T is just read.
double EvaluateSemiSupervisedIndividual(GlobalParameters *params, const int *genes, int G,
                                        int **T_labels, int *T_n_labels, int L, int features,
                                        double **T, int **T_index, double *performance,
                                        int method, int generation, int *subspace, int nL) {
  const char *const f = "EvaluateSemiSupervisedIndividual";
  // Example: nL = 10, G = 30 and 5 accepted give a share of 1 - 5/20 = 0.75 left out. The labelled
  // instances do not count in it, as they cannot be left out.
  int accepted = 0;
  for (int j = nL; j < G; j++) accepted += genes[j] != 0 ? 1 : 0;
  // With nothing to accept every individual leaves everything out.
  const double share = G > nL ? 1.0 - static_cast<double>(accepted) / (G - nL) : 1.0;

  const int nE = nL + accepted;
  double **E_data;
  int **E_labels, *E_n_labels, **E_index = nullptr;
  AllocateOrExit(&E_data, static_cast<uint32_t>(nE), f, "E_data");
  AllocateOrExit(&E_labels, static_cast<uint32_t>(nE), f, "E_labels");
  AllocateOrExit(&E_n_labels, static_cast<uint32_t>(nE), f, "E_n_labels");
  if (T_index != nullptr) AllocateOrExit(&E_index, static_cast<uint32_t>(nE), f, "E_index");
  // E borrows the rows and label lists of T; only its pointer arrays are new. That keeps building
  // a candidate set cheap and is why the end of the method releases the arrays and not what they
  // point at.
  int e = 0;
  for (int j = 0; j < G; j++) {
    // Genes below nL are ignored, so the labelled instances take part whatever their genes say.
    if (j >= nL && genes[j] == 0) continue;
    E_data[e] = T[j];
    E_labels[e] = T_labels[j];
    E_n_labels[e] = T_n_labels[j];
    if (E_index != nullptr) E_index[e] = T_index[j];
    e++;
  }
  double **scores;
  int **predicted, *n_h;
  AllocateScalarMatrix(&scores, nE, L);
  AllocateIntegerMatrix(&predicted, nE, L);
  AllocateOrExit(&n_h, static_cast<uint32_t>(nE), "main", "n_h");
  // Both flags start as false and are set by the method that runs. If `ranking` stays false, the
  // scores are not read and the score-based measures add nothing.
  bool classification = false, ranking = false;

  const int interval = params->ml_external_fitness_evaluation_interval;
  // An interval of 5 selects generations 4, 9, 14 and so on, 1 selects each of them and 0 switches
  // the external method off. The initial population counts as generation 0. Fitness from the two
  // kinds of method is compared directly in later selections.
  if (interval != 0 && (generation + 1) % interval == 0) {
    const int evaluator = params->ml_external_fitness_evaluator;
    if (params->show_progress > 1) {
      printf("External evaluation of fitness with method %s at generation %d\n",
             ml_ext_method[evaluator], generation);
    }
    fflush(stdout);
    // The external method learns the candidate set itself, as the built-in one
    // does, so the genes decide what it is judged on. Its exchange files are named
    // from a stem reserved in the current folder for this call alone (evaluations
    // run side by side).
    ClassifyExternalDataset(params, evaluator, E_data, predicted, scores, E_data, nE, E_labels,
                            E_n_labels, L, n_h, features, E_index, E_index, nE, nullptr,
                            &classification, &ranking, kExternalFitnessPrefix, E_labels,
                            E_n_labels, false, nullptr, subspace);
  } else {
    Annotate(params, method, E_data, nE, E_labels, E_n_labels, L, features, E_index, subspace,
             predicted, scores, n_h, &classification, &ranking);
  }

  const GlobalParameters &p = *params;
  // A positive weight rewards leaving instances out: at weight 0.2 and share 0.75 it adds 0.15. It
  // works against accepting everything, and the measures must gain more than that to favour a
  // larger set.
  const double reduction = p.evaluation_weight_reduction * share;
  double fitness = reduction;
  // The comparison also rules out negative weights. The sum is not divided by the total of the
  // weights, so fitness may exceed 1; losses enter as 1 - loss so that higher is better for them
  // too.
  auto on = [](double w) { return w > kWeightOn; };
  if (on(p.evaluation_weight_eb_subset_accuracy))
    fitness += p.evaluation_weight_eb_subset_accuracy *
               SubsetAccuracy(E_labels, E_n_labels, predicted, n_h, nE);
  if (on(p.evaluation_weight_eb_hamming_loss))
    fitness += p.evaluation_weight_eb_hamming_loss *
               (1.0 - HammingLoss(E_labels, E_n_labels, predicted, n_h, nE, L));
  if (on(p.evaluation_weight_eb_accuracy))
    fitness += p.evaluation_weight_eb_accuracy *
               ExampleBasedAccuracy(E_labels, E_n_labels, predicted, n_h, nE);
  if (on(p.evaluation_weight_eb_precision))
    fitness += p.evaluation_weight_eb_precision *
               ExampleBasedPrecision(E_labels, E_n_labels, predicted, n_h, nE);
  if (on(p.evaluation_weight_eb_recall))
    fitness += p.evaluation_weight_eb_recall *
               ExampleBasedRecall(E_labels, E_n_labels, predicted, n_h, nE);
  if (on(p.evaluation_weight_eb_f1))
    fitness += p.evaluation_weight_eb_f1 *
               ExampleBasedF1(E_labels, E_n_labels, predicted, n_h, nE, -1.0, -1.0);

  // The order here must match that of `values` below, because the loop pairs the two arrays by
  // position. Swapping entries in one of them would apply a weight to the wrong measure without
  // any error.
  const double label_weights[] = {
      p.evaluation_weight_lb_accuracy_macro, p.evaluation_weight_lb_precision_macro,
      p.evaluation_weight_lb_recall_macro,   p.evaluation_weight_lb_f1_macro,
      p.evaluation_weight_lb_accuracy_micro, p.evaluation_weight_lb_precision_micro,
      p.evaluation_weight_lb_recall_micro,   p.evaluation_weight_lb_f1_micro};
  // The per-label counts are needed by all eight measures, so they are computed once, and skipped
  // when none of the weights is on.
  if (std::any_of(std::begin(label_weights), std::end(label_weights), on)) {
    double *TP, *FP, *TN, *FN;
    AllocateOrExit(&TP, static_cast<uint32_t>(L), f, "TP");
    AllocateOrExit(&FP, static_cast<uint32_t>(L), f, "FP");
    AllocateOrExit(&TN, static_cast<uint32_t>(L), f, "TN");
    AllocateOrExit(&FN, static_cast<uint32_t>(L), f, "FN");
    BinaryPerformancePerLabel(TP, FP, TN, FN, E_labels, E_n_labels, predicted, n_h, nE, L);
    const double values[] = {AccuracyMacro(TP, TN, L, nE), PrecisionMacro(TP, FP, L),
                             RecallMacro(TP, FN, L),       F1Macro(TP, FN, FP, L),
                             AccuracyMicro(TP, TN, FP, FN, nE, L), PrecisionMicro(TP, FP, L),
                             RecallMicro(TP, FN, L),       F1Micro(TP, FN, FP, L)};
    for (int m = 0; m < 8; m++) {
      if (on(label_weights[m])) fitness += label_weights[m] * values[m];
    }
    FREE(TP);
    FREE(FP);
    FREE(TN);
    FREE(FN);
  }
  if (on(p.evaluation_weight_lb_f1_instance))
    fitness += p.evaluation_weight_lb_f1_instance *
               F1Instance(E_labels, E_n_labels, predicted, n_h, nE);

  // The score-based measures exist only when the method ranked the labels.
  if (ranking) {
    if (on(p.evaluation_weight_eb_one_error))
      fitness += p.evaluation_weight_eb_one_error *
                 (1.0 - OneError(E_labels, E_n_labels, scores, nE, L));
    if (on(p.evaluation_weight_eb_coverage)) {
      // The smallest coverage possible over the actual one: 1 for a perfect ranking.
      // The weight only switches the term on.
      double optimal = 0.0;
      // An optimum of 2 and a coverage of 4 add 0.5. The comparison below guards the division:
      // with a coverage of zero or nearly zero nothing is added.
      const double coverage = Coverage(E_labels, E_n_labels, scores, nE, L, &optimal);
      if (coverage > kWeightOn) fitness += optimal / coverage;
    }
    if (on(p.evaluation_weight_eb_ranking_loss))
      fitness += p.evaluation_weight_eb_ranking_loss *
                 (1.0 - RankingLoss(E_labels, E_n_labels, scores, nE, L));
    if (on(p.evaluation_weight_eb_average_precision))
      fitness += p.evaluation_weight_eb_average_precision *
                 AveragePrecision(E_labels, E_n_labels, scores, nE, L);
    if (on(p.evaluation_weight_lb_auc_macro))
      fitness += p.evaluation_weight_lb_auc_macro * AUCMacro(E_labels, E_n_labels, scores, nE, L);
    if (on(p.evaluation_weight_lb_auc_micro))
      fitness += p.evaluation_weight_lb_auc_micro * AUCMicro(E_labels, E_n_labels, scores, nE, L);
    if (on(p.evaluation_weight_lb_auc_instance))
      fitness +=
          p.evaluation_weight_lb_auc_instance * AUCInstance(E_labels, E_n_labels, scores, nE, L);
  }
  if (on(p.evaluation_weight_number_of_predicted_labels))
    fitness += p.evaluation_weight_number_of_predicted_labels *
               AverageNumberOfPredictedLabelsDifference(n_h, E_n_labels, nE);

  *performance = fitness - reduction;
  // The second number printed is the plain share left out, before its weight is applied.
  if (p.show_progress > 2) {
    printf("Evaluated individual fitness, reduction: %6.4lf, %6.4lf\n", fitness, share);
  }
  fflush(stdout);

  FreeScalarMatrix(&scores, nE);
  FreeIntegerMatrix(&predicted, nE);
  FREE(n_h);
  FREE(E_data);
  FREE(E_labels);
  FREE(E_n_labels);
  if (E_index != nullptr) FREE(E_index);
  return fitness;
}

// Replaces the caller's training set by its labelled part, grown over the outer generations, and
// returns how many instances were accepted. Working arrays T, T_labels and T_n_labels list the
// labelled instances first and the unlabelled ones after them; gene j of an individual belongs to
// entry j. They hold borrowed pointers. The caller's arrays are kept to the end because the true
// labels are read from them, and are then released and exchanged for the new ones.
int EvolutionarySelfTraining(GlobalParameters *params, double ***data, int ***in_index,
                             int ***labels, int **n_labels, int *n, int L, int features) {
  const char *const f = "EvolutionarySelfTraining";
  FILE *out = params->output_file;
  const bool sparse = *in_index != nullptr;
  double **L_data, **U_data;
  int nL, nU, **L_index, **L_labels, *L_n_labels, **U_index, **U_labels, *U_n_labels;
  int **U_o_labels, *U_o_n_labels;
  CreateLabeledAndUnlabeledDatasets(params, *data, *in_index, *labels, *n_labels, *n, features, L,
                                    &L_data, &nL, &L_index, &L_labels, &L_n_labels, &U_data, &nU,
                                    &U_index, &U_labels, &U_n_labels, &U_o_labels,
                                    &U_o_n_labels);
  // The outer generations move instances between the two parts and drop none, so nL + nU stays
  // equal to G. That is why T and the population can be allocated once, before the loop.
  const int G = nL + nU;
  // At least one individual is needed, since the selection of the best reads the first P fitness
  // values.
  const int P = std::max(params->population_size, 1);
  double **T;
  int **T_labels, *T_n_labels, **T_index = nullptr;
  AllocateOrExit(&T, static_cast<uint32_t>(G), f, "T");
  AllocateOrExit(&T_labels, static_cast<uint32_t>(G), f, "T_labels");
  AllocateOrExit(&T_n_labels, static_cast<uint32_t>(G), f, "T_n_labels");
  if (sparse) AllocateOrExit(&T_index, static_cast<uint32_t>(G), f, "T_index");
  int **population;
  // Rows 0 .. P - 1 hold the parents and rows P .. 2P - 1 the children. P / 2 pairs with two
  // children each cannot need more.
  AllocateIntegerMatrix(&population, 2 * P, G);
  double *fitness, *performance;
  AllocateOrExit(&fitness, static_cast<uint32_t>(2 * P), f, "fitness");
  AllocateOrExit(&performance, static_cast<uint32_t>(2 * P), f, "performance");
  const double label_rate = params->evolutionary_self_training_label_mutation_rate;
  bool *modified = nullptr;
  // One flag per individual, needed just for label mutation; the array stays NULL when that is
  // off.
  if (label_rate != 0.0) AllocateOrExit(&modified, static_cast<uint32_t>(P), f, "modified");
  int *list;
  AllocateOrExit(&list, static_cast<uint32_t>(P), f, "list");
  for (int i = 0; i < P; i++) list[i] = i;
  const time_t start = time(nullptr);

  const int outer = params->evolutionary_self_training_outer_generations;
  const int inner = params->evolutionary_self_training_inner_generations;
  const int show = params->show_progress;
  const MultiSelectionOptions flip_only = {false, false, 0};
  int accepted_total = 0;
  // An annotator needs labelled instances to learn from.
  for (int g = 1; g <= outer && nU > 0 && nL > 0; g++) {
    const int width = nL + nU;
    int threshold = InitialThreshold(params, width);
    if (show > 0) printf("Evolutionary self-training outer generation: %*d/%d\n", Digits(outer), g, outer);
    fflush(stdout);
    // The previous outer generation has replaced the labelled arrays and made them longer, so the
    // front part of T must be filled again from the new ones.
    for (int j = 0; j < nL; j++) {
      T[j] = L_data[j];
      T_labels[j] = L_labels[j];
      T_n_labels[j] = L_n_labels[j];
      if (sparse) T_index[j] = L_index[j];
    }
    double **scores;
    // One row per unlabelled instance. nU shrinks at the end of the outer generation, so the
    // matrix is released before that with the same nU.
    AllocateScalarMatrix(&scores, nU, L);

    // A draw of 0.7 gives 0.7 * 18 = 12.6 and hence slot 12, an ML-kNN slot. The drawn method
    // provides the labels of this outer generation.
    const int annotator = params->evolutionary_self_training_random_annotator
                              ? kAnnotators[static_cast<int>(RandomUniform() * kAnnotatorCount)]
                              : params->semi_supervised_self_training_annotator;
    MLClassifier model;
    model.words[0] = nullptr;
    MLEnsemble ensemble{};
    bool classification = false, ranking = false;
    TrainMultiLabelClassifier(params, annotator, L_data, nL, L_labels, L_n_labels, L, features,
                              nullptr, nullptr, L_index, nullptr, nullptr, &model,
                              params->ml_knn_k, nullptr, nullptr, -1, nullptr, &ensemble);
    // Learning uses the labelled part and prediction covers the unlabelled one. The predictions
    // land in U_labels and U_n_labels, which form the second half of the working set below.
    ClassifyDataset(params, annotator, U_data, U_labels, scores, &classification, &ranking,
                    L_data, nL, L_labels, L_n_labels, L, U_n_labels, features, U_index, L_index,
                    nU, nullptr, nullptr, nullptr, &model, nullptr, &ensemble);
    FreeMLClassifier(params, &model, annotator, L, features, nL, &ensemble);

    char prefix[96];
    snprintf(prefix, sizeof prefix, "Annotation #%d from %s ", g, ml_method[annotator]);
    MultiLabelMetrics metrics{};
    // The hidden true labels are used for these reports alone. They show how good the annotation
    // is, and nothing in the search depends on them.
    if (classification) {
      PrintClassificationMetrics(&metrics, U_o_labels, U_o_n_labels, U_labels, U_n_labels, nU, L,
                                 true, out, prefix, true);
    }
    if (ranking) {
      PrintRankingMetrics(&metrics, U_o_labels, U_o_n_labels, scores, nU, L, out, prefix, true);
    }
    // This has to follow the prediction: label lists are shared by pointer, but the counts are
    // copied by value and would otherwise still be 0.
    for (int i = 0; i < nU; i++) {
      T[nL + i] = U_data[i];
      T_labels[nL + i] = U_labels[i];
      T_n_labels[nL + i] = U_n_labels[i];
      if (sparse) T_index[nL + i] = U_index[i];
    }

    for (int i = 0; i < P; i++) {
      // Genes of labelled instances are set to 1 here and stay 1: parents agree on them, mutation
      // starts behind them and a restart sets them again. The update at the end of the outer
      // generation relies on this.
      for (int j = 0; j < nL; j++) population[i][j] = 1;
      for (int j = nL; j < width; j++) {
        population[i][j] = RandomEvent(params->ml_chc_initialization_probability) ? 1 : 0;
      }
    }
    EvaluateRows(params, population, fitness, performance, 0, P, width, T_labels, T_n_labels, L,
                 features, T, T_index, nL, 0);
    const time_t inner_start = time(nullptr);
    double previous_best = fitness[OrderedSelection(fitness, 0, P)];
    // With P = 50 and an elitism of 0.05 the product 2.5 gives two spared individuals; with P = 10
    // it is 0.5 and none is spared.
    const int elite = static_cast<int>(P * params->ml_elitism);

    for (int h = 1; h <= inner; h++) {
      int evaluations = P;
      // Shuffling the row numbers pairs the parents at random. With an odd P the last one in the
      // list has no partner in this generation.
      RandomizeVector(list, P);
      int children = 0;
      for (int i = 0; i + 1 < P; i += 2) {
        const int *first = population[list[i]];
        const int *second = population[list[i + 1]];
        // Parents that resemble each other too much have no children, which slows the loss of
        // variety. Labelled genes are equal in both, so only decisions about unlabelled instances
        // add to the distance: a pair differing in 12 of them is skipped at a threshold of 15.
        if (HammingDistance(first, second, width) >= threshold) {
          HuxCrossover(second, first, population[P + children], population[P + children + 1],
                       width);
          children += 2;
        }
      }
      if (show > 1) printf("New individuals in inner generation %d: %d\n", h, children);
      fflush(stdout);
      // Only the new rows are evaluated; the parents' fitness is still valid because neither their
      // genes nor the labels have changed since it was computed.
      EvaluateRows(params, population, fitness, performance, P, P + children, width, T_labels,
                   T_n_labels, L, features, T, T_index, nL, h);
      evaluations += children;

      // The best P of parents and children, best first. Without children this still
      // orders the parents, so the elite that mutation spares are the best ones
      // (a mutation or a restart may have left the best below row 0).
      for (int k = 0; k < P; k++) {
        // A partial selection sort. Fitness {0.5, 0.9, 0.4} of three parents with children {0.7,
        // 0.6} leaves 0.9, 0.7, 0.6 in the first three rows. The rest stays in the rows behind
        // them, to be overwritten by later children.
        int best = k;
        for (int r = k + 1; r < P + children; r++) {
          if (fitness[r] > fitness[best]) best = r;
        }
        // Row pointers are swapped, not genes, and the two value arrays must follow so that
        // position k describes the same individual in all three.
        std::swap(population[k], population[best]);
        std::swap(fitness[k], fitness[best]);
        std::swap(performance[k], performance[best]);
      }

      if (params->ml_chc_random_mutation > 0) {
        // The first `elite` individuals, the best after selection, are not mutated.
#pragma omp parallel for schedule(dynamic, 1)
        for (int i = std::max(elite, 0); i < P; i++) {
          if (!RandomEvent(params->ml_chc_random_mutation)) continue;
          // The start is shifted by nL and the length is nU, which keeps mutation away from the
          // labelled genes.
          RandomMutation(flip_only, population[i] + nL, nU, nullptr, -1, false,
                         params->bit_mutation, 0, 0, 0, 0);
          // A mutated individual is scored again at once, whether better or worse, because its old
          // fitness no longer fits its genes. The rows may therefore be out of order from here on.
          fitness[i] = EvaluateSemiSupervisedIndividual(
              params, population[i], width, T_labels, T_n_labels, L, features, T, T_index,
              &performance[i], params->semi_supervised_self_training_annotator, h, nullptr, nL);
        }
      }

      bool relabelled = false;
      if (label_rate > 0) {
        for (int i = 0; i < P; i++) modified[i] = false;
        for (int i = 0; i < nU; i++) {
          // The rate applies per unlabelled instance, while the second rate, passed to
          // RandomLabelMutation, applies per label of the chosen instance.
          if (!RandomEvent(label_rate)) continue;
          // The list is the row T_labels[nL + i] points at, so the working set sees it.
          RandomLabelMutation(&U_labels[i], &U_n_labels[i], L,
                              params->evolutionary_self_training_label_bit_mutation_rate);
          T_labels[nL + i] = U_labels[i];
          // The count is a copy and has to be refreshed, or the evaluations would read the new
          // list with the old length.
          T_n_labels[nL + i] = U_n_labels[i];
          relabelled = true;
          // Labels belong to the instance and are shared by all individuals, so a change reaches
          // everyone who accepted it. Individuals that left it out never see its labels and keep
          // their fitness.
          for (int r = 0; r < P; r++) {
            if (population[r][nL + i] != 0) modified[r] = true;
          }
        }
        // Scoring waits until all label mutations are done. An individual holding several mutated
        // instances is then evaluated once, and on the final labels.
        for (int r = 0; r < P; r++) {
          if (modified[r]) {
            fitness[r] = EvaluateSemiSupervisedIndividual(
                params, population[r], width, T_labels, T_n_labels, L, features, T, T_index,
                &performance[r], params->semi_supervised_self_training_annotator, h, nullptr, nL);
          }
        }
      }

      // At progress level 1 the carriage return makes each generation overwrite the line before
      // it. The value is that of row 0, which was the best right after selection.
      if (show > 0) {
        printf("Best individual fitness at inner generation %*d/%d: %6.4lf%c", Digits(inner), h,
               inner, fitness[0], show == 1 ? '\r' : '\n');
      }
      fflush(stdout);
      // Elitism keeps the best individual only when at least one individual is
      // spared from mutation, and only while the labels it is judged on stay the
      // same: a label mutation changes the fitness of every individual holding the
      // mutated instance, so a best fitness that falls then is no broken invariant.
      // The population's best is compared, which a restart keeps in its own row.
      const double best = fitness[OrderedSelection(fitness, 0, P)];
      if (elite >= 1 && !relabelled && previous_best > best) {
        OnErrorExit(kUnexpectedResult, "Fitness of best individual decreasing despite elitism");
      }
      previous_best = best;

      // With P = 50 the limit is 55: four children give 54 and lower the threshold by one, six
      // give 56 and leave it. Lowering it step by step lets ever more similar parents mate until
      // even that runs dry.
      if (1.1 * P > P + children) {
        threshold--;
        if (show > 1) {
          printf("Less than 10%% individuals generated, decreasing minimum distance to: %d\n",
                 threshold);
        }
        fflush(stdout);
      }
      // The search has converged, so the population is rebuilt around its best individual, which
      // keeps its row and its fitness. The others copy it with each unlabelled gene flipped with
      // probability 0.35, so about a third of the decisions differ.
      if (threshold <= 0) {
        const int b = OrderedSelection(fitness, 0, P);
        for (int r = 0; r < P; r++) {
          if (r == b) continue;
          for (int j = 0; j < nL; j++) population[r][j] = 1;
          for (int j = nL; j < width; j++) {
            population[r][j] = RandomEvent(0.35) ? 1 - population[b][j] : population[b][j];
          }
          fitness[r] = EvaluateSemiSupervisedIndividual(
              params, population[r], width, T_labels, T_n_labels, L, features, T, T_index,
              &performance[r], params->semi_supervised_self_training_annotator, h, nullptr, nL);
        }
        evaluations += P;
        // The new individuals differ again, so the threshold goes back to its starting value; left
        // at 0 it would cause a restart in each following generation.
        threshold = InitialThreshold(params, width);
        if (show > 1) printf("\nPopulation reinitialized at generation %d\n", h);
        fflush(stdout);
      }
      // A limit of 0 means no limit. The clock is read after a complete generation, so the time
      // spent can exceed the limit by up to the length of one. The initial evaluation is not
      // counted, as the clock starts after it.
      if (params->inner_time_limit != 0 && time(nullptr) - inner_start > params->inner_time_limit) {
        fprintf(out, "Reached inner limit at generation %d and %d evaluations\n", h, evaluations);
        fprintf(out, "@Actual number of evaluations: %d\n", evaluations);
        break;
      }
    }

    // The best is looked up again, since mutation or a restart may have left it in another row
    // than 0.
    const int b = OrderedSelection(fitness, 0, P);
    // An instance to which the annotator gave no label has nothing to learn from
    // and would reach training as an instance without labels: it stays unlabelled.
    for (int i = 0; i < nU; i++) {
      // This changes the genes after their last evaluation, which is harmless to the search
      // because the population is built anew in the next outer generation. It must come before the
      // count below and before the update, as both read these genes.
      if (U_n_labels[i] == 0) population[b][nL + i] = 0;
    }
    int k = 0;
    for (int j = nL; j < width; j++) k += population[b][j] != 0 ? 1 : 0;
    if (show > 0) printf("\nAnnotated %d instances by best individual\n", k);
    fflush(stdout);
    fprintf(out, "\nAnnotated %d instances by best individual of outer iteration %d\n", k, g);
    fflush(out);
    accepted_total += k;
    FreeScalarMatrix(&scores, nU);
    // The best individual's genes decide who moves. If it accepted nobody, the parts keep their
    // sizes and the next outer generation annotates the same instances again.
    UpdateLabeledAndUnlabeledDatasets(&L_data, &nL, &L_labels, &L_n_labels, &L_index, &U_data,
                                      &nU, &U_labels, &U_n_labels, &U_index, population[b],
                                      features, L, &U_o_labels, &U_o_n_labels);
    if (show > 0) printf("Remaining labeled/unlabeled instances: %d/%d\n", nL, nU);
    fflush(stdout);
    // This clock covers all outer generations and is read after the update, so what the current
    // one accepted is kept when the loop stops.
    if (params->outer_time_limit != 0 && time(nullptr) - start > params->outer_time_limit) {
      fprintf(out, "Reached outer limit at generation %d\n", g);
      break;
    }
  }

  FreeIntegerMatrix(&population, 2 * P);
  FREE(fitness);
  FREE(performance);
  if (modified != nullptr) FREE(modified);
  FREE(list);
  // T and its companions held borrowed pointers, so the arrays go and the rows stay with their
  // owners.
  FREE(T);
  FREE(T_labels);
  FREE(T_n_labels);
  if (T_index != nullptr) FREE(T_index);
  FreeIntegerMatrix(&U_labels, nU);
  // Instances that were never accepted end here: their copied rows are released and they do not
  // appear in the result.
  for (int i = 0; i < nU; i++) {
    FREE(U_data[i]);
    if (sparse) FREE(U_index[i]);
  }
  FREE(U_data);
  FREE(U_n_labels);
  if (sparse) FREE(U_index);
  // The lists behind U_o_labels belong to the caller's label array and are released with it below.
  // Releasing them here as well would free them twice.
  FREE(U_o_labels);
  FREE(U_o_n_labels);

  // *n still holds the original size at this point, which the loop needs to reach every old row;
  // it is overwritten last. The new set shares no row with the old one, since the split made
  // copies.
  for (int i = 0; i < *n; i++) {
    FREE((*data)[i]);
    FREE((*labels)[i]);
    if (sparse) FREE((*in_index)[i]);
  }
  FREE(*data);
  FREE(*labels);
  FREE(*n_labels);
  if (sparse) FREE(*in_index);
  *data = L_data;
  *in_index = L_index;
  *labels = L_labels;
  *n_labels = L_n_labels;
  *n = nL;
  // Instances that had their labels from the start are not included. With no labelled instance at
  // the start the outer loop does not run, 0 is returned and the caller is left with an empty set.
  return accepted_total;
}
