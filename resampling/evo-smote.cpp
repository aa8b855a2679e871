// Evolutionary SMOTE: the search and the application of its best individual.
#include "resampling/evo-smote.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <utility>
#include <vector>

#include "core/distance.h"
#include "core/error.h"
#include "core/genetic.h"
#include "core/names.h"
#include "core/parameters.h"
#include "core/random.h"
#include "data/sl-common.h"
#include "resampling/evo-smote-individual.h"
#include "resampling/resampling-common.h"
#include "selection/cnn-family.h"
#include "selection/instance-selection.h"
#include "selection/two-class-resampling.h"

namespace {

constexpr const char *kSearch = "EvolutionarySMOTE";
// A mutation rate at or below this value switches off the whole random-mutation pass in
// EvolutionarySMOTE, so no random numbers are drawn for it.
constexpr double kMutationMinimum = 1e-6;

// The kinds of mutation whose mean fitness gains the search reports, in the order
// of its lines.
enum MutationKind { kRandomMutation, kUndersampling, kOSS, kCNNTL, kIS, kNoise, kKinds };
// The lines are indexed by MutationKind, so a new kind needs its text at the same place here, an
// entry in `special`, and a further initial 0 in both arrays of Gains.
const char *const kMutationLine[kKinds] = {
    "Random mutation average fitness increment: %7.4lf\n",
    "Undersampling mutation average fitness increment: %7.4lf\n",
    "OSS mutation average fitness increment: %7.4lf\n",
    "CNNTL mutation average fitness increment: %7.4lf\n",
    "Instance selection mutation average fitness increment: %7.4lf\n",
    "Noise mutation average fitness increment: %7.4lf\n"};

// Running totals of fitness after minus fitness before a mutation. A loss is added as well as a
// gain, so a mean can be negative; a kind that was not applied reports 0 instead of dividing by 0.
struct Gains {
  double sum[kKinds] = {0, 0, 0, 0, 0, 0};
  int count[kKinds] = {0, 0, 0, 0, 0, 0};
  void Add(MutationKind kind, double gain) {
    sum[kind] += gain;
    count[kind]++;
  }
  double Mean(int kind) const { return count[kind] > 0 ? sum[kind] / count[kind] : 0.0; }
};

// One search: the set, its fixed shape and the population (2P individuals, the
// parents first).
struct Search {
  GlobalParameters *params;
  double **data;  // n + S rows, the last S scratch
  int *labels;    // n + S labels
  // n stays the number of original instances during the whole search, even while created instances
  // sit in the rows behind them. M and majority_count divide in several formulas, which is why the
  // search ends early when either is 0.
  int n, inputs, classes, m, majority, M, majority_count;
  // K is the common length of the neighbour lists and can be 0, in which case no slot can produce
  // an instance. The slot stride is maxN, not the individual's own N, so slot numbers mean the
  // same thing in individuals with different N.
  int minN, maxN, K, S;
  std::vector<int> minority_list;
  int **neighbors = nullptr;             // [M][K]
  std::vector<std::vector<double>> neighbor_distance;  // [M][K]
  int P;
  std::vector<int *> pair, subset;
  std::vector<double *> weight;
  std::vector<int> N;
  std::vector<double> fitness, balance, performance, reduction;
  // Marks the individuals that further mutation must leave alone in the current generation: the
  // elite chosen by fitness, and also those that have already been mutated.
  std::vector<char> elite;
  // Nearest-original cache shared by the evaluations of one search. It stays valid because the
  // original rows and labels do not change until the search is over.
  std::vector<int> orig_nns;
  std::vector<double> orig_dist;

