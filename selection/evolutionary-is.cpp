// The evolutionary instance-selection driver: four schemes over selection
// vectors, the Wilson-editing start, the memetic local search and the mutations.
#include "selection/evolutionary-is.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <numeric>
#include <vector>

#include "core/distance.h"
#include "core/error.h"
#include "core/genetic.h"
#include "core/matrix.h"
#include "core/names.h"
#include "core/parameters.h"
#include "core/random.h"
#include "data/sl-common.h"
#include "selection/boost-based-is.h"
#include "selection/chc-individual.h"
#include "selection/isfs-mutations.h"
#include "selection/local-k.h"
#include "single/knn-cache.h"
#include "single/knn-votes.h"

namespace {

const char kRule[] = "-------------------------------------------------------\n";

// An individual is spread over four parallel arrays, and these methods keep them aligned. In the
// main population slots 0 .. N - 1 are the parents and N .. 2N - 1 take the offspring; CopyOf
// makes one with a single slot.
struct Population {
  int N = 0, genes = 0;
  std::vector<std::vector<int>> slot;  // 2N individuals
  std::vector<double> fitness, ok, reduction;
  void Swap(int a, int b) {
    std::swap(slot[a], slot[b]);
    std::swap(fitness[a], fitness[b]);
    std::swap(ok[a], ok[b]);
    std::swap(reduction[a], reduction[b]);
  }
  void Copy(int to, int from) {
    // The scores are copied along with the genes, so the copy needs no new evaluation until its
    // genes change.
    slot[to] = slot[from];
    fitness[to] = fitness[from];
    ok[to] = ok[from];
    reduction[to] = reduction[from];
  }
  // The best `count` of the first `among` slots, best first (equal fitness keeps
  // slot order), into slots 0 .. count - 1.
  void KeepBest(int among) {
    // Goes through temporaries, because writing in place would overwrite slots still to be read.
    // Fitness 0.2, 0.9, 0.5 gives the order 1, 2, 0. Afterwards slot 0 is the best and slot N - 1
    // the worst of the population, which the steady-state schemes depend on.
    std::vector<int> order(among);
    OrderedList(fitness.data(), order.data(), among, true);
    std::vector<std::vector<int>> s(among);
    std::vector<double> f(among), o(among), r(among);
    for (int t = 0; t < among; t++) {
      // Each slot number occurs once in the order, so the genes can be moved instead of copied.
      s[t] = std::move(slot[order[t]]);
      f[t] = fitness[order[t]];
      o[t] = ok[order[t]];
      r[t] = reduction[order[t]];
    }
    for (int t = 0; t < among; t++) {
      slot[t] = std::move(s[t]);
      fitness[t] = f[t];
      ok[t] = o[t];
      reduction[t] = r[t];
    }
  }
};

// Carries the run's arguments and counters so that the operators need only the population and a
// slot. The pointers are borrowed and must outlive it; the cache is released by the function that
// built it.
struct Driver {
  const GlobalParameters *p;
  double **data;
  int n, n_features, n_classes, interest;
  const int *labels;
  const double *weights;
  bool local_k, multi;
  int kmin, kmax;
  const double *scale;
  int **index;
  int **cache;
  const int *subspace;
  double evaluations = 0.0;

