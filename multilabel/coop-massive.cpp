// Co-operative MASSIVE: the labelsets of the pool and the combinations over them
// evolve together.
//
// Every generation first replaces the two worst unprotected labelsets by the HUX
// children of two labelsets chosen by binary tournament (each child gets a newly
// trained label-powerset model) and mutates labelsets at random; then the
// combinations, integer vectors over the pool as in MASSIVE, mate and the best of
// parents and children survive. A labelset's fitness mixes how well its own model
// predicts its labels, the fitness of the combinations that use it, its loss when
// they stop using it and its size, so the two searches co-operate. Example: the
// crossover of {0, 1} and {2, 3} over four labels gives {0, 3} and {1, 2}.
#include "multilabel/coop-massive.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <vector>

#include "core/constants.h"
#include "core/dataset-search.h"
#include "core/error.h"
#include "core/genetic.h"
#include "core/matrix.h"
#include "core/parameters.h"
#include "core/random.h"
#include "core/vector.h"
#include "data/ml-metrics.h"
#include "multilabel/label-models.h"

namespace {


// Writes the ascending labels of an indicator row of L entries into a fresh list
// (the old one released) and returns their number.
int ListFromIndicator(const int *indicator, int L, int **list, const char *function,
                      const char *variable) {
  // Counting first lets the list be allocated at its exact length. The indicator must not be the
  // old list itself, which is released before the second pass reads the flags. Example: flags 1,
  // 0, 0, 1 give the list {0, 3} and return 2.
  int count = 0;
  for (int l = 0; l < L; l++) count += indicator[l] != 0 ? 1 : 0;
  if (*list != nullptr) FREE(*list);
  AllocateOrExit(list, static_cast<uint32_t>(count), function, variable);
  for (int l = 0, p = 0; l < L; l++)
    if (indicator[l] != 0) (*list)[p++] = l;
  return count;
}

// The local weights of EvaluateAccuracyForLabelset, in the order their first
// positive one is taken, with the measure each weighs.
struct LocalTerm {
  double weight;
  double value;
};

// Fills terms with 19 weight and measure pairs in a fixed order, so the caller's array must have
// room for them. The three losses are entered as one minus the loss, so that a larger value is
// better in each row. Coverage has no row here because its value is not bounded by 1; both callers
// handle its weight separately.
int LocalTerms(const GlobalParameters &p, const MultiLabelMetrics &m, LocalTerm *terms) {
  const LocalTerm all[] = {
      {p.evaluation_weight_eb_subset_accuracy, m.subset_accuracy},
      {p.evaluation_weight_eb_hamming_loss, 1.0 - m.hamming_loss},
      {p.evaluation_weight_eb_accuracy, m.accuracy},
      {p.evaluation_weight_eb_precision, m.precision},
      {p.evaluation_weight_eb_recall, m.recall},
      {p.evaluation_weight_eb_f1, m.f1},
      {p.evaluation_weight_lb_accuracy_macro, m.accuracy_macro},
      {p.evaluation_weight_lb_accuracy_micro, m.accuracy_micro},
      {p.evaluation_weight_lb_precision_macro, m.precision_macro},
      {p.evaluation_weight_lb_precision_micro, m.precision_micro},
      {p.evaluation_weight_lb_recall_macro, m.recall_macro},
      {p.evaluation_weight_lb_recall_micro, m.recall_micro},
      {p.evaluation_weight_lb_f1_macro, m.f1_macro},
      {p.evaluation_weight_lb_f1_micro, m.f1_micro},
      {p.evaluation_weight_lb_auc_macro, m.auc_macro},
      {p.evaluation_weight_lb_auc_micro, m.auc_micro},
      {p.evaluation_weight_eb_one_error, 1.0 - m.one_error},
      {p.evaluation_weight_eb_ranking_loss, 1.0 - m.ranking_loss},
      {p.evaluation_weight_eb_average_precision, m.average_precision},
  };
  int count = 0;
  for (const LocalTerm &t : all) terms[count++] = t;
  return count;
}

// Tells whether a labelset's own predictions count towards its fitness at all, which lets the
// caller skip that evaluation. The measures handed to LocalTerms are zeros because just the
// weights are looked at here.
bool AnyLocalWeight(const GlobalParameters &p) {
  MultiLabelMetrics none{};
  LocalTerm terms[32];
  const int count = LocalTerms(p, none, terms);
  for (int t = 0; t < count; t++)
    if (terms[t].weight > kEvaluationWeightMinimum) return true;
  return p.evaluation_weight_eb_coverage > kEvaluationWeightMinimum;
}

// Sorts a short list of label numbers ascending.
void SortLabels(int *list, int count) { SortInts(list, count); }

}  // namespace

// ---- Operators ---------------------------------------------------------------------