  // Scores individual i and stores its fitness and the three reported parts. Scoring writes the
  // individual into the shared scratch rows, so two individuals cannot be evaluated at the same
  // time, and `fitness[i]` is stale after a change of genes until this is called again.
  void Evaluate(int i, int generation) {
    fitness[i] = EvoSMOTEEvaluateFitness(
        params, data, n, S, labels, minority_list.data(), m, pair[i], weight[i], inputs, neighbors,
        classes, 0, nullptr, subset[i], nullptr, &reduction[i], orig_nns.data(), orig_dist.data(),
        N[i], generation, &performance[i], maxN, &balance[i]);
  }
  // Writes individual i's synthetic instances into the scratch rows and returns their number. The
  // rows hold them only until the next Materialise or Evaluate, which overwrites them.
  int Materialise(int i) {
    return AddInstances(data, n, S, labels, minority_list.data(), m, pair[i], weight[i], N[i],
                        inputs, neighbors, maxN, subset[i],
                        params->evosmote_use_only_one_weight != 0.0);
  }
  // Exchanges two individuals by swapping pointers and scores, without copying genes. A new
  // per-individual field must be swapped here too, or replacement would leave it attached to the
  // wrong individual.
  void Swap(int a, int b) {
    std::swap(pair[a], pair[b]);
    std::swap(subset[a], subset[b]);
    std::swap(weight[a], weight[b]);
    std::swap(N[a], N[b]);
    std::swap(fitness[a], fitness[b]);
    std::swap(balance[a], balance[b]);
    std::swap(performance[a], performance[b]);
    std::swap(reduction[a], reduction[b]);
    std::swap(elite[a], elite[b]);
  }
};

// A random individual (the draws in the order: N, the neighbour choices, the
// selection of the majority instances, the weights).
void InitializeIndividual(Search *s, int i) {
  const GlobalParameters &p = *s->params;
  const bool symmetric = p.instance_selection_symmetric_evolution;
  s->N[i] = std::min(s->maxN, std::max(s->minN, RandomIndex(s->minN, s->maxN + 1)));
  int *pair = s->pair[i];
  if (s->K <= 0) {
    // Without neighbours each gene is set to -1, so AddInstances skips the slots and never indexes
    // an empty neighbour list.
    for (int g = 0; g < s->S; g++) pair[g] = -1;
  } else if (p.evosmote_roulette_initialization) {
    std::vector<double> c(s->K);
    for (int k = 0; k < s->M; k++) {
      const std::vector<double> &d = s->neighbor_distance[k];
      const double D = d[s->K - 1];
      // Builds cumulative roulette weights from the gap to the farthest neighbour, so nearer
      // neighbours weigh more. Distances 1, 2, 4 give D = 4, weights 3, 2, 0 and cumulative values
      // 3, 5, 5; the farthest neighbour adds nothing. This relies on the list being in ascending
      // distance.
      for (int q = 0; q < s->K; q++) c[q] = (q > 0 ? c[q - 1] : 0.0) + (D - d[q]);
      for (int j = 0; j < s->maxN; j++) {
        int gene;
        if (symmetric) {
          const double u = RandomUniform();
          gene = RouletteSelection(c.data(), s->K);
          if (!(u < 0.5)) gene = -gene;
        } else {
          gene = RouletteSelection(c.data(), s->K);
        }
        pair[k * s->maxN + j] = gene;
      }
    }
  } else {
    for (int g = 0; g < s->S; g++) {
      const double u = RandomUniform();
      // The cast truncates toward zero. With K = 5 in symmetric mode, u = 0.3 gives -2 (an empty
      // slot), u = 0.45 gives -0.5 and so 0, and u = 0.95 gives 4. Without symmetry u = 0.45 gives
      // 2.
      pair[g] = symmetric ? static_cast<int>(-s->K + 2.0 * s->K * u) : static_cast<int>(u * s->K);
      // Keeps the gene a valid position should the product round up to K.
      pair[g] = std::min(pair[g], s->K - 1);
    }
  }
  int *subset = s->subset[i];
  for (int g = 0; g < s->S; g++) subset[s->n + g] = 1;
  const double ratio = p.smote_undersampling_ratio;
  // The probability of keeping a majority instance, chosen so that about ratio times M N of them
  // remain. With ratio 1, M = 10, N = 3 and 100 majority instances it is 0.3, leaving about 30
  // beside at most 30 created ones. Symmetric mode halves it to 0.15. A value above 1 keeps them
  // all.
  double keep = ratio * s->M * s->N[i] / s->majority_count;
  if (symmetric) keep /= 2.0;
  for (int j = 0; j < s->n; j++) {
    // Minority instances start selected, and so does everything when the ratio is not above 0.
    // These cases take no draw, so the random sequence depends on the labels and the ratio.
    if (s->labels[j] == s->m || !(ratio > 0.0)) {
      subset[j] = 1;
    } else {
      subset[j] = keep > RandomUniform() ? 1 : 0;
    }
  }
  double *w = s->weight[i];
  const long count = static_cast<long>(s->S) * s->inputs;
  for (long g = 0; g < count; g++) w[g] = RandomUniform();
}

// The neighbour lists of the minority instances (a parallel loop; no draws).
void FindNeighbours(Search *s, const int *feature_mask) {
  const bool only_minority = s->params->evosmote_use_only_minority_class;
  const int candidates = only_minority ? s->M : s->n;
  const int smote_k = s->params->smote_k;
  // An instance is not its own neighbour, hence candidates - 1. A smote_k of 0 asks for all the
  // others. With smote_k = 5 and only M = 4 minority candidates, K is 3; a single minority
  // candidate gives K = 0.
  s->K = smote_k == 0 ? candidates - 1 : std::min(smote_k, candidates - 1);
  if (s->K < 0) s->K = 0;
  AllocateOrExit(&s->neighbors, static_cast<uint32_t>(s->M), kSearch, "neighbors");
  s->neighbor_distance.assign(s->M, std::vector<double>(s->K > 0 ? s->K : 0, 0.0));
  for (int k = 0; k < s->M; k++)
    AllocateOrExit(&s->neighbors[k], static_cast<uint32_t>(s->K), kSearch, "neighbors[i]");
  if (s->K == 0) return;
#pragma omp parallel for schedule(dynamic, 1)
  for (int k = 0; k < s->M; k++) {
    const int i = s->minority_list[k];
    // Only the first n rows are offered as candidates, so the still unfilled scratch rows cannot
    // become neighbours. Each pass writes just the entries of its own k, which lets the loop run
    // in parallel.
    GetkNeighborsForSMOTE(s->data[i], s->data, feature_mask, s->n, s->K, s->inputs, s->labels,
                          s->neighbors[k], nullptr, nullptr, only_minority, s->m, nullptr, nullptr);
    for (int q = 0; q < s->K; q++) {
      const int j = s->neighbors[k][q];
      s->neighbor_distance[k][q] =
          j >= 0 ? EuclideanDistanceSparseDataSubspace(s->data[i], s->data[j], s->inputs, nullptr,
                                                       nullptr, feature_mask)
                 : 0.0;
    }
  }
}

// The verdict of an instance-selection operation on the individual's original and
// created instances, given back to its flags.
void SelectionMutation(Search *s, int i, MutationKind kind) {
  const GlobalParameters &p = *s->params;
  const int added = s->Materialise(i);
  const int count = s->n + added;
  int *w;
  // Room for the local-k genes some selection methods keep behind the selection.
  AllocateOrExit(&w, static_cast<uint32_t>(2 * (s->n + s->S)), kSearch, "s");
  // The operation starts from the individual's current selection, while each created instance
  // starts as selected. Entry n + l of w belongs to the l-th created instance, not to slot l.
  for (int j = 0; j < s->n; j++) w[j] = s->subset[i][j];
  for (int j = s->n; j < 2 * (s->n + s->S); j++) w[j] = 1;
  switch (kind) {
    case kOSS:
      OneSidedSelection(w, s->data, count, s->labels, s->inputs, s->m, p.k_nn_k, s->classes,
                        nullptr, nullptr, true);
      break;
    case kCNNTL:
      CNNAndTomekLinks(w, s->data, count, s->labels, s->inputs, s->m, p.k_nn_k, s->classes,
                       nullptr);
      break;
    case kIS: {
      // The call receives copies of the row pointer, label pointer and count, so what it stores in
      // them does not reach the search. Only w is read afterwards. A method that adds instances
      // would break the row-to-slot match below; EvolutionarySMOTE refuses such methods before the
      // search.
      double **rows = s->data;
      int *labels = s->labels;
      int c = count, generation = 0;
      double evaluations = 0.0;
      InstanceSelectionAlgorithm(&p, p.instance_selection_algorithm, &w, &rows, &c, s->inputs,
                                 p.random_selection_ratio_2, &labels, s->classes, nullptr, nullptr,
                                 nullptr, s->m, &generation, nullptr, nullptr, &evaluations,
                                 nullptr, false, nullptr, true, nullptr);
      break;
    }
    default: {
      const int removed = NoisyMinorityClassInstancesMutation(
          s->data, count, s->labels, s->m, p.evosmote_noise_mutation_rate_k, w, nullptr, s->inputs,
          nullptr, s->M);
      if (p.show_progress > 1) printf("Noise mutation removed %d minority class instances\n", removed);
      break;
    }
  }
  for (int j = 0; j < s->n; j++) s->subset[i][j] = w[j];
  // Walks the slots in the order AddInstances used, so l is the scratch row a slot produced. With
  // maxN = 3, N = 2 and only slots 0 and 3 in use, w[n] goes back to slot 0 and w[n + 1] to slot
  // 3. Slots that produced nothing keep their flag.
  int l = 0;
  for (int k = 0; k < s->M; k++)
    for (int j = 0; j < s->N[i] && j < s->maxN; j++) {
      const int slot = k * s->maxN + j;
      // This test must match the one AddInstances applies, and it must read the flag before the
      // next line overwrites it; otherwise verdicts would land on the wrong slots.
      if (s->pair[i][slot] < 0 || s->subset[i][s->n + slot] == 0) continue;
      if (l < added) s->subset[i][s->n + slot] = w[s->n + l] != 0 ? 1 : 0;
      l++;
    }
  FREE(w);
  if (l != added) OnErrorExit(kUnexpectedResult, "Added and OSS mutation do not match");
}

// The final operation a negative special rate asks for, on the resampled set.
void FinalOperation(GlobalParameters *params, double ***data, int *n, int inputs, int classes,
                    int **labels, int m, MutationKind kind, const char *line) {
  const GlobalParameters &p = *params;
  const int before = *n;
  if (kind == kUndersampling) {
    // The ratio is passed on as an int, and 0 replaces values outside the int range because
    // casting them would be undefined. This branch returns early since UndersampleData shrinks the
    // set itself and needs no selection array.
    const double ratio = p.smote_undersampling_ratio;
    UndersampleData(data, n, inputs, classes, labels,
                    ratio > 0.0 && ratio < 2147483647.0 ? static_cast<int>(ratio) : 0, nullptr);
    fprintf(p.output_file, line, before - *n, before, *n);
    return;
  }
  int *w;
  AllocateOrExit(&w, static_cast<uint32_t>(2 * before), kSearch, "s");
  for (int j = 0; j < 2 * before; j++) w[j] = 1;
  switch (kind) {
    case kNoise:
      NoisyMinorityClassInstancesMutation(*data, before, *labels, m,
                                          p.evosmote_noise_mutation_rate_k, w, nullptr, inputs,
                                          nullptr, 0);
      break;
    case kOSS:
      OneSidedSelection(w, *data, before, *labels, inputs, m, p.k_nn_k, classes, nullptr, nullptr,
                        false);
      break;
    case kCNNTL:
      CNNAndTomekLinks(w, *data, before, *labels, inputs, m, p.k_nn_k, classes, nullptr);
      break;
    default: {
      int c = before, generation = 0;
      double evaluations = 0.0;
      double **rows = *data;
      int *l = *labels;
      InstanceSelectionAlgorithm(params, p.instance_selection_algorithm, &w, &rows, &c, inputs,
                                 p.random_selection_ratio_2, &l, classes, nullptr, nullptr, nullptr,
                                 m, &generation, nullptr, nullptr, &evaluations, nullptr, false,
                                 nullptr, false, nullptr);
      break;
    }
  }
  // The operations above only mark instances in w; the set shrinks here, which also updates *n.
  // That is why `before` was saved at the start for the report.
  const int removed = RemoveUnselectedInstances(data, n, labels, nullptr, w);
  FREE(w);
  fprintf(p.output_file, line, removed, before, *n);
}

}  // namespace