  void Evaluate(Population &P, int i) {
    // Fills fitness, ok and reduction together. Whatever changes genes has to come here before the
    // fitness is compared again, or old scores decide.
    P.fitness[i] = EvaluateCHCIndividual(p, P.slot[i].data(), &P.ok[i], &P.reduction[i], data, n,
                                         p->classification_weight, p->reduction_weight, labels,
                                         weights, interest, cache, n_features, n_classes, local_k,
                                         scale, index, subspace, 0);
    evaluations += 1;
  }
  // "Multi-select only minority class": no instance of the majority class
  // (the other class of a two-class problem) is kept more than once.
  void LimitMajority(int *individual) const {
    if (!(multi && p->multi_select_only_minority_class)) return;
    // Class of interest 1 gives majority 0, and 0 gives 1; the formula only makes sense for two
    // classes.
    const int majority = (interest + 1) % 2;
    for (int i = 0; i < n; i++)
      if (labels[i] == majority && individual[i] > 1) individual[i] = 1;
  }
  void Cross(const int *a, const int *b, int *c1, int *c2) const {
    // Instance genes and k genes are crossed apart, the k genes starting at offset n. The limit
    // follows at once, so the children are ready to be scored.
    HuxCrossover(a, b, c1, c2, n);
    if (local_k) UniformCrossover(a + n, b + n, c1 + n, c2 + n, n);
    LimitMajority(c1);
    LimitMajority(c2);
  }
  bool Mutate(int *genes, int g) const {
    return RandomMutation(p, genes, n, labels, interest, local_k, p->bit_mutation, kmin, kmax, g,
                          p->generations);
  }

  // The record the borrowed mutations run with: the individual holds instance
  // genes (and k genes), never feature genes, whatever "Feature selection" says.
  GlobalParameters mutation_params;
  // True until the first local k mutation of the run, which passes it on as the rebuild flag.
  bool first_local_k = true;
  int local_k_accepted = 0;
  double local_k_increment = 0.0;

  // The individual has changed: the majority limit, then a fresh evaluation.
  void Changed(Population &P, int i) {
    // The limit has to come first, because the fitness must belong to the genes that are kept.
    LimitMajority(P.slot[i].data());
    Evaluate(P, i);
  }
  // `copy` (one slot) replaces slot i of P when it is at least as fit.
  static bool Accept(Population &P, int i, const Population &copy) {
    // A tie is accepted, so the search can drift between equally good selections.
    if (copy.fitness[0] < P.fitness[i]) return false;
    P.slot[i] = copy.slot[0];
    P.fitness[i] = copy.fitness[0];
    P.ok[i] = copy.ok[0];
    P.reduction[i] = copy.reduction[0];
    return true;
  }
  static Population CopyOf(const Population &P, int i) {
    Population one;
    // Only the genes are taken over and the scores start at 0, so Evaluate has to run on the copy
    // before Accept compares it.
    one.slot.assign(1, P.slot[i]);
    one.fitness.assign(1, 0.0);
    one.ok.assign(1, 0.0);
    one.reduction.assign(1, 0.0);
    return one;
  }
  // The k genes of individual i from the best k of each instance: over the whole
  // training set, or (kept only when not worse) over the instances it selects.
  void LocalKMutation(Population &P, int i) {
    // Read before it is cleared, so exactly one call of the run passes true, whichever branch it
    // takes.
    const bool rebuild = first_local_k;
    first_local_k = false;
    // In this branch the k genes are overwritten in place and stay even when the fitness falls.
    if (RandomEvent(p->local_k_mutation_with_no_selection)) {
      int *x = P.slot[i].data();
      OptimalLocalK(&mutation_params, x + n, data, n, labels, p->is_use_cache, n_features,
                    n_classes, interest, nullptr, rebuild, scale, index);
      Evaluate(P, i);
      return;
    }
    Population copy = CopyOf(P, i);
    int *x = copy.slot[0].data();
    // Here the copy's own instance genes are passed as the selection, where the branch above
    // passes none. The k genes are written into the copy and reach P only through Accept.
    OptimalLocalK(&mutation_params, x + n, data, n, labels, p->is_use_cache, n_features, n_classes,
                  interest, x, rebuild, scale, index);
    Evaluate(copy, 0);
    // Saved now because Accept overwrites the fitness the gain is measured against.
    const double before = P.fitness[i];
    if (!Accept(P, i, copy)) return;
    local_k_accepted++;
    local_k_increment += P.fitness[i] - before;
    if (p->verbose > 1)
      fprintf(p->output_file, "@Local k mutation fitness increment: %lf\n", P.fitness[i] - before);
  }