void LabelsetsCrossover(const int *labelset1, int k1, const int *labelset2, int k2, int **child1,
                        int *child1_k, int **child2, int *child2_k, int L) {
  // Rows 0 and 1 hold the parents as indicators, rows 2 and 3 receive the children. The parents
  // are copied into rows before a child list is replaced. Each child pointer must be NULL or an
  // allocated list, since ListFromIndicator releases the old one.
  int **rows;
  AllocateIntegerMatrix(&rows, 4, L);
  ZeroIntegerMatrix(rows, 2, L);
  for (int p = 0; p < k1; p++) rows[0][labelset1[p]] = 1;
  for (int p = 0; p < k2; p++) rows[1][labelset2[p]] = 1;
  HuxCrossover(rows[0], rows[1], rows[2], rows[3], L);
  // A child can come out without labels: crossing {0} with {1} exchanges one of the two differing
  // positions and may leave {0, 1} and the empty set. A labelset needs at least one label, so a
  // random one is put in. With L = 5 a draw of 0.6 picks label 3.
  for (int c = 2; c < 4; c++)
    if (EmptyRow(rows[c], L)) rows[c][static_cast<int>(RandomUniform() * L)] = 1;
  *child1_k = ListFromIndicator(rows[2], L, child1, "LabelsetsCrossover", "*son");
  *child2_k = ListFromIndicator(rows[3], L, child2, "LabelsetsCrossover", "*daughter");
  FreeIntegerMatrix(&rows, 4);
}

// Flips one random label, so the labelset grows or shrinks by one, and replaces both the list and
// *k. The model trained on the old labels no longer fits afterwards; the caller has to release and
// retrain it, as EvolveLabelsets does.
void LabelsetRandomMutation(int **labelset, int *k, int L) {
  int *binary;
  AllocateOrExit(&binary, static_cast<uint32_t>(L), "LabelsetRandomMutation", "binary");
  ZeroVector(nullptr, binary, L);
  for (int p = 0; p < *k; p++) binary[(*labelset)[p]] = 1;
  const int flipped = static_cast<int>(RandomUniform() * L);
  binary[flipped] = 1 - binary[flipped];
  // Happens when the flip removed the sole label. The random replacement may be that same label,
  // in which case the labelset ends up as it was.
  if (EmptyRow(binary, L)) binary[static_cast<int>(RandomUniform() * L)] = 1;
  *k = ListFromIndicator(binary, L, labelset, "LabelsetRandomMutation", "*labelset");
  FREE(binary);
}

// Exchanges two pool slots by swapping their records and row pointers, so the cache rows move
// together with the model they were computed from and need no recomputation. F and H may be null
// when there is no cache; n_H is expected to exist whenever H does.
void ExchangeLabelsets(PyramidClassifier *pyramid, int a, int b, int ***H, int **n_H,
                       double ***F) {
  auto swap = [](auto &x, auto &y) {
    auto t = x;
    x = y;
    y = t;
  };
  swap(pyramid->method[a], pyramid->method[b]);
  swap(pyramid->k[a], pyramid->k[b]);
  swap(pyramid->h[a], pyramid->h[b]);
  swap(pyramid->models[a], pyramid->models[b]);
  if (F != nullptr) swap(F[a], F[b]);
  if (H != nullptr) {
    swap(H[a], H[b]);
    swap(n_H[a], n_H[b]);
  }
}

// Finds the lowest and the second lowest fitness among the unprotected entries in two passes. Ties
// go to the lower index, and -1 stands for no such entry. Example: fitness 0.5, 0.2, 0.3 with
// entry 1 protected returns 2 and sets *second to 0.
int WorstIndividualWithMask(const double *fitness, int n, const bool *protection, int *second) {
  int worst = -1;
  for (int i = 0; i < n; i++)
    if (!protection[i] && (worst == -1 || fitness[i] < fitness[worst])) worst = i;
  *second = -1;
  for (int i = 0; i < n; i++)
    if (!protection[i] && i != worst && (*second == -1 || fitness[i] < fitness[*second]))
      *second = i;
  return worst;
}

// Draws count different rows by shuffling all row numbers and taking the first ones, so count must
// not exceed n. The output arrays borrow the data, label and index rows; the caller frees the
// arrays but not the rows. out_index and out_S are left untouched when their sources are null.
void RandomTrainingSet(double **data, int n, int **labels, int *n_labels, int **index, int *S,
                       double **out_data, int count, int **out_labels, int *out_n_labels,
                       int **out_index, int *out_S) {
  int *list;
  AllocateOrExit(&list, static_cast<uint32_t>(n), "RandomTrainingSet", "list");
  for (int i = 0; i < n; i++) list[i] = i;
  RandomizeVector(list, n);
  for (int t = 0; t < count; t++) {
    const int i = list[t];
    out_data[t] = data[i];
    out_labels[t] = labels[i];
    out_n_labels[t] = n_labels[i];
    if (index != nullptr) out_index[t] = index[i];
    if (S != nullptr) out_S[t] = S[i];
  }
  FREE(list);
}

// Compares position by position, so both lists must be in the same order: {1, 3} against {3, 1}
// counts as different.
bool SubsetAccuracyInstance(const int *a, int na, const int *b, int nb) {
  if (na != nb) return false;
  for (int t = 0; t < na; t++)
    if (a[t] != b[t]) return false;
  return true;
}

// ---- Labelset evaluation -----------------------------------------------------------

