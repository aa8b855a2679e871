// CHC feature selection for multi-label methods and the feature-selection front.
#include "selection/chc-feature-selection.h"

#include <algorithm>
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
#include "multilabel/label-models.h"
#include "multilabel/ml-method.h"
#include "selection/candidate-fitness.h"
#include "selection/chc-operators.h"

namespace {

// A bit of a restarted mask differs from the best mask with this probability.
constexpr double kRestartFlip = 0.35;

// Slots 0 to P - 1 hold the parents, and the slots from P on hold the offspring of the current
// generation. One slot number ties together a mask, its k, its chain and its two scores, so a
// candidate has to be written or moved in all of those arrays together.
struct FeatureSearch : SearchTrainingSet {
  int P;
  int **masks;       // 2P masks of `features` ints
  int *k;            // 2P
  int **chains;      // 2P chains of L ints
  double *fitness;
  // Filled by the evaluation beside the fitness and used here for the reports; selection and
  // survival compare fitness alone.
  double *performance;
  MLClassifier *models;
  MLEnsemble *ensembles;
  HashTable hash;
  bool use_hash = false;
};

// Scores slot i from its mask, k and chain, which must be complete before the call. Results go to
// entries of index i, so calls for different slots write to different elements of these arrays.
// The hash table, when in use, is the one object they share.
void EvaluateSlot(FeatureSearch *s, int i, int generation) {
  CandidateFitness c = FitnessOnTrainingSet(s->n, s->data, s->labels, s->n_labels, s->L,
                                            s->features, s->index);
  c.hash = s->use_hash ? &s->hash : nullptr;
  c.performance = &s->performance[i];
  c.method = s->method;
  c.model = &s->models[i];
  c.ensemble = &s->ensembles[i];
  c.generation = generation;
  c.chain = s->chains[i];
  c.k = s->k[i];
  c.feature_mask = s->masks[i];
  c.evaluation_size = s->params->evolutionary_ml_evaluation_set_size;
  s->fitness[i] = EvaluateIndividualFitness(s->params, c);
}

// Maps a uniform draw onto the whole numbers from kmin to kmax, both included; the cast drops the
// fraction. With limits 1 and 10, a draw of 0.57 gives 10 * 0.57 + 1 = 6.7, hence k = 6. The + 1
// in the width is what makes kmax reachable.
int DrawK(const GlobalParameters &p) {
  const int kmin = p.ml_knn_minimum_k, kmax = p.ml_knn_maximum_k;
  return static_cast<int>((kmax - kmin + 1) * RandomUniform() + kmin);
}

// Moves a candidate by exchanging row pointers and scores, without copying a mask or chain. The
// models and ensembles are not exchanged: they belong to the slot number, not to the candidate.
void SwapSlots(FeatureSearch *s, int a, int b) {
  if (a == b) return;
  std::swap(s->masks[a], s->masks[b]);
  std::swap(s->fitness[a], s->fitness[b]);
  std::swap(s->performance[a], s->performance[b]);
  std::swap(s->k[a], s->k[b]);
  std::swap(s->chains[a], s->chains[b]);
}

// Every parent but the best becomes the best mask with bits flipped at random, a new
// k and a new chain, and is scored again.
void Restart(FeatureSearch *s, int generation) {
  const GlobalParameters &p = *s->params;
  // The best is looked up by fitness instead of being taken from slot 0, because a generation
  // without offspring leaves the parents unsorted.
  const int best = OrderedSelection(s->fitness, 0, s->P);
  for (int i = 0; i < s->P; i++) {
    if (i == best) continue;
    for (int f = 0; f < s->features; f++) {
      const int bit = s->masks[best][f];
      // The best mask is the template for the other slots and is itself never written, since its
      // slot is skipped above. The inner test brings any non-zero bit to 1 before it is inverted,
      // so a flipped bit is exactly 0 or 1.
      s->masks[i][f] = RandomEvent(kRestartFlip) ? 1 - (bit != 0 ? 1 : 0) : bit;
    }
    s->k[i] = DrawK(p);
    ShuffledChain(s->chains[i], s->L);
  }
  // Scoring waits until the new masks, k and chains are complete, which keeps the random draws of
  // this function in one sequential loop. The best keeps the fitness it already has.
  ForEachWithMemberState(
      0, s->P,
      [&](int i) {
        if (i != best) EvaluateSlot(s, i, generation);
      },
      FitnessTrainsModels(s->params));
}

void ReportGeneration(const FeatureSearch &s, int g, int m, time_t generation_start,
                      time_t start) {
  const GlobalParameters &p = *s.params;
  // Best and means cover the P parent slots; offspring that did not survive are left out.
  const int b = OrderedSelection(s.fitness, 0, s.P);
  const int width = CounterWidth(p.generations);
  const int interval = p.ml_external_fitness_evaluation_interval;
  // The star marks generations that are multiples of the interval. Testing for 0 first avoids a
  // division by zero in the remainder when the interval is switched off.
  const char *marker = interval != 0 && g % interval == 0 ? "*" : " ";
  const double mean_p = AverageScalarVector(s.performance, s.P),
               mean_f = AverageScalarVector(s.fitness, s.P);
  if (p.show_progress > 0) {
    if (s.method == ML_ML_KNN) {
      printf("%*d g's best P(MEAN), F(MEAN), k: %6.4lf(%6.4lf), %6.4lf(%6.4lf), %3d %s", width, g,
             s.performance[b], mean_p, s.fitness[b], mean_f, s.k[b], marker);
    } else {
      printf("%*d g's best P(MEAN), F(MEAN): %6.4lf(%6.4lf), %6.4lf(%6.4lf) %s", width, g,
             s.performance[b], mean_p, s.fitness[b], mean_f, marker);
    }
    const time_t now = time(nullptr);
    printf(" (New = %*d) ", CounterWidth(s.P), m - s.P);
    printf("(Time = %4lds, %4lds)\n", static_cast<long>(now - generation_start),
           static_cast<long>(now - start));
    fflush(stdout);
  }
  if (p.show_progress > 1) {
    fprintf(p.output_file,
            "%*d generation best individual PERFORMANCE, FITNESS(MEAN): %6.4lf, %6.4lf(%6.4lf)\n",
            width, g, s.performance[b], s.fitness[b], mean_f);
  }
  fflush(p.output_file);
}

}  // namespace

