// CHC instance selection for multi-label methods (L. J. Eshelman, "The CHC
// adaptive search algorithm", Foundations of Genetic Algorithms, 1991), with the
// method's hyper-parameters evolved beside the instance genome.
#include "selection/chc-instance-selection.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <utility>

#include "core/error.h"
#include "core/genetic.h"
#include "core/hash-table.h"
#include "core/matrix.h"
#include "core/names.h"
#include "core/parameters.h"
#include "core/random.h"
#include "core/vector.h"
#include "data/ml-metrics.h"
#include "multilabel/label-models.h"
#include "multilabel/ml-cross-validation.h"
#include "multilabel/ml-fitness.h"
#include "multilabel/ml-method.h"
#include "multilabel/mlksnn-search.h"
#include "selection/candidate-fitness.h"
#include "selection/chc-operators.h"
#include "selection/multi-selection-init.h"
#include "selection/partial-selection.h"
#include "selection/rcga-multi-selection.h"
#include "selection/search-cache.h"
#include "selection/three-way.h"
#include "single/knn-cache.h"

namespace {

// The neighbour cache is built only below this size, in units of 2^30 bytes.
constexpr double kCacheLimitGigabytes = 256.0;
// A mutation phase or local step takes part when its ratio is above this.
constexpr double kRatioMinimum = 1e-6;
// Genes of a restarted individual keep the best individual's value with 1 - this.
constexpr double kRestartChange = 0.35;

// The search: the training set, the sizes, the population with its per-slot
// records, and the shared structures the evaluations read.
struct CHCSearch : SearchTrainingSet {

  // Slots 0 to P - 1 hold the parents and the offspring follow from P on. P parents form P / 2
  // pairs with two offspring each, so 2P slots are enough for a generation.
  int P;             // parents; 2P slots
  // n with one shared selection, n * L in per-label mode, where gene l * n + j belongs to instance
  // j and label l.
  int G;             // genes per genome
  // 1 without multi-selection, so genes are then plain 0 or 1 flags at the start.
  int M;             // largest multiplicity
  // At least 1, because row 0 is read by every evaluation whatever the method.
  int C;             // k rows per individual
  int low;           // smallest gene of the random draws (-M with symmetric evolution)
  bool per_label;
  bool multi;        // multi-selection
  bool symmetric;
  double p;          // initial probability of a selected gene
  int threshold0;    // the mating threshold at the start and after a restart

  int **population;  // 2P genomes of G genes
  // EvaluateSlot passes row 0 as the k per label and entry [0][0] as the single k. The other rows
  // reach only the operators that take the whole table.
  int ***k_tables;   // 2P tables of C rows of L ints
  int *clusters;     // 2P
  int **chains;      // 2P chains of L ints
  double *fitness;
  double *performance;
  // The rows point into the genome in population[i] and own nothing. SwapSlots exchanges genomes
  // without touching these pointers, so they must be set again before each use.
  int ***ss;         // per-label mode: 2P arrays of L row pointers
  // Working space tied to the slot number, not to the individual in it, which is why SwapSlots
  // leaves models and ensembles alone.
  MLClassifier *models;
  MLEnsemble *ensembles;
  char *min_samples;