  void Mutations(Population &P, int first, int last) {
    const GlobalParameters &o = *p;
    // A rate of 1e-6 or less switches a mutation off before any random number is drawn, so a
    // disabled mutation does not shift the random sequence of the others. The same holds for the
    // rates below.
    if (o.rnn_is_mutation > 1e-6)
      for (int i = first; i < last; i++) {
        if (!RandomEvent(o.rnn_is_mutation)) continue;
        // A result other than 0 is taken as a change, and only then is the individual limited and
        // scored again. The new genes stay whatever the fitness becomes.
        if (RNNMutationCHC(p, P.slot[i].data(), i, n, labels, weights, interest, cache, data,
                           n_features, n_classes, &evaluations, local_k, scale, index,
                           subspace) != 0)
          Changed(P, i);
      }
    // The classic selections run on the individual in the order of this list.
    const struct {
      double rate;
      int method;
    } classic[] = {{o.drop3_mutation, ISALGORITHM_DROP3},
                   {o.icf_mutation, ISALGORITHM_ICF},
                   {o.mss_mutation, ISALGORITHM_MSS},
                   {o.ib3_mutation, ISALGORITHM_IB3},
                   {o.rnn_standard_mutation, ISALGORITHM_RNN}};
    // Each method goes through all individuals before the next starts, so one individual can pass
    // through several, each working on the result of the one before.
    for (const auto &m : classic) {
      if (m.rate <= 1e-6) continue;
      for (int i = first; i < last; i++) {
        if (!RandomEvent(m.rate)) continue;
        if (InstanceSelectionMutation(&mutation_params, P.slot[i].data(), n, labels, data,
                                      n_features, m.method, n_classes, index, subspace) != 0)
          Changed(P, i);
      }
    }
    if (o.boost_based_is_mutation > 1e-6)
      for (int i = first; i < last; i++) {
        if (!RandomEvent(o.boost_based_is_mutation)) continue;
        // The search direction is set in a private copy, so the draw does not leak into the run's
        // own parameters.
        GlobalParameters search = o;
        search.heuristic_search = RandomUniform() < 0.5 ? SEARCH_SFS : SEARCH_SBS;
        // Works on a copy that replaces the individual only when it is at least as fit, unlike the
        // mutations above.
        Population one = CopyOf(P, i);
        BoostBasedInstanceSelection(&search, one.slot[0].data(), data, n, labels, o.is_use_cache,
                                    n_features, n_classes, o.k_nn_with_weighted_votes, nullptr,
                                    nullptr, interest, true, index, nullptr, nullptr, subspace);
        LimitMajority(one.slot[0].data());
        Evaluate(one, 0);
        Accept(P, i, one);
      }
    if (o.add_is_mutation > 1e-6)
      for (int i = first; i < last; i++) {
        if (!RandomEvent(o.add_is_mutation)) continue;
        if (AddIorFMutation(&mutation_params, P.slot[i].data(), n, labels, data, n_features,
                            false, true, &evaluations, interest, n_classes) != 0)
          Changed(P, i);
      }
    if (local_k && o.local_k_mutation_rate > 1e-6)
      for (int i = first; i < last; i++)
        if (RandomEvent(o.local_k_mutation_rate)) LocalKMutation(P, i);
  }
};

// The add mutation votes over dense rows in the full feature space only.
void RefuseUnsupportedMutations(const GlobalParameters &o, bool local_k, int **index,
                                const int *subspace) {
  // Tests the same 1e-6 limit as Driver::Mutations, so a combination is refused only when the
  // mutation could run, and before any search time is spent.
  if (o.add_is_mutation > 1e-6 && index != nullptr)
    OnErrorExit(kNotYetImplemented, "Add IS mutation for sparse data");
  if (o.add_is_mutation > 1e-6 && subspace != nullptr)
    OnErrorExit(kNotYetImplemented, "Add IS mutation with subspaces");
  if (local_k && o.local_k_mutation_rate > 1e-6 && subspace != nullptr)
    OnErrorExit(kNotYetImplemented, "Local k with subspaces");
}

}  // namespace