// Sets up and scores P random parents, then for each generation pairs them, crosses sufficiently
// different pairs into the slots from P on, scores, keeps the P best and restarts when the search
// is stuck. The best parent at the end supplies the outputs, and its k overwrites the one in
// params.
int CHCFeatureSelectionForML(GlobalParameters *params, int n, double **data, int **labels,
                             int *n_labels, int L, int features, int *mask, int **index,
                             int method, int *generations, int *chain) {
  FILE *out = params->output_file;
  if (method == ML_LAML_KSNN) {
    OnErrorExit(kInvalidArguments, "LAML-k'sNN not suitable for feature selection");
  }
  // The masks carry one k, not the k tables of these two methods.
  if (method == ML_LAML_KNN || method == ML_ML_KSNN) {
    OnErrorExit(kNotYetImplemented, "FS for this method");
  }
  const double p_init = params->ml_chc_initialization_probability;
  // Smallest number of differing bits at which two parents may mate. With an initial probability
  // of 0.5, 100 features and a factor of 4 this is 12.5, cut to 12. The lower bound of 1 matters
  // for few features: starting at 0 would meet the restart condition in every generation.
  const int threshold0 = std::max(
      1, static_cast<int>(p_init * features / params->ml_chc_minimum_distance_factor));
  ReportMinimumDistance(params, threshold0);

  FeatureSearch s;
  SetSearchTrainingSet(&s, params, n, data, labels, n_labels, L, features, index, method);
  // Parents mate in pairs, so an even P leaves nobody without a partner. A pair yields at most two
  // offspring, hence at most P in a generation, which is why 2P slots are enough.
  s.P = EvenPopulationSize(params);
  const int slots = 2 * s.P;
  const uint32_t count = static_cast<uint32_t>(slots);
  AllocateOrExit(&s.fitness, count, "CHCFeatureSelectionForML", "fitness");
  AllocateOrExit(&s.performance, count, "CHCFeatureSelectionForML", "performance");
  int *list;
  AllocateOrExit(&list, static_cast<uint32_t>(s.P), "CHCFeatureSelectionForML", "list");
  for (int i = 0; i < s.P; i++) list[i] = i;
  AllocateOrExit(&s.masks, count, "CHCFeatureSelectionForML", "population");
  for (int i = 0; i < slots; i++) {
    AllocateOrExit(&s.masks[i], static_cast<uint32_t>(features), "CHCFeatureSelectionForML",
                   "population[i]");
    s.fitness[i] = s.performance[i] = 0.0;
  }
  for (int i = 0; i < s.P; i++) {
    for (int f = 0; f < features; f++) s.masks[i][f] = RandomEvent(p_init) ? 1 : 0;
  }
  s.use_hash = params->ml_use_hash_table;
  if (s.use_hash) CreateHashTable(&s.hash);
  // Runs before the first DrawK and before kmin and kmax are read, so that any change it makes to
  // the k limits in params reaches the whole search.
  if (method == ML_ML_KNN && params->cross_validate_multi_label_hyper_parameters) {
    FixKByCrossValidation(params, data, n, features, n_labels, labels, L, index);
  }
  AllocateOrExit(&s.k, count, "CHCFeatureSelectionForML", "k");
  // Only the parents need a k and a chain now; crossover fills those of an offspring slot before
  // that slot is scored.
  for (int i = 0; i < s.P; i++) s.k[i] = DrawK(*params);
  AllocateIntegerMatrix(&s.chains, slots, L);
  for (int i = 0; i < s.P; i++) ShuffledChain(s.chains[i], L);
  AllocateOrExit(&s.models, count, "CHCFeatureSelectionForML", "models");
  AllocateOrExit(&s.ensembles, count, "CHCFeatureSelectionForML", "ensembles");
  // Models and ensembles of all 2P slots start as zero bytes, so the first evaluation of a slot
  // begins from a known state.
  memset(s.models, 0, sizeof(MLClassifier) * slots);
  memset(s.ensembles, 0, sizeof(MLEnsemble) * slots);
  const bool parallel = FitnessTrainsModels(params);
  ForEachWithMemberState(0, s.P, [&](int i) { EvaluateSlot(&s, i, 0); }, parallel);

  const time_t start = time(nullptr);
  *generations = params->generations;
  const int width = CounterWidth(params->generations);
  const int interval = params->ml_external_fitness_evaluation_interval;
  const int kmin = params->ml_knn_minimum_k, kmax = params->ml_knn_maximum_k;
  int threshold = threshold0;
  double best_seen = -1.0;
  int stalled = 0;
  long offspring = 0;
  for (int g = 1; g <= params->generations; g++) {
    if (params->show_progress > 0) printf("Generation: %*d/%d\r", width, g, params->generations);
    fflush(stdout);
    const time_t generation_start = time(nullptr);
    // Shuffling the slot numbers makes neighbours in the list random mates, with each parent in
    // exactly one pair. For P = 4 and the list 2 0 3 1 the pairs are (2, 0) and (3, 1), and the
    // first offspring go to slots 4 and 5.
    RandomizeVector(list, s.P);
    int m = s.P;
    for (int j = 0; j + 1 < s.P; j += 2) {
      const int a = list[j], b = list[j + 1];
      // Incest prevention: parents that differ in too few bits produce nothing, so m stays at P
      // when no pair is different enough.
      if (HammingDistance(s.masks[a], s.masks[b], features) < threshold) continue;
      HuxCrossover(s.masks[b], s.masks[a], s.masks[m], s.masks[m + 1], features);
      // The single k is treated as a vector of length 1. Half-uniform crossover can only pass on
      // the parents' values, while BLX-alpha may create a new one and therefore needs the limits.
      if (params->ml_use_hux) {
        HuxCrossover(&s.k[b], &s.k[a], &s.k[m], &s.k[m + 1], 1);
      } else {
        BLXAlphaCrossover(&s.k[m], &s.k[m + 1], &s.k[a], &s.k[b], 1, kmin, kmax);
      }
      // A chain is an ordering of the L labels, so it needs a permutation crossover; cutting and
      // joining two chains plainly could repeat one label and lose another.
      OnePointPermutationCrossover(s.chains[a], s.chains[b], s.chains[m], s.chains[m + 1], L);
      m += 2;
    }
    // Parents normally keep their stored fitness. At a multiple of the interval and in the
    // generation after it they are scored again, so that they compete with offspring scored under
    // the same generation number. With an interval of 5 this happens at g = 1, 5, 6, 10, 11 and so
    // on.
    const int first = interval != 0 && (g % interval == 0 || g % interval == 1) ? 0 : s.P;
    ForEachWithMemberState(first, m, [&](int i) { EvaluateSlot(&s, i, g - 1); }, parallel);
    // Only a generation without any offspring lowers the threshold. Starting from 12, twelve such
    // generations bring it to 0 and cause a restart.
    if (m == s.P) {
      threshold--;
      if (params->show_progress > 0) {
        printf("No individuals generated, decreasing minimum distance to: %d\n", threshold);
      }
    } else {
      // Partial selection sort over parents and offspring together: step r brings the best of
      // slots r to m - 1 into slot r. The search starts at fitness + r, so its result is an offset
      // and r is added back. With P = 2 and fitness 0.5, 0.7, 0.9, 0.6, slots 0 and 2 swap, then
      // 0.7 stays, leaving 0.9 and 0.7.
      for (int r = 0; r < s.P; r++) SwapSlots(&s, r, r + OrderedSelection(s.fitness + r, 0, m - r));
    }
    if (s.fitness[0] > best_seen) {
      best_seen = s.fitness[0];
      stalled = 0;
    } else {
      stalled++;
    }
    // A value of 0 switches off the restart for lack of improvement. Otherwise the comparison is
    // strict: with 3, the restart comes at the fourth stalled generation in a row.
    const int R = params->reinitialize_after_these_number_of_g_s_with_no_improvement;
    if (threshold <= 0 || (R != 0 && stalled > R)) {
      Restart(&s, g - 1);
      threshold = threshold0;
      if (params->show_progress > 0) printf("\nPopulation reinitialized at generation %d\n", g);
      // Forgetting the old best lets the next generation count as an improvement if its fitness is
      // above -1, and that in turn sets the stall counter back to 0.
      best_seen = -1.0;
    }
    ReportGeneration(s, g, m, generation_start, start);
    offspring += m - s.P;
    if (TimeLimitExceeded(params, start)) {
      fprintf(out, "Time limit exceeded after %d generations\n", g);
      fflush(out);
      *generations = g;
      break;
    }
  }
  // Uses the generations really run, which a time limit may have cut short. The figure is a ratio:
  // 300 offspring in 10 generations with P = 50 give 300 / 500 = 0.6. With no generations it is 0,
  // not a division by zero.
  const double denominator = static_cast<double>(*generations) * s.P;
  fprintf(out, "@Percentage of new individuals per generation: %lf\n",
          denominator > 0 ? offspring / denominator : 0.0);
  if (params->show_progress > 0) printf("\n");
  fflush(stdout);
  fflush(out);

  // Searched again because slot 0 need not be the best: without any generation, or after one
  // without offspring, the parents are not sorted.
  const int best = OrderedSelection(s.fitness, 0, s.P);
  int kept = 0;
  for (int f = 0; f < features; f++) {
    mask[f] = s.masks[best][f];
    kept += mask[f] != 0 ? 1 : 0;
  }
  params->ml_knn_k = s.k[best];
  if (chain != nullptr) {
    for (int l = 0; l < L; l++) chain[l] = s.chains[best][l];
    fprintf(out, "Best chain:");
    for (int l = 0; l < L; l++) fprintf(out, " %d", chain[l]);
    fprintf(out, "\n");
  }

  // Swapping only reordered the row pointers within the arrays, so this loop still releases each
  // mask exactly once; the same holds for the chains.
  for (int i = 0; i < slots; i++) FREE(s.masks[i]);
  FREE(s.masks);
  FREE(s.fitness);
  FREE(s.performance);
  FREE(list);
  FREE(s.k);
  FreeIntegerMatrix(&s.chains, slots);
  FREE(s.models);
  FREE(s.ensembles);
  if (s.use_hash) DestroyHashTable(&s.hash);
  return kept;
}

