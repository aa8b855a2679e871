// LAML-ksNN: locally adaptive ML-kNN with a k per cluster and label. The training
// set is clustered as for LAML-kNN; cluster c's model is ML-ksNN (ML-kNN whose
// label l counts its holders among the ks[c][l] nearest members of c), with the
// k's given, searched per cluster by the per-label k search, or evolved together
// with the number of clusters (and optionally an instance selection) by a genetic
// search over whole models, scored leave-one-out.
#include "multilabel/laml-ksnn.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/genetic.h"
#include "core/matrix.h"
#include "core/names.h"
#include "core/parameters.h"
#include "core/random.h"
#include "data/kmeans.h"
#include "multilabel/label-models.h"
#include "multilabel/ml-fitness.h"
#include "multilabel/ml-method-family.h"
#include "multilabel/mlksnn-evaluation.h"
#include "multilabel/mlksnn-search.h"
#include "multilabel/mlksnn.h"
#include "single/knn-cache.h"

namespace {

int LargestK(const int *ks, int L) {
  int kmax = 0;
  for (int l = 0; l < L; l++) kmax = std::max(kmax, ks[l]);
  return kmax;
}

void RefusePerLabelSelection(int **per_label_selection) {
  if (per_label_selection != nullptr) {
    OnErrorExit(kNotYetImplemented, "Per label prototype selection for LAML-kNN");
  }
}

// Allocates the k rows (copies of initial_ks, or -1) and the embedded record with
// tables for k neighbours.
void AllocateLAMLksNN(LAMLksNNClassifier *lamlksnn, int L, int **initial_ks, int n, int **index,
                      int n_features, int k, int n_clusters) {
  AllocateOrExit(&lamlksnn->lamlknn, 1, "CreateLAMLksNNClassifier", "lamlksnn->lamlknn");
  CreateLAMLkNNClassifier(lamlksnn->lamlknn, n, index, n_features, k, n_clusters, L);
  AllocateOrExit(&lamlksnn->ks, static_cast<uint32_t>(n_clusters), "main", "ks");
  for (int c = 0; c < n_clusters; c++) {
    AllocateOrExit(&lamlksnn->ks[c], static_cast<uint32_t>(L), "CreateLAMLksNNClassifier",
                   "lamlksnn->ks[c]");
    for (int l = 0; l < L; l++) lamlksnn->ks[c][l] = initial_ks != nullptr ? initial_ks[c][l] : -1;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Record, training and classification
// ---------------------------------------------------------------------------

void CreateLAMLksNNClassifier(GlobalParameters *params, LAMLksNNClassifier *lamlksnn, int L,
                              int **initial_ks, double **data, int n, int *n_labels, int **labels,
                              int n_features, int **index, int n_clusters) {
  if (params->ml_k_snn_minimum_k < 0 && data != nullptr) {
    AdjustMLksNNKInterval(params, data, n, n_labels, labels, L, n_features, index, n - 1);
  }
  AllocateLAMLksNN(lamlksnn, L, initial_ks, n, index, n_features,
                   std::max(params->ml_k_snn_maximum_k, 0), n_clusters);
}

void FreeLAMLksNN(LAMLksNNClassifier *lamlksnn, int L) {
  for (int c = 0; c < lamlksnn->lamlknn->capacity; c++) FREE(lamlksnn->ks[c]);
  FREE(lamlksnn->ks);
  FreeLAMLkNN(lamlksnn->lamlknn, L);
  FREE(lamlksnn->lamlknn);
}

void TrainLocallyAdaptiveMultiLabelkNearestsNeighbors(GlobalParameters *params, double **data,
                                                      int n, int **labels, int *n_labels, int L,
                                                      int *S, int n_features, int **index,
                                                      LAMLksNNClassifier *lamlksnn, int **cache) {
  LAMLkNNClassifier *r = lamlksnn->lamlknn;
  if (r->clustered == 0) {
    kMeansSparse(data, n, r->n_clusters, n_features, params->k_means_maximum_iterations, index,
                 r->centroids, r->centroids_index, r->partition, S);
  }
  TrainLAMLClusterModels(params, data, n, labels, n_labels, L, S, n_features, index, r, cache,
                         lamlksnn->ks, "TrainLocallyAdaptiveMultiLabelkNearestsNeighbors", false);
}

void TrainLocallyAdaptiveMultiLabelkNearestsNeighbors(GlobalParameters *params, double **data,
                                                      int n, int **labels, int *n_labels, int L,
                                                      int *S, int n_features, int **index,
                                                      int **per_label_selection,
                                                      LAMLksNNClassifier *lamlksnn, int **cache) {
  RefusePerLabelSelection(per_label_selection);
  TrainLocallyAdaptiveMultiLabelkNearestsNeighbors(params, data, n, labels, n_labels, L, S,
                                                   n_features, index, lamlksnn, cache);
}

void LocallyAdaptiveMultiLabelkNearestsNeighbors(const GlobalParameters *params, const double *x,
                                                 double **data, int n, int **labels, int *n_labels,
                                                 int L, int *out_labels, int *out_count,
                                                 const int *S, double *out_scores, int n_features,
                                                 const int *x_index, int **index, int **cache,
                                                 int row, int **per_label_selection,
                                                 const LAMLksNNClassifier *lamlksnn) {
  LocallyAdaptiveMultiLabelkNearestNeighbors(
      params, x, data, n, labels, n_labels, L, out_labels, out_count, S, out_scores, n_features,
      x_index, index, cache, row, per_label_selection, lamlksnn->lamlknn, lamlksnn->ks);
}

void ReallocateCopyLAMLksNNClassifier(GlobalParameters *, LAMLksNNClassifier *destination,
                                      const LAMLksNNClassifier *source, int L, int n,
                                      int n_features) {
  const LAMLkNNClassifier *s = source->lamlknn;
  FreeLAMLksNN(destination, L);
  // The copy's tables take the source's k, which a search may have raised above
  // "ML-k'sNN maximum k".
  AllocateLAMLksNN(destination, L, nullptr, n, s->centroids_index, n_features, s->k, s->n_clusters);
  LAMLkNNClassifier *d = destination->lamlknn;
  d->clustered = 1;
  d->draw_seed = s->draw_seed;
  memcpy(d->partition, s->partition, sizeof(int) * static_cast<size_t>(std::max(n, 0)));
  for (int c = 0; c < s->n_clusters; c++) {
    memcpy(destination->ks[c], source->ks[c], sizeof(int) * static_cast<size_t>(std::max(L, 0)));
    memcpy(d->centroids[c], s->centroids[c], sizeof(double) * (n_features + 1));
    if (s->centroids_index != nullptr) {
      memcpy(d->centroids_index[c], s->centroids_index[c], sizeof(int) * (n_features + 2));
    }
    d->has_model[c] = s->has_model[c];
    if (s->has_model[c] == 0) continue;
    for (int l = 0; l < L; l++) {
      d->prior[c][l] = s->prior[c][l];
      memcpy(d->post_0[c][l], s->post_0[c][l], sizeof(double) * (s->k + 1));
      memcpy(d->post_1[c][l], s->post_1[c][l], sizeof(double) * (s->k + 1));
    }
  }
}

void PrintLAMLksNNReport(const GlobalParameters *params, const LAMLksNNClassifier *lamlksnn, int L,
                         const char *heading) {
  FILE *out = params->output_file;
  const int clusters = lamlksnn->lamlknn->n_clusters;
  double sum = 0.0;
  for (int c = 0; c < clusters; c++) {
    for (int l = 0; l < L; l++) sum += lamlksnn->ks[c][l];
  }
  fprintf(out, "@LAML-ksNN best number of clusters: %d\n", clusters);
  fprintf(out, "@LAML-ksNN average k's: %lf\n",
          clusters > 0 && L > 0 ? sum / (static_cast<double>(clusters) * L) : 0.0);
  fprintf(out, "%s\n", heading);
  const int w = CounterWidth(params->ml_k_snn_maximum_k);
  for (int c = 0; c < clusters; c++) {
    fprintf(out, "Cluster %d: (", c + 1);
    for (int l = 0; l < L; l++) fprintf(out, l + 1 < L ? "%*d, " : "%*d", w, lamlksnn->ks[c][l]);
    fprintf(out, ")\n");
  }
  fflush(out);
}

// ---------------------------------------------------------------------------
// Evolutionary LAML-ksNN
// ---------------------------------------------------------------------------

namespace {

// The members of one cluster as arrays of pointers into the training set.
struct ClusterMembers {
  int w = 0;
  double **data = nullptr;
  int **index = nullptr, **labels = nullptr, *n_labels = nullptr, *S = nullptr;
  int *translation = nullptr, *source = nullptr;
  int **h = nullptr, *n_h = nullptr;
  double **f = nullptr;
};

void AllocateClusterMembers(ClusterMembers *m, int n, bool sparse) {
  const uint32_t rows = static_cast<uint32_t>(n);
  const char *function = "EvolveAndTrainLAMLksNN";
  AllocateOrExit(&m->data, rows, function, "cl_data");
  if (sparse) AllocateOrExit(&m->index, rows, function, "cl_index");
  AllocateOrExit(&m->labels, rows, function, "cl_labels");
  AllocateOrExit(&m->n_labels, rows, function, "cl_n_labels");
  AllocateOrExit(&m->S, rows, function, "cl_S");
  AllocateOrExit(&m->translation, rows, function, "translation");
  AllocateOrExit(&m->source, rows, function, "source");
  AllocateOrExit(&m->h, rows, function, "cl_h");
  AllocateOrExit(&m->n_h, rows, function, "cl_n_h");
  AllocateOrExit(&m->f, rows, function, "cl_f");
}

void FreeClusterMembers(ClusterMembers *m) {
  FREE(m->data);
  if (m->index != nullptr) FREE(m->index);
  FREE(m->labels);
  FREE(m->n_labels);
  FREE(m->S);
  FREE(m->translation);
  FREE(m->source);
  FREE(m->h);
  FREE(m->n_h);
  FREE(m->f);
}

// Fills the member arrays of cluster c from the partition; returns their number.
int GatherMembers(ClusterMembers *m, const int *partition, int c, double **data, int n, int **index,
                  int **labels, int *n_labels, const int *S) {
  m->w = 0;
  for (int j = 0; j < n; j++) {
    m->translation[j] = -1;
    if (partition[j] != c) continue;
    const int w = m->w++;
    m->translation[j] = w;
    m->source[w] = j;
    m->data[w] = data[j];
    if (index != nullptr) m->index[w] = index[j];
    m->labels[w] = labels[j];
    m->n_labels[w] = n_labels[j];
    m->S[w] = S != nullptr ? S[j] : 1;
  }
  return m->w;
}

// The fitness of an individual: the combination of the evaluation weights of
// *search over its model classifying all n training instances leave-one-out. An
// instance that the mask leaves out belongs to no cluster and is classified by the
// whole model. A member of a cluster with others is classified by its cluster's
// ML-ksNN model as trained without it (the neighbourhood of the k searches over
// the member-local leave-one-out cache), in the cluster it was trained in; the only
// member of a cluster is classified as if its cluster had no model. `loo_cache` is
// the training set's neighbour-order matrix with every instance last in its own row,
// or NULL (the member caches are then computed). Reads the individual only.
double LAMLksNNFitness(const GlobalParameters *search, const LAMLksNNClassifier *individual,
                       const int *mask, double **data, int n, int **labels, int *n_labels, int L,
                       int n_features, int **index, int **loo_cache) {
  const LAMLkNNClassifier *r = individual->lamlknn;
  FitnessPredictions predictions;
  AllocateFitnessPredictions(&predictions, n, L);
  for (int i = 0; i < n; i++) {
    if (r->partition[i] >= 0) continue;
    LocallyAdaptiveMultiLabelkNearestsNeighbors(
        search, data[i], data, n, labels, n_labels, L, predictions.h[i], &predictions.n_h[i], mask,
        predictions.f[i], n_features, index != nullptr ? index[i] : nullptr, index, loo_cache, i,
        nullptr, individual);
  }
  ClusterMembers m;
  AllocateClusterMembers(&m, n, index != nullptr);
  for (int c = 0; c < r->n_clusters; c++) {
    const int w = GatherMembers(&m, r->partition, c, data, n, index, labels, n_labels, mask);
    if (w == 0) continue;
    if (w == 1) {
      const int j = m.source[0];
      ClassifyLAMLWithoutCluster(search, data[j], data, n, labels, n_labels, L, predictions.h[j],
                                 &predictions.n_h[j], mask, predictions.f[j], n_features,
                                 index != nullptr ? index[j] : nullptr, index, loo_cache, j, r,
                                 individual->ks, c);
      continue;
    }
    int **member_cache = nullptr;
    if (loo_cache != nullptr) {
      AllocateCacheMatrix(&member_cache, w, w);
      TranslateCache(m.translation, loo_cache, member_cache, n);
    } else {
      int size = 0;
      ConstructAllNeighborsCache(m.data, w, n_features, nullptr, &member_cache, nullptr, m.index,
                                 &size, nullptr, true);
    }
    MLksNNNeighbourhood nb;
    BuildMLksNNNeighbourhood(search, &nb, m.data, w, m.index, n_features, m.labels, m.n_labels, L,
                             m.S, member_cache, LargestK(individual->ks[c], L), false);
    for (int v = 0; v < w; v++) {
      m.h[v] = predictions.h[m.source[v]];
      m.f[v] = predictions.f[m.source[v]];
    }
    ClassifyOnMLksNNNeighbourhood(search, &nb, individual->ks[c], m.h, m.n_h, m.f);
    for (int v = 0; v < w; v++) predictions.n_h[m.source[v]] = m.n_h[v];
    FreeMLksNNNeighbourhood(&nb);
    FreeCacheMatrix(&member_cache, w);
  }
  FreeClusterMembers(&m);
  const double result = CombineWeightedMeasures(search, labels, n_labels, predictions.h,
                                                predictions.n_h, predictions.f, n, L, false);
  FreeFitnessPredictions(&predictions);
  return result;
}

// True when every row of the n x n cache ends with its own instance.
bool RanksSelfLast(int **cache, int n) {
  if (cache == nullptr) return false;
  for (int i = 0; i < n; i++) {
    if (cache[i][n - 1] != i) return false;
  }
  return true;
}

// The settings the search reads, checked before anything is allocated.
void CheckEvolutionOptions(const GlobalParameters *params) {
  if (params->cv_folds != 0) {
    OnErrorExit(kInvalidArguments, "Cannot evaluate LAML-k'sNN with n-fold cross-validation");
  }
  CheckEvenPopulationSize(params);
  if (params->laml_knn_minimum_number_of_clusters < 1) {
    OnErrorExit(kInvalidArguments, "LAML-kNN minimum number of clusters below 1");
  }
  if (params->laml_knn_minimum_number_of_clusters > params->laml_knn_maximum_number_of_clusters) {
    OnErrorExit(kInvalidArguments,
                "LAML-kNN minimum number of clusters above LAML-kNN maximum number of clusters");
  }
  CheckMLksNNKRange(params);
}

// (int)((high + 1 - low) u + low) for a fresh draw u, kept within [low, high].
int DrawInteger(int low, int high) {
  const int value = static_cast<int>((high + 1 - low) * RandomUniform() + low);
  return std::min(std::max(value, low), high);
}

// Everything the search shares: the training set, its caches and the bounds.
struct Evolution {
  GlobalParameters *params;
  GlobalParameters search;  // the options individuals are scored with
  int n, L, n_features;
  double **data;
  int **labels, *n_labels, **index;
  int **train_cache;  // handed to training (the leave-one-out cache when there is one)
  int **loo_cache;
  int min_k, max_k, min_clusters, max_clusters;
};

// Clusters each listed individual with its own mask and trains it (its k rows and
// number of clusters are set), in parallel. Each individual draws from a generator
// of its own, seeded serially here (one draw of the calling thread's generator),
// and trains on its own copy of the options, so the records do not depend on the
// number of threads.
void ClusterAndTrain(const Evolution &e, LAMLksNNClassifier *individuals, int **masks,
                     const std::vector<int> &which) {
  const int count = static_cast<int>(which.size());
  if (count == 0) return;
  std::vector<unsigned> seeds(count);
  DrawMemberSeeds(seeds.data(), count);
#pragma omp parallel for schedule(dynamic, 1)
  for (int b = 0; b < count; b++) {
    MemberRandomState state;
    SeedMemberRandomState(&state, seeds[b]);
    MemberRandomScope scope(&state);
    GlobalParameters options = *e.params;
    LAMLksNNClassifier *individual = &individuals[which[b]];
    int *mask = masks[which[b]];
    LAMLkNNClassifier *r = individual->lamlknn;
    kMeansSparse(e.data, e.n, r->n_clusters, e.n_features, options.k_means_maximum_iterations,
                 e.index, r->centroids, r->centroids_index, r->partition, mask);
    r->clustered = 1;
    TrainLocallyAdaptiveMultiLabelkNearestsNeighbors(&options, e.data, e.n, e.labels, e.n_labels,
                                                     e.L, mask, e.n_features, e.index, individual,
                                                     e.train_cache);
  }
}

double Score(const Evolution &e, const LAMLksNNClassifier *individual, const int *mask) {
  return LAMLksNNFitness(&e.search, individual, mask, e.data, e.n, e.labels, e.n_labels, e.L,
                         e.n_features, e.index, e.loo_cache);
}

// Scores the listed individuals in parallel; each writes its own slot.
void ScoreIndividuals(const Evolution &e, const LAMLksNNClassifier *individuals, int **masks,
                      double *fitness, const std::vector<int> &which) {
  const int count = static_cast<int>(which.size());
#pragma omp parallel for schedule(dynamic, 1)
  for (int b = 0; b < count; b++) {
    fitness[which[b]] = Score(e, &individuals[which[b]], masks[which[b]]);
  }
}

// The numbers first .. last - 1.
std::vector<int> Range(int first, int last) {
  std::vector<int> v;
  for (int i = first; i < last; i++) v.push_back(i);
  return v;
}

}  // namespace

void EvolveAndTrainLAMLksNN(GlobalParameters *params, int n, double **data, int **labels,
                            int *n_labels, int L, int n_features, int **index, int **cache,
                            LAMLksNNClassifier *model, int *S, bool instance_selection) {
  CheckEvolutionOptions(params);
  Evolution e{params,
              MLksNNSearchOptions(params),
              n,
              L,
              n_features,
              data,
              labels,
              n_labels,
              index,
              nullptr,
              nullptr,
              params->ml_k_snn_minimum_k,
              params->ml_k_snn_maximum_k,
              params->laml_knn_minimum_number_of_clusters,
              params->laml_knn_maximum_number_of_clusters};
  // Leave-one-out scores need each instance last in its own row.
  int **own_cache = nullptr;
  if (RanksSelfLast(cache, n)) {
    e.loo_cache = cache;
  } else {
    own_cache = BuildSearchCache(params, data, n, n_features, index, true);
    e.loo_cache = own_cache;
  }
  e.train_cache = e.loo_cache != nullptr ? e.loo_cache : cache;

  const int P = params->population_size;
  const int G = params->generations;
  const int progress = params->show_progress;
  const int wg = CounterWidth(G);
  FILE *out = params->output_file;
  double *fitness = nullptr;
  int *list = nullptr;
  int **masks = nullptr;
  LAMLksNNClassifier *individuals = nullptr;
  AllocateOrExit(&fitness, static_cast<uint32_t>(2 * P), "EvolveAndTrainLAMLksNN", "fitness");
  AllocateOrExit(&list, static_cast<uint32_t>(P), "EvolveAndTrainLAMLksNN", "list");
  AllocateOrExit(&masks, static_cast<uint32_t>(2 * P), "EvolveAndTrainLAMLksNN", "selection");
  AllocateOrExit(&individuals, static_cast<uint32_t>(2 * P), "EvolveAndTrainLAMLksNN",
                 "individual");
  for (int p = 0; p < P; p++) list[p] = p;

  for (int i = 0; i < 2 * P; i++) {
    CreateLAMLksNNClassifier(params, &individuals[i], L, nullptr, data, n, n_labels, labels,
                             n_features, index, e.max_clusters);
    AllocateOrExit(&masks[i], static_cast<uint32_t>(n), "EvolveAndTrainLAMLksNN", "selection[i]");
    if (i >= P) continue;
    LAMLksNNClassifier *individual = &individuals[i];
    for (int c = 0; c < e.max_clusters; c++) {
      for (int l = 0; l < L; l++) individual->ks[c][l] = DrawInteger(e.min_k, e.max_k);
    }
    individual->lamlknn->n_clusters = DrawInteger(e.min_clusters, e.max_clusters);
    for (int j = 0; j < n; j++) {
      if (instance_selection) {
        masks[i][j] = RandomEvent(params->ml_chc_initialization_probability) ? 1 : 0;
      } else {
        masks[i][j] = S != nullptr ? S[j] : 1;
      }
    }
  }
  const std::vector<int> parents = Range(0, P), offspring = Range(P, 2 * P);
  ClusterAndTrain(e, individuals, masks, parents);
  ScoreIndividuals(e, individuals, masks, fitness, parents);

  const time_t start = time(nullptr);
  for (int g = 0; g < G; g++) {
    if (progress > 0) {
      printf("Generation: %*d/%d\r", wg, g + 1, G);
      fflush(stdout);
    }
    RandomizeVector(list, P);
    for (int i = 0; i + 1 < P; i += 2) {
      LAMLksNNClassifier *a = &individuals[list[i]], *b = &individuals[list[i + 1]];
      LAMLksNNClassifier *c1 = &individuals[P + i], *c2 = &individuals[P + i + 1];
      HuxCrossover(masks[list[i + 1]], masks[list[i]], masks[P + i], masks[P + i + 1], n);
      for (int c = 0; c < e.max_clusters; c++) {
        BLXAlphaCrossover(c1->ks[c], c2->ks[c], a->ks[c], b->ks[c], L, e.min_k, e.max_k);
      }
      BLXAlphaCrossover(&c1->lamlknn->n_clusters, &c2->lamlknn->n_clusters, &a->lamlknn->n_clusters,
                        &b->lamlknn->n_clusters, 1, e.min_clusters, e.max_clusters);
    }
    ClusterAndTrain(e, individuals, masks, offspring);
    ScoreIndividuals(e, individuals, masks, fitness, offspring);
    if (params->ml_chc_random_mutation > 0.0) {
      // The mutations are drawn here, in order; the mutated individuals are then
      // clustered, trained and scored anew.
      std::vector<int> mutated;
      for (int i = static_cast<int>(P * params->ml_elitism); i < 2 * P; i++) {
        if (!RandomEvent(params->ml_chc_random_mutation)) continue;
        LAMLksNNClassifier *individual = &individuals[i];
        for (int c = 0; c < e.max_clusters; c++) {
          NonUniformMutation(individual->ks[c], L, g, G, e.min_k, e.max_k, params->bit_mutation);
        }
        NonUniformMutation(&individual->lamlknn->n_clusters, 1, g, G, e.min_clusters,
                           e.max_clusters, params->bit_mutation);
        mutated.push_back(i);
      }
      ClusterAndTrain(e, individuals, masks, mutated);
      ScoreIndividuals(e, individuals, masks, fitness, mutated);
    }
    if (progress > 2) {
      printf("New individuals at generation %d: %d\n", g + 1, P);
      fflush(stdout);
    }
    // The best P of the 2P move, best first, into positions 0 .. P - 1.
    for (int i = 0; i < P; i++) {
      const int b = i + OrderedSelection(fitness + i, 0, 2 * P - i);
      std::swap(fitness[i], fitness[b]);
      std::swap(masks[i], masks[b]);
      std::swap(individuals[i], individuals[b]);
    }
    if (progress > 0) {
      printf("%*d g's best FITNESS: %6.4lf\n", wg, g + 1, fitness[0]);
      fflush(stdout);
      if (progress > 2) {
        double mean = 0.0;
        for (int i = 0; i < P; i++) mean += fitness[i];
        fprintf(out, "%*d generation best individual FITNESS (MEAN): %6.4lf (%6.4lf)\n", wg, g + 1,
                fitness[0], mean / P);
      }
    }
    fflush(out);
    if (params->time_limit != 0 &&
        static_cast<int64_t>(time(nullptr) - start) > params->time_limit) {
      fprintf(out, "Time limit exceeded after %d generations\n", g + 1);
      fflush(out);
      break;
    }
  }
  if (progress > 0) {
    printf("\n");
    fflush(stdout);
  }

  const int best = OrderedSelection(fitness, 0, P);
  ReallocateCopyLAMLksNNClassifier(params, model, &individuals[best], L, n, n_features);
  if (progress > 0) {
    const double final_fitness = Score(e, model, masks[best]);
    printf("FINAL BEST performance: %6.4lf\n", final_fitness);
    fflush(stdout);
    fprintf(out, "FINAL BEST performance: %6.4lf\n", final_fitness);
    fflush(out);
  }
  PrintLAMLksNNReport(params, model, L, "Optimal evolutionary LAML-ksNN");
  if (instance_selection) {
    int zeros = 0;
    for (int j = 0; j < n; j++) zeros += masks[best][j] == 0 ? 1 : 0;
    if (S != nullptr) memcpy(S, masks[best], sizeof(int) * static_cast<size_t>(n));
    fprintf(out, "@Reduction: %lf\n", n > 0 ? static_cast<double>(zeros) / n : 0.0);
    fflush(out);
  }

  for (int i = 0; i < 2 * P; i++) {
    FreeLAMLksNN(&individuals[i], L);
    FREE(masks[i]);
  }
  FREE(individuals);
  FREE(masks);
  FREE(fitness);
  FREE(list);
  if (own_cache != nullptr) FreeCacheMatrix(&own_cache, n);
}

// ---- The record of the method table (multilabel/ml-method-family.h) ----

namespace {

// LAML-ksNN clusters and searches over all features: a feature subspace is refused.
void RefuseSubspace(const int *subspace) {
  if (subspace != nullptr) OnErrorExit(kNotYetImplemented, "Subspace for LAML-ksNN");
}

// The caller's per-cluster k rows (la_ks) are not read: every cluster's k's are
// searched (or evolved). The experiment hands in rows of -1 only, sized by "LAML-kNN
// maximum number of clusters", which may be fewer than the record's clusters.
void TrainLAMLksNNMethod(GlobalParameters *params, const MLMethodRow &, const MLTrainingCall &c) {
  RefuseSubspace(c.subspace);
  LAMLksNNClassifier *model = &c.model->lamlksnn;
  CreateLAMLksNNClassifier(params, model, c.L, nullptr, c.data, c.n, c.n_labels, c.labels,
                           c.features, c.index, params->laml_knn_number_of_clusters);
  const bool evolutionary = params->ml_k_snn_method == ML_KPERLABEL_METHOD_LAMLKSNNEVOLUTIONARY;
  if (evolutionary || params->laml_k_snn_instance_selection) {
    EvolveAndTrainLAMLksNN(params, c.n, c.data, c.labels, c.n_labels, c.L, c.features, c.index,
                           c.cache, model, c.S, params->laml_k_snn_instance_selection);
  } else {
    TrainLocallyAdaptiveMultiLabelkNearestsNeighbors(params, c.data, c.n, c.labels, c.n_labels, c.L,
                                                     c.S, c.features, c.index, c.label_selection,
                                                     model, c.cache);
  }
  if (!evolutionary) PrintLAMLksNNReport(params, model, c.L, "Optimal LAML-k'sNN");
}
void ClassifyLAMLksNNMethod(const GlobalParameters *params, const MLMethodRow &,
                            const MLClassifyCall &c) {
  RefuseSubspace(c.subspace);
  LocallyAdaptiveMultiLabelkNearestsNeighbors(
      params, c.x, c.train_data, c.n_train, c.train_labels, c.train_n_labels, c.L, c.predicted,
      c.n_predicted, c.S, c.scores, c.features, c.x_index, c.train_index, c.cache, c.instance,
      c.label_selection, &c.model->lamlksnn);
}
void FreeLAMLksNNMethod(GlobalParameters *, const MLMethodRow &, MLClassifier *model, int L, int,
                        int, MLEnsemble *) {
  FreeLAMLksNN(&model->lamlksnn, L);
}

}  // namespace

const MLMethodFamily kLAMLksNNMethods = {
    "LAML-ksNN",        TrainLAMLksNNMethod,        ClassifyLAMLksNNMethod,
    FreeLAMLksNNMethod, ML_BIPARTITION_AND_RANKING, kNoRefusal};