void MemeOptimization(int *individual, int **neighbors_cache, int n, const int *labels) {
  // Holds the instances still selected. Its order has no meaning, since candidates are drawn at
  // random.
  std::vector<int> list;
  for (int i = 0; i < n; i++)
    if (individual[i] != 0) list.push_back(i);
  std::vector<char> tried(n, 0);
  // The first selected entry of row j, and the one after it.
  auto first_after = [&](int j, int skip) {
    // Follows row j from its nearest entry outwards, so the first selected hit is j's nearest
    // selected instance. A skip of -1 excludes nobody; passing c gives the neighbour that would
    // take over if c left.
    for (int t = 0; t < n; t++) {
      const int x = neighbors_cache[j][t];
      if (x < 0 || individual[x] == 0 || x == skip) continue;
      return x;
    }
    return -1;
  };
  // Stops at one selected instance, so the selection is never emptied. Each turn either marks a
  // candidate as tried or shortens the list, which ends the loop.
  while (list.size() > 1) {
    int untried = 0;
    for (int c : list) untried += !tried[c];
    if (untried == 0) break;
    int at;
    // Draws until it meets an untried candidate; the count above makes sure that there is one.
    do {
      at = RandomIndex(0, static_cast<int>(list.size()));
    } while (tried[list[at]]);
    const int c = list[at];
    int gain = 0;
    for (int j = 0; j < n; j++) {
      // Only instances whose nearest selected neighbour is c can change their result when c goes.
      if (first_after(j, -1) != c) continue;
      const int next = first_after(j, c);
      // The instance gains if its next neighbour has the right class and loses if c had it. When c
      // is right for two instances and their next neighbours for one of them, the gain is 1 - 2 =
      // -1 and c stays.
      if (next >= 0 && labels[j] == labels[next]) gain++;
      if (labels[j] == labels[c]) gain--;
    }
    // A gain of 0 still removes c, since a smaller selection with the same result is preferred. An
    // instance that stays is cut to one copy, as this nearest-neighbour test cannot tell copies
    // apart.
    if (gain < 0) {
      tried[c] = 1;
      if (individual[c] > 1) individual[c] = 1;
      continue;
    }
    individual[c] = 0;
    // Removal by moving the last entry into the gap.
    list[at] = list.back();
    list.pop_back();
    // Without c other instances have new nearest neighbours, so earlier refusals no longer hold
    // and all candidates are open again.
    std::fill(tried.begin(), tried.end(), 0);
  }
}