// Sets up the search, evolves the population and turns the best individual into the new training
// set. Each generation crosses P parents into P children, scores them, marks the elite, applies
// random and then special mutations with immediate rescoring, and moves the P best of the 2P to
// the front. Stagnation replaces the worst individuals by new random ones. Afterwards the best
// individual's synthetic rows join the caller's set, its dropped originals leave, and the
// operations with negative rates run once. The caller's rows, labels and count are replaced in
// place.
void EvolutionarySMOTE(GlobalParameters *params, double ***data, int *n, int ***index, int inputs,
                       int classes, int **labels, const int *feature_mask, int *evaluations,
                       int *generation) {
  GlobalParameters &p = *params;
  FILE *out = p.output_file;
  *evaluations = 0;
  *generation = 0;
  if (index != nullptr && *index != nullptr)
    OnErrorExit(kNotYetImplemented, "Evo SMOTE for sparse data");
  if (p.auroc_fitness_weight != 0.0)
    printf("WARNING: With auROC in fitness no other metric is considered");

  Search s;
  s.params = params;
  s.n = *n;
  s.inputs = inputs;
  s.classes = classes;
  int count[2] = {0, 0};
  for (int i = 0; i < s.n; i++)
    if ((*labels)[i] == 0 || (*labels)[i] == 1) count[(*labels)[i]]++;
  s.m = count[0] > count[1] ? 1 : 0;
  s.majority = 1 - s.m;
  s.M = count[s.m];
  s.majority_count = count[s.majority];
  fprintf(out, "Instances: %d, %d\n", s.M, s.majority_count);
  // Without both classes nothing can be interpolated or balanced (every term would
  // divide by 0).
  if (s.M == 0 || s.majority_count == 0)
    OnErrorExit(kInvalidArguments, "EvoSMOTE needs instances of both classes");
  // With few minority instances the neighbours come from both classes. The flag is changed in the
  // caller's parameters, and before FindNeighbours reads it.
  if (s.M <= p.evosmote_use_majority_class_threshold) p.evosmote_use_only_minority_class = false;

  // The range of N.
  if (p.evosmote_minimum_n != 0) {
    s.minN = p.evosmote_minimum_n;
    s.maxN = p.evosmote_maximum_n;
    // A maximum of 0 or less means at least the N that balances the classes. For 100 majority and
    // 30 minority instances the ceiling is 4; a maximum of -6 raises it to 6, and -2 leaves 4.
    if (s.maxN <= 0) {
      const int ceiling = (s.majority_count + s.M - 1) / s.M;
      s.maxN = std::max(ceiling, -p.evosmote_maximum_n);
    }
    if (s.minN < 0 || s.minN > s.maxN)
      OnErrorExit(kInvalidArguments, "EvoSMOTE minimum N must lie between 0 and the maximum N");
  } else {
    if (p.smote_undersampling_ratio > 0.0)
      OnErrorExit(kInvalidArguments, "EvoSMOTE, balanced dataset and undersampling incompatible");
    // With a minimum of 0, N is bound to what balances the full majority class: 100 against 30
    // gives the range 3 to 4. Undersampling would change the majority count this rests on, so the
    // two are refused together.
    s.minN = s.majority_count / s.M;
    s.maxN = (s.majority_count + s.M - 1) / s.M;
  }
  fprintf(out, "N: [%d, %d]\n", s.minN, s.maxN);
  const long long slots = static_cast<long long>(s.maxN) * s.M;
  // The product is formed in 64 bits first, because S and the index n + S are ints later on.
  if (slots + s.n > 2147483647LL) OnErrorExit(kInvalidArguments, "EvoSMOTE: too many synthetic slots");
  s.S = static_cast<int>(slots);
  // Tested against any non-zero rate, since a negative one also runs the method, as a final
  // operation.
  if (p.evosmote_instance_selection_mutation_rate != 0.0 &&
      !InstanceSelectionKeepsInstanceCount(p.instance_selection_algorithm))
    OnErrorExit(kInvalidArguments,
                "EvoSMOTE instance selection mutation with a method that adds instances");
  // Crossover takes parents in pairs and fills two children per pair, so P must be even: 51
  // becomes 52.
  s.P = std::max(2, p.population_size + p.population_size % 2);
  {
    // Each of the 2P individuals holds S x inputs weights and 2S + n ints, and the scratch rows
    // add S x inputs doubles. With P = 50, S = 1000, 10 inputs and n = 2000 that is 100 x 96000 +
    // 80000 bytes, about 9.7 MB.
    const double bytes = 2.0 * s.P *
                         (static_cast<double>(s.S) * inputs * sizeof(double) +
                          (2.0 * s.S + s.n) * sizeof(int)) +
                         static_cast<double>(s.S) * inputs * sizeof(double);
    const double physical = static_cast<double>(sysconf(_SC_PHYS_PAGES)) *
                            static_cast<double>(sysconf(_SC_PAGE_SIZE));
    if (physical > 0 && bytes > physical / 2) {
      char message[200];
      snprintf(message, sizeof message,
               "EvolutionarySMOTE: the population of %d individuals with %d synthetic slots needs "
               "%.1lf GB, more than half of this machine's %.1lf GB",
               2 * s.P, s.S, bytes / 1e9, physical / 1e9);
      OnErrorExit(kMemoryError, message);
    }
  }

  // The set grows by the scratch rows of the synthetic instances.
  ResizeOrExit(labels, static_cast<size_t>(s.n + s.S), kSearch, "*labels");
  ResizeOrExit(data, static_cast<size_t>(s.n + s.S), kSearch, "*data");
  for (int i = s.n; i < s.n + s.S; i++)
    AllocateOrExit(&(*data)[i], static_cast<uint32_t>(inputs), kSearch, "(*data)[i]");
  // Taken only now because both resizes may have moved the arrays.
  s.data = *data;
  s.labels = *labels;
  for (int i = 0; i < s.n; i++)
    if (s.labels[i] == s.m) s.minority_list.push_back(i);
  FindNeighbours(&s, feature_mask);

  const int T = 2 * s.P;
  s.pair.assign(T, nullptr);
  s.subset.assign(T, nullptr);
  s.weight.assign(T, nullptr);
  for (int i = 0; i < T; i++) {
    AllocateOrExit(&s.pair[i], static_cast<uint32_t>(s.S), kSearch, "pair[i]");
    AllocateOrExit(&s.subset[i], static_cast<uint32_t>(s.n + s.S), kSearch, "subset[i]");
    AllocateOrExit(&s.weight[i], static_cast<uint32_t>(static_cast<long>(s.S) * inputs), kSearch,
                   "weight[i]");
  }
  s.N.assign(T, 0);
  s.fitness.assign(T, 0.0);
  s.balance.assign(T, 0.0);
  s.performance.assign(T, 0.0);
  s.reduction.assign(T, 0.0);
  s.elite.assign(T, 0);
  s.orig_nns.assign(s.n + s.S, -1);
  s.orig_dist.assign(s.n + s.S, 0.0);
  // Marks the nearest-original cache as empty, so the first evaluation fills it.
  s.orig_dist[0] = -1.0;

  const time_t start = time(nullptr);
  for (int i = 0; i < s.P; i++) InitializeIndividual(&s, i);
  for (int i = 0; i < s.P; i++) {
    if (p.show_progress > 0) printf("Evaluating initial population: %*d/%d\r", sldata::CounterWidth(s.P), i + 1, s.P);
    s.Evaluate(i, 0);
  }
  *evaluations = s.P;
  const int G = p.generations;
  const int width = sldata::CounterWidth(G);
  if (p.show_progress > 1) printf("Generations: %d/%0*d/%0*d", G, width, 0, width, G);
  fflush(stdout);

  const double special[kKinds] = {0.0,
                                  p.evosmote_undersamplig_mutation_rate,
                                  p.evosmote_oss_mutation_rate,
                                  p.evosmote_cnntl_mutation_rate,
                                  p.evosmote_instance_selection_mutation_rate,
                                  p.evosmote_noise_mutation_rate};
  bool any_special = false;
  // Only positive rates act during the search; negative ones wait for the final operations.
  for (int kind = kUndersampling; kind < kKinds; kind++) any_special |= special[kind] > 0.0;
  const bool undersampling = p.smote_undersampling_ratio > 0.0;
  const bool symmetric = p.instance_selection_symmetric_evolution;
  std::vector<int> list(s.P);
  for (int i = 0; i < s.P; i++) list[i] = i;
  Gains gains;
  int stalled = 0, restarts = 0;
  double previous_best = s.fitness[OrderedSelection(s.fitness.data(), 0, s.P)];
  int g = 0;
  for (; g < G; g++) {
    if (p.evolutionary_scheme != EVOLUTIONARY_SCHEME_CHCGA)
      OnErrorExit(kNotYetImplemented, "Evolutionary scheme for Evo SMOTE");
    // Crossover.
    RandomizeVector(list.data(), s.P);
    // Neighbours in the shuffled list become parents. With P = 4 and the list 2, 0, 3, 1, parents
    // 2 and 0 fill places 4 and 5, parents 3 and 1 places 6 and 7.
    for (int q = 0; q + 1 < s.P; q += 2) {
      const int a = list[q], b = list[q + 1], c1 = s.P + q, c2 = s.P + q + 1;
      // One branch recombines neighbour genes and weights separately; the other hands a slot's
      // gene over together with its weight block.
      if (RandomUniform() < 0.5) {
        HuxCrossover(s.pair[b], s.pair[a], s.pair[c1], s.pair[c2], s.S);
        BLXAlphaCrossoverReal(s.weight[c1], s.weight[c2], s.weight[a], s.weight[b], s.S * inputs,
                              0.0, 1.0);
      } else {
        EvoSMOTECrossover(s.pair[b], s.pair[a], s.pair[c1], s.pair[c2], s.S, s.weight[b],
                          s.weight[a], s.weight[c1], s.weight[c2], inputs);
      }
      if (p.biased_hux_1_ratio > 0.0) {
        BiasedHuxCrossover(s.subset[b], s.subset[a], s.subset[c1], s.subset[c2], s.n + s.S,
                           p.biased_hux_1_ratio);
      } else {
        HuxCrossover(s.subset[b], s.subset[a], s.subset[c1], s.subset[c2], s.n + s.S);
      }
      if (RandomUniform() < 0.5) {
        BLXAlphaCrossover(&s.N[c1], &s.N[c2], &s.N[a], &s.N[b], 1, s.minN, s.maxN);
      } else {
        HuxCrossover(&s.N[b], &s.N[a], &s.N[c1], &s.N[c2], 1);
      }
    }
    for (int c = s.P; c < T; c++) {
      if (p.show_progress > 0) printf("Evaluating new population: %*d/%d\r", sldata::CounterWidth(T), c + 1, T);
      s.Evaluate(c, g);
    }
    *evaluations += s.P;

    // Elitism.
    std::fill(s.elite.begin(), s.elite.end(), 0);
    if (p.elitism_percentage > 0.0) {
      // The elite is ranked among parents and children together and rounded up: P = 50 at 0.05
      // gives 3.
      const int elite = static_cast<int>(std::ceil(s.P * p.elitism_percentage));
      for (int r = 0; r < elite && r < T; r++) s.elite[OrderedSelection(s.fitness.data(), r, T)] = 1;
    }
    // Random mutation: one operator per individual, the first of the chain whose
    // draw succeeds.
    if (p.mutation > kMutationMinimum) {
      for (int i = 0; i < T; i++) {
        if (s.elite[i]) continue;
        bool mutated = true;
        // Each later operator is reached only when the earlier ones did not apply. At rate 0.1
        // with undersampling on, the chances are 0.1, 0.09, 0.081 and 0.0729, leaving 0.6561
        // unchanged. With undersampling off, the second draw is still taken but has no effect.
        if (RandomEvent(p.mutation)) {
          NonUniformMutation(s.pair[i], s.S, g, G, symmetric ? -s.K : 0, s.K, p.bit_mutation);
          // The upper bound K is one past the last neighbour: a gene that reaches it
          // takes the farthest neighbour.
          for (int q = 0; q < s.S; q++) s.pair[i][q] = std::min(s.pair[i][q], s.K - 1);
        } else if (RandomEvent(p.mutation) && undersampling) {
          NonUniformMutation(s.subset[i], s.n + s.S, g, G, 0, 1, p.bit_mutation);
        } else if (RandomEvent(p.mutation)) {
          NonUniformMutationReal(s.weight[i], s.S * inputs, g, G, p.bit_mutation, 0.0, 1.0);
        } else if (RandomEvent(p.mutation)) {
          NonUniformMutation(&s.N[i], 1, g, G, s.minN, s.maxN, 1.0);
        } else {
          mutated = false;
        }
        if (!mutated) continue;
        // The mutated individual replaces the old one even when its fitness falls; marking it as
        // elite keeps the special mutations off it in this generation.
        const double old = s.fitness[i];
        s.Evaluate(i, g);
        s.elite[i] = 1;
        gains.Add(kRandomMutation, s.fitness[i] - old);
      }
    }
    // Special mutations.
    if (any_special) {
      for (int i = 0; i < T; i++) {
        if (s.elite[i]) continue;
        // Applies one special mutation and rescores. The old fitness is read on each call, so the
        // recorded gain belongs to that mutation alone.
        auto apply = [&](MutationKind kind) {
          const double old = s.fitness[i];
          if (kind == kUndersampling) {
            RandomUndersamplingMutation(s.subset[i], s.n, s.labels, s.majority, s.pair[i], s.N[i],
                                        p.smote_undersampling_ratio, s.S, s.maxN);
          } else {
            SelectionMutation(&s, i, kind);
          }
          s.Evaluate(i, g);
          s.elite[i] = 1;
          gains.Add(kind, s.fitness[i] - old);
        };
        // A kind whose rate is not positive takes no draw.
        auto draw = [&](MutationKind kind) { return special[kind] > 0.0 && RandomEvent(special[kind]); };
        if (undersampling && draw(kUndersampling)) {
          apply(kUndersampling);
          continue;
        }
        if (draw(kOSS)) {
          apply(kOSS);
          continue;
        }
        if (draw(kCNNTL)) apply(kCNNTL);
        if (draw(kIS)) {
          apply(kIS);
          continue;
        }
        if (draw(kNoise)) apply(kNoise);
      }
    }
    // Replacement: the P best of parents and offspring, best first.
    for (int i = 0; i < s.P; i++) {
      int best = i;
      // Selection sort over the first P places only; on equal fitness the lower place wins. Later
      // code relies on place 0 holding the best and the worst standing last.
      for (int j = i + 1; j < T; j++)
        if (s.fitness[j] > s.fitness[best]) best = j;
      if (best != i) s.Swap(i, best);
    }
    if (StopCriterionMet(params, static_cast<int64_t>(time(nullptr) - start), g, *evaluations)) {
      ReportSearchStop(out, false, g + 1, *evaluations);
      break;
    }
    if (p.show_progress > 0) {
      double mean = 0.0;
      for (int i = 0; i < s.P; i++) mean += s.fitness[i];
      printf("%*d generation FITNESS(MEAN), PERF, RED, BAL, N, G's: %6.4lf(%6.4lf), %6.4lf, %6.4lf, "
             "%6.4lf, %2d %3d (t = %4lds)\n",
             width, g + 1, s.fitness[0], mean / s.P, s.performance[0], s.reduction[0], s.balance[0],
             s.N[0], stalled + 1, static_cast<long>(time(nullptr) - start));
      printf("MUTATIONS: Random: %7.4lf Undersampling: %7.4lf OSS: %7.4lf CNNTL: %7.4lf IS: %7.4lf "
             "Noise: %7.4lf\n",
             gains.Mean(kRandomMutation), gains.Mean(kUndersampling), gains.Mean(kOSS),
             gains.Mean(kCNNTL), gains.Mean(kIS), gains.Mean(kNoise));
      fflush(stdout);
    }
    // Restart of the worst individuals when the best has not changed for a while.
    if (s.fitness[0] == previous_best) {
      stalled++;
      const int R = p.best_individual_fitness_improvement_generations;
      if (R != 0 && stalled >= R) {
        // With P = 50 and an addition of 0.25, h is 37, so places 37 to 49 are drawn anew.
        const int h = std::max(
            0, std::min(s.P, static_cast<int>((1.0 - p.best_individual_fitness_improvement_addition) *
                                              s.P)));
        // Replacement has just sorted the population, so the places from h on are the worst. The
        // new individuals are left unsorted, and therefore the final choice searches the
        // population again instead of taking place 0.
        for (int i = h; i < s.P; i++) InitializeIndividual(&s, i);
        for (int i = h; i < s.P; i++) {
          if (p.show_progress > 0) printf("Evaluating NEW population: %*d/%d\r", sldata::CounterWidth(s.P), i + 1, s.P);
          s.Evaluate(i, 0);
        }
        if (p.show_progress > 0) printf("%d worst individuals substituted\n", s.P - h);
        restarts++;
        // The stagnation count starts again: otherwise every later generation would
        // restart until the best changes, leaving the new individuals no time.
        stalled = 0;
        // A limit of 0 means no limit. With a limit of 3 the fourth restart ends the search, after
        // its new individuals have been scored.
        if (p.chc_maximum_re_initialization_attempts != 0 &&
            restarts > p.chc_maximum_re_initialization_attempts) {
          ReportSearchStop(out, true, g + 1, *evaluations);
          break;
        }
      }
    } else {
      stalled = 0;
      previous_best = s.fitness[0];
    }
  }
  *generation = g;
  if (p.show_progress > 0) printf("\n");
  fflush(stdout);

  // The best individual's set.
  const int b = OrderedSelection(s.fitness.data(), 0, s.P);
  // The scratch rows still hold whichever individual was scored last, so the best one has to be
  // written again before its rows become part of the set.
  const int added = s.Materialise(b);
  for (int kind = 0; kind < kKinds; kind++) fprintf(out, kMutationLine[kind], gains.Mean(kind));
  fprintf(out, "@EvoSMOTE added instances: %d\n", added);
  fprintf(out, "@EvoSMOTE oversampling: %lf\n", static_cast<double>(added) / s.n);
  fprintf(out, "@EvoSMOTE N: %d\n", s.N[b]);
  const int n_in = s.n;
  // The scratch rows the best individual did not fill leave the set.
  for (int i = s.n + added; i < s.n + s.S; i++) FREE((*data)[i]);
  *n = s.n + added;
  int *keep;
  AllocateOrExit(&keep, static_cast<uint32_t>(*n), kSearch, "s");
  for (int i = 0; i < *n; i++) keep[i] = i < s.n ? s.subset[b][i] : 1;
  // Removal reorders the rows and may move the arrays, so s.data, s.labels and the minority list
  // must not be used from here on; the code below works through *data and *labels.
  const int removed = RemoveUnselectedInstances(data, n, labels, nullptr, keep);
  FREE(keep);
  fprintf(out, "@Number of undersampled instances: %d\n", removed);
  fprintf(out, "@EvoSMOTE undersampling: %lf\n",
          *n - added > 0 ? static_cast<double>(removed) / (*n - added) : 0.0);
  // Negative when the set has grown: from 100 to 130 instances gives -0.3.
  fprintf(out, "@EvoSMOTE reduction: %lf\n", 1.0 - static_cast<double>(*n) / n_in);

  // Final operations for negative rates, in this order.
  const struct {
    double rate;
    MutationKind kind;
    const char *line;
  } finals[] = {
      {p.evosmote_noise_mutation_rate, kNoise, "@Number of removed noisy instances: %d (%d -> %d)\n"},
      {p.evosmote_oss_mutation_rate, kOSS, "@Number of removed instances by OSS: %d (%d -> %d)\n"},
      {p.evosmote_cnntl_mutation_rate, kCNNTL,
       "@Number of removed instances by CNNTL: %d (%d -> %d)\n"},
      {p.evosmote_instance_selection_mutation_rate, kIS,
       "@Number of removed instances by IS algorithm: %d (%d -> %d)\n"},
      {p.evosmote_undersamplig_mutation_rate, kUndersampling,
       "@Number of removed instances by undersampling: %d (%d -> %d)\n"},
  };
  // Each operation works on what the previous one left, so the counts in the report lines follow
  // on from one another.
  for (const auto &f : finals)
    if (f.rate < 0.0) FinalOperation(params, data, n, inputs, classes, labels, s.m, f.kind, f.line);

  for (int i = 0; i < T; i++) {
    FREE(s.pair[i]);
    FREE(s.subset[i]);
    FREE(s.weight[i]);
  }
  for (int k = 0; k < s.M; k++) FREE(s.neighbors[k]);
  FREE(s.neighbors);
}
