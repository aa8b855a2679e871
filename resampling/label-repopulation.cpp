// Evolutionary label repopulation: CHC (Eshelman, 1991) with incest prevention,
// half-uniform crossover, survival of the best of parents and offspring and
// partial restarts, plus per-individual bit mutation with optional elitism and an
// exponential average of noisy (sampled) fitness values.
#include "resampling/label-repopulation.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <utility>

#include "core/error.h"
#include "core/genetic.h"
#include "core/matrix.h"
#include "core/names.h"
#include "core/parameters.h"
#include "core/random.h"
#include "core/vector.h"
#include "multilabel/label-models.h"
#include "multilabel/ml-method.h"
#include "resampling/repopulation-fitness.h"
#include "resampling/resampling-common.h"
#include "selection/candidate-fitness.h"
#include "selection/chc-operators.h"
#include "single/knn-cache.h"

namespace {

// Evolves vectors of label changes over a population of 2P slots and writes the best one back into
// the training set. Slots 0 to P - 1 hold the parents and the slots from P on take each
// generation's offspring; scoring, mutation and survival then work on the filled slots through one
// shared search record. EvolutionaryLabelRepopulation sets up that record, runs the generations
// and frees it, while ApplyBest alone changes the caller's labels and rows. The neighbour cache
// and sample sizes must be in place before the first evaluation, and ApplyBest must come after the
// last one, because candidates read the caller's arrays directly.
const char kSearch[] = "EvolutionaryLabelRepopulation";
// A probability takes part when it is above this.
constexpr double kRatioMinimum = 1e-6;
// The decision-tree depth of the methods trained while the search runs.
constexpr int kSearchTreeDepth = 10;

// State shared by the search and its parallel evaluations. The data, labels, n_labels and index
// pointers alias the caller's arrays, whereas the slot arrays belong to
// EvolutionaryLabelRepopulation, which allocates and frees them. An evaluation writes only the
// entries of its own slot.
struct RepopulationSearch {
  GlobalParameters *params;
  int n, L, features, P, length;  // length: n L genes per label-change vector
  double **data;
  int **labels;
  int *n_labels;
  int **index;
  const int *feature_mask;
  bool selecting;  // "Repopulate with instance selection"
  double p0;

