// Instance selection for LAML-kNN.
#include "selection/laml-knn-selection.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/genetic.h"
#include "core/matrix.h"
#include "core/parameters.h"
#include "core/random.h"
#include "core/vector.h"
#include "multilabel/label-models.h"
#include "multilabel/ml-fitness.h"
#include "multilabel/ml-method.h"
#include "multilabel/test-all.h"
#include "selection/candidate-fitness.h"
#include "selection/chc-operators.h"
#include "selection/search-cache.h"

namespace {

// A weight at or below this counts as an unselected instance.
constexpr double kWeightMinimum = 1e-6;
// The name of the test-set result lines.
constexpr const char *kResultName = "LAML-kNN IS";

// The 2P individuals: slots 0 .. P - 1 the parents, P .. 2P - 1 the offspring.
struct LAMLSearch : SearchTrainingSet {
  // Null when no neighbour cache was built; the slots share it.
  int **cache;
  int P;
  // Evolved together with the selection. A model matches its slot only while these two and the
  // selection are those it was trained with, so a change to one of them calls for TrainSlot.
  int *k, *clusters;
  // One row of n counts per slot: 0 drops the instance, a larger value is its number of copies.
  int **selections;
  MLClassifier *models;
  // 1 once the slot holds a trained model, which must then be released before it is overwritten
  // and at the end of the run.
  char *trained;
  // Valid only after EvaluateSlot; training alone leaves the old value in place.
  double *fitness;
};

// Trains slot i's model on its selection with its k and number of clusters; a model
// trained before is released first.
void TrainSlot(LAMLSearch *s, int i) {
  MLEnsemble ensemble;
  // The calls for training and release take an ensemble; an empty one is passed, and no slot keeps
  // it.
  memset(&ensemble, 0, sizeof ensemble);
  if (s->trained[i]) {
    FreeMLClassifier(s->params, &s->models[i], s->method, s->L, s->features, s->n, &ensemble);
  }
  // Clears what is left of a released model, so that training starts from an empty structure.
  memset(&s->models[i], 0, sizeof s->models[i]);
  TrainMultiLabelClassifier(s->params, s->method, s->data, s->n, s->labels, s->n_labels, s->L,
                            s->features, s->selections[i], nullptr, s->index, s->cache, nullptr,
                            &s->models[i], s->k[i], nullptr, nullptr, s->clusters[i], nullptr,
                            &ensemble);
  s->trained[i] = 1;
}

// Scores the model the slot holds now, so TrainSlot must have run since its selection, k or number
// of clusters last changed. The time printed is in whole seconds.
void EvaluateSlot(LAMLSearch *s, int i) {
  const time_t began = time(nullptr);
  s->fitness[i] = EvaluateLAMLkNNFitness(s->params, &s->models[i], s->selections[i], s->cache,
                                         s->n, s->labels, s->n_labels, s->L, s->data, s->index,
                                         s->features, s->k[i], s->clusters[i], s->method);
  if (s->params->time_all != 0) {
    printf("Evaluation of individual: %ld s\n", static_cast<long>(time(nullptr) - began));
  }
}

// Exchanges pointers and structure contents without copying the data behind them, so each
// selection and model still has one owning slot. All six arrays must move together, or a fitness
// would end up beside another individual's model.
void SwapSlots(LAMLSearch *s, int a, int b) {
  if (a == b) return;
  std::swap(s->k[a], s->k[b]);
  std::swap(s->clusters[a], s->clusters[b]);
  std::swap(s->selections[a], s->selections[b]);
  std::swap(s->models[a], s->models[b]);
  std::swap(s->trained[a], s->trained[b]);
  std::swap(s->fitness[a], s->fitness[b]);
}

// Classifies the test set with the best individual's model and writes the
// label-count lines and the measures under "LAML-kNN IS".
void MeasureOnTestSet(const LAMLSearch &s, int best, double **test_data, int **test_labels,
                      int *test_n_labels, int n_test, int **test_index) {
  if (n_test <= 0 || test_data == nullptr) return;
  const int L = s.L;
  int **predicted;
  double **scores;
  int *n_predicted;
  AllocateIntegerMatrix(&predicted, n_test, L);
  AllocateScalarMatrix(&scores, n_test, L);
  AllocateOrExit(&n_predicted, static_cast<uint32_t>(n_test), "LAMLkNNInstanceSelection", "n_h");
  bool classification = false, ranking = false;
  // The cache orders training instances only: test instances search their own
  // neighbours.
  ClassifyDataset(s.params, s.method, test_data, predicted, scores, &classification, &ranking,
                  s.data, s.n, s.labels, s.n_labels, L, n_predicted, s.features, test_index,
                  s.index, n_test, s.selections[best], nullptr, nullptr, &s.models[best], nullptr,
                  nullptr);
  // Subsets of a partitioned run measure at the same time: one block at a time.
#pragma omp critical
  {
    PrintSetResults(s.params->output_file, kResultName, test_labels, test_n_labels, predicted,
                    n_predicted, scores, n_test, L, classification, ranking);
    // Flushed before the critical section ends, so that a block is written out before another
    // thread starts its own.
    fflush(s.params->output_file);
  }
  FreeIntegerMatrix(&predicted, n_test);
  FreeScalarMatrix(&scores, n_test);
  FREE(n_predicted);
}

}  // namespace