double EvaluateAccuracyForLabelset(const GlobalParameters *params, const PyramidClassifier *pyramid,
                                   int j, MassiveEvaluation *e) {
  // Scores the model of labelset j on its own labels. The true labels are first cut down to the
  // labelset: with h = {2, 5, 7} and true labels {1, 5, 7}, the actual list becomes {5, 7}. Labels
  // keep their global numbers, which is why the measures below are computed over L labels rather
  // than k.
  const int n = e->n, L = e->L, k = pyramid->k[j];
  const int *h = pyramid->h[j];
  int **actual, *n_actual, **predicted, *n_predicted;
  AllocateIntegerMatrix(&actual, n, k);
  AllocateIntegerMatrix(&predicted, n, k);
  AllocateOrExit(&n_actual, static_cast<uint32_t>(n), "EvaluateAccuracyForLabelset",
                 "local_n_labels");
  AllocateOrExit(&n_predicted, static_cast<uint32_t>(n), "EvaluateAccuracyForLabelset", "n_h");
  for (int i = 0; i < n; i++) {
    n_actual[i] = 0;
    for (int p = 0; p < k; p++)
      if (LabelInListUnsorted(h[p], e->labels[i], e->n_labels[i])) actual[i][n_actual[i]++] = h[p];
    SortLabels(actual[i], n_actual[i]);
  }
  // With a cache, e->scores must already hold the votes of labelset j alone.
  // EvaluateLabelsetIndividual arranges this by calling GetFFromCache just before; otherwise the
  // ranking measures would describe whichever combination was scored last.
  const bool cached = e->H != nullptr;
  double **scores = cached ? e->scores : nullptr;
  if (cached) {
    // The cache stores positions inside the labelset, not label numbers, so each goes through h.
    // With h = {2, 5, 7}, the cached positions 0 and 2 become labels 2 and 7.
    for (int i = 0; i < n; i++) {
      n_predicted[i] = e->n_H[j][i];
      for (int t = 0; t < n_predicted[i]; t++) predicted[i][t] = h[e->H[j][i][t]];
      SortLabels(predicted[i], n_predicted[i]);
    }
  } else {
    AllocateScalarMatrix(&scores, n, L);
#pragma omp parallel for schedule(dynamic, 1)
    for (int i = 0; i < n; i++) {
      // The buffers belong to one iteration and each iteration writes just row i of scores and
      // predicted and entry i of n_predicted, so the threads need no locking.
      double *local;
      int *positions;
      AllocateOrExit(&local, static_cast<uint32_t>(k), "EvaluateAccuracyForLabelset", "f");
      AllocateOrExit(&positions, static_cast<uint32_t>(k), "EvaluateAccuracyForLabelset", "h");
      bool classification, ranking;
      int count;
      LabelPowersetClassifyInstance(params, e->data[i], positions, local, &classification,
                                    &ranking, e->data, n, k, &count, e->features,
                                    e->index != nullptr ? e->index[i] : nullptr,
                                    &pyramid->models[j], e->subspace, e->S, e->index);
      // The scores of the labelset voting alone once, as GetFFromCache sums them.
      ZeroVector(scores[i], nullptr, L);
      // With voting, a predicted label receives the full weight of the model and the others stay
      // at zero; without it, each label of the labelset receives its score times that weight.
      // Labels outside the labelset keep score 0 either way.
      if (params->pyramid_voting) {
        for (int t = 0; t < count; t++) scores[i][h[positions[t]]] += pyramid->w[j];
      } else {
        for (int p = 0; p < k; p++) scores[i][h[p]] += local[p] * pyramid->w[j];
      }
      n_predicted[i] = count;
      for (int t = 0; t < count; t++) predicted[i][t] = h[positions[t]];
      SortLabels(predicted[i], count);
      FREE(local);
      FREE(positions);
    }
  }
  MultiLabelMetrics metrics{};
  PrintClassificationMetrics(&metrics, actual, n_actual, predicted, n_predicted, n, L, true,
                             nullptr, "", false);
  PrintRankingMetrics(&metrics, actual, n_actual, scores, n, L, nullptr, "", false);
  LocalTerm terms[32];
  const int count = LocalTerms(*params, metrics, terms);
  double value = 0.0;
  // The first term with a weight above the minimum decides and the rest are passed over. If F1 has
  // weight 0.5 and macro recall has weight 1, the value is 0.5 times F1, because F1 stands earlier
  // in the table.
  for (int t = 0; t < count; t++) {
    if (terms[t].weight > kEvaluationWeightMinimum) {
      value = terms[t].weight * terms[t].value;
      break;
    }
  }
  // Coverage comes on top of the term chosen above. Lower coverage is better, so it enters as the
  // ratio of the optimal to the reached value: optimal 1.5, reached 3 and weight 1 add 0.5. The
  // check on the denominator avoids a division by zero.
  if (params->evaluation_weight_eb_coverage > kEvaluationWeightMinimum) {
    double optimal = 0.0;
    const double coverage = Coverage(e->labels, e->n_labels, scores, n, L, &optimal);
    if (coverage > kRatioDenominatorMinimum)
      value += optimal / coverage * params->evaluation_weight_eb_coverage;
  }
  FreeIntegerMatrix(&actual, n);
  FreeIntegerMatrix(&predicted, n);
  FREE(n_actual);
  FREE(n_predicted);
  // Cached scores belong to the evaluation record and are used again by later calls; just the
  // matrix allocated here is released.
  if (!cached) FreeScalarMatrix(&scores, n);
  return value;
}

// Averages the fitness of the combinations that use labelset j, weighted by their gene for it.
// Genes 2 and 1 with fitness 0.6 and 0.9 give (1.2 + 0.9) / 3 = 0.7. A labelset that no
// combination uses gets 0.
double EvaluateIndividualGlobally(int j, int **combinations, int count, const double *fitness) {
  double sum = 0.0, genes = 0.0;
  for (int c = 0; c < count; c++) {
    const int g = combinations[c][j];
    if (g == 0) continue;
    sum += g * fitness[c];
    genes += g;
  }
  return genes > 0.0 ? sum / genes : 0.0;
}