  int **population;  // 2P label-change vectors
  int **selection;   // 2P selection vectors, or NULL
  // One entry per slot. EvaluateSlot computes fitness, and the evaluator fills ratio and
  // performance through the pointers it is handed.
  double *fitness, *ratio, *performance;
  char *elite;
  MLClassifier *models;
  MLEnsemble *ensembles;
  // Stays null when no cache was built; otherwise cache_rows is needed to free it.
  int **cache = nullptr;
  int cache_rows = 0;
  // Current sample sizes, which may grow from one generation to the next, so candidates copy them
  // at each evaluation.
  int training_size, evaluation_size;
  // The smoothing base for individuals without a score of their own. It stays 0 unless
  // re-evaluation is on, and then a new individual's fitness is just alpha times its raw score.
  double f0 = 0.0;
};

bool UsesCache(int method) {
  return method == ML_ML_KNN || method == ML_MLC_DWKNN_D || method == ML_MLC_DWKNN_M ||
         method == ML_MLC_DWKNN_Z;
}

// Scores slot i in generation g; the result is smoothed against `base`.
void EvaluateSlot(RepopulationSearch *s, int i, int g, double base) {
  const GlobalParameters &p = *s->params;
  RepopulationCandidate c;
  c.changes = s->population[i];
  c.n = s->n;
  c.labels = s->labels;
  c.n_labels = s->n_labels;
  c.L = s->L;
  c.features = s->features;
  c.data = s->data;
  c.cache = s->cache;
  c.index = s->index;
  c.method = p.multi_label_method;
  c.model = &s->models[i];
  c.ensemble = &s->ensembles[i];
  c.k = p.ml_knn_k;
  c.feature_mask = const_cast<int *>(s->feature_mask);
  c.performance = &s->performance[i];
  c.ratio = &s->ratio[i];
  // A null selection tells the evaluator that no instance selection is being searched.
  c.S = s->selecting ? s->selection[i] : nullptr;
  c.training_size = s->training_size;
  c.evaluation_size = s->evaluation_size;
  c.generation = g;
  const double f = EvaluateRepopulatedLabels(s->params, c);
  const double alpha = p.exponential_average_alpha;
  // Exponential average: with alpha 0.5, a raw score of 0.8 and a base of 0.6 the slot gets 0.7.
  // With alpha 1 the base has no effect.
  s->fitness[i] = alpha * f + (1.0 - alpha) * base;
}

// Evaluates slots first .. last - 1 in parallel, each against f0 or, with
// `against_own`, against its own previous fitness; progress as "<what>: %*d/%d".
void EvaluateSlots(RepopulationSearch *s, int first, int last, int g, bool against_own,
                   const char *what, int of) {
  const GlobalParameters &p = *s->params;
  ForEachWithMemberState(
      first, last,
      [&](int i) {
        if (p.show_progress > 1) printf("%s: %*d/%d\r", what, CounterWidth(of), i + 1, of);
        // With against_own the old fitness is read as an argument before EvaluateSlot overwrites
        // it, so repeated evaluations of a slot build up a running average.
        EvaluateSlot(s, i, g, against_own ? s->fitness[i] : s->f0);
        fflush(stdout);
      },
      FitnessTrainsModels(s->params));
}

// A fresh random genome for slot i: label changes with probability p0, selection
// entries with "ML CHC initialization probability".
void RandomGenome(RepopulationSearch *s, int i) {
  // Callers run this in a plain loop before any parallel evaluation. The number of draws depends
  // only on the sizes, which keeps the random sequence independent of the thread count.
  for (int e = 0; e < s->length; e++) s->population[i][e] = s->p0 > RandomUniform();
  if (!s->selecting) return;
  const double q = s->params->ml_chc_initialization_probability;
  for (int j = 0; j < s->n; j++) s->selection[i][j] = q > RandomUniform();
}

// Moves an individual to another slot by exchanging pointers and scores, not genes. Anything added
// to the individual's state must be swapped here too, or scores would end up beside the wrong
// genome. Elite marks are left behind, which is harmless because they are rebuilt before their
// next use whenever elitism is on and are all zero otherwise.
void SwapSlots(RepopulationSearch *s, int a, int b) {
  if (a == b) return;
  std::swap(s->population[a], s->population[b]);
  if (s->selecting) std::swap(s->selection[a], s->selection[b]);
  std::swap(s->fitness[a], s->fitness[b]);
  std::swap(s->ratio[a], s->ratio[b]);
  std::swap(s->performance[a], s->performance[b]);
}

void PrepareCache(RepopulationSearch *s) {
  const GlobalParameters &p = *s->params;
  // The cache serves only the trained methods.
  if (!UsesCache(p.multi_label_method) || !p.use_neighbors_cache || !FitnessTrainsModels(s->params))
    return;
  // Counts n rows of n + 2 four-byte entries, so 10000 instances need about 400 MB. The product is
  // formed in double because it would overflow an int for large n.
  const double bytes = static_cast<double>(s->n) * (s->n + 2.0) * 4.0;
  // When the announcement declines, the cache pointer stays null and the search goes on without
  // it.
  if (!AnnounceNeighborsCache(bytes, p.show_progress > 0)) return;
  if (p.show_progress > 0) printf("Using neighbors cache%c", '\n');
  fflush(stdout);
  // Only the neighbour order is read by the evaluations: no distance matrix.
  ConstructAllNeighborsCache(s->data, s->n, s->features, nullptr, &s->cache, nullptr, s->index,
                             &s->cache_rows, s->feature_mask, p.ml_evaluate_with_leave_one_out);
}

// Writes the best slot's changes into the training set and removes the instances
// its selection leaves out.
void ApplyBest(RepopulationSearch *s, int best, double ***data, int *instances, int ***in_index,
               int ***labels, int **n_labels) {
  const GlobalParameters &p = *s->params;
  FILE *out = p.output_file;
  const int n = s->n, L = s->L;
  int *new_n_labels;
  int **new_labels;
  AllocateOrExit(&new_n_labels, static_cast<uint32_t>(n > 0 ? n : 1), "EvaluateIndividualFitness",
                 "repop_n_labels");
  AllocateIntegerMatrix(&new_labels, n, L > 0 ? L : 1);
  // The changed lists go into separate buffers because the reports below still compare them with
  // the original labels.
  PopulateLabels(*labels, *n_labels, new_labels, new_n_labels, s->population[best], L, n,
                 p.repopulation_with_false_labels, p.partial_multi_label_learning);
  if (p.repopulation_with_false_labels) {
    fprintf(out, "@False repopulation ratio: %lf\n", FalseLabelRatio(s->population[best], n, L));
  }
  fprintf(out, "@Repopulation ratio: %6.4lf\n",
          LabelRepopulationRatio(*n_labels, new_n_labels, n));
  fflush(out);
  fprintf(out, "@Percentage of new labelsets: %lf\n",
          CraetedNewLabelsets(*labels, *n_labels, n, new_labels, new_n_labels));
  for (int i = 0; i < n; i++) {
    // The originals may be overwritten only from here on, after both reports have read them.
    ResizeOrExit(&(*labels)[i], static_cast<size_t>(new_n_labels[i]), kSearch, "(*labels)[i]");
    CopyIntegerVector(new_labels[i], (*labels)[i], new_n_labels[i]);
    (*n_labels)[i] = new_n_labels[i];
  }
  FreeIntegerMatrix(&new_labels, n);
  FREE(new_n_labels);
  if (!s->selecting) return;

  int *S = s->selection[best];
  // A selection that keeps nothing would leave no training set: one drawn instance stays.
  bool any = false;
  // Stops at the first kept instance; the random draw below is made only if there is none.
  for (int i = 0; i < n && !any; i++) any = S[i] != 0;
  if (!any && n > 0) S[RandomIndex(0, n)] = 1;
  int **index = in_index != nullptr ? *in_index : nullptr;
  int kept = 0;
  // Compacts the rows in place. Since kept never exceeds i, a write reaches only positions already
  // handled, and the order is preserved: with S = 1 0 1 1, rows 0, 2 and 3 move to 0, 1 and 2. The
  // feature vector, label list and index row of a dropped instance are freed together.
  for (int i = 0; i < n; i++) {
    if (S[i] == 0) {
      FREE((*data)[i]);
      FREE((*labels)[i]);
      if (index != nullptr) FREE(index[i]);
      continue;
    }
    (*data)[kept] = (*data)[i];
    (*labels)[kept] = (*labels)[i];
    (*n_labels)[kept] = (*n_labels)[i];
    if (index != nullptr) index[kept] = index[i];
    kept++;
  }
  *instances = kept;
  const size_t count = static_cast<size_t>(kept);
  // Shrinking may move the pointer arrays, so the caller's pointers are updated, and the aliases
  // in the search record must not be used after this.
  ResizeOrExit(data, count, kSearch, "*data");
  ResizeOrExit(labels, count, kSearch, "*labels");
  ResizeOrExit(n_labels, count, kSearch, "*n_labels");
  if (index != nullptr) ResizeOrExit(in_index, count, kSearch, "*index");
}

}  // namespace