  // Stays null when no cache was built; cache_rows is the row count needed to free it.
  int **cache = nullptr;
  int cache_rows = 0;
  HashTable hash;
  bool use_hash = false;
  MultiLabelMetrics baseline;
  bool has_baseline = false;
};

// Both bounds are read from the parameters at each call, because PrepareEvaluation may narrow them
// to one value. Later draws, crossovers and restarts then keep to that value without further
// checks.
int KMin(const CHCSearch &s) { return s.params->ml_knn_minimum_k; }
int KMax(const CHCSearch &s) { return s.params->ml_knn_maximum_k; }

// Scores slot i: the candidate fitness with the slot's genome, hyper-parameters and
// records.
void EvaluateSlot(CHCSearch *s, int i, int generation, bool with_model = true) {
  CandidateFitness c = FitnessOnTrainingSet(s->n, s->data, s->labels, s->n_labels, s->L,
                                            s->features, s->index);
  // The row pointers are rebuilt here since a swap may have moved the genome. With n = 100, label
  // 2 starts at gene 200. The product is taken in long so that the offset cannot overflow an int.
  if (s->per_label) {
    for (int l = 0; l < s->L; l++) s->ss[i][l] = s->population[i] + static_cast<long>(l) * s->n;
    c.label_selection = s->ss[i];
  } else {
    c.S = s->population[i];
  }
  c.cache = s->cache;
  c.hash = s->use_hash ? &s->hash : nullptr;
  // The performance is returned through this pointer, while the fitness is the return value stored
  // below, so one call refreshes both records of the slot.
  c.performance = &s->performance[i];
  c.method = s->method;
  // Without a model the evaluation gets null for both model and ensemble;
  // CompareWithExternalEvaluator asks for this.
  c.model = with_model ? &s->models[i] : nullptr;
  c.ensemble = with_model ? &s->ensembles[i] : nullptr;
  c.baseline = s->has_baseline ? &s->baseline : nullptr;
  c.generation = generation;
  c.chain = s->chains[i];
  // Both forms of k are handed over: the single value is simply the first entry of the per-label
  // row, so changing that entry changes both.
  c.k = s->k_tables[i][0][0];
  c.ks = s->k_tables[i][0];
  c.clusters = s->clusters[i];
  c.evaluation_size = s->params->evolutionary_ml_evaluation_set_size;
  s->fitness[i] = EvaluateIndividualFitness(s->params, c);
}

// Scores the slots from first up to but not including last, so (P, T) covers just the offspring
// and (0, T) the parents as well. Each call writes only the records of its own slot i.
void EvaluateSlots(CHCSearch *s, int first, int last, int generation) {
  ForEachWithMemberState(first, last, [&](int i) { EvaluateSlot(s, i, generation); },
                       FitnessTrainsModels(s->params));
}

// With "Multi-selection of instances" and "Multi-select only minority class", a
// non-minority instance is selected at most once.
void ClampToMinority(const CHCSearch &s, int *genome) {
  // Genomes pass unchanged unless both options are on. For a non-minority instance a gene of 4
  // becomes 1, and 0 or a negative gene becomes 0.
  if (!s.multi || !s.params->multi_select_only_minority_class) return;
  for (int j = 0; j < s.n; j++) {
    if (!s.min_samples[j]) genome[j] = genome[j] > 0 ? 1 : 0;
  }
}

// A fresh k in [kmin, kmax] for every entry of row 0 of slot i's table.
void DrawKRow(const CHCSearch &s, int *row) {
  // The caller picks the row: the start draws all C rows, a restart only row 0. The + 1 gives kmax
  // the same share as the other values: with bounds 1 and 10, a draw of 0.95 gives 10.5, cut to
  // 10.
  const int kmin = KMin(s), kmax = KMax(s);
  for (int l = 0; l < s.L; l++) row[l] = static_cast<int>(kmin + RandomUniform() * (kmax - kmin + 1));
}

// Exchanges two individuals by swapping their pointers and scalars, so the cost does not grow with
// the genome. All records that describe an individual must move together here; a new
// per-individual field has to be added, or it would stay behind with the wrong genome.
void SwapSlots(CHCSearch *s, int a, int b) {
  if (a == b) return;
  std::swap(s->population[a], s->population[b]);
  std::swap(s->fitness[a], s->fitness[b]);
  std::swap(s->performance[a], s->performance[b]);
  std::swap(s->k_tables[a], s->k_tables[b]);
  std::swap(s->clusters[a], s->clusters[b]);
  std::swap(s->chains[a], s->chains[b]);
}

// ---------------------------------------------------------------------------
// Set-up
// ---------------------------------------------------------------------------

// The initial genome of one parent.
void InitialGenome(const CHCSearch &s, int *genome) {
  const GlobalParameters &p = *s.params;
  // Per-label mode is settled first and returns, so the multi-selection starts below apply only to
  // one shared selection. Three-way selection takes precedence over undersampling, which it
  // receives as a flag.
  if (s.per_label) {
    if (p.three_way_instance_selection) {
      ThreeWayIndividualInitialization(s.params, genome, s.G,
                                       p.initialize_ml_instance_selection_with_undersampling, s.n,
                                       s.labels, s.n_labels, s.L);
    } else if (p.initialize_ml_instance_selection_with_undersampling) {
      // Each label's block of n genes is initialised on its own, with l as the label to
      // undersample for.
      for (int l = 0; l < s.L; l++) {
        MultiSelectionIndividulaWithRandomUndersampling(s.params, genome + static_cast<long>(l) * s.n,
                                                        s.labels, s.n_labels, l, s.n, s.p, s.multi);
      }
    } else {
      for (int g = 0; g < s.G; g++) genome[g] = RandomUniform() < s.p ? 1 : 0;
    }
    return;
  }
  // The special starts need multi-selection, and the first one switched on wins: undersampling,
  // then roulette, then cardinality. Otherwise the independent draws below are used.
  if (s.multi && p.initialize_ml_instance_selection_with_undersampling) {
    // The shared genome serves all labels, so the label that guides the undersampling is drawn at
    // random for each parent, which varies the population.
    MultiSelectionIndividulaWithRandomUndersampling(s.params, genome, s.labels, s.n_labels,
                                                    RandomIndex(0, s.L), s.n, s.p, true);
    return;
  }
  if (s.multi && p.initialize_ml_instance_selection_with_roulette) {
    MultiSelectionWithRoulette(s.params, genome, s.n, s.p);
    return;
  }
  if (s.multi && p.initialize_ml_instance_selection_with_cardinality) {
    MultiSelectionIndividualWithCardinality(s.params, genome, s.n_labels, s.L, s.n, s.p);
    return;
  }
  // Each instance is selected independently with probability p. The random number is drawn before
  // the minority test, so forcing minority instances in does not change how many numbers this test
  // consumes.
  for (int j = 0; j < s.n; j++) {
    const bool selected =
        RandomUniform() < s.p || (p.initialize_all_minority_class && s.min_samples[j]);
    if (!selected) {
      genome[j] = 0;
    } else if (!s.multi) {
      genome[j] = 1;
    } else if (s.symmetric) {
      // The range runs from -M to M. With M = 3 a draw of 0.1 gives -2.3, cut to -2, and a draw of
      // 0.9 gives 3.3, cut to 3.
      genome[j] = static_cast<int>(-s.M + RandomUniform() * (2 * s.M + 1));
    } else {
      // A selected instance gets a multiplicity from 1 to M: with M = 4 a draw of 0.6 gives 1 +
      // 2.4 = 3.4, cut to 3.
      genome[j] = static_cast<int>(1 + RandomUniform() * s.M);
    }
  }
}

// Set-up steps 7 to 10: minority instances, neighbour cache and baseline.
void PrepareEvaluation(CHCSearch *s, double mean_ir, const double *irlbl) {
  // Must run before the genomes and k tables are drawn and before the first evaluation: it sets
  // the minority flags, may narrow the k bounds, and provides the cache and baseline that
  // EvaluateSlot passes on.
  GlobalParameters *params = s->params;
  FILE *out = params->output_file;
  AllocateOrExit(&s->min_samples, static_cast<uint32_t>(s->n), "CHCInstanceSelectionForML",
                 "min_samples");
  int minority = 0;
  for (int i = 0; i < s->n; i++) {
    bool found = false;
    // One label with an imbalance value strictly above the mean is enough, and the search stops
    // there. An instance without labels is never a minority instance.
    for (int j = 0; j < s->n_labels[i] && !found; j++) found = irlbl[s->labels[i][j]] > mean_ir;
    s->min_samples[i] = found ? 1 : 0;
    minority += found ? 1 : 0;
  }
  fprintf(out, "@Minority samples: %d\n", minority);
  fprintf(out, "@Minority samples ratio: %lf\n", s->n > 0 ? static_cast<double>(minority) / s->n : 0.0);

  if (params->show_progress >= 1) {
    printf("Cache size (maximum size): %.1lfGb (%.1lfGb)\n", SearchCacheGigabytes(s->n),
           kCacheLimitGigabytes);
  }
  fflush(stdout);
  // The order of the conditions matters: the cache is attempted only for ML_ML_KNN, and the
  // leave-one-out test is reached only when that attempt fails. Other methods go on with a null
  // cache.
  if (s->method == ML_ML_KNN &&
      !BuildSearchCache(params, s->data, s->n, s->features, s->index, &s->cache, &s->cache_rows) &&
      params->ml_evaluate_with_leave_one_out) {
    OnErrorExit(kNotYetImplemented, "Evaluation with LOO without cache");
  }

  // The baseline is prepared for these two methods only; elsewhere has_baseline stays false and
  // evaluations receive null.
  if ((s->method == ML_ML_KNN || s->method == ML_LAML_KNN) &&
      (params->fitness_as_ratio || params->ml_is_k_fixed_by_cv)) {
    // The cross-validation may leave another k in the parameters, and the baseline below has to
    // use that one, so the caller's value is kept here and put back only afterwards.
    const int k_before = params->ml_knn_k;
    if (params->cv_for_fitness_as_ratio || params->ml_is_k_fixed_by_cv) {
      CrossValidateHyperParametersForMultiLabel(params, ML_ML_KNN, s->data, s->n, s->features,
                                                s->n_labels, s->labels, s->L, s->index, nullptr,
                                                nullptr, params->cv_folds);
      // With both bounds equal, every k drawn between them is the cross-validated one. Unlike
      // ml_knn_k, the bounds are not restored.
      if (params->ml_is_k_fixed_by_cv) {
        params->ml_knn_maximum_k = params->ml_knn_k;
        params->ml_knn_minimum_k = params->ml_knn_k;
      }
    }
    GetPerformanceWithAllInstances(params, s->method, s->n_labels, s->n, params->ml_knn_k, s->data,
                                   s->index, s->features, s->labels, s->L, s->cache, &s->baseline,
                                   nullptr, params->laml_knn_number_of_clusters);
    s->has_baseline = true;
    params->ml_knn_k = k_before;
  }
}

// Allocates the records of all 2P slots, parents and offspring alike, so that mating needs no
// further memory. The minority flags and the per-label row pointers are allocated elsewhere, but
// ReleaseSearch frees them too.
void AllocatePopulation(CHCSearch *s) {
  const int slots = 2 * s->P;
  const uint32_t count = static_cast<uint32_t>(slots);
  AllocateOrExit(&s->fitness, count, "CHCInstanceSelectionForML", "fitness");
  AllocateOrExit(&s->performance, count, "CHCInstanceSelectionForML", "performance");
  AllocateOrExit(&s->population, count, "CHCInstanceSelectionForML", "population");
  for (int i = 0; i < slots; i++) {
    AllocateOrExit(&s->population[i], static_cast<uint32_t>(s->G), "CHCInstanceSelectionForML",
                   "population[i]");
    s->fitness[i] = 0.0;
    s->performance[i] = 0.0;
  }
  Allocate3DIntegerMatrix(&s->k_tables, slots, s->C, s->L);
  AllocateIntegerMatrix(&s->chains, slots, s->L);
  AllocateOrExit(&s->clusters, count, "CHCInstanceSelectionForML", "clusters");
  AllocateOrExit(&s->models, count, "CHCInstanceSelectionForML", "models");
  AllocateOrExit(&s->ensembles, count, "CHCInstanceSelectionForML", "ensembles");
  // Models and ensembles start as all zero bytes before the first evaluation receives their
  // addresses.
  memset(s->models, 0, sizeof(MLClassifier) * slots);
  memset(s->ensembles, 0, sizeof(MLEnsemble) * slots);
}

// Frees what the search owns, after the last use of any slot. The genomes are freed once through
// population; for ss only the pointer arrays are freed, since their entries point into those same
// genomes.
void ReleaseSearch(CHCSearch *s) {
  const int slots = 2 * s->P;
  for (int i = 0; i < slots; i++) FREE(s->population[i]);
  FREE(s->population);
  FREE(s->fitness);
  FREE(s->performance);
  Free3DIntegerMatrix(&s->k_tables, slots, s->C);
  FreeIntegerMatrix(&s->chains, slots);
  FREE(s->clusters);
  FREE(s->models);
  FREE(s->ensembles);
  FREE(s->min_samples);
  if (s->per_label) {
    for (int i = 0; i < slots; i++) FREE(s->ss[i]);
    FREE(s->ss);
  }
  // Cache and hash table exist only under some settings, so each is released only when it was
  // created.
  if (s->cache != nullptr) FreeIntegerMatrix(&s->cache, s->cache_rows);
  if (s->use_hash) DestroyHashTable(&s->hash);
}

// ---------------------------------------------------------------------------
// Generation steps
// ---------------------------------------------------------------------------

// Mating: shuffled pairs at least `threshold` genes apart make two offspring each
// in the next free slots. Returns T, the population size after mating.
int Mate(CHCSearch *s, int *list, int threshold) {
  const GlobalParameters &p = *s->params;
  // The list must hold each parent index once. Shuffling keeps that true, so a parent mates at
  // most once per generation, and the list can be reused from one generation to the next.
  RandomizeVector(list, s->P);
  int T = s->P;
  const int kmin = KMin(*s), kmax = KMax(*s);
  const int cmin = p.laml_knn_minimum_number_of_clusters;
  const int cmax = p.laml_knn_maximum_number_of_clusters;
  for (int j = 0; j < s->P / 2; j++) {
    const int a = list[2 * j], b = list[2 * j + 1];
    // Parents that are too alike get no offspring, which guards diversity. With a threshold of 25,
    // a pair differing in 24 genes is skipped and one differing in 25 mates. Skipped pairs use up
    // no slots.
    if (HammingDistance(s->population[a], s->population[b], s->G) < threshold) continue;
    // Offspring slots are filled without gaps, so the slots in use are always 0 to T - 1. Whatever
    // an earlier generation left in them is overwritten.
    const int c = T, d = T + 1;
    // HUX wins over the biased form, which needs per-label genomes and a positive ratio. In all
    // other cases the genes are blended as numbers within low and M.
    if (p.ml_use_hux) {
      HuxCrossover(s->population[b], s->population[a], s->population[c], s->population[d], s->G);
    } else if (s->per_label && p.biased_hux_1_ratio > 0) {
      BiasedHuxCrossover(s->population[b], s->population[a], s->population[c], s->population[d],
                         s->G, p.biased_hux_1_ratio);
    } else {
      BLXAlphaCrossover(s->population[c], s->population[d], s->population[a], s->population[b],
                        s->G, s->low, s->M);
    }
    // Blending can leave the interval between the parents: two genes of 0 and 1 may yield 2, which
    // a non-minority instance must not have under the minority-only option.
    ClampToMinority(*s, s->population[c]);
    ClampToMinority(*s, s->population[d]);
    // All C rows are crossed, not just the one the evaluation reads, so the offspring's whole
    // table is defined.
    for (int r = 0; r < s->C; r++) {
      if (p.ml_use_hux) {
        HuxCrossover(s->k_tables[b][r], s->k_tables[a][r], s->k_tables[c][r], s->k_tables[d][r],
                     s->L);
      } else {
        BLXAlphaCrossover(s->k_tables[c][r], s->k_tables[d][r], s->k_tables[a][r],
                          s->k_tables[b][r], s->L, kmin, kmax);
      }
    }
    // The number of clusters is a single value, passed as a vector of length 1 so that the same
    // operator can blend it within its bounds.
    BLXAlphaCrossover(&s->clusters[c], &s->clusters[d], &s->clusters[a], &s->clusters[b], 1, cmin,
                      cmax);
    // A chain is an order of the labels, so it needs a permutation operator; crossing it gene by
    // gene could repeat one label and lose another.
    OnePointPermutationCrossover(s->chains[a], s->chains[b], s->chains[c], s->chains[d], s->L);
    T += 2;
  }
  return T;
}

// The random mutation of slot i: genome (the first n genes), first k, chain.
void RandomMutationOfSlot(CHCSearch *s, int i, int g) {
  const GlobalParameters &p = *s->params;
  int *genome = s->population[i];
  // Multiplicities are changed as numbers, by steps that depend on how far generation g is into
  // the run. Plain selections are flipped gene by gene instead, each with probability
  // bit_mutation.
  if (s->multi) {
    NonUniformMutation(genome, s->n, g, p.generations, s->low, s->M, p.bit_mutation);
  } else {
    for (int j = 0; j < s->n; j++) {
      if (RandomEvent(p.bit_mutation)) genome[j] = genome[j] == 0 ? 1 : 0;
    }
  }
  ClampToMinority(*s, genome);
  int *k = &s->k_tables[i][0][0];
  NonUniformMutation(k, 1, g, p.generations, s->low, s->M, p.bit_mutation);
  *k = AssignWithinBoundsInteger(KMin(*s), *k, KMax(*s));
  // Swapping two entries keeps the chain a permutation. The two positions may coincide, which
  // leaves it as it was. Without labels there is nothing to draw from.
  if (s->L > 0) {
    const int a = RandomIndex(0, s->L);
    const int b = RandomIndex(0, s->L);
    std::swap(s->chains[i][a], s->chains[i][b]);
  }
  // Genome, k and chain may all have changed, so the stored scores are stale until this call.
  EvaluateSlot(s, i, g);
}

// Runs the enabled mutations one after the other on parents and offspring, before the survivors
// are chosen. A later phase works on what an earlier one left in the slot, so their order affects
// the result. Each phase decides per slot at random whether it acts.
void MutationPhases(CHCSearch *s, int T, int g) {
  GlobalParameters *params = s->params;
  const GlobalParameters &p = *params;
  // The first slots are spared: with P = 100 and an elitism of 0.1, mutation starts at slot 10.
  // Survivor selection puts the best parents at the front, so they are the ones protected. An
  // elitism of 0 exposes every slot.
  const int first = std::max(0, static_cast<int>(s->P * p.ml_elitism));
  const bool label_rows = s->per_label;
  if (label_rows && p.partial_selection_single_label_instance_selection_mutation > kRatioMinimum) {
    ForEachWithMemberState(first, T, [&](int i) {
      if (!RandomEvent(p.partial_selection_single_label_instance_selection_mutation)) return;
      // Both partial-selection phases write through these row pointers, so they must first be
      // aimed at the genome the slot holds now.
      for (int l = 0; l < s->L; l++) s->ss[i][l] = s->population[i] + static_cast<long>(l) * s->n;
      PartialInstanceSelectionOneLabelOptimization(
          params, s->ss[i], s->n, s->data, s->features, s->L, s->labels, s->n_labels, s->index,
          s->cache, s->method, &s->models[i], s->chains[i], s->k_tables[i][0][0],
          s->k_tables[i][0], s->clusters[i]);
      // This optimisation receives no fitness pointer, so the slot is scored again here. The
      // phases that are given &s->fitness[i] are not followed by such a call.
      EvaluateSlot(s, i, g);
    });
  }
  if (label_rows && p.partial_selection_mutation > kRatioMinimum) {
    ForEachWithMemberState(first, T, [&](int i) {
      if (!RandomEvent(p.partial_selection_mutation)) return;
      for (int l = 0; l < s->L; l++) s->ss[i][l] = s->population[i] + static_cast<long>(l) * s->n;
      PartialSelectionMutation(params, s->ss[i], s->labels, s->n_labels, s->L, s->n, s->cache,
                               s->use_hash ? &s->hash : nullptr, s->index, s->features, s->data,
                               &s->fitness[i], s->method, &s->models[i], s->chains[i],
                               s->k_tables[i][0][0], s->k_tables[i][0], s->clusters[i]);
    });
  }
  if (p.ml_chc_random_mutation > 0) {
    ForEachWithMemberState(
        first, T,
        [&](int i) {
          if (RandomEvent(p.ml_chc_random_mutation)) RandomMutationOfSlot(s, i, g);
        },
        FitnessTrainsModels(params));
  }
  if (p.ml_multi_selection_mutation_ratio > 0 && s->multi) {
    ForEachWithMemberState(first, T, [&](int i) {
      if (!RandomEvent(p.ml_multi_selection_mutation_ratio)) return;
      MultiSelectionMutation(params, s->population[i], s->data, s->n, s->labels, s->n_labels,
                             s->L, s->cache, s->method, &s->fitness[i], s->k_tables[i],
                             s->clusters[i], s->features, s->index,
                             s->has_baseline ? &s->baseline : nullptr, s->chains[i]);
      ClampToMinority(*s, s->population[i]);
    });
  }
  // The memetic step gets the whole k table of the slot, together with the fitness it has to keep
  // in step.
  if (p.k_ml_memetic_mutation_ratio > 0) {
    ForEachWithMemberState(first, T, [&](int i) {
      if (!RandomEvent(p.k_ml_memetic_mutation_ratio)) return;
      kMemeticMutation(params, s->population[i], s->data, s->n, s->labels, s->n_labels, s->L,
                       s->cache, s->method, &s->fitness[i], s->k_tables[i], s->clusters[i],
                       s->features, s->index, s->has_baseline ? &s->baseline : nullptr,
                       s->chains[i]);
    });
  }
}

// Rebuilds every parent but the best around the best one.
void Restart(CHCSearch *s, int g) {
  // The best parent keeps its slot and is only read, so the pointer to its genome stays valid
  // while the others are overwritten.
  const int best = OrderedSelection(s->fitness, 0, s->P);
  const int *b = s->population[best];
  const int kmin = KMin(*s);
  for (int i = 0; i < s->P; i++) {
    if (i == best) continue;
    int *genome = s->population[i];
    for (int j = 0; j < s->G; j++) {
      if (!s->multi) {
        // A gene is flipped with probability 0.35 and copied otherwise: 0 becomes 1, 1 becomes 0,
        // and a -1 also becomes 0.
        genome[j] = RandomEvent(kRestartChange) ? (b[j] + 1) % 2 : b[j];
      } else if (RandomEvent(1.0 - kRestartChange)) {
        // The tests are nested, so the chances multiply. With p = 0.4 a gene keeps the best value
        // with 0.65, gets a new one with 0.35 * 0.4 = 0.14, and is dropped with the remaining
        // 0.21.
        genome[j] = b[j];
      } else if (RandomEvent(s->p)) {
        genome[j] = s->symmetric ? static_cast<int>(-s->M + RandomUniform() * 2 * s->M)
                                 : static_cast<int>(kmin + RandomUniform() * (s->M - kmin));
      } else {
        genome[j] = 0;
      }
    }
    // Only the row the evaluation reads and the chain are drawn anew; the cluster count and the
    // other k rows stay as they were in the slot.
    DrawKRow(*s, s->k_tables[i][0]);
    ShuffledChain(s->chains[i], s->L);
  }
  // The best parent was not changed, so its scores still hold and it is not evaluated again.
  ForEachWithMemberState(
      0, s->P,
      [&](int i) {
        if (i != best) EvaluateSlot(s, i, g);
      },
      FitnessTrainsModels(s->params));
}

// Called after survivor selection and a possible restart, so best and mean describe the parents
// that enter the next generation; T only serves to give the number of offspring. Writes progress
// and changes nothing in the search.
void ReportGeneration(const CHCSearch &s, int g, int T, time_t generation_start, time_t start,
                      double best_performance_ever, double best_fitness_ever) {
  const GlobalParameters &p = *s.params;
  const int b = OrderedSelection(s.fitness, 0, s.P);
  const int width = CounterWidth(p.generations);
  const double mean_p = AverageScalarVector(s.performance, s.P),
               mean_f = AverageScalarVector(s.fitness, s.P);
  const int interval = p.ml_external_fitness_evaluation_interval;
  // With an interval of 10 the star marks generations 10, 20 and so on. Testing for 0 first avoids
  // a division by zero when the external evaluation is off.
  const char *marker = interval != 0 && (g + 1) % interval == 0 ? "*" : " ";
  const time_t now = time(nullptr);
  const long this_generation = static_cast<long>(now - generation_start);
  const long total = static_cast<long>(now - start);
  if (p.show_progress >= 1) {
    const int m = s.method;
    // Three layouts exist: one k, no k, and a k per label. A method outside these groups gets no
    // console line.
    if (m == ML_ML_KNN || m == ML_LAML_KNN || m == ML_MLC_DWKNN_D || m == ML_MLC_DWKNN_M ||
        m == ML_MLC_DWKNN_Z) {
      printf("%*d g's best P(MEAN), F(MEAN), k: %6.4lf(%6.4lf), %6.4lf(%6.4lf), %3d %s", width,
             g + 1, s.performance[b], mean_p, s.fitness[b], mean_f, s.k_tables[b][0][0], marker);
      if (m == ML_LAML_KNN) printf(", clusters = %d", s.clusters[b]);
      if (p.ml_is_return_overall_best_performing) {
        printf("  BEST PERF, FITNESS, k: %6.4lf, %6.4lf, %3d ", best_performance_ever,
               best_fitness_ever, p.ml_knn_k);
      } else {
        printf(" (New = %*d) ", CounterWidth(s.P), T - s.P);
      }
      printf("(Time = %4lds, %4lds)\n", this_generation, total);
    } else if (m == ML_BR || m == ML_CC || m == ML_RAKEL_O || m == ML_RAKEL_D) {
      printf("%*d g's best P(MEAN), F(MEAN): %6.4lf(%6.4lf), %6.4lf(%6.4lf) %s", width, g + 1,
             s.performance[b], mean_p, s.fitness[b], mean_f, marker);
      printf(" (New = %*d) ", CounterWidth(s.P), T - s.P);
      printf("(Time = %4lds, %4lds)\n", this_generation, total);
    } else if (m == ML_ML_KSNN) {
      printf("%*d g's best PERF, FITNESS, k's: %6.4lf, %6.4lf, {", width, g + 1, s.performance[b],
             s.fitness[b]);
      for (int l = 0; l < s.L; l++) printf(l + 1 < s.L ? "%3d, " : "%3d}\n", s.k_tables[b][0][l]);
    }
    fflush(stdout);
  }
  if (p.show_progress >= 2) {
    fprintf(p.output_file,
            "%*d generation best individual PERFORMANCE, FITNESS(MEAN): %6.4lf, %6.4lf(%6.4lf)\n",
            width, g + 1, s.performance[b], s.fitness[b], mean_f);
    fflush(p.output_file);
  }
}

// ---------------------------------------------------------------------------
// Results
// ---------------------------------------------------------------------------

struct Outputs {
  // The arrays belong to the caller. S is filled for a shared selection and label_selection in
  // per-label mode; ks, k_table and chain may be null and are then skipped.
  int *S;
  int **label_selection;
  int *ks;
  int **k_table;
  int *chain;
};

// Copies slot i into the outputs and returns the size of its selection.
int CopyIndividual(const CHCSearch &s, int i, const Outputs &o, bool final_copy) {
  // The search is const here, but the parameters behind its pointer are not: the individual's k
  // and cluster count are written into them below, where the final evaluation and the result lines
  // read them.
  GlobalParameters *params = s.params;
  const int *genome = s.population[i];
  int count = 0;
  if (s.per_label) {
    for (int l = 0; l < s.L; l++) {
      for (int j = 0; j < s.n; j++) {
        o.label_selection[l][j] = genome[static_cast<long>(l) * s.n + j];
        // The size counts kept entries: a -1 (label changed) is kept, and a
        // multiplicity is one entry, so the reduction stays within [0, 1].
        count += o.label_selection[l][j] != 0 ? 1 : 0;
      }
    }
  } else {
    for (int j = 0; j < s.n; j++) {
      o.S[j] = genome[j];
      count += genome[j] != 0 ? 1 : 0;
    }
  }
  params->ml_knn_k = s.k_tables[i][0][0];
  if (o.ks != nullptr) CopyIntegerVector(s.k_tables[i][0], o.ks, s.L);
  if (o.k_table != nullptr) {
    // The caller's table has "LAML-kNN maximum number of clusters" rows.
    const int rows = std::min(s.C, params->laml_knn_maximum_number_of_clusters);
    // C is raised to 1 when the configured maximum is 0. The smaller of the two counts then copies
    // no row, so nothing is written beyond the caller's table.
    for (int r = 0; r < rows; r++) CopyIntegerVector(s.k_tables[i][r], o.k_table[r], s.L);
  }
  params->laml_knn_number_of_clusters = s.clusters[i];
  if (o.chain != nullptr) {
    CopyIntegerVector(s.chains[i], o.chain, s.L);
    // The chain is written to the output file only for the final choice, not each time a new
    // overall best is saved during the loop.
    if (final_copy) {
      fprintf(params->output_file, "Best chain:");
      for (int l = 0; l < s.L; l++) fprintf(params->output_file, " %d", s.chains[i][l]);
      fprintf(params->output_file, "\n");
    }
  }
  return count;
}

// The external comparison after the loop: every parent scored again by the external
// evaluator, and the mean change of fitness per k written.
void CompareWithExternalEvaluator(CHCSearch *s) {
  // The new scores stay in the fitness array, so the final choice that follows in
  // CHCInstanceSelectionForML ranks the parents by them.
  GlobalParameters *params = s->params;
  const int kmax = KMax(*s);
  int *c;
  double *average;
  // One entry more than kmax lets k itself be the index.
  AllocateOrExit(&c, static_cast<uint32_t>(kmax + 1), "CHCInstanceSelectionForML", "c");
  AllocateOrExit(&average, static_cast<uint32_t>(kmax + 1), "CHCInstanceSelectionForML",
                 "average");
  for (int k = 0; k <= kmax; k++) {
    c[k] = 0;
    average[k] = 0.0;
  }
  double *old_fitness;
  AllocateOrExit(&old_fitness, static_cast<uint32_t>(s->P), "CHCInstanceSelectionForML",
                 "fitness");
  // EvaluateSlot overwrites the fitness, so the old values must be saved before the loop below.
  for (int i = 0; i < s->P; i++) old_fitness[i] = s->fitness[i];
  // For an interval of 10 this is generation 9, whose count g + 1 = 10 is a multiple of the
  // interval, like the generations starred in the report.
  const int generation = params->ml_external_fitness_evaluation_interval - 1;
  ForEachWithMemberState(0, s->P, [&](int i) { EvaluateSlot(s, i, generation, false); });
  for (int i = 0; i < s->P; i++) {
    const int k = s->k_tables[i][0][0];
    // Keeps the index within the two arrays; such a parent is left out of the averages.
    if (k < 0 || k > kmax) continue;
    // Absolute differences keep gains and losses from cancelling: changes of +0.02 and -0.04
    // average 0.03.
    average[k] += std::fabs(old_fitness[i] - s->fitness[i]);
    c[k]++;
  }
  FILE *out = params->output_file;
  fprintf(out, "Different in fitness between ML-kNN and classifier. k, difference, count:\n");
  for (int k = std::max(KMin(*s), 0); k <= kmax; k++) {
    fprintf(out, "[%2d, %6.4lf, %3d]\n", k, c[k] > 0 ? average[k] / c[k] : 0.0, c[k]);
  }
  FREE(old_fitness);
  FREE(c);
  FREE(average);
}

// Must follow CopyIndividual, which puts the chosen k into the parameters and the selection into
// the outputs read here.
void WriteResultLines(const CHCSearch &s, const Outputs &o) {
  const GlobalParameters &p = *s.params;
  FILE *out = p.output_file;
  switch (s.method) {
    case ML_ML_KNN:
    case ML_MLRS_LC:
    case ML_STACKED_ML_KNN:
    case ML_DML_KNN:
    case ML_MR_KNN:
    case ML_MLC_DWKNN_D:
    case ML_MLC_DWKNN_M:
    case ML_MLC_DWKNN_Z:
    case ML_FV_KNN:
      fprintf(out, "@CHC best ML-kNN and variants k: %d\n", p.ml_knn_k);
      break;
    case ML_LAML_KNN:
      fprintf(out, "@CHC best LAML-kNN k: %d\n", p.ml_knn_k);
      break;
    case ML_ML_KSNN:
      if (o.ks != nullptr) {
        fprintf(out, "@CHC average best ML-k'sNN k's: %lf\nk's = {", AverageIntegerVector(o.ks, s.L));
        for (int l = 0; l < s.L; l++) fprintf(out, l + 1 < s.L ? "%3d, " : "%3d}\n", o.ks[l]);
      }
      break;
    default:
      break;
  }
  // Writes the share of entries selected exactly v times, with a running sum. With n = 100 and L =
  // 5 there are 500 entries, so 300 dropped ones give 0.6 for v = 0. Entries below 0 or above the
  // top value are not counted, and the sum then ends below 1.
  if (s.per_label && s.multi) {
    const int top = std::min(p.ml_knn_maximum_k, p.ml_maximum_intelligent_oversampling_ratio);
    const double total = static_cast<double>(s.n) * s.L;
    double cumulative = 0.0;
    for (int v = 0; v <= std::max(top, 0); v++) {
      long count = 0;
      for (int l = 0; l < s.L; l++) {
        for (int j = 0; j < s.n; j++) count += o.label_selection[l][j] == v ? 1 : 0;
      }
      const double share = count / total;
      cumulative += share;
      fprintf(out, "Selected %2d times percentage: %8.6lf (%8.6lf)\n", v, share, cumulative);
    }
  }
}

}  // namespace