// Measures what the combinations lose without labelset j, as the mean of their fitness minus the
// fitness reached with gene j set to 0. Losses of 0.1 and -0.05 average to 0.025; a negative
// result means the labelset does harm. It costs one candidate evaluation per user, and fitness
// must be up to date for the combinations passed.
double EvaluateIndividualDifference(const GlobalParameters *params, int j, int **combinations,
                                    int count, const double *fitness, PyramidClassifier *pyramid,
                                    MassiveEvaluation *e) {
  double sum = 0.0;
  int users = 0;
  for (int c = 0; c < count; c++) {
    const int g = combinations[c][j];
    if (g == 0) continue;
    // The caller's row is changed in place for the evaluation and restored right after it, so the
    // row must not be read by another thread meanwhile.
    combinations[c][j] = 0;
    double performance;
    const double without = EvaluateMassiveCandidate(params, pyramid, e, combinations[c], &performance);
    combinations[c][j] = g;
    sum += fitness[c] - without;
    users++;
  }
  return users > 0 ? sum / users : 0.0;
}

// Adds up the labelset's own quality and up to three weighted extras, each computed just when its
// weight is above the minimum. *performance receives the own quality alone, which is 0 when no
// local weight is set.
double EvaluateLabelsetIndividual(const GlobalParameters *params, int j,
                                  PyramidClassifier *pyramid, MassiveEvaluation *e,
                                  int **combinations, int count, const double *fitness,
                                  double *performance) {
  double value = 0.0;
  if (AnyLocalWeight(*params)) {
    // A combination that selects labelset j with gene 1 and nothing else. Running it through the
    // cache fills e->scores with this labelset's votes, which EvaluateAccuracyForLabelset then
    // reads, so the order of the two calls matters. Its length covers the whole pool, including
    // the two child slots.
    int *fake;
    AllocateOrExit(&fake, static_cast<uint32_t>(pyramid->m), "EvaluateLabelsetIndividual", "fake");
    ZeroVector(nullptr, fake, pyramid->m);
    fake[j] = 1;
    if (e->H != nullptr)
      GetFFromCache(params, pyramid, fake, e->H, e->n_H, e->scores, e->n, e->L, e->F);
    value = EvaluateAccuracyForLabelset(params, pyramid, j, e);
    FREE(fake);
  }
  *performance = value;
  if (params->coopmassive_average_performance_weight > kEvaluationWeightMinimum)
    value += params->coopmassive_average_performance_weight *
             EvaluateIndividualGlobally(j, combinations, count, fitness);
  // The weight is multiplied by the size before the division, which keeps the arithmetic in
  // floating point: weight 0.2, 3 labels and L = 10 add 0.06. Dividing the two integers first
  // would give 0 for labelsets smaller than L.
  if (params->coopmassive_labelset_size_weight > kEvaluationWeightMinimum)
    value += params->coopmassive_labelset_size_weight * pyramid->k[j] / e->L;
  if (params->coopmassive_difference_performance_weight > kEvaluationWeightMinimum)
    value += params->coopmassive_difference_performance_weight *
             EvaluateIndividualDifference(params, j, combinations, count, fitness, pyramid, e);
  return value;
}

// ---- The co-operative model --------------------------------------------------------