// S decides when it is given, and the weights are read only when it is null. S = {0, 2, 1, 0}
// gives 0.5: two of four are dropped, and extra copies do not count against it.
double Reduction(const int *S, const double *weights, int n) {
  if (n <= 0) return 0.0;
  int dropped = 0;
  for (int i = 0; i < n; i++) {
    if (S != nullptr) {
      dropped += S[i] == 0 ? 1 : 0;
    } else {
      dropped += weights[i] <= kWeightMinimum ? 1 : 0;
    }
  }
  return static_cast<double>(dropped) / n;
}

double EvaluateLAMLkNNFitness(GlobalParameters *params, MLClassifier *model, int *S, int **cache,
                              int n, int **labels, int *n_labels, int L, double **data,
                              int **index, int features, int k, int clusters, int method) {
  const double performance =
      EvaluateClassifierPerformance(params, method, model, S, nullptr, cache, n, labels, n_labels,
                                    L, data, index, features, nullptr, true, nullptr, k, nullptr,
                                    clusters, nullptr, nullptr);
  const double w_r = params->evaluation_weight_reduction;
  const double w_m = params->evaluation_weight_multi_selection_reduction;
  double selected = 0.0, copies = 0.0;
  // Counting is skipped when no reduction carries weight. With both weights at 0 the reductions
  // below come out as 1, which adds nothing to the sum and multiplies the product by 1.
  if (w_r > 0 || (params->multi_selection_of_instances && w_m > 0)) {
    for (int i = 0; i < n; i++) {
      if (S[i] > 0) {
        selected += 1.0;
        copies += S[i];
      }
    }
  }
  // r1 looks at distinct instances and r2 at copies. For n = 4 and S = {0, 3, 1, 0}, two instances
  // are selected with 4 copies, so r1 is 0.5 and r2 is 0.
  const double r1 = n > 0 ? 1.0 - selected / n : 0.0;
  const double r2 = n > 0 ? 1.0 - copies / n : 0.0;
  if (!params->combine_metrics_using_g_mean) return performance + w_r * r1 + w_m * r2;
  // The weights become exponents: a performance of 0.8 with r1 = 0.25, w_r = 0.5 and w_m = 0 gives
  // 0.8 x 0.5 x 1 = 0.4. A reduction of 0 with a positive weight brings the fitness to 0 however
  // good the performance.
  return performance * std::pow(r1, w_r) * std::pow(r2, w_m);
}