double EvolutionaryInstanceSelection(const GlobalParameters *params, int *S, double **data, int n,
                                     const int *labels, const double *weights, bool filter_noise,
                                     bool use_cache, int n_features, int *generation,
                                     double *evaluations, int n_classes, int class_of_interest,
                                     int scheme, bool local_k, int kmin, int kmax,
                                     const double *distance_scale, int **index,
                                     int **neighbors_cache, const int *subspace) {
  const GlobalParameters &o = *params;
  const bool multi = o.multi_selection_of_instances;
  if (multi && !((o.k_nn_k != 1 && o.chc_wrapper == LEARNER_K_NN) || o.evolutionary_local_k_is))
    OnErrorExit(kNotYetImplemented,
                "Multi-selection of instances not valid for k=1 or wrapper not k-NN");
  if (local_k && o.chc_wrapper != LEARNER_K_NN)
    OnErrorExit(kNotYetImplemented, "Local k not valid for other method than k-NN");
  if (o.performance_measure == PERFORMANCE_GMEAN && n_classes != 2)
    OnErrorExit(kNotYetImplemented, "Cannot use G measure with more than 2 classes");
  // A cache from the caller is preferred and never freed here; one is built only for the k-NN
  // wrapper.
  const bool builds_cache = use_cache && neighbors_cache == nullptr && o.chc_wrapper == LEARNER_K_NN;
  // MemeOptimization reads the cache rows directly, so this scheme cannot start without them.
  if (scheme == EVOLUTIONARY_SCHEME_SSMA && neighbors_cache == nullptr && !builds_cache)
    OnErrorExit(kInvalidArguments, "Steady state memetic algorithm needs a neighbors cache");
  if (local_k && o.evolutionary_local_k_is && o.add_is_mutation > 1e-6)
    OnErrorExit(kNotYetImplemented, "Add instance mutation for evolutionary local k");
  RefuseUnsupportedMutations(o, local_k, index, subspace);
  int own_generation = 0;
  // The caller may pass NULL; the loop counter then runs in a local variable.
  if (generation == nullptr) generation = &own_generation;
  *generation = 0;
  // Returns before anything is allocated; *generation is 0 by now and *evaluations is left
  // untouched.
  if (n <= 0) return 0.0;

  Driver d;
  d.p = params;
  d.data = data;
  d.n = n;
  d.n_features = n_features;
  d.n_classes = n_classes;
  // A negative class of interest stands for class 0.
  d.interest = class_of_interest >= 0 ? class_of_interest : 0;
  d.labels = labels;
  d.weights = weights;
  d.local_k = local_k;
  d.multi = multi;
  d.kmin = kmin;
  d.kmax = kmax;
  d.scale = distance_scale;
  d.index = index;
  d.subspace = subspace;
  d.cache = neighbors_cache;
  d.mutation_params = o;
  d.mutation_params.feature_selection = false;
  if (builds_cache) {
    // Row i in increasing distance from i, each distance to j divided by scale[j].
    int size = 0;
    ConstructAllNeighborsCache(data, n, n_features, nullptr, &d.cache, distance_scale, index,
                               &size, subspace, false);
  }

  // Wilson editing: the instances the leave-one-out k-NN misclassifies are
  // removed, each class keeping at least one.
  for (int i = 0; i < n; i++) S[i] = 1;
  if (filter_noise) {
    // All instances vote except the one being judged, whose entry is set to 0 for its own vote and
    // back to 1 afterwards.
    std::vector<int> vote(n, 1), neighbours(o.k_nn_k > 0 ? o.k_nn_k : 1), count(n_classes, 0);
    std::vector<char> noisy(n, 0);
    for (int i = 0; i < n; i++) {
      count[labels[i]]++;
      vote[i] = 0;
      noisy[i] = kNearestNeighbourCache(i, vote.data(), n, neighbours.data(), labels, o.k_nn_k,
                                        d.cache, data, n_features, n_classes,
                                        o.k_nn_with_weighted_votes, distance_scale, nullptr, index,
                                        subspace) != labels[i];
      vote[i] = 1;
    }
    int removed = 0;
    // Starts only when the class counts are complete, because they decide whether a noisy instance
    // may go.
    for (int i = 0; i < n; i++)
      if (noisy[i] && count[labels[i]] > 1) {
        S[i] = 0;
        count[labels[i]]--;
        removed++;
      }
    if (o.verbose > 0)
      fprintf(o.output_file, "Wilson's editing reduction: %d (%6.4lf%%) \n", removed,
              static_cast<double>(removed) / n);
  }

  const int K = local_k ? kmax : o.k_nn_k;
  // The default start share falls as k grows, in integer division: k = 1 gives 1 / 2, k = 5 gives
  // 1 / 4.
  const double p_high = o.initial_percentage > 1e-6 ? o.initial_percentage : 1.0 / (o.k_nn_k / 2 + 2);
  double p_low = p_high;
  if (multi && o.multi_selection_adjust_initial_percentage) {
    // Multiplicities are drawn evenly from 1 .. m, so their mean is (m + 1) / 2, and the lower
    // bound is divided by it. With K = 5, m is 3 and the mean 6 / 3 = 2, so 0.25 becomes 0.125.
    const int m = K / 2 + 1;
    p_low = p_high / (static_cast<double>(m * (m + 1) / 2) / m);
    fprintf(o.output_file, "Initial percentage adjusted: %lf", o.initial_percentage);
    fprintf(o.output_file, " => %lf\n", p_low);
  }

  // Crossover needs two parents, so smaller populations are raised to 2.
  const int N = o.individuals > 1 ? o.individuals : 2;
  // With local k each individual carries n multiplicities followed by n values of k.
  const int genes = local_k ? 2 * n : n;
  Population P;
  P.N = N;
  P.genes = genes;
  P.slot.assign(2 * N, std::vector<int>(genes, 0));
  P.fitness.assign(2 * N, 0.0);
  P.ok.assign(2 * N, 0.0);
  P.reduction.assign(2 * N, 0.0);
  for (int i = 0; i < N; i++) {
    int *g = P.slot[i].data();
    for (int j = 0; j < n; j++) {
      // What the editing removed starts at 0 in every individual.
      if (S[j] == 0) continue;
      // Each gene draws its own probability between the two bounds, so the selected share varies.
      // With equal bounds it is simply p_high.
      const double q = p_low + RandomUniform() * (p_high - p_low);
      const double u = RandomUniform();
      // For K = 5 the multiplicities run from 1 to 3; a draw of 0.5 gives 0.5 * 3 + 1 = 2.5, cut
      // to 2.
      if (q > u) g[j] = multi ? static_cast<int>(RandomUniform() * (K / 2 + 1) + 1) : 1;
      if (local_k) g[n + j] = static_cast<int>(RandomUniform() * (kmax + 1 - kmin) + kmin);
    }
    d.LimitMajority(g);
  }
  for (int i = 0; i < N; i++) d.Evaluate(P, i);
  if (o.verbose > 3) {
    fprintf(o.output_file, "Indiv\tOk\tReduc\tFitness\nInitial Population\n%s", kRule);
    for (int i = 0; i < N; i++)
      fprintf(o.output_file, "%d\t%6.4lf\t%6.4lf\t%6.4lf\n", i, P.ok[i], P.reduction[i],
              P.fitness[i]);
  }
  d.evaluations = N;
  const bool steady = scheme == EVOLUTIONARY_SCHEME_SSGA || scheme == EVOLUTIONARY_SCHEME_SSMA;
  if (steady) {
    // Replacement takes the last two slots for the two worst, so the population has to be sorted
    // before the first generation.
    P.KeepBest(N);
    if (o.verbose > 3) fputs(kRule, o.output_file);
  }

  // Half the number of instances expected at the mean start share: n = 200 with both bounds at
  // 0.25 gives 25. It is the distance two parents must reach in the CHC scheme, both at the start
  // and after a restart.
  const int d0 = static_cast<int>((p_high + p_low) * 0.5 * 0.5 * n);
  int threshold = d0;
  std::vector<int> list(2 * N);
  std::iota(list.begin(), list.end(), 0);
  const int width = sldata::CounterWidth(o.generations);
  const bool progress = o.show_progress > 1;
  if (progress) printf("Generations: %d/%0*d/%0*d", o.generations, width, 0, width, o.generations);
  const time_t start = time(nullptr);
  for (*generation = 0; *generation < o.generations; ++*generation) {
    const int g = *generation;
    fflush(stdout);
    if (scheme == EVOLUTIONARY_SCHEME_CHCGA) {
      // Shuffles the first N entries only, so they stay a permutation of the parents and
      // neighbours in the list form random pairs. With odd N the last one sits out.
      RandomizeVector(list.data(), N);
      int offspring = N;
      for (int i = 0; i + 1 < N; i += 2) {
        const int *a = P.slot[list[i + 1]].data(), *b = P.slot[list[i]].data();
        // Parents that are too alike do not mate. The distance covers all genes, the k genes
        // included.
        if (HammingDistance(a, b, genes) < threshold) continue;
        d.Cross(a, b, P.slot[offspring].data(), P.slot[offspring + 1].data());
        offspring += 2;
      }
      if (offspring == N) {
        // No pair mated: the threshold drops and the generation ends here.
        threshold--;
        continue;
      } else {
        // The offspring are scored first, because the mutations compare against the fitness stored
        // in the slot.
        for (int i = N; i < offspring; i++) d.Evaluate(P, i);
        d.Mutations(P, 0, offspring);
        // Parents and offspring compete for the N places together.
        P.KeepBest(offspring);
      }
    } else if (steady) {
      // The two draws are independent, so both parents may be the same individual.
      const int first = BinaryTournament(P.fitness.data(), N);
      const int second = BinaryTournament(P.fitness.data(), N);
      d.Cross(P.slot[second].data(), P.slot[first].data(), P.slot[N].data(),
              P.slot[N + 1].data());
      for (int c = N; c < N + 2; c++) {
        d.Mutate(P.slot[c].data(), g);
        d.Evaluate(P, c);
      }
      if (scheme == EVOLUTIONARY_SCHEME_SSMA)
        for (int c = N; c < N + 2; c++) {
          // The population is sorted, so N - 1 is its worst. A child that beats it always gets the
          // local search, any other with a chance of 1 in 16.
          const double chance = P.fitness[c] > P.fitness[N - 1] ? 1.0 : 0.0625;
          if (!RandomEvent(chance)) continue;
          MemeOptimization(P.slot[c].data(), d.cache, n, labels);
          d.Evaluate(P, c);
        }
      int better = N, worse = N + 1;
      if (P.fitness[N + 1] > P.fitness[N]) std::swap(better, worse);
      // The better child tries the second worst place first, and only if it wins there may the
      // other child try the last. With the two worst at 0.5 and 0.4, children of 0.45 and 0.3
      // change only the last slot. The loser moves to a child slot, which the next generation
      // overwrites.
      if (N >= 2 && P.fitness[better] > P.fitness[N - 2]) {
        P.Swap(N - 2, better);
        if (P.fitness[worse] > P.fitness[N - 1]) P.Swap(N - 1, worse);
      } else if (P.fitness[better] > P.fitness[N - 1]) {
        P.Swap(N - 1, better);
      }
      d.Mutations(P, 0, N);
      // Restores the order that the tournament of replacement relies on, since new children and
      // mutations have changed the fitness values.
      P.KeepBest(N);
    } else if (scheme == EVOLUTIONARY_SCHEME_GGA) {
      // Truncated: an elitism of 0.25 with N = 10 keeps 2 individuals.
      const int elite = static_cast<int>(o.gga_elitism * N);
      for (int r = 0; r < N; r++) {
        // The first places go to the best in order of rank, the others to winners of tournaments
        // of two. All are copies in the offspring half, so the parents stay intact while they are
        // being selected from.
        const int from = r < elite ? OrderedSelection(P.fitness.data(), r, N)
                                   : TournamentSelection(P.fitness.data(), 2, N);
        P.Copy(N + r, from);
        list[r] = N + r;
      }
      // Held within 0 .. N, so that shuffling cannot start outside the list. The elite before this
      // point takes no part in crossover.
      const int from = std::min(std::max(elite, 0), N);
      RandomizeVector(list.data() + from, N - from);
      for (int r = from; r + 1 < N; r += 2) {
        if (!RandomEvent(o.gga_crossover_probability)) continue;
        // The parents are copied because the children are written into the same slots.
        std::vector<int> a = P.slot[list[r]], b = P.slot[list[r + 1]];
        HuxCrossover(a.data(), b.data(), P.slot[list[r]].data(), P.slot[list[r + 1]].data(), n);
        if (local_k)
          UniformCrossover(a.data() + n, b.data() + n, P.slot[list[r]].data() + n,
                           P.slot[list[r + 1]].data() + n, n);
      }
      // Starts at 1, so the first offspring, the best individual whenever there is an elite, is
      // not mutated here.
      for (int j = 1; j < N; j++)
        if (RandomEvent(o.gga_mutation) && d.Mutate(P.slot[N + j].data(), g))
          d.LimitMajority(P.slot[N + j].data());
      // Every offspring is scored again, the elite included, so a generation costs at least N
      // evaluations.
      for (int j = 0; j < N; j++) d.Evaluate(P, N + j);
      for (int j = 0; j < N; j++) P.Copy(j, N + j);
      d.Mutations(P, 0, N);
    } else {
      OnErrorExit(kNotYetImplemented, "Bad evolutionary scheme");
    }

    // Searched for, not taken from slot 0, because the generational scheme leaves the population
    // unsorted.
    const int best = OrderedSelection(P.fitness.data(), 0, N);
    if (o.verbose > 3) {
      fprintf(o.output_file, "Indiv\tOk\tReduc\tFitness\n%s", kRule);
      for (int i = 0; i < N; i++)
        fprintf(o.output_file, "%02d\t%6.4lf\t%6.4lf\t%6.4lf\n", i, P.ok[i], P.reduction[i],
                P.fitness[i]);
      fputs(kRule, o.output_file);
    }
    if (o.verbose > 1)
      fprintf(o.output_file, "Best[%3d]\tAccuracy: %6.4lf\tReduction: %6.4lf\tFitness: %6.4lf\n",
              g, P.ok[best], P.reduction[best], P.fitness[best]);
    // Leaving by break skips the increment, so *generation stays at g, while the message counts
    // from 1. A run through all generations leaves it at their number.
    if (StopCriterionMet(params, static_cast<int64_t>(time(nullptr) - start), g, d.evaluations)) {
      fprintf(o.output_file, "Reached limit at generation %d and %d evaluations\n", g + 1,
              static_cast<int>(d.evaluations));
      break;
    }
    // At a threshold of 0 every pair mates, because no distance is below it. The generation after
    // the threshold reaches 0 therefore always gets as far as this test.
    if (scheme == EVOLUTIONARY_SCHEME_CHCGA && threshold <= 0) {
      if (!o.reinitialize_at_distance_0) {
        fprintf(o.output_file, "Staled population finishing\n");
        break;
      }
      if (o.verbose > 2) fprintf(o.output_file, "Staled population reinitialized\n");
      // The best moves to slot 0 and survives the restart unchanged; the others are rebuilt from
      // it.
      if (best != 0) P.Swap(0, best);
      for (int i = 1; i < N; i++) {
        P.slot[i] = P.slot[0];
        int *x = P.slot[i].data();
        // A gene changes with probability 0.35, and the remainder brings it back to 0 or 1: 0
        // becomes 1, 1 becomes 0, 2 becomes 1.
        for (int j = 0; j < n; j++)
          if (RandomEvent(0.35)) x[j] = (x[j] + 1) % 2;
        if (local_k)
          for (int j = n; j < 2 * n; j++)
            if (RandomEvent(0.35)) x[j] = RandomIndex(kmin, kmax + 1);
        d.LimitMajority(x);
        d.Evaluate(P, i);
      }
      // The new population starts with the full mating distance again.
      threshold = d0;
    }
    if (progress)
      printf("\rGenerations: %d/%0*d/%0*d", o.generations, width, g + 1, width,
             o.generations - g - 1);
  }
  if (progress) printf("\n");
  if (d.local_k_accepted > 0)
    fprintf(o.output_file, "Local k mutation average fitness increment: %lf\n",
            d.local_k_increment / d.local_k_accepted);
  const int best = OrderedSelection(P.fitness.data(), 0, N);
  int kept = 0;
  for (int i = 0; i < n; i++) {
    // With local k the caller's S needs 2n entries: the multiplicities first, then the k values.
    S[i] = P.slot[best][i];
    kept += S[i] != 0;
    if (local_k) S[n + i] = P.slot[best][n + i];
  }
  if (evaluations) *evaluations = d.evaluations;
  // Only a cache built here is freed; one passed in still belongs to the caller.
  if (builds_cache) FreeCacheMatrix(&d.cache, n);
  return static_cast<double>(kept) / n;
}