namespace {

// The checks and the CHCFS run shared by the front and the switch.
double RunFeatureSelection(GlobalParameters *params, double **data, int **labels, int *n_labels,
                           int n, int features, int L, int **index, int *mask,
                           int **per_label_request, int method, int *generations,
                           int **chain) {
  if (per_label_request != nullptr) OnErrorExit(kNotYetImplemented, "Per label subspace selection");
  if (params->data_partition_method != 0 && params->subset_size != 0) {
    OnErrorExit(kNotYetImplemented, "Partition for ML feature selection");
  }
  if (params->ml_feature_selection_algorithm != ML_FEATURE_SELECTION_CHCFS) return 0.0;
  // Decided before the chain is touched, so the caller's chain and k survive when the search is
  // skipped.
  if (FitnessIsConstant(params)) {
    // Nothing to optimise: a search would keep a random mask.
    PrintWarning("every evaluation weight is 0: there is nothing to optimise and every feature "
                 "is kept\n");
    for (int f = 0; f < features; f++) mask[f] = 1;
    *generations = 0;
    return features;
  }
  // The search fills a chain only if it gets a non-null one, so CC needs the array beforehand.
  // Releasing the earlier array first prevents a leak. For other methods the pointer is passed on
  // as it stands, and an existing array is then overwritten with L labels.
  if (method == ML_CC) {
    if (*chain != nullptr) FREE(*chain);  // a chain left by instance selection
    AllocateOrExit(chain, static_cast<uint32_t>(L), "FeatureSelectionAlgorithmML", "chain");
  }
  return CHCFeatureSelectionForML(params, n, data, labels, n_labels, L, features, mask, index,
                                  method, generations, *chain);
}

}  // namespace

double FeatureSelectionML(GlobalParameters *params, double **data, int **labels, int *n_labels,
                          int n, int features, int L, int **index, int **mask,
                          int **per_label_request, int method, int **chain) {
  if (params->ml_feature_selection_algorithm == ML_FEATURE_SELECTION_NONE) return 0.0;
  int generations = 0;
  return RunFeatureSelection(params, data, labels, n_labels, n, features, L, index, *mask,
                             per_label_request, method, &generations, chain);
}

double FeatureSelectionAlgorithmML(GlobalParameters *params, double **data, int **labels,
                                   int *n_labels, int n, int features, int L, int **index,
                                   int **mask, int **per_label_request, int method,
                                   int *generations, int **chain) {
  // The mask is released here, so a caller must not read it after choosing None;
  // FeatureSelectionML leaves it in place instead.
  if (params->ml_feature_selection_algorithm == ML_FEATURE_SELECTION_NONE) {
    FREE(*mask);
    return 0.0;
  }
  return RunFeatureSelection(params, data, labels, n_labels, n, features, L, index, *mask,
                             per_label_request, method, generations, chain);
}