namespace {

// Wall-clock microseconds spent in the parts of the search the closing report names.
struct CoopTimes {
  int64_t initial_training, initial_cache, initial_labelsets, initial_combinations;
  int64_t training, cache, labelsets, combinations;
};

// State shared by the steps of the search. Pool slots 0 to m - 1 are the labelsets in use; slots m
// and m + 1 receive the children of a generation and afterwards hold the labelsets they replaced.
// Population rows 0 to P - 1 are the current combinations and the rows from P on their children.
// The last two genes of a row stay 0, so no combination selects a child slot.
struct CoopRun {
  GlobalParameters *params;
  PyramidClassifier *pyramid;
  MassiveEvaluation eval;  // all n training rows
  int tn;                  // rows of each model's own training subset; 0 = all rows
  int m;                   // labelsets the combinations choose from (the pool has m + 2)
  int P;
  int **population;        // 2P combinations of m + 2 genes
  // Indexed like the population rows, 2P entries each: fitness drives the selection, performance
  // is what the progress lines report beside it.
  double *fitness, *performance;
  double *labelset_fitness, *labelset_performance;  // m + 2 each
  CoopTimes times;
};

long SecondsSince(time_t start) { return static_cast<long>(time(nullptr) - start); }

// Trains the models of the listed labelsets: on all rows with one call, or each on
// a random subset of its own (drawn from a generator of its own, so a fixed seed
// gives the same models with any number of threads).
void TrainListedModels(CoopRun *r, const int *list, int count) {
  // The listed models must hold nothing that still needs releasing: callers free the old model
  // first or pass slots not trained before.
  const GlobalParameters *params = r->params;
  MassiveEvaluation &e = r->eval;
  const int64_t start = get_posix_clock_time();
  if (r->tn == 0) {
    bool *skip;
    AllocateOrExit(&skip, static_cast<uint32_t>(r->pyramid->m), "MassiveCoEvolutionaryModel",
                   "mask");
    // The mask spans the whole pool, so models that are not listed keep their training.
    for (int j = 0; j < r->pyramid->m; j++) skip[j] = true;
    for (int t = 0; t < count; t++) skip[list[t]] = false;
    TrainPyramidModels(params, e.data, e.n, e.labels, e.n_labels, e.L, e.features, r->pyramid,
                       e.subspace, params->cross_validate_hyper_parameters, e.S, nullptr, e.index,
                       true, nullptr, skip, 0, 0, false);
    FREE(skip);
  } else {
    // Seeds are drawn before the parallel loop, in list order, so they do not depend on how
    // threads are scheduled. The vector has at least one element even for an empty list.
    std::vector<unsigned> seeds(count > 0 ? count : 1);
    DrawMemberSeeds(seeds.data(), count);
    const int tn = r->tn;
#pragma omp parallel for schedule(dynamic, 1)
    for (int t = 0; t < count; t++) {
      // From here to the end of the iteration random draws come from this member's state,
      // including the shuffle in RandomTrainingSet. The state is declared before the scope, so it
      // outlives it.
      MemberRandomState state;
      SeedMemberRandomState(&state, seeds[t]);
      MemberRandomScope scope(&state);
      double **l_data;
      int **l_labels, *l_n_labels, **l_index = nullptr, *l_S = nullptr;
      AllocateOrExit(&l_data, static_cast<uint32_t>(tn), "MassiveCoEvolutionaryModel", "l_data");
      AllocateOrExit(&l_labels, static_cast<uint32_t>(tn), "MassiveCoEvolutionaryModel",
                     "l_labels");
      AllocateOrExit(&l_n_labels, static_cast<uint32_t>(tn), "MassiveCoEvolutionaryModel",
                     "l_n_labels");
      if (e.index != nullptr)
        AllocateOrExit(&l_index, static_cast<uint32_t>(tn), "MassiveCoEvolutionaryModel",
                       "l_index");
      if (e.S != nullptr)
        AllocateOrExit(&l_S, static_cast<uint32_t>(tn), "MassiveCoEvolutionaryModel", "t_subset");
      RandomTrainingSet(e.data, e.n, e.labels, e.n_labels, e.index, e.S, l_data, tn, l_labels,
                        l_n_labels, l_index, l_S);
      // The range from list[t] to list[t] + 1 restricts the call to one model, so each thread
      // writes to its own pool slot. The list must therefore hold no duplicates.
      TrainPyramidModels(params, l_data, tn, l_labels, l_n_labels, e.L, e.features, r->pyramid,
                         e.subspace, params->cross_validate_hyper_parameters, l_S, nullptr,
                         l_index, true, nullptr, nullptr, list[t], list[t] + 1, false);
      // Just the arrays of row pointers are released; the rows themselves belong to the training
      // set.
      FREE(l_data);
      FREE(l_labels);
      FREE(l_n_labels);
      if (l_index != nullptr) FREE(l_index);
      if (l_S != nullptr) FREE(l_S);
    }
  }
  r->times.training += get_posix_clock_time() - start;
}

// Refreshes the cache rows of models first .. end - 1 (nothing without a cache).
void RefreshCache(CoopRun *r, int first, int end) {
  // Has to run after the models in the range were trained, since the cached predictions come from
  // them.
  MassiveEvaluation &e = r->eval;
  if (e.H == nullptr) return;
  const int64_t start = get_posix_clock_time();
  GetHFCache(r->params, r->pyramid, e.data, e.n, e.L, e.index, e.subspace, e.features, e.S, &e.H,
             &e.n_H, e.F, first, end, false);
  r->times.cache += get_posix_clock_time() - start;
}

void EvaluateCombination(CoopRun *r, int row, int64_t *clock) {
  const int64_t start = get_posix_clock_time();
  r->fitness[row] = EvaluateMassiveCandidate(r->params, r->pyramid, &r->eval, r->population[row],
                                             &r->performance[row]);
  *clock += get_posix_clock_time() - start;
}

// Reads the fitness of the first P combinations, so these must be evaluated before the labelset.
// Children in the later rows are not considered.
void EvaluateLabelset(CoopRun *r, int j, int64_t *clock) {
  const int64_t start = get_posix_clock_time();
  r->labelset_fitness[j] =
      EvaluateLabelsetIndividual(r->params, j, r->pyramid, &r->eval, r->population, r->P,
                                 r->fitness, &r->labelset_performance[j]);
  *clock += get_posix_clock_time() - start;
}

// Puts a child into a pool slot and parks the old labelset in the child slot, where its model
// stays until the next generation releases it. Fitness and performance move along, but the child's
// values are left over from earlier, so the slot must be marked as modified and evaluated again.
void ExchangeWithChild(CoopRun *r, int slot, int child) {
  MassiveEvaluation &e = r->eval;
  ExchangeLabelsets(r->pyramid, slot, child, e.H, e.n_H, e.F);
  double t = r->labelset_fitness[slot];
  r->labelset_fitness[slot] = r->labelset_fitness[child];
  r->labelset_fitness[child] = t;
  t = r->labelset_performance[slot];
  r->labelset_performance[slot] = r->labelset_performance[child];
  r->labelset_performance[child] = t;
}

// The labelset step of one generation (crossover, replacement, mutation, the
// re-evaluations they call for).
void EvolveLabelsets(CoopRun *r, bool *protection, bool *modified, int g) {
  const GlobalParameters *params = r->params;
  PyramidClassifier *pyramid = r->pyramid;
  const int m = r->m, L = r->eval.L, P = r->P;
  for (int j = 0; j < m; j++) modified[j] = false;
  // The two draws are independent, so a and b may be the same labelset; with no differing
  // positions to exchange, both children are then copies of it.
  const int a = BinaryTournament(r->labelset_fitness, m);
  const int b = BinaryTournament(r->labelset_fitness, m);
  // The child slots still own the models of the labelsets replaced last time, or the spare ones of
  // the initial pool. They are released before new ones are trained in their place.
  FreeLabelPowerset(params, &pyramid->models[m], r->eval.features);
  FreeLabelPowerset(params, &pyramid->models[m + 1], r->eval.features);
  LabelsetsCrossover(pyramid->h[a], pyramid->k[a], pyramid->h[b], pyramid->k[b], &pyramid->h[m],
                     &pyramid->k[m], &pyramid->h[m + 1], &pyramid->k[m + 1], L);
  const int children[] = {m, m + 1};
  TrainListedModels(r, children, 2);
  RefreshCache(r, m, m + 2);

  int second;
  int worst = WorstIndividualWithMask(r->labelset_fitness, m, protection, &second);
  // When protection leaves fewer than two candidates, the choice falls back on the plain ranking,
  // where rank 0 is the best and m - 1 the worst. With fitness 0.4, 0.1, 0.3 and just slot 1
  // unprotected, worst is 1; the lowest rank is slot 1 again, so second becomes slot 2.
  if (worst == -1) {
    worst = OrderedSelection(r->labelset_fitness, m - 1, m);
    second = m >= 2 ? OrderedSelection(r->labelset_fitness, m - 2, m) : -1;
  } else if (second == -1 && m >= 2) {
    second = OrderedSelection(r->labelset_fitness, m - 1, m);
    if (second == worst) second = OrderedSelection(r->labelset_fitness, m - 2, m);
  }
  ExchangeWithChild(r, worst, m);
  modified[worst] = true;
  // With a single labelset in the pool there is no second slot, and the second child is dropped.
  if (second >= 0 && second != worst) {
    ExchangeWithChild(r, second, m + 1);
    modified[second] = true;
  }

  std::vector<int> mutated;
  for (int i = 0; i < m; i++) {
    // Protected slots are skipped before a random number is drawn, so protection also affects the
    // random sequence that follows. Children that were just inserted can be mutated as well.
    if (protection[i] || !(RandomUniform() < params->coopmassive_labelset_mutation_rate)) continue;
    LabelsetRandomMutation(&pyramid->h[i], &pyramid->k[i], L);
    FreeLabelPowerset(params, &pyramid->models[i], r->eval.features);
    modified[i] = true;
    mutated.push_back(i);
  }
  // The mutated models are trained together, but their slots need not be adjacent and RefreshCache
  // takes a range, so the cache is renewed slot by slot.
  if (!mutated.empty()) {
    TrainListedModels(r, mutated.data(), static_cast<int>(mutated.size()));
    for (const int i : mutated) RefreshCache(r, i, i + 1);
  }

  // A combination keeps its genes when a slot changes, so a nonzero gene now selects a different
  // labelset and the old fitness no longer holds. Combinations that use no changed slot keep
  // theirs. This comes before the labelset loop because labelset fitness is computed from these
  // values.
  for (int c = 0; c < P; c++) {
    bool uses = false;
    for (int j = 0; j < m && !uses; j++) uses = modified[j] && r->population[c][j] != 0;
    if (!uses) continue;
    if (params->show_progress > 1) printf("Evaluating individual %*d/%d", CounterWidth(2 * P), c + 1, 2 * P);
    EvaluateCombination(r, c, &r->times.combinations);
    if (params->show_progress > 1) printf(" ---> finished%c", '\r');
    fflush(stdout);
  }
  for (int j = 0; j < m; j++) {
    if (!modified[j]) continue;
    if (params->show_progress > 1) printf("Evaluating individual %d", j);
    EvaluateLabelset(r, j, &r->times.labelsets);
    if (params->show_progress > 1) printf(" ---> finished%c", '\r');
    fflush(stdout);
  }
  if (params->show_progress > 0) {
    const int best = OrderedSelection(r->labelset_fitness, 0, m);
    double sizes = 0.0;
    for (int j = 0; j < m + 2; j++) sizes += pyramid->k[j];
    printf("LABELSETS    %*d gen. best PERFORM., FITNESS(MEAN): %6.4lf, %6.4lf(%6.4lf) (Size = %d, %7.4lf)\n",
           CounterWidth(params->generations), g, r->labelset_performance[best],
           r->labelset_fitness[best], AverageScalarVector(r->labelset_fitness, m),
           pyramid->k[best], sizes / (m + 2));
  }
  fflush(stdout);
}

// One cycle of the combination step; returns true when the time limit is exceeded.
bool EvolveCombinations(CoopRun *r, int *list, int g, time_t search_start) {
  const GlobalParameters *params = r->params;
  const int m = r->m, P = r->P;
  const int64_t generation_start = get_posix_clock_time();
  // Shuffling the row numbers pairs the parents at random. Each pair writes two children from row
  // P on: with P = 5 there are two pairs, children in rows 5 to 8, and c ends at 9.
  RandomizeVector(list, P);
  int c = P;
  for (int t = 0; 2 * t + 1 < P; t++) {
    int *child1 = r->population[c], *child2 = r->population[c + 1];
    MassiveCrossover(params, r->population[list[2 * t]], r->population[list[2 * t + 1]], child1,
                     child2, m);
    // Crossover covers the first m genes, so the two genes of the child slots are cleared by hand;
    // the same is done after a mutation.
    child1[m] = child1[m + 1] = child2[m] = child2[m + 1] = 0;
    c += 2;
  }
  // With an odd population the last row has no child: only the rows filled count.
  for (int i = P; i < c; i++) {
    if (params->show_progress > 1) printf("Evaluating individual %*d/%d", CounterWidth(2 * P), i + 1, 2 * P);
    EvaluateCombination(r, i, &r->times.combinations);
    if (params->show_progress > 1) printf(" ---> finished%c", '\r');
    fflush(stdout);
  }
  if (params->ml_chc_random_mutation > 0.0) {
    // Mutation covers parents and children alike, except the first rows: P = 20 and an elitism of
    // 0.25 leave rows 0 to 4 alone. A row is changed in place and evaluated again, so the mutated
    // version replaces the former one even if it is worse.
    for (int i = static_cast<int>(P * params->ml_elitism); i < c; i++) {
      if (!(RandomUniform() < params->ml_chc_random_mutation)) continue;
      MassiveMutation(params, r->population[i], m);
      r->population[i][m] = r->population[i][m + 1] = 0;
      EvaluateCombination(r, i, &r->times.combinations);
    }
  }
  // Parents and children compete for the P surviving rows. The report below and the final model
  // take row 0 as the best combination.
  SelectBestRows(r->population, r->fitness, r->performance, P, c);
  if (params->show_progress > 0) {
    // The first number counts the labelsets in use, the second adds up their genes: genes 2, 0, 1
    // are reported as 2, 3.
    int used = 0, size = 0;
    for (int j = 0; j < m; j++) {
      used += r->population[0][j] != 0 ? 1 : 0;
      size += r->population[0][j];
    }
    printf("COMBINATIONS %*d gen. best PERFORM., FITNESS(MEAN): %6.4lf, %6.4lf(%6.4lf) ",
           CounterWidth(params->generations), g, r->performance[0], r->fitness[0],
           AverageScalarVector(r->fitness, P));
    printf("Size = %d, %d (Time = %4lds, %4lds)\n", used, size,
           static_cast<long>((get_posix_clock_time() - generation_start) / 1000000),
           SecondsSince(search_start));
  }
  fflush(stdout);
  // Checked after the selection, so stopping leaves a complete population behind. A limit of 0
  // means no limit.
  return params->time_limit != 0 && SecondsSince(search_start) > params->time_limit;
}

}  // namespace