// Evolves selections together with k and the number of clusters. Slots 0 .. P - 1 are filled at
// random, trained and scored; each generation then pairs the parents, trains and scores P
// offspring, may mutate k and clusters, and moves the best of all 2P slots to the front. The
// winner is measured on the test set and copied to S, and the fraction of instances it drops is
// returned.
double LAMLkNNInstanceSelection(GlobalParameters *params, int n, double **data, int **labels,
                                int *n_labels, int L, int features, int **index, int *S,
                                double **test_data, int **test_labels, int *test_n_labels,
                                int n_test, int **test_index, int *generations, int method) {
  FILE *out = params->output_file;
  LAMLSearch s;
  SetSearchTrainingSet(&s, params, n, data, labels, n_labels, L, features, index, method);
  s.cache = nullptr;
  // The size must be even because parents are crossed in pairs and each pair fills two offspring
  // slots.
  s.P = EvenPopulationSize(params);
  const int P = s.P, slots = 2 * P;
  AllocateOrExit(&s.fitness, static_cast<uint32_t>(slots), "LAMLkNNInstanceSelection", "fitness");
  int *list;
  AllocateOrExit(&list, static_cast<uint32_t>(P), "LAMLkNNInstanceSelection", "list");
  for (int i = 0; i < P; i++) list[i] = i;
  AllocateOrExit(&s.selections, static_cast<uint32_t>(slots), "LAMLkNNInstanceSelection",
                 "selection");

  if (params->use_neighbors_cache && params->show_progress > 0) {
    printf("Constructing cache of size: %gG\n", SearchCacheGigabytes(n));
    fflush(stdout);
  }
  int cache_rows = 0;
  // The build stands first in the condition so that it runs whatever the evaluation mode; only
  // leave-one-out evaluation cannot go on without a cache.
  if (!BuildSearchCache(params, data, n, features, index, &s.cache, &cache_rows) &&
      params->ml_evaluate_with_leave_one_out) {
    OnErrorExit(kNotYetImplemented, "Evaluation with LOO without cache");
  }
  double p = params->ml_chc_initialization_probability;
  const bool multi = params->multi_selection_of_instances;
  if (multi && params->multi_selection_adjust_initial_percentage) {
    // Divides p by the mean of 1 .. m, because a selected instance may bring several copies. For a
    // maximum k of 10, m is 6 and the mean 3.5, so p = 0.35 becomes 0.1.
    const int m = params->ml_knn_maximum_k / 2 + 1;
    fprintf(out, "Initial percentage adjusted: %lf", p);
    p /= (m + 1) / 2.0;  // (1 + 2 + ... + m) / m
    fprintf(out, " => %lf\n", p);
  }
  if (params->cross_validate_multi_label_hyper_parameters) {
    FixKByCrossValidation(params, data, n, features, n_labels, labels, L, index);
  }
  // Read after the cross-validation step, which receives the modifiable parameters, so that a
  // range changed there would be the one used for drawing, crossover and mutation.
  const int kmin = params->ml_knn_minimum_k, kmax = params->ml_knn_maximum_k;
  const int cmin = params->laml_knn_minimum_number_of_clusters;
  const int cmax = params->laml_knn_maximum_number_of_clusters;
  const int copies_max = kmax / 2;

  AllocateOrExit(&s.k, static_cast<uint32_t>(slots), "LAMLkNNInstanceSelection", "individual");
  AllocateOrExit(&s.clusters, static_cast<uint32_t>(slots), "LAMLkNNInstanceSelection",
                 "individual");
  AllocateOrExit(&s.models, static_cast<uint32_t>(slots), "LAMLkNNInstanceSelection", "individual");
  AllocateOrExit(&s.trained, static_cast<uint32_t>(slots), "LAMLkNNInstanceSelection",
                 "individual");
  // Offspring slots are prepared as well: trained = 0 tells the first TrainSlot that there is no
  // model to release.
  for (int i = 0; i < slots; i++) {
    AllocateOrExit(&s.selections[i], static_cast<uint32_t>(n), "LAMLkNNInstanceSelection",
                   "selection[i]");
    for (int j = 0; j < n; j++) s.selections[i][j] = 0;
    memset(&s.models[i], 0, sizeof s.models[i]);
    s.trained[i] = 0;
    s.fitness[i] = 0.0;
    s.k[i] = kmin;
    s.clusters[i] = cmin;
  }
  ForEachWithMemberState(0, P, [&](int i) {
    // The + 1 makes the upper end reachable after the cut to an integer: for a range of 1 to 10, a
    // draw of 0.5 gives 6 and one of 0.95 gives 10.
    s.k[i] = static_cast<int>((kmax - kmin + 1) * RandomUniform() + kmin);
    s.clusters[i] = static_cast<int>((cmax - cmin + 1) * RandomUniform() + cmin);
    for (int j = 0; j < n; j++) {
      if (!RandomEvent(p)) {
        s.selections[i][j] = 0;
      } else {
        // With a maximum k of 10, copies_max is 5 and a draw of 0.5 gives 4 x 0.5 + 1 = 3 copies.
        // The added 1 keeps a chosen instance from ending up with 0.
        s.selections[i][j] = multi ? static_cast<int>((copies_max - 1) * RandomUniform() + 1) : 1;
      }
    }
    TrainSlot(&s, i);
  });
  // Only the parents are scored here; the offspring slots hold no model before the first
  // generation.
  ForEachWithMemberState(0, P, [&](int i) { EvaluateSlot(&s, i); });

  const time_t start = time(nullptr);
  const int G = params->generations;
  const int width = CounterWidth(G);
  *generations = G;
  for (int g = 1; g <= G; g++) {
    if (params->show_progress > 0) {
      printf("Generation: %*d/%d\r", width, g, G);
      if (params->show_progress > 1) printf("\n");
      fflush(stdout);
    }
    // Shuffling the slot numbers changes who is paired with whom in each generation while the
    // individuals stay where they are.
    RandomizeVector(list, P);
    ForEachWithMemberState(0, P / 2, [&](int j) {
      const int a = list[2 * j], b = list[2 * j + 1];
      // Each parent belongs to exactly one pair, and pair j alone writes slots P + 2j and P + 2j +
      // 1, so pairs do not disturb each other. With P = 50, pair 3 crosses list[6] and list[7]
      // into slots 56 and 57.
      const int c1 = P + 2 * j, c2 = c1 + 1;
      // Without copies the genes are 0 or 1 and HUX is used; copy counts go through BLX-alpha with
      // the bounds 0 and copies_max + 1, unless HUX is asked for.
      if (!multi || params->ml_use_hux) {
        HuxCrossover(s.selections[b], s.selections[a], s.selections[c1], s.selections[c2], n);
      } else {
        BLXAlphaCrossover(s.selections[c1], s.selections[c2], s.selections[a], s.selections[b], n,
                          0, copies_max + 1);
      }
      // k and the number of clusters are crossed as vectors of length 1, each with its own range.
      BLXAlphaCrossover(&s.k[c1], &s.k[c2], &s.k[a], &s.k[b], 1, kmin, kmax);
      BLXAlphaCrossover(&s.clusters[c1], &s.clusters[c2], &s.clusters[a], &s.clusters[b], 1, cmin,
                        cmax);
      // Training comes after all three crossovers because it reads the selection, k and clusters
      // of the child. From the second generation on it also releases the model left in the slot.
      TrainSlot(&s, c1);
      TrainSlot(&s, c2);
      if (params->show_progress > 1) {
#pragma omp critical
        {
          printf("Generation %*d added individuals %d, %d\r", width, g, c1 + 1, c1 + 2);
          fflush(stdout);
        }
      }
    });
    if (params->show_progress > 1) printf("\n");
    fflush(stdout);
    ForEachWithMemberState(0, P, [&](int t) {
      // Parents are not scored again, since their models have not changed since their last score.
      EvaluateSlot(&s, P + t);
      if (params->show_progress > 1) {
#pragma omp critical
        {
          printf("Generation %*d evaluated individual %d\r", width, g, P + t + 1);
          fflush(stdout);
        }
      }
    });
    if (params->show_progress > 1) printf("\n");
    fflush(stdout);
    if (params->ml_chc_random_mutation > 0) {
      // The mutations in slot order on this thread, then the mutated individuals
      // retrained and scored together.
      std::vector<int> mutated;
      // The first P x elitism slots are exempt: with P = 50 and 0.1, slots 0 to 4. After the first
      // generation these hold the front of the previous ranking. Offspring can be mutated too.
      for (int i = std::max(0, static_cast<int>(P * params->ml_elitism)); i < slots; i++) {
        if (!RandomEvent(params->ml_chc_random_mutation)) continue;
        // Only k and the number of clusters mutate; the selection stays. The generations done so
        // far and the total are passed along, g - 1 starting from 0.
        NonUniformMutation(&s.k[i], 1, g - 1, G, kmin, kmax, params->bit_mutation);
        NonUniformMutation(&s.clusters[i], 1, g - 1, G, cmin, cmax, params->bit_mutation);
        mutated.push_back(i);
      }
      ForEachWithMemberState(0, static_cast<int>(mutated.size()), [&](int t) {
        // The old model was built with the previous k and clusters, so it is retrained before the
        // new score is taken.
        TrainSlot(&s, mutated[t]);
        EvaluateSlot(&s, mutated[t]);
      });
    }
    // A partial selection sort over parents and offspring: step r fetches the first-ranked of
    // slots r .. 2P - 1 into slot r. The search starts at r and returns a relative position, hence
    // the r added back. After P steps the front slots are the next parents, and the others are
    // overwritten by the next offspring.
    for (int r = 0; r < P; r++) SwapSlots(&s, r, r + OrderedSelection(s.fitness + r, 0, slots - r));
    const int b = OrderedSelection(s.fitness, 0, P);
    if (params->show_progress > 0) {
      printf("%*d g's best FITNESS, REDUCTION: %6.4lf, %6.4lf\n", width, g, s.fitness[b],
             Reduction(s.selections[b], nullptr, n));
      fflush(stdout);
      if (params->show_progress > 2) {
        fprintf(out, "%*d generation best individual FITNESS (MEAN): %6.4lf (%6.4lf)\n", width, g,
                s.fitness[b], AverageScalarVector(s.fitness, P));
      }
    }
    fflush(out);
    // Checked after a full generation, so the parents are ranked and scored when the loop stops
    // early.
    if (TimeLimitExceeded(params, start)) {
      fprintf(out, "Time limit exceeded after %d generations\n", g);
      fflush(out);
      *generations = g;
      break;
    }
  }
  if (params->show_progress > 0) printf("\n");
  fflush(stdout);

  // With no generations to run, this picks the best of the initial random individuals.
  const int best = OrderedSelection(s.fitness, 0, P);
  fprintf(out, "@LAML-kNN best number of clusters: %d\n", s.clusters[best]);
  fprintf(out, "@LAML-kNN best k: %d\n", s.k[best]);
  fflush(out);
  // Has to come before the cleanup below, as it classifies with the winner's model and selection.
  MeasureOnTestSet(s, best, test_data, test_labels, test_n_labels, n_test, test_index);
  int dropped = 0;
  for (int j = 0; j < n; j++) {
    // Copied into the caller's array because the slot that holds the winner is freed below.
    S[j] = s.selections[best][j];
    dropped += S[j] <= 0 ? 1 : 0;
  }

  MLEnsemble ensemble;
  memset(&ensemble, 0, sizeof ensemble);
  // Goes over all 2P slots, since the losing offspring of the last generation still own models.
  for (int i = 0; i < slots; i++) {
    if (s.trained[i]) FreeMLClassifier(params, &s.models[i], method, L, features, n, &ensemble);
    FREE(s.selections[i]);
  }
  FREE(s.selections);
  FREE(s.models);
  FREE(s.trained);
  FREE(s.k);
  FREE(s.clusters);
  FREE(s.fitness);
  FREE(list);
  // The cache is released with the row count reported when it was built, and last, after the
  // models that were trained with it.
  if (s.cache != nullptr) FreeIntegerMatrix(&s.cache, cache_rows);
  return n > 0 ? static_cast<double>(dropped) / n : 0.0;
}