// Compares each new list with every original one, the instance's own included, so an unchanged
// instance is never counted. The comparison goes element by element and therefore needs both lists
// in the same label order. If one of four instances has a labelset not seen before, the result is
// 0.25. The cost grows with the square of n.
double CraetedNewLabelsets(int **labels, const int *n_labels, int n, int **new_labels,
                           const int *new_n_labels) {
  if (n <= 0) return 0.0;
  int created = 0;
  for (int i = 0; i < n; i++) {
    bool found = false;
    for (int j = 0; j < n && !found; j++) {
      found = n_labels[j] == new_n_labels[i] &&
              std::equal(new_labels[i], new_labels[i] + new_n_labels[i], labels[j]);
    }
    created += found ? 0 : 1;
  }
  return static_cast<double>(created) / n;
}

double PopulationAverageHammingDistance(int **population, int count, int length) {
  // Below two vectors there are no pairs and the divisor would be 0. For four vectors it is 4 * 3
  // * 0.5 = 6, the number of pairs visited.
  if (count < 2) return 0.0;
  double sum = 0.0;
  for (int i = 0; i < count; i++) {
    for (int j = i + 1; j < count; j++) sum += HammingDistance(population[i], population[j], length);
  }
  return sum / (count * (count - 1) * 0.5);
}