// Runs the whole search and returns the finished record, which the caller then owns. Models are
// trained first, then cached, then combinations are evaluated and last the labelsets, as each
// stage reads the results of the one before. *generations receives G, or the generation at which
// time ran out.
PyramidClassifier *MassiveCoEvolutionaryModel(GlobalParameters *params, int n, double **data,
                                              int **labels, int *n_labels, int L, int features,
                                              int *S, int **index, int *generations,
                                              int *subspace) {
  PyramidClassifier *pyramid = NewMassiveRecord(params, "MassiveCoEvolutionaryModel");
  FILE *out = params->output_file;
  CoopRun r{};
  r.params = params;
  r.pyramid = pyramid;
  r.eval = MassiveEvaluation{data, n, labels, n_labels, index, S, L, features, subspace,
                             nullptr, nullptr, nullptr, nullptr};
  const int tn = params->coopmassive_training_set_size;
  // This changes the caller's parameters and stays in force after the return. For n = 1000, a size
  // of 200 trains each model on 200 rows of its own; a size of 1000 sets the sampling size too,
  // but training uses all rows, since r.tn stays 0.
  if (tn > 0 && tn <= n) params->sampling_size_for_cross_validation_of_hyper_parameters = tn;
  r.tn = tn > 0 && tn < n ? tn : 0;

  // A. The pool and its models.
  GenerateMassiveLabelsets(params, pyramid, params->massive_ml_method_n + 2, L, nullptr, true);
  // Read back from the record rather than from the parameter, so that the sizes below match the
  // pool that was really generated.
  const int m = pyramid->m - 2;
  r.m = m;
  AllocateOrExit(&pyramid->models, static_cast<uint32_t>(m + 2), "TrainPyramidModels",
                 "pyramid->models");
  {
    std::vector<int> all(static_cast<size_t>(m + 2));
    for (int j = 0; j < m + 2; j++) all[j] = j;
    TrainListedModels(&r, all.data(), m + 2);
    // TrainListedModels adds to the running total, so the time of the first training is moved to
    // its own counter and the total starts again from zero.
    r.times.initial_training = r.times.training;
    r.times.training = 0;
  }
  // A reference, so the cache built here is seen by the helpers through r.
  MassiveEvaluation &e = r.eval;
  if (params->massive_use_cache) {
    const int64_t start = get_posix_clock_time();
    printf("F,H cache memory: %lf GB\n", BuildMassiveCache(params, pyramid, &e));
    fflush(stdout);
    r.times.initial_cache = get_posix_clock_time() - start;
  }

  // B. The initial combinations and labelsets.
  const int P = params->population_size;
  r.P = P;
  AllocateIntegerMatrix(&r.population, 2 * P, m + 2);
  AllocateOrExit(&r.fitness, static_cast<uint32_t>(2 * P), "MassiveCoEvolutionaryModel", "fitness");
  AllocateOrExit(&r.performance, static_cast<uint32_t>(2 * P), "MassiveCoEvolutionaryModel",
                 "performance");
  AllocateOrExit(&r.labelset_fitness, static_cast<uint32_t>(m + 2), "MassiveCoEvolutionaryModel",
                 "fitness");
  AllocateOrExit(&r.labelset_performance, static_cast<uint32_t>(m + 2),
                 "MassiveCoEvolutionaryModel", "performance");
  // The child slots are not evaluated before the first exchange swaps their values into the pool,
  // so they need a defined start.
  ZeroVector(r.labelset_fitness, nullptr, m + 2);
  ZeroVector(r.labelset_performance, nullptr, m + 2);
  bool *protection, *modified;
  AllocateOrExit(&protection, static_cast<uint32_t>(m), "MassiveCoEvolutionaryModel",
                 "inherited_elitism");
  AllocateOrExit(&modified, static_cast<uint32_t>(m), "MassiveCoEvolutionaryModel", "modified");
  int *list;
  AllocateOrExit(&list, static_cast<uint32_t>(P), "MassiveCoEvolutionaryModel", "list");
  for (int i = 0; i < P; i++) list[i] = i;
  for (int i = 0; i < P; i++) {
    InitializeMassiveIndividual(params, r.population[i], m);
    r.population[i][m] = r.population[i][m + 1] = 0;
    if (params->show_progress > 1) printf("Evaluating initial individual %*d/%d", CounterWidth(P), i + 1, P);
    EvaluateCombination(&r, i, &r.times.initial_combinations);
    if (params->show_progress > 1) printf(" ---> finished%c", '\r');
    fflush(stdout);
  }
  for (int j = 0; j < m; j++) {
    if (params->show_progress > 1) printf("Evaluating initial individual %*d/%d", CounterWidth(m), j + 1, m);
    EvaluateLabelset(&r, j, &r.times.initial_labelsets);
    if (params->show_progress > 1) printf(" ---> finished%c", '\r');
    fflush(stdout);
  }
  for (int j = 0; j < m; j++) protection[j] = false;

  // C. The generations.
  const int G = params->generations;
  *generations = G;
  // The clock starts here, so the initial training and evaluation do not count towards the time
  // limit.
  const time_t search_start = time(nullptr);
  // The initial population counts as one generation, so G = 100 runs this loop at most 99 times.
  for (int g = 1; g < G; g++) {
    if (params->show_progress > 0)
      printf("Cooperative Massive Model Generation: %*d/%d\n", CounterWidth(G), g, G);
    fflush(stdout);
    EvolveLabelsets(&r, protection, modified, g);
    bool out_of_time = false;
    for (int cycle = 0; cycle < params->coopmassive_combinations_cycle && !out_of_time; cycle++)
      out_of_time = EvolveCombinations(&r, list, g, search_start);
    // Protection is rebuilt each generation from the leading combinations: P = 50 and a rate of
    // 0.05 give 2.5, rounded up to 3 rows. Each labelset used by one of them is shielded from
    // replacement and mutation in the next generation, unless fewer than two slots remain
    // replaceable.
    for (int j = 0; j < m; j++) protection[j] = false;
    const double elite = P * params->coopmassive_inherited_elitism;
    if (elite > 0.0) {
      const int rows = std::min(P, static_cast<int>(ceil(elite)));
      for (int c = 0; c < rows; c++)
        for (int j = 0; j < m; j++)
          if (r.population[c][j] != 0) protection[j] = true;
    }
    // The time is checked here again because the combination step may have run no cycle at all.
    if (out_of_time || (params->time_limit != 0 && SecondsSince(search_start) > params->time_limit)) {
      fprintf(out, "Time limit exceeded after %d generations\n", g);
      fflush(out);
      *generations = g;
      break;
    }
  }

  // D. The record takes the best combination.
  FinishMassiveRecord(params, pyramid, r.population[0], m + 2,
                      params->massive_retrain_models_at_finish, data, n, labels, n_labels, L,
                      features, S, index, subspace, "MassiveCoEvolutionaryModel");

  // The buffers are released after the record has been completed, since row 0 of the population
  // was its input.
  FreeIntegerMatrix(&r.population, 2 * P);
  FREE(r.fitness);
  FREE(r.performance);
  FREE(r.labelset_fitness);
  FREE(r.labelset_performance);
  FREE(protection);
  FREE(modified);
  FREE(list);
  FreeMassiveCache(&e, m + 2);
  const CoopTimes &t = r.times;
  // The two arrays are matched by position, so a new counter needs its name at the same place and
  // the loop bound raised. Microseconds are cut down to whole seconds: 1900000 prints as 1.
  const int64_t times[] = {t.initial_training, t.initial_cache, t.initial_labelsets,
                           t.initial_combinations, t.training, t.cache, t.labelsets,
                           t.combinations};
  const char *const names[] = {"Initial labelsets training time", "Initial cache generation time",
                               "Initial labelsets evaluation time",
                               "Initial combinations evaluation time", "Labelsets training time",
                               "Cache generation time", "Labelsets evaluation time",
                               "Combinations evaluation time"};
  for (int i = 0; i < 8; i++)
    fprintf(out, "%s: %lu\n", names[i], static_cast<unsigned long>(times[i] / 1000000));
  fflush(out);
  return pyramid;
}