// Runs the whole search: settles the options, prepares the evaluation, draws and scores P parents,
// then repeats mating, scoring, mutation and survivor selection, with restarts when it stalls.
// Returns the number of nonzero entries in the chosen selection. The k and cluster count of that
// individual are left in params, and *generations receives the number of generations run.
int CHCInstanceSelectionForML(GlobalParameters *params, int n, double **data, int **labels,
                              int *n_labels, int L, double mean_ir, int features, int *S,
                              int **index, int **label_selection, int *ks, int method,
                              int **k_table, int *generations, const double *irlbl, int *chain) {
  FILE *out = params->output_file;
  if (method == ML_LAML_KSNN) {
    OnErrorExit(kInvalidArguments, "LAML-k'sNN not suitable for instance selection");
  }
  CHCSearch s;
  SetSearchTrainingSet(&s, params, n, data, labels, n_labels, L, features, index, method);
  s.multi = params->multi_selection_of_instances;
  // For example, an oversampling ratio of 5 allows up to 5 copies, while a ratio of 0 falls back
  // to the largest k.
  s.M = !s.multi ? 1
                 : (params->ml_maximum_intelligent_oversampling_ratio != 0
                        ? params->ml_maximum_intelligent_oversampling_ratio
                        : params->ml_knn_maximum_k);
  // Three-way selection forces per-label genomes and turns symmetric evolution off. This comes
  // before the conflict check, so that combination does not end the run, and before the fields
  // below copy these options.
  if (params->three_way_instance_selection) {
    params->ml_instance_selection_per_label = true;
    params->instance_selection_symmetric_evolution = false;
    params->ml_instance_selection_per_label_with_the_same_neighbors = false;
  } else if (params->instance_selection_symmetric_evolution &&
             params->ml_instance_selection_per_label) {
    OnErrorExit(kNotYetImplemented, "Symmetric evolution for instance selection per label");
  }
  // The relative variant is a different search and takes over completely. It branches off before
  // this function allocates anything, so nothing has to be released.
  if (s.multi && params->ml_relative_multi_selection) {
    if (method != ML_ML_KNN) {
      OnErrorExit(kInvalidArguments, "Relative multi-selection only available for ML-kNN");
    }
    return RCGAMultiSelectionForML(params, n, data, labels, n_labels, L, features, S, index, ks,
                                   method, k_table, generations);
  }
  s.symmetric = params->instance_selection_symmetric_evolution;
  s.low = s.symmetric ? -s.M : 0;
  s.P = EvenPopulationSize(params);
  s.per_label = params->ml_instance_selection_per_label;
  // The product is computed as an int, so n * L has to stay within its range.
  s.G = s.per_label ? n * L : n;
  s.C = std::max(params->laml_knn_maximum_number_of_clusters, 1);
  if (s.per_label) {
    AllocateOrExit(&s.ss, static_cast<uint32_t>(2 * s.P), "CHCInstanceSelectionForML", "ss");
    for (int i = 0; i < 2 * s.P; i++) {
      AllocateOrExit(&s.ss[i], static_cast<uint32_t>(L), "CHCInstanceSelectionForML", "ss[i]");
    }
    if (params->initialize_all_minority_class) {
      OnErrorExit(kNotYetImplemented, "Minority class for per label selection");
    }
    if (params->multi_label_undersample_binary_learners) {
      OnErrorExit(kNotYetImplemented, "Undersample binary learners for per label selection");
    }
  }
  // Placed before the draws because the initial genomes read the minority flags and the k tables
  // use bounds that may be narrowed here.
  PrepareEvaluation(&s, mean_ir, irlbl);

  s.p = params->ml_chc_initialization_probability;
  if (s.multi && params->multi_selection_adjust_initial_percentage) {
    fprintf(out, "Initial percentage adjusted: %lf", s.p);
    // A selected instance has (M + 1) / 2 copies on average when multiplicities are uniform from 1
    // to M. With M = 3, p = 0.5 becomes 0.25, so the expected number of copies per instance stays
    // at 0.5.
    s.p /= (s.M + 1) / 2.0;
    fprintf(out, " => %lf\n", s.p);
  }
  // With G = 1000, p = 0.5 and a factor of 4 the threshold is 125. The minimum of 1 matters for
  // small genomes: a threshold of 0 would trigger a restart in every generation.
  s.threshold0 = std::max(
      1, static_cast<int>(static_cast<double>(s.G) * s.p / params->ml_chc_minimum_distance_factor));
  ReportMinimumDistance(params, s.threshold0);

  AllocatePopulation(&s);
  int *list;
  AllocateOrExit(&list, static_cast<uint32_t>(s.P), "CHCInstanceSelectionForML", "list");
  // Mate needs each parent index once; from here on the list is only shuffled.
  for (int i = 0; i < s.P; i++) list[i] = i;
  for (int i = 0; i < s.P; i++) {
    InitialGenome(s, s.population[i]);
    ClampToMinority(s, s.population[i]);
  }
  s.use_hash = params->ml_use_hash_table;
  if (s.use_hash) CreateHashTable(&s.hash);
  if (method == ML_ML_KNN && params->cross_validate_multi_label_hyper_parameters) {
    FixKByCrossValidation(params, data, n, features, n_labels, labels, L, index);
  }
  // When both settings are nonzero all chains keep the natural label order; otherwise each parent
  // starts with its own random order.
  const bool identity_chains =
      params->data_partition_method != 0 && params->subset_size != 0;
  const int cmin = params->laml_knn_minimum_number_of_clusters;
  const int cmax = params->laml_knn_maximum_number_of_clusters;
  for (int i = 0; i < s.P; i++) {
    for (int r = 0; r < s.C; r++) DrawKRow(s, s.k_tables[i][r]);
  }
  for (int i = 0; i < s.P; i++) {
    for (int l = 0; l < L; l++) s.chains[i][l] = l;
    if (!identity_chains) RandomizeVector(s.chains[i], L);
  }
  for (int i = 0; i < s.P; i++) {
    // The + 1 makes cmax reachable: with bounds 2 and 5, a draw of 0.8 gives 2 + 3.2 = 5.2, cut to
    // 5.
    s.clusters[i] = static_cast<int>(cmin + RandomUniform() * (cmax - cmin + 1));
  }
  // The first mating round evaluates only offspring, so the parents need their scores beforehand.
  EvaluateSlots(&s, 0, s.P, 0);
  // The clock starts after set-up and the first scoring, so neither counts towards the time limit.
  const time_t start = time(nullptr);
  *generations = params->generations;

  // The generation loop.
  int threshold = s.threshold0;
  double best_since_restart = -1.0;
  int stalled = 0;
  long offspring = 0;
  int local_optimisations = 0;
  double local_increment = 0.0;
  double best_performance_ever = -1.0, best_fitness_ever = -1.0;
  const Outputs outputs = {S, label_selection, ks, k_table, chain};
  const int width = CounterWidth(params->generations);
  const int interval = params->ml_external_fitness_evaluation_interval;
  for (int g = 0; g < params->generations; g++) {
    if (params->show_progress >= 1) {
      printf("CHC ML IS Generation: %*d/%d\r", width, g + 1, params->generations);
    }
    fflush(stdout);
    const time_t generation_start = time(nullptr);
    const int T = Mate(&s, list, threshold);
    // With an interval of 10 this holds when g + 1 is 1, 10, 11, 20, 21 and so on. Parents are
    // scored again in the marked generation and in the one after it, so that they compete with the
    // offspring on scores from the same generation setting.
    const bool rescore_parents = interval != 0 && (g + 1) % interval < 2;
    EvaluateSlots(&s, rescore_parents ? 0 : s.P, T, g);
    MutationPhases(&s, T, g);
    if (params->ml_k_snn_local_optimization_ratio > kRatioMinimum) {
      // Local k per label: a slot's k per label searched on its selection.
      const int first = std::max(0, static_cast<int>(s.P * params->ml_elitism));
      for (int i = first; i < T; i++) {
        if (!RandomEvent(params->ml_k_snn_local_optimization_ratio)) continue;
        // Kept to measure the gain of the local search, which is averaged over all such steps
        // after the loop.
        const double before = s.fitness[i];
        GetKPerLabel(params, n, data, labels, n_labels, L, features, index, s.k_tables[i][0],
                     s.population[i]);
        // GetKPerLabel changes row 0 of the slot's k table, so the old score no longer fits.
        EvaluateSlot(&s, i, g);
        local_optimisations++;
        local_increment += s.fitness[i] - before;
      }
    }
    if (params->ml_is_return_overall_best_performing) {
      // Looks at all T slots before selection, since the best performer need not have the best
      // fitness and could be dropped below.
      const int b = OrderedSelection(s.performance, 0, T);
      // Only a strict improvement is copied, so the earliest of equals is kept. The copy is needed
      // because the slot may be overwritten in a later generation.
      if (s.performance[b] > best_performance_ever) {
        best_performance_ever = s.performance[b];
        best_fitness_ever = s.fitness[b];
        CopyIndividual(s, b, outputs, false);
      }
    }
    if (params->show_progress >= 2) kInfo(params, s.k_tables, T, s.fitness);
    if (T > s.P) {
      // A selection sort cut off after P steps: each step moves the best of slots j to T - 1 to
      // slot j. The returned index counts from j, hence the j added to it. Parents and offspring
      // compete together and the P best remain, in order, with the best in slot 0.
      for (int j = 0; j < s.P; j++) SwapSlots(&s, j, j + OrderedSelection(s.fitness + j, 0, T - j));
    } else {
      // When no pair was far enough apart the demand is lowered by one gene, so a converging
      // population can go on mating until the threshold reaches 0.
      threshold--;
      if (params->show_progress >= 1) {
        printf("No individuals generated, decreasing minimum distance to: %d\n", threshold);
      }
    }
    if (s.fitness[0] > best_since_restart) {
      best_since_restart = s.fitness[0];
      stalled = 0;
    } else {
      stalled++;
    }
    const int R = params->reinitialize_after_these_number_of_g_s_with_no_improvement;
    // Two causes for a restart: the threshold is used up, or more than R generations have passed
    // without a better fitness in slot 0. R = 0 switches the second one off.
    if (threshold <= 0 || (R != 0 && stalled > R)) {
      Restart(&s, g);
      threshold = s.threshold0;
      if (params->show_progress >= 1) printf("\nPopulation reinitialized at generation %d\n", g + 1);
      // With -1 as the mark, the next generation with a fitness above it in slot 0 counts as an
      // improvement, and that also sets the stall counter back to 0.
      best_since_restart = -1.0;
    }
    ReportGeneration(s, g, T, generation_start, start, best_performance_ever, best_fitness_ever);
    // Sums the offspring of the whole run for the share reported after the loop.
    offspring += T - s.P;
    // Checked once per generation after all its steps, so the population is complete when the loop
    // ends early.
    if (TimeLimitExceeded(params, start)) {
      fprintf(out, "Time limit exceeded after %d generations\n", g + 1);
      fflush(out);
      *generations = g + 1;
      break;
    }
  }

  // After the loop.
  if (params->three_way_instance_selection) {
    const int b = OrderedSelection(s.fitness, 0, s.P);
    // The swaps during the loop moved genomes between slots, so the row pointers of the best slot
    // must be set before they are read.
    for (int l = 0; l < L; l++) s.ss[b][l] = s.population[b] + static_cast<long>(l) * n;
    CheatLabels(labels, n_labels, labels, n_labels, n, L, s.ss[b], true,
                params->three_way_only_negative_to_positive);
    double zeros, minus_ones, others;
    ThreeWayLabelInfo(s.ss[b], n, L, &zeros, &minus_ones, &others);
    fprintf(out, "@3way removed labels: %f\n", zeros);
    fprintf(out, "@3way changed labels: %f\n", minus_ones);
    fprintf(out, "@3way kept labels: %f\n", others);
  }
  // With P = 100, 50 generations and 2500 offspring the share is 0.5. The number of generations
  // really run is used, and a run without any writes 0.
  const double denominator = static_cast<double>(s.P) * *generations;
  fprintf(out, "@Percentage of new individuals per generation: %lf\n",
          denominator > 0 ? offspring / denominator : 0.0);
  if (interval != 0 && !s.per_label) CompareWithExternalEvaluator(&s);
  if (params->show_progress >= 1) printf("\n");
  if (local_optimisations > 0 && params->show_progress >= 1) {
    const double average = local_increment / local_optimisations;
    printf("Average increment for k per label local optimization: %6.4lf\n", average);
    fprintf(out, "Average increment for k per label local optimization: %6.4lf\n", average);
  }
  fflush(stdout);
  int count;
  if (!params->ml_is_return_overall_best_performing) {
    // Fills the outputs and the k and cluster parameters, which the evaluation and the result
    // lines below rely on.
    count = CopyIndividual(s, OrderedSelection(s.fitness, 0, s.P), outputs, true);
  } else {
    // The outputs hold the best-performing individual ever seen; count its size.
    count = 0;
    if (s.per_label) {
      for (int l = 0; l < L; l++) {
        for (int j = 0; j < n; j++) count += label_selection[l][j] != 0 ? 1 : 0;
      }
    } else {
      for (int j = 0; j < n; j++) count += S[j] != 0 ? 1 : 0;
    }
  }
  if (params->show_progress >= 2 && !params->ml_is_return_overall_best_performing) {
    // The selection is trained afresh: the slots' models were released after
    // every evaluation.
    const double leave_one_out = EvaluateClassifierPerformance(
        params, method, &s.models[0], s.per_label ? nullptr : S, nullptr, s.cache, n, labels,
        n_labels, L, data, index, features, s.per_label ? label_selection : nullptr, false, chain,
        params->ml_knn_k, ks, params->laml_knn_number_of_clusters, nullptr, &s.ensembles[0]);
    // Slot 0's model serves only as working space here, so it is released before the second
    // evaluation trains into it again.
    FreeMLClassifier(params, &s.models[0], method, L, features, n, &s.ensembles[0]);
    printf("FINAL BEST Performance (%s): %lf\n",
           params->ml_evaluate_with_leave_one_out ? "Leave-one-out" : "Resubstitution",
           leave_one_out);
    if (params->ml_evaluate_with_leave_one_out) {
      // Differs from the call above in passing no neighbour cache.
      const double resubstitution = EvaluateClassifierPerformance(
          params, method, &s.models[0], s.per_label ? nullptr : S, nullptr, nullptr, n, labels,
          n_labels, L, data, index, features, s.per_label ? label_selection : nullptr, false,
          chain, params->ml_knn_k, ks, params->laml_knn_number_of_clusters, nullptr,
          &s.ensembles[0]);
      FreeMLClassifier(params, &s.models[0], method, L, features, n, &s.ensembles[0]);
      printf("FINAL BEST Performance (Resubstitution): %lf\n", resubstitution);
    }
    fflush(stdout);
  }
  WriteResultLines(s, outputs);
  fflush(out);
  ReleaseSearch(&s);
  FREE(list);
  // Negative genes are a working value of symmetric evolution; the caller gets 0 instead, so S
  // holds only 0 or positive multiplicities. This comes last because the final evaluation reads S
  // as the search left it.
  if (s.multi && s.symmetric && S != nullptr && !s.per_label) {
    for (int j = 0; j < n; j++) S[j] = std::max(S[j], 0);
  }
  return count;
}