void EvolutionaryLabelRepopulation(GlobalParameters *params, double ***data, int *instances,
                                   int ***in_index, int features, int label_count, int ***labels,
                                   const int *feature_mask, int *evaluations,
                                   int *generations_performed, int **n_labels) {
  GlobalParameters &p = *params;
  FILE *out = p.output_file;
  *evaluations = 0;
  *generations_performed = 0;
  // The parameter record is the caller's, so the depth is remembered here and put back at the end.
  const int depth = p.dt_maximum_depth;
  p.dt_maximum_depth = kSearchTreeDepth;

  RepopulationSearch s;
  s.params = params;
  s.n = *instances;
  s.L = label_count;
  s.features = features;
  s.P = std::max(p.population_size, 1);
  s.length = s.n * s.L;
  s.data = *data;
  s.labels = *labels;
  s.n_labels = *n_labels;
  s.index = in_index != nullptr ? *in_index : nullptr;
  s.feature_mask = feature_mask;
  s.selecting = p.repopulate_with_instance_selection;
  // Crossover makes two children per pair of parents, hence at most P children, which fit behind
  // the P parents.
  const int slots = 2 * s.P;
  const uint32_t count = static_cast<uint32_t>(slots);
  AllocateOrExit(&s.population, count, kSearch, "population");
  s.selection = nullptr;
  if (s.selecting) AllocateOrExit(&s.selection, count, kSearch, "selection");
  AllocateOrExit(&s.fitness, count, kSearch, "fitness");
  AllocateOrExit(&s.ratio, count, kSearch, "ratio");
  AllocateOrExit(&s.performance, count, kSearch, "fitness");
  AllocateOrExit(&s.elite, count, kSearch, "elite");
  AllocateOrExit(&s.models, count, kSearch, "models");
  AllocateOrExit(&s.ensembles, count, kSearch, "ensembles");
  // Mutation reads these marks even when elitism is off, so they must start at zero.
  memset(s.elite, 0, count);
  memset(s.models, 0, sizeof(MLClassifier) * slots);
  memset(s.ensembles, 0, sizeof(MLEnsemble) * slots);
  for (int i = 0; i < slots; i++) s.fitness[i] = s.ratio[i] = s.performance[i] = 0.0;

  long relevant = 0;
  for (int i = 0; i < s.n; i++) relevant += s.n_labels[i];
  // Scales the initial ratio by label density, so that the expected number of changes is the ratio
  // times the number of relevant labels. With 100 instances, 10 labels, 400 relevant entries and a
  // ratio of 0.25, p0 is 100 / 1000 = 0.1.
  s.p0 = s.length > 0 ? p.repopulation_initial_ratio * relevant / s.length : 0.0;
  fprintf(out, "CHC initialization probability: %lf\n", s.p0);
  for (int i = 0; i < slots; i++) {
    AllocateOrExit(&s.population[i], static_cast<uint32_t>(std::max(s.length, 1)), kSearch,
                   "population[i]");
    memset(s.population[i], 0, sizeof(int) * std::max(s.length, 1));
    if (s.selecting) {
      AllocateOrExit(&s.selection[i], static_cast<uint32_t>(std::max(s.n, 1)), kSearch,
                     "selection[i]");
      memset(s.selection[i], 0, sizeof(int) * std::max(s.n, 1));
    }
  }
  int g = 0;
  int *list = nullptr;
  // The starting mating threshold is the expected number of changes divided by the factor, and at
  // least 1. With length 1000, p0 = 0.1 and a factor of 4 it is 25.
  const int d0 = std::max(1, static_cast<int>(static_cast<double>(s.length) * s.p0 /
                                              p.ml_chc_minimum_distance_factor));
  if (RepopulationFitnessIsConstant(params, s.selecting)) {
    // Nothing to optimise: a search would only drift, its mutations adding labels at
    // random. The labels stay as they are (slot 0: no change, every instance kept).
    PrintWarning("every evaluation weight is 0: every candidate scores the same and the labels "
                 "are left unchanged\n");
    ReportMinimumDistance(params, d0);
    if (s.selecting) {
      // A zero entry would remove the instance, so the zeroed vector has to be set to ones to keep
      // them all.
      for (int i = 0; i < s.n; i++) s.selection[0][i] = 1;
    }
  } else {
    for (int i = 0; i < s.P; i++) RandomGenome(&s, i);
    // Must precede the first scoring, including that of the base fitness, since each candidate
    // takes its cache pointer from the record.
    PrepareCache(&s);
    s.training_size = p.evolutionary_ml_training_set_size;
    s.evaluation_size = p.evolutionary_ml_evaluation_set_size;
    if (p.reevaluate_individuals_each_generation) {
      // The base fitness: the training set's labels unchanged.
      int *unchanged;
      AllocateOrExit(&unchanged, static_cast<uint32_t>(std::max(s.length, 1)), kSearch, "pop");
      memset(unchanged, 0, sizeof(int) * std::max(s.length, 1));
      MLClassifier model;
      MLEnsemble ensemble;
      memset(&model, 0, sizeof model);
      memset(&ensemble, 0, sizeof ensemble);
      double performance = 0.0, ratio = 0.0;
      RepopulationCandidate c;
      c.changes = unchanged;
      c.n = s.n;
      c.labels = s.labels;
      c.n_labels = s.n_labels;
      c.L = s.L;
      c.features = features;
      c.data = s.data;
      c.cache = s.cache;
      c.index = s.index;
      c.method = p.multi_label_method;
      c.model = &model;
      c.ensemble = &ensemble;
      c.k = p.ml_knn_k;
      c.feature_mask = const_cast<int *>(feature_mask);
      c.performance = &performance;
      c.ratio = &ratio;
      c.training_size = s.training_size;
      c.evaluation_size = s.evaluation_size;
      // Scored with the same cache and sample sizes as the candidates, so that the base is
      // comparable with the scores it is averaged with.
      s.f0 = EvaluateRepopulatedLabels(params, c);
      FREE(unchanged);
    }
    const time_t start = time(nullptr);
    EvaluateSlots(&s, 0, s.P, 0, false, "Evaluating initial population", s.P);
    if (p.show_progress > 1) printf("\n");
    fflush(stdout);
    *evaluations = s.P;
    const int G = p.generations;
    const int width = CounterWidth(G);
    if (p.show_progress > 1) printf("Generations: %d/%0*d/%0*d", G, width, 0, width, G);
    fflush(stdout);
    AllocateOrExit(&list, static_cast<uint32_t>(s.P), kSearch, "list");
    for (int i = 0; i < s.P; i++) list[i] = i;
    int d = d0;
    ReportMinimumDistance(params, d);

    double best_seen = 0.0;
    int stalled = 0, restarts = 0;
    while (g < G) {
      if (p.evolutionary_scheme != EVOLUTIONARY_SCHEME_CHCGA) {
        OnErrorExit(kNotYetImplemented, "Evolutionary scheme for Evolutionary SMOTE");
      }
      // Crossover.
      RandomizeVector(list, s.P);
      // One past the last filled slot; it rises by two for each pair that mates.
      int m = s.P;
      for (int j = 0; j + 1 < s.P; j += 2) {
        const int a = list[j], b = list[j + 1];
        // A pair too alike makes no offspring, with or without instance selection.
        if (HammingDistance(s.population[a], s.population[b], s.length) < d) continue;
        HuxCrossover(s.population[b], s.population[a], s.population[m], s.population[m + 1],
                     s.length);
        if (s.selecting) {
          HuxCrossover(s.selection[b], s.selection[a], s.selection[m], s.selection[m + 1], s.n);
        }
        m += 2;
      }
      // Every pair was too alike, so the threshold drops by one to let closer parents mate next
      // time. Once it reaches 0 the restart below sets in. The offspring range is then empty, and
      // the generation still goes through mutation and survival.
      if (m == s.P) {
        d--;
        if (p.show_progress > 0) {
          printf("No individuals generated, decreasing minimum distance to: %d\n", d);
        }
        fflush(stdout);
      }
      if (p.reevaluate_individuals_each_generation) {
        // Parents are scored again under this generation's number and averaged with their earlier
        // fitness, so a single lucky sample loses weight over time.
        EvaluateSlots(&s, 0, s.P, g, true, "Evaluating new population", m);
        *evaluations += s.P;
      }
      EvaluateSlots(&s, s.P, m, g, false, "Evaluating new population", m);
      if (p.show_progress > 1) printf("\n");
      fflush(stdout);
      *evaluations += m - s.P;

      // Elitism.
      if (p.elitism_percentage > 0) {
        // Old marks refer to slots that the survivor step has since reordered. Elites are taken
        // from parents and offspring together, and a fractional count rounds up: P = 10 and 0.25
        // give 2.5, so ranks 0, 1 and 2 are protected.
        memset(s.elite, 0, static_cast<size_t>(m));
        for (int r = 0; s.P * p.elitism_percentage > r && r < m; r++) {
          s.elite[OrderedSelection(s.fitness, r, m)] = 1;
        }
      }
      // Mutation, not counted among the evaluations.
      if (p.mutation > kRatioMinimum) {
        const double b = p.bit_mutation;
        ForEachWithMemberState(
            0, m,
            [&](int i) {
              // A mutated slot replaces its former self even if it scores worse, since no copy is
              // kept. Only the elite marks shield good individuals.
              if (s.elite[i] || !RandomEvent(p.mutation)) return;
              RandomMLMutation(params, s.population[i], s.length, g, G, false, b, 0);
              EvaluateSlot(&s, i, g, s.fitness[i]);
            },
            FitnessTrainsModels(params));
        if (s.selecting) {
          // Selections mutate on a draw of their own, so a slot can change and be scored twice in
          // one generation, the second score being averaged with the first.
          ForEachWithMemberState(
              0, m,
              [&](int i) {
                if (s.elite[i] || !RandomEvent(p.mutation)) return;
                RandomMLMutation(params, s.selection[i], s.n, g, G, false, b, 0);
                EvaluateSlot(&s, i, g, s.fitness[i]);
              },
              FitnessTrainsModels(params));
        }
      }
      // Survivors: the P best of the m slots, best first.
      for (int i = 0; i < s.P; i++) SwapSlots(&s, i, i + OrderedSelection(s.fitness + i, 0, m - i));
      if (p.show_progress > 0) {
        printf("%*d g's best F(MEAN), P(MEAN), R(MEAN), Hamming: %6.4lf(%6.4lf), %6.4lf(%6.4lf), "
               "%6.4lf(%6.4lf), %6.2lf\n",
               width, g + 1, s.fitness[0], AverageScalarVector(s.fitness, s.P), s.performance[0],
               AverageScalarVector(s.performance, s.P), s.ratio[0],
               AverageScalarVector(s.ratio, s.P),
               PopulationAverageHammingDistance(s.population, s.P, s.length));
      }
      fflush(stdout);
      if (StopCriterionMet(params, static_cast<int64_t>(time(nullptr) - start), g, *evaluations)) {
        ReportSearchStop(out, false, g + 1, *evaluations);
        break;
      }
      const int best = OrderedSelection(s.fitness, 0, s.P);
      if (p.show_progress > 1) printf("Random mutation fitness increment: %7.4lf\n", 0.0);
      fflush(stdout);
      // Tests for exact equality, so a lower best, which re-evaluation or mutation can cause, also
      // resets the count.
      if (s.fitness[best] == best_seen) {
        stalled++;
      } else {
        best_seen = s.fitness[best];
        stalled = 0;
      }
      const int R = p.best_individual_fitness_improvement_generations;
      // Restarts when the mating threshold is used up or the best fitness has stood still for R
      // generations; R = 0 turns the second condition off.
      if (d == 0 || (R != 0 && stalled >= R)) {
        d = s.length / 4;
        // The first k slots survive because they are the best. With P = 20 and an addition of
        // 0.75, k is 5 and slots 5 to 19 are redrawn. The clamp keeps k within 0 and P.
        const int k = std::max(0, std::min(s.P, static_cast<int>(
                                                    (1.0 - p.best_individual_fitness_improvement_addition) * s.P)));
        for (int i = k; i < s.P; i++) RandomGenome(&s, i);
        if (p.show_progress > 0) printf("%d worst individuals substituted\n", s.P - k);
        fflush(stdout);
        ForEachWithMemberState(
            k, s.P,
            [&](int i) {
              if (p.show_progress > 0) {
                printf("Evaluating NEW population: %*d/%d\r", CounterWidth(s.P), i + 1, s.P);
              }
              // A redrawn genome has no history, so it is averaged with f0 and not with the
              // fitness left in the slot by its predecessor.
              EvaluateSlot(&s, i, g, s.f0);
              fflush(stdout);
            },
            false);
        if (p.show_progress > 0) printf("\n");
        fflush(stdout);
        restarts++;
        // A limit of 3 ends the search at the fourth restart, and 0 means no limit. The new
        // genomes have been scored by then, so the final choice can include them.
        if (p.chc_maximum_re_initialization_attempts != 0 &&
            restarts > p.chc_maximum_re_initialization_attempts) {
          ReportSearchStop(out, true, g + 1, *evaluations);
          break;
        }
      }
      // Samples grow towards their maximum.
      const int increment = p.evolutionary_ml_set_size_increment;
      // A size that starts at 0 never grows, and a maximum of 0 means unlimited growth. Starting
      // at 100 with an increment of 50 and a maximum of 200, the size goes 100, 150, 200 and then
      // stays.
      if (p.evolutionary_ml_evaluation_set_size != 0 &&
          (p.evolutionary_ml_maximum_evaluation_set_size == 0 ||
           p.evolutionary_ml_maximum_evaluation_set_size > s.evaluation_size)) {
        s.evaluation_size += increment;
      }
      if (p.evolutionary_ml_training_set_size != 0 &&
          (p.evolutionary_ml_maximum_training_set_size == 0 ||
           p.evolutionary_ml_maximum_training_set_size > s.training_size)) {
        s.training_size += increment;
      }
      g++;
    }
  }
  *generations_performed = g;

  // Searches all P slots again instead of taking slot 0, because a restart just before the end may
  // have put a better genome further back.
  ApplyBest(&s, OrderedSelection(s.fitness, 0, s.P), data, instances, in_index, labels, n_labels);
  if (list != nullptr) FREE(list);
  for (int i = 0; i < slots; i++) {
    FREE(s.population[i]);
    if (s.selecting) FREE(s.selection[i]);
  }
  FREE(s.population);
  if (s.selecting) FREE(s.selection);
  FREE(s.fitness);
  FREE(s.ratio);
  FREE(s.performance);
  FREE(s.elite);
  FREE(s.models);
  FREE(s.ensembles);
  if (s.cache != nullptr) FreeCacheMatrix(&s.cache, s.cache_rows);
  p.dt_maximum_depth = depth;
}
