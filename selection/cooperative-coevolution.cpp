// Cooperative coevolutionary instance selection for multi-label data: one
// subpopulation of instance selections per label and a population of combinations
// of their members (after N. Garcia-Pedrajas et al., "A cooperative coevolutionary
// algorithm for instance selection for instance-based learning", Machine Learning
// 78, 2010).
#include "selection/cooperative-coevolution.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/genetic.h"
#include "core/hash-table.h"
#include "core/matrix.h"
#include "core/names.h"
#include "core/openmp.h"
#include "core/parameters.h"
#include "core/random.h"
#include "core/vector.h"
#include "multilabel/label-models.h"
#include "selection/candidate-fitness.h"
#include "selection/search-cache.h"
#include "selection/subpopulations.h"

namespace {

// The exponent of the non-uniform steps.
constexpr double kNonUniformExponent = 5.0;
// A member weight above this needs a population.
constexpr double kWeightMinimum = 1e-6;
// Nested parallel levels: the labels, and the slots of one label's generation.
constexpr int kNestedLevels = 2;
// Draws of the SSGA parents by roulette before falling back to uniform draws (a
// roulette whose mass lies on the two worst combinations would never end).
constexpr int kRouletteAttempts = 1000;

// The training set, the subpopulations and the method of a search, without a
// population.
SubpopulationContext TrainingContext(GlobalParameters *params, double **data, int **labels,
                                     int *n_labels, int n, int L, int features, int **index,
                                     int ***subpops, int method) {
  // The caller still has to attach the cache, and the population arrays if it has them. Both
  // searches build this context first, because building the neighbour cache reads the training set
  // out of it.
  SubpopulationContext ctx;
  SetSearchTrainingSet(&ctx, params, n, data, labels, n_labels, L, features, index, method);
  ctx.Ps = params->subpopulations_size;
  ctx.subpops = subpops;
  ctx.n_subpopulations = L;
  return ctx;
}

// A bounded non-uniform move of value within [low, high] (the draws u, then u').
double NonUniformMove(double value, double low, double high, double s) {
  // The first draw picks the direction and the second the length, as a share of the distance to
  // the bound on that side, scaled by s. With value 0.4 in [0, 1], s = 0.5 and a second draw of
  // 0.5, the result is 0.4 + 0.5 * 0.6 * 0.5 = 0.55 upwards or 0.4 - 0.5 * 0.4 * 0.5 = 0.3
  // downwards.
  if (RandomUniform() < 0.5) {
    value += RandomUniform() * (high - value) * s;
  } else {
    value -= RandomUniform() * (value - low) * s;
  }
  // With s at most 1 the step cannot pass the bound it moves towards, so the clamp matters for
  // rounding and for a value that was outside the range on entry.
  return AssignWithinBoundsScalar(low, value, high);
}

// BLX-0.5 of one real gene of two parents: lo - I/2 + u 2I, within [low, high].
double BlendedValue(double a, double b, double low, double high) {
  const double lo = std::min(a, b), hi = std::max(a, b), I = hi - lo;
  return AssignWithinBoundsScalar(low, lo - 0.5 * I + RandomUniform() * (I + I), high);
}

// Supplies the "*" field widths of the progress and report lines, so that running counters line up
// with their totals.
int DigitsOf(int value) { return CounterWidth(value); }

// ---------------------------------------------------------------------------
// The search with a population
// ---------------------------------------------------------------------------

struct Coevolution {
  GlobalParameters *params;
  // Holds the same population, fitness, qs and k pointers as the fields below, not copies of the
  // arrays. Changes made in place are seen through both; reallocating one of those arrays would
  // leave the context pointing at the old one.
  SubpopulationContext set;
  // P combinations survive a generation and Ps members make up each label's subpopulation. slots
  // is the number of combination rows allocated, which includes room for CHCGA offspring.
  int n, L, P, Ps, slots;
  bool chc;              // CHCGA (2P slots) or SSGA (P)
  bool weighted;         // weighted quorum sensing
  // One row of L entries per slot. Entry l is the index of a member in label l's subpopulation,
  // and a negative entry means that the label contributes no member.
  int **population;
  // The first three run parallel to the population rows and have to move with them. cummulative is
  // scratch space for the SSGA roulette and is rebuilt at the start of each SSGA generation.
  double *fitness, *performance, *qs, *cummulative;
  int *k;
  // elite holds a 0/1 flag per surviving slot, and elite_list receives the slot numbers of the
  // best combinations while the flags are being set.
  int *elite, *elite_list;
  // elite_members[l][m] is 1 when some elite combination uses member m of label l. MarkElite
  // rebuilds it, and both the subpopulation generations and the bit-flipping memetic step receive
  // it.
  int **elite_members;
  int ***subpops;
  char *first_time;
  // Each label's row has 2 Ps entries. The first Ps belong to the current members, which is the
  // part the initial weights fill.
  double **subpop_fitness, **subpop_accuracy;
  int *minimum_distance;
  // difference holds each label's mass in the roulette that selects a subpopulation by relevance,
  // and cprobability its running sums.
  double *difference, *cprobability;
  int *order;
  HashTable *ht;          // per label (with "ML Use hash table")
  // Created, reported and destroyed only when use_hash is set; elsewhere a null pointer is passed
  // in its place.
  HashTable population_hash;
  bool use_hash;
  int cache_rows;
};

// Runs body(i) for i = first .. last - 1: in a parallel loop whose iterations draw
// from generator states of their own when the fitness trains models, otherwise in
// order on the calling thread (a state per iteration would cost more than the few
// reductions such a fitness computes).
template <typename Body>
void ForEachCandidate(const GlobalParameters *params, int first, int last, Body body) {
  // The body has to write only to what belongs to its own index i, since on this branch several
  // indices may run at the same time.
  if (FitnessTrainsModels(params)) {
    ForEachWithMemberState(first, last, body);
  } else {
    for (int i = first; i < last; i++) body(i);
  }
}

// Scores slots first .. last - 1, each merged from its members. The null selection argument is
// what asks for that merge; the bit-flipping memetic step does the reverse and passes a ready
// selection with a null combination.
void EvaluateCombinations(Coevolution *c, int first, int last, int generation) {
  HashTable *hash = c->use_hash ? &c->population_hash : nullptr;
  ForEachCandidate(c->params, first, last, [&](int j) {
    c->fitness[j] = CombinationFitness(c->set, c->population[j], nullptr, &c->qs[j], c->k[j],
                                       &c->performance[j], hash, generation);
  });
}

// Exchanges the row pointers instead of L entries, together with everything stored per
// combination. The elite flags are not moved, as they belong to slots, so MarkElite has to run
// after any reordering before the flags are used again.
void SwapCombinations(Coevolution *c, int a, int b) {
  if (a == b) return;
  std::swap(c->population[a], c->population[b]);
  std::swap(c->fitness[a], c->fitness[b]);
  std::swap(c->performance[a], c->performance[b]);
  std::swap(c->qs[a], c->qs[b]);
  std::swap(c->k[a], c->k[b]);
}

// The qs and then the k of two children from their parents, by BLX-0.5.
void BlendChildren(Coevolution *c, int a, int b, int child1, int child2) {
  // The child slots must differ from the parents' slots, because the first child's value is stored
  // before the second child's is computed from the same parents. CHCGA writes to the offspring
  // half, and SSGA redraws its parents until neither is a slot to be replaced.
  const GlobalParameters &p = *c->params;
  const double qmin = p.minimum_quorum_sensing_threshold, qmax = p.maximum_quorum_sensing_threshold;
  c->qs[child1] = BlendedValue(c->qs[a], c->qs[b], qmin, qmax);
  c->qs[child2] = BlendedValue(c->qs[a], c->qs[b], qmin, qmax);
  const double kmin = p.ml_knn_minimum_k, kmax = p.ml_knn_maximum_k;
  // The blend is done in real numbers and then truncated. Parents with k = 5 and k = 9 span 3 to
  // 11, and a draw of 0.5 gives 5 - 2 + 0.5 * 8 = 7.
  c->k[child1] = static_cast<int>(BlendedValue(c->k[a], c->k[b], kmin, kmax));
  c->k[child2] = static_cast<int>(BlendedValue(c->k[a], c->k[b], kmin, kmax));
}

// Pairs the P parents at random, writes two children per pair behind them and keeps the best P of
// parents and children together. A parent is therefore lost only when enough others score at least
// as well. list must hold the slot numbers 0 .. P - 1 on entry; shuffling keeps it so for the next
// call.
void CHCGAGeneration(Coevolution *c, int *list, int generation) {
  const int P = c->P;
  RandomizeVector(list, P);
  const int pairs = P / 2;
  for (int t = 0; t < pairs; t++) {
    const int a = list[2 * t], b = list[2 * t + 1];
    HuxCrossover(c->population[b], c->population[a], c->population[P + 2 * t],
                 c->population[P + 2 * t + 1], c->L);
    BlendChildren(c, a, b, P + 2 * t, P + 2 * t + 1);
  }
  // With an odd P the last entry of the shuffled list has no partner and the last offspring slot
  // stays unused: P = 5 gives two pairs and T = 9. Selecting over 2P slots would let that stale
  // slot compete.
  const int T = P + 2 * pairs;
  EvaluateCombinations(c, P, T, generation);
  // A partial selection sort: step j finds the best of slots j .. T - 1 and swaps it into slot j.
  // After P steps the survivors stand in slots 0 .. P - 1 in order of fitness, and the rest is
  // free for the next offspring.
  for (int j = 0; j < P; j++) SwapCombinations(c, j, j + OrderedSelection(c->fitness + j, 0, T - j));
}

// Both parents of a generation share one attempt counter, so the switch to uniform draws comes
// after 1000 single draws, that is 500 rejected pairs.
int SSGAParent(const Coevolution &c, int *attempts) {
  (*attempts)++;
  if (*attempts > kRouletteAttempts) return RandomIndex(0, c.P);
  return RouletteSelection(c.cummulative, c.P);
}

// Replaces the two worst combinations by the children of two others, in place. The roulette uses
// the fitness values as they stand at the start, so the whole population must have been scored
// before the call.
void SSGAGeneration(Coevolution *c, int generation) {
  const int P = c->P;
  double sum = 0.0;
  for (int j = 0; j < P; j++) {
    sum += c->fitness[j];
    c->cummulative[j] = sum;
  }
  const int w1 = OrderedSelection(c->fitness, P - 1, P);
  const int w2 = OrderedSelection(c->fitness, P - 2, P);
  int a, b, attempts = 0;
  // Parents may coincide, and with P = 3 they must, since only one combination is left outside the
  // two worst. With P = 2 this loop could not end, which is why the search refuses a population
  // below 3 for this scheme.
  do {
    a = SSGAParent(*c, &attempts);
    b = SSGAParent(*c, &attempts);
  } while (a == w1 || a == w2 || b == w1 || b == w2);
  // Here the children come first and the parents last, whereas HuxCrossover above takes the
  // parents first.
  TwoPointCrossover(c->population[w1], c->population[w2], c->population[a], c->population[b],
                    c->L);
  BlendChildren(c, a, b, w1, w2);
  EvaluateCombinations(c, w1, w1 + 1, generation);
  EvaluateCombinations(c, w2, w2 + 1, generation);
}

// Clears both sets of marks before setting them, so combinations and members that have dropped out
// of the elite lose their protection. Flags are tied to slots and indices, hence the call after
// each population generation and again after mutation.
void MarkElite(Coevolution *c) {
  const int P = c->P;
  for (int j = 0; j < P; j++) c->elite[j] = 0;
  for (int l = 0; l < c->L; l++) {
    for (int m = 0; m < c->Ps; m++) c->elite_members[l][m] = 0;
  }
  // The count is truncated: P = 50 with an elitism of 0.05 gives 2.5 and so 2 elite combinations.
  // A product below 1 leaves nothing marked.
  const int E = std::min(P, static_cast<int>(P * c->params->ml_elitism));
  if (E <= 0) return;
  NBestOrderedSelection(c->fitness, P, E, c->elite_list);
  for (int e = 0; e < E; e++) {
    const int j = c->elite_list[e];
    c->elite[j] = 1;
    for (int l = 0; l < c->L; l++) {
      const int m = c->population[j][l];
      // A label without a member has a negative entry, which must not be used as an index.
      if (m >= 0) c->elite_members[l][m] = 1;
    }
  }
}

// Mutation and memetic steps of one population generation; returns whether any
// operator was applied.
bool MutateCombinations(Coevolution *c, int generation) {
  GlobalParameters *params = c->params;
  const GlobalParameters &p = *params;
  const int P = c->P;
  bool applied = false;
  // Tested before RandomEvent in the loops below, so a protected combination consumes no random
  // number.
  auto eligible = [&](int j) { return p.ml_mutate_elite || c->elite[j] == 0; };
  // The draws and the changes in order; the mutated combinations are scored
  // together afterwards.
  std::vector<int> mutated;
  for (int j = 0; j < P; j++) {
    if (!eligible(j) || !RandomEvent(p.ssga_mutation)) continue;
    CCMutateIndividual(params, c->population[j], c->L, c->Ps, &c->qs[j], generation, &c->k[j]);
    mutated.push_back(j);
  }
  // The new scores have to be in place before the memetic steps, which accept a change only when
  // it beats the fitness stored for the combination.
  if (!mutated.empty()) {
    applied = true;
    HashTable *hash = c->use_hash ? &c->population_hash : nullptr;
    ForEachCandidate(params, 0, static_cast<int>(mutated.size()), [&](int t) {
      const int j = mutated[t];
      c->fitness[j] = CombinationFitness(c->set, c->population[j], nullptr, &c->qs[j], c->k[j],
                                         &c->performance[j], hash, generation);
    });
  }
  for (int j = 0; j < P; j++) {
    if (!eligible(j) || !RandomEvent(p.ml_cc_memetic_mutation)) continue;
    CCMemeticMutation(params, c->population[j], &c->qs[j], c->k[j], c->set, &c->fitness[j],
                      &c->performance[j]);
    applied = true;
  }
  for (int j = 0; j < P; j++) {
    if (!eligible(j) || !RandomEvent(p.ml_cc_memetic_mutation_for_subpopulations)) continue;
    CCMemeticMutationForSubpopulations(params, c->population[j], &c->qs[j], c->k[j], c->set,
                                       &c->fitness[j], &c->performance[j], c->elite_members,
                                       false);
    applied = true;
  }
  // The best combination is picked anew here, as the steps above may have changed the ranking. It
  // is treated whatever its elite flag says, and the last argument lets its improvements be
  // written into elite members too; otherwise members marked as elite would be passed over.
  if (p.ml_cc_local_optimization_of_best_individual) {
    const int b = OrderedSelection(c->fitness, 0, P);
    CCMemeticMutation(params, c->population[b], &c->qs[b], c->k[b], c->set, &c->fitness[b],
                      &c->performance[b]);
    CCMemeticMutationForSubpopulations(params, c->population[b], &c->qs[b], c->k[b], c->set,
                                       &c->fitness[b], &c->performance[b], c->elite_members,
                                       true);
    applied = true;
  }
  return applied;
}

// Every other label's members as they stood when a subpopulation generation began,
// so that the member terms reading combinations never see a label that another
// thread is changing.
struct MemberSnapshot {
  int ***copies = nullptr;        // L labels of Ps members
  double **accuracy = nullptr;    // L rows of 2 Ps weights
  int ****views = nullptr;        // per label: L member arrays, its own live
  double ***weight_views = nullptr;
};

void TakeSnapshot(const Coevolution &c, MemberSnapshot *s) {
  const int L = c.L, Ps = c.Ps, n = c.n;
  // The buffers are allocated on first use and kept for later generations; only their contents are
  // refreshed below. A null copies pointer is the sign that nothing has been allocated yet.
  if (s->copies == nullptr) {
    AllocateOrExit(&s->copies, static_cast<uint32_t>(L), "CooperativeCoevolutiveInstanceSelection",
                   "snapshot");
    AllocateOrExit(&s->views, static_cast<uint32_t>(L), "CooperativeCoevolutiveInstanceSelection",
                   "snapshot");
    AllocateScalarMatrix(&s->accuracy, L, 2 * Ps);
    AllocateOrExit(&s->weight_views, static_cast<uint32_t>(L),
                   "CooperativeCoevolutiveInstanceSelection", "snapshot");
    for (int l = 0; l < L; l++) {
      AllocateIntegerMatrix(&s->copies[l], Ps, n);
      AllocateOrExit(&s->views[l], static_cast<uint32_t>(L),
                     "CooperativeCoevolutiveInstanceSelection", "snapshot");
      AllocateOrExit(&s->weight_views[l], static_cast<uint32_t>(L),
                     "CooperativeCoevolutiveInstanceSelection", "snapshot");
    }
  }
  for (int l = 0; l < L; l++) {
    for (int m = 0; m < Ps; m++) CopyIntegerVector(c.subpops[l][m], s->copies[l][m], n);
    for (int m = 0; m < 2 * Ps; m++) s->accuracy[l][m] = c.subpop_accuracy[l][m];
  }
  // Row l is the world as label l's thread sees it: its own members live, so that its changes
  // count at once, and the other labels frozen. With L = 3, views[1] holds copy 0, live 1, copy 2.
  for (int l = 0; l < L; l++) {
    for (int o = 0; o < L; o++) {
      s->views[l][o] = o == l ? c.subpops[o] : s->copies[o];
      s->weight_views[l][o] = o == l ? c.subpop_accuracy[o] : s->accuracy[o];
    }
  }
}

void FreeSnapshot(const Coevolution &c, MemberSnapshot *s) {
  // Reached with nothing allocated when no generation needed a snapshot, for example when a single
  // label evolves per cycle.
  if (s->copies == nullptr) return;
  for (int l = 0; l < c.L; l++) {
    FreeIntegerMatrix(&s->copies[l], c.Ps);
    FREE(s->views[l]);
    FREE(s->weight_views[l]);
  }
  FREE(s->copies);
  FREE(s->views);
  FREE(s->weight_views);
  FreeScalarMatrix(&s->accuracy, c.L);
}

// Gathers label l's slices of the shared arrays for one generation. Calls for different labels may
// run together because each gets its own row or element; first_time is the one array handed to all
// of them.
void EvolveLabel(Coevolution *c, const SubpopulationContext &ctx, int l) {
  LabelSubpopulation sub;
  sub.label = l;
  sub.members = c->subpops[l];
  sub.threshold = &c->minimum_distance[l];
  sub.fitness = c->subpop_fitness[l];
  sub.accuracy = c->weighted ? c->subpop_accuracy[l] : nullptr;
  sub.first_time = c->first_time;
  sub.hash = c->use_hash ? &c->ht[l] : nullptr;
  sub.difference = &c->difference[l];
  sub.elite = c->elite_members[l];
  PerformGeneration(ctx, sub);
}

void SubpopulationGeneration(Coevolution *c, MemberSnapshot *snapshot) {
  const GlobalParameters &p = *c->params;
  RandomizeVector(c->order, c->L);
  const SubpopulationContext ctx = c->set;
  // With one label evolving at a time no other thread changes a subpopulation, so this path works
  // on the live arrays without a snapshot.
  if (p.evolve_only_one_subpopulation_per_cycle) {
    int l = c->order[0];
    // The roulette needs running sums: differences 1, 3 and 1 become 1, 4 and 5, which gives the
    // middle label three fifths of the draws. Without relevance the label is the first of the
    // shuffled order, a uniform choice.
    if (p.select_subpopulation_by_relevance) {
      double sum = 0.0;
      for (int t = 0; t < c->L; t++) {
        sum += c->difference[t];
        c->cprobability[t] = sum;
      }
      l = RouletteSelection(c->cprobability, c->L);
    }
    EvolveLabel(c, ctx, l);
    return;
  }
  const bool reads_others = SubpopulationFitnessReadsCombinations(c->params);
  if (reads_others) TakeSnapshot(*c, snapshot);
  ForEachWithMemberState(0, c->L, [&](int t) {
    const int l = c->order[t];
    // Each iteration redirects its own copy of the context. Changing the shared one would switch
    // the views under the other threads.
    SubpopulationContext own = ctx;
    if (reads_others) {
      own.subpops = snapshot->views[l];
      if (own.member_weights != nullptr) own.member_weights = snapshot->weight_views[l];
    }
    EvolveLabel(c, own, l);
  });
}

// The share of zero entries of the result.
double ZeroShare(const int *S, int **label_selection, int n, int L, bool per_label) {
  long zeros = 0;
  if (per_label) {
    for (int l = 0; l < L; l++) {
      for (int i = 0; i < n; i++) zeros += label_selection[l][i] == 0 ? 1 : 0;
    }
    // The product is formed in double because n * L can exceed an int: 100000 instances and 30000
    // labels make 3e9 entries. Empty data gives a share of 0.
    return n > 0 && L > 0 ? static_cast<double>(zeros) / (static_cast<double>(n) * L) : 0.0;
  }
  for (int i = 0; i < n; i++) zeros += S[i] == 0 ? 1 : 0;
  return n > 0 ? static_cast<double>(zeros) / n : 0.0;
}

// The members of combination b into label_selection, or its merge into S.
void WriteResult(const GlobalParameters *params, int ***subpops, const int *combination, int L,
                 int n, double qs, double **weights, int *S, int **label_selection,
                 bool per_label) {
  // Both branches write into the caller's arrays, so the result stays as it was when the
  // subpopulations evolve further or are freed.
  if (per_label) {
    for (int l = 0; l < L; l++) {
      if (combination[l] >= 0) {
        CopyIntegerVector(subpops[l][combination[l]], label_selection[l], n);
      } else {
        // A negative entry selects nothing for its label. It can occur even when the initial
        // combinations have none, since CCMemeticMutation flips the sign of entries.
        for (int i = 0; i < n; i++) label_selection[l][i] = 0;
      }
    }
  } else {
    CreateSelectionFromSubpopulations(params, combination, subpops, L, S, n, qs, weights);
  }
}

void WriteHashHits(const GlobalParameters *params, HashTable *ht, int L, HashTable *population) {
  FILE *out = params->output_file;
  const int width = DigitsOf(L);
  for (int l = 0; l < L; l++) fprintf(out, "Subpopulation %*d hash table hits: %d\n", width, l, ht[l].hits);
  fprintf(out, "Population hash table hits: %d\n", population->hits);
  // The tables are destroyed here as well as reported, so this must be the last use of them. The
  // array ht itself remains for the caller to free.
  for (int l = 0; l < L; l++) DestroyHashTable(&ht[l]);
  DestroyHashTable(population);
}

// The neighbour cache of the coevolution, with its progress lines; whether one is
// required (leave-one-out evaluation) decides what its absence does.
void BuildCoevolutionCache(const GlobalParameters *params, const SubpopulationContext &set, int ***cache,
                           int *rows, bool required) {
  if (params->show_progress > 0) {
    printf("BEGIN Cache construction%c", '\n');
    fflush(stdout);
  }
  if (BuildSearchCache(params, set.data, set.n, set.features, set.index, cache, rows)) {
    if (params->show_progress > 0) printf("DONE Cache construction%c", '\n');
  } else if (required && params->ml_evaluate_with_leave_one_out) {
    OnErrorExit(kNotYetImplemented, "Evaluation with LOO without cache");
  } else if (params->show_progress > 0) {
    printf("Neighbors cache DISABLED%c", '\n');
  }
  fflush(stdout);
}

}  // namespace

// ---------------------------------------------------------------------------
// Operators
// ---------------------------------------------------------------------------

double Delta(int generations, double generation, double range) {
  // The factor shrinks quickly with time: halfway through, 0.5 to the fifth power is about 0.031,
  // so steps that could cover the whole range at generation 0 cover at most 3 percent of it. At
  // generation = generations the step is 0.
  return RandomUniform() * range * std::pow(1.0 - generation / generations, kNonUniformExponent);
}

int CCMutateIndividual(const GlobalParameters *params, int *combination, int L, int Ps,
                       double *qs, int generation, int *k) {
  // Callers count generations from 0, so s is 1 in the first cycle and (1 / generations) to the
  // fifth power in the last. It scales the moves of qs and k only; the member index below is
  // redrawn over its full range at any time.
  const double s =
      std::pow(1.0 - static_cast<double>(generation) / params->generations, kNonUniformExponent);
  const double u1 = RandomUniform();
  const double u2 = RandomUniform();
  const int position = static_cast<int>(u2 * L);
  // Replaces one entry of the combination. With Ps = 10 and u1 = 0.2 the new entry is member 2, or
  // 0.2 * 20 - 10 = -6, meaning no member, when negative indices are allowed. The range test also
  // covers L = 0.
  if (position >= 0 && position < L) {
    combination[position] = params->ml_cc_allow_negative_subpopulation_individual_index
                                ? static_cast<int>(u1 * 2 * Ps - Ps)
                                : static_cast<int>(u1 * Ps);
  }
  *qs = NonUniformMove(*qs, params->minimum_quorum_sensing_threshold,
                       params->maximum_quorum_sensing_threshold, s);
  *k = static_cast<int>(
      NonUniformMove(*k, params->ml_knn_minimum_k, params->ml_knn_maximum_k, s));
  return *k;
}

void CCMemeticMutation(GlobalParameters *params, int *combination, double *qs, int k,
                       const SubpopulationContext &set, double *fitness, double *performance) {
  // A greedy pass over the labels in random order that tries to switch each label's member off or
  // on. *fitness must hold the current score of the combination on entry, because it is the bar
  // the first trial has to beat.
  if (set.method != ML_ML_KNN) OnErrorExit(kNotYetImplemented, "CC IS for other method than ML-kNN");
  const int L = set.L;
  std::vector<int> positions(static_cast<size_t>(L));
  for (int l = 0; l < L; l++) positions[l] = l;
  RandomizeVector(positions.data(), L);
  const double fitness_before = *fitness, performance_before = *performance;
  int removed = 0, added = 0;
  for (int l : positions) {
    const int e = combination[l];
    // The sign acts as the switch and keeps the index: an entry of 7 is tried as -7, without a
    // member, and an entry of -7 is tried as member 7.
    combination[l] = -e;
    double trial_performance = 0.0;
    const double trial =
        CombinationFitness(set, combination, nullptr, qs, k, &trial_performance, nullptr, 0);
    // Only a strict gain is kept, so a change that makes no difference is undone. An accepted
    // trial raises the bar for the labels that follow, and fitness therefore cannot fall in this
    // function.
    if (trial > *fitness) {
      *fitness = trial;
      *performance = trial_performance;
      if (e < 0) {
        added++;
      } else {
        removed++;
      }
    } else {
      combination[l] = e;
    }
  }
  if (removed + added > 0 && params->show_progress > 0) {
    printf("Removed/added %3d/%-3d members.   Accuracy(Fitness): %6.4lf(%6.4lf) => %6.4lf(%6.4lf)\n",
           removed, added, performance_before, fitness_before, *performance, *fitness);
  } else if (removed + added == 0 && params->show_progress > 1) {
    printf("Memetic mutation removed/added 0 members%c", '\n');
  }
  fflush(stdout);
}

void CCMemeticMutationForSubpopulations(GlobalParameters *params, int *combination, double *qs,
                                        int k, const SubpopulationContext &set, double *fitness,
                                        double *performance, int **elite_members,
                                        bool write_to_elite) {
  // Works on instances instead of whole members: the combination is merged into one selection,
  // single instances are flipped in random order, and each flip that raises the fitness is written
  // back into the members it came from.
  if (set.method != ML_ML_KNN) OnErrorExit(kNotYetImplemented, "CC IS for other method than ML-kNN");
  const int n = set.n, L = set.L;
  int *selection, *list;
  AllocateOrExit(&selection, static_cast<uint32_t>(n), "CCMemeticMutationForSubpopulations",
                 "selection");
  AllocateOrExit(&list, static_cast<uint32_t>(n), "CCMemeticMutationForSubpopulations", "list");
  CreateSelectionFromSubpopulations(params, combination, set.subpops, L, selection, n, *qs,
                                    set.member_weights);
  for (int i = 0; i < n; i++) list[i] = i;
  RandomizeVector(list, n);
  const double fitness_before = *fitness, performance_before = *performance;
  const double ratio = params->ml_cc_memetic_mutation_for_subpopulations_bit_ratio;
  int removed = 0, added = 0;
  for (int t = 0; t < n; t++) {
    const int i = list[t];
    // The ratio sets the cost, as each instance that passes needs one fitness evaluation: 1000
    // instances at a ratio of 0.05 mean about 50.
    if (!(RandomUniform() < ratio)) continue;
    // The old value is kept because a rejected flip must restore exactly what the merge produced,
    // whereas the flip itself maps any nonzero entry to 0.
    const int before = selection[i];
    selection[i] = before != 0 ? 0 : 1;
    double trial_performance = 0.0;
    const double trial =
        CombinationFitness(set, nullptr, selection, qs, k, &trial_performance, nullptr, 0);
    if (trial > *fitness) {
      *fitness = trial;
      *performance = trial_performance;
      if (selection[i] != 0) {
        added++;
      } else {
        removed++;
      }
      // The accepted value is set in the member of every label that has one, elite members being
      // passed over unless write_to_elite is set. Members are shared, so other combinations using
      // them change too; the main search scores its whole population again at the end of each
      // cycle.
      for (int l = 0; l < L; l++) {
        const int e = combination[l];
        if (e < 0) continue;
        if (!write_to_elite && elite_members != nullptr && elite_members[l][e] != 0) continue;
        set.subpops[l][e][i] = selection[i];
      }
    } else {
      selection[i] = before;
    }
  }
  FREE(selection);
  FREE(list);
  if (removed + added > 0 && params->show_progress > 0) {
    printf("Removed/added %3d/%-3d instances. Accuracy(Fitness): %6.4lf(%6.4lf) => %6.4lf(%6.4lf)\n",
           removed, added, performance_before, fitness_before, *performance, *fitness);
  } else if (removed + added == 0 && params->show_progress > 1) {
    printf("Memetic mutation removed/added 0 instances%c", '\n');
  }
  fflush(stdout);
}

// ---------------------------------------------------------------------------
// The search with a population
// ---------------------------------------------------------------------------

double CooperativeCoevolutiveInstanceSelection(GlobalParameters *params, double **data,
                                               int **labels, int *n_labels, int n, int features,
                                               int L, int **index, int *S, int **label_selection,
                                               int method) {
  if (method != ML_ML_KNN) OnErrorExit(kNotYetImplemented, "CC IS for other method than ML-kNN");
  const int scheme = params->ml_cc_population_evolutionary_scheme;
  if (scheme != EVOLUTIONARY_SCHEME_CHCGA && scheme != EVOLUTIONARY_SCHEME_SSGA) {
    OnErrorExit(kNotYetImplemented, "Evolutionary scheme for ML CC");
  }
  const int P = params->population_size, Ps = params->subpopulations_size;
  // SSGA draws two parents other than the two worst combinations.
  if (P < (scheme == EVOLUTIONARY_SCHEME_SSGA ? 3 : 1)) {
    OnErrorExit(kInvalidArguments, "Population size too small for ML CC");
  }
  if (Ps < 1) OnErrorExit(kInvalidArguments, "Subpopulations size below 1");
  const ActiveLevels levels(kNestedLevels);
  FILE *out = params->output_file;
  const bool per_label = params->ml_instance_selection_per_label;
  double p0 = params->population_chc_initialization_probability;
  // One result per label needs a member for each label, so the initial draw is certain and
  // negative indices are turned off. The setting is changed in params itself, where
  // CCMutateIndividual reads it, and it is not restored on return.
  if (per_label) {
    p0 = 1.0;
    params->ml_cc_allow_negative_subpopulation_individual_index = false;
  }
  const bool negative = params->ml_cc_allow_negative_subpopulation_individual_index;

  Coevolution c;
  c.params = params;
  c.n = n;
  c.L = L;
  c.P = P;
  c.Ps = Ps;
  c.chc = scheme == EVOLUTIONARY_SCHEME_CHCGA;
  c.slots = c.chc ? 2 * P : P;
  c.weighted = params->ml_cc_weighted_subpopulations_for_quorum_sensing;
  const uint32_t slots = static_cast<uint32_t>(c.slots);
  const char *const where = "CooperativeCoevolutiveInstanceSelection";
  AllocateOrExit(&c.fitness, slots, where, "fitness");
  AllocateOrExit(&c.performance, slots, where, "performance");
  AllocateOrExit(&c.cummulative, static_cast<uint32_t>(P), where, "cummulative");
  AllocateOrExit(&c.population, slots, where, "population");
  for (int j = 0; j < c.slots; j++) {
    AllocateOrExit(&c.population[j], static_cast<uint32_t>(L), where, "population[i]");
    c.fitness[j] = 0.0;
    c.performance[j] = 0.0;
    // With Ps = 10, a draw of 0.2 gives 4 - 10 = -6 when negative indices are allowed, and member
    // 2 otherwise. CHCGA's offspring slots are filled as well, but crossover overwrites them
    // before they are scored.
    for (int l = 0; l < L; l++) {
      if (negative) {
        c.population[j][l] = static_cast<int>(RandomUniform() * 2 * Ps - Ps);
      } else {
        c.population[j][l] = RandomEvent(p0) ? static_cast<int>(RandomUniform() * Ps) : -1;
      }
    }
  }
  c.use_hash = params->ml_use_hash_table;
  c.ht = nullptr;
  if (c.use_hash) {
    AllocateOrExit(&c.ht, static_cast<uint32_t>(L), where, "ht");
    for (int l = 0; l < L; l++) CreateHashTable(&c.ht[l]);
    CreateHashTable(&c.population_hash);
  }
  InitializeSubpopulations(params, &c.subpops, L, &c.first_time, n, labels, n_labels);

  c.set = TrainingContext(params, data, labels, n_labels, n, L, features, index, c.subpops, method);
  int **cache = nullptr;
  BuildCoevolutionCache(params, c.set, &cache, &c.cache_rows, true);
  c.set.cache = cache;

  AllocateOrExit(&c.minimum_distance, static_cast<uint32_t>(L), where, "minimum_distance");
  AllocateOrExit(&c.order, static_cast<uint32_t>(L), where, "order");
  AllocateOrExit(&c.subpop_fitness, static_cast<uint32_t>(L), where, "subpop_fitness");
  AllocateOrExit(&c.subpop_accuracy, static_cast<uint32_t>(L), where, "subpop_accuracy");
  AllocateOrExit(&c.difference, static_cast<uint32_t>(L), where, "difference");
  AllocateOrExit(&c.cprobability, static_cast<uint32_t>(L), where, "cprobability");
  AllocateOrExit(&c.elite_members, static_cast<uint32_t>(L), where, "elite_members");
  const int factor = params->subpopulation_chc_minimum_distance_factor;
  for (int l = 0; l < L; l++) {
    // The starting threshold is a fraction of the number of instances: n = 1000 with a factor of 4
    // gives 250. A factor of 0 would divide by zero and stands for n itself.
    c.minimum_distance[l] = factor != 0 ? n / factor : n;
    c.order[l] = l;
    AllocateOrExit(&c.subpop_fitness[l], static_cast<uint32_t>(2 * Ps), where, "subpop_fitness[i]");
    AllocateOrExit(&c.subpop_accuracy[l], static_cast<uint32_t>(2 * Ps), where,
                   "subpop_accuracy[i]");
    for (int m = 0; m < 2 * Ps; m++) {
      c.subpop_fitness[l][m] = 0.0;
      c.subpop_accuracy[l][m] = 0.0;
    }
    // Equal masses give each label the same chance in the first relevance roulette.
    c.difference[l] = 1.0;
    AllocateOrExit(&c.elite_members[l], static_cast<uint32_t>(Ps), where, "elite_members[i]");
    for (int m = 0; m < Ps; m++) c.elite_members[l][m] = 0;
  }
  AllocateOrExit(&c.qs, slots, where, "qs");
  AllocateOrExit(&c.k, slots, where, "k");
  const double qmin = params->minimum_quorum_sensing_threshold;
  const double qmax = params->maximum_quorum_sensing_threshold;
  const int kmin = params->ml_knn_minimum_k, kmax = params->ml_knn_maximum_k;
  for (int j = 0; j < c.slots; j++) {
    c.qs[j] = qmin;
    c.k[j] = kmin;
  }
  for (int j = 0; j < P; j++) c.qs[j] = qmin + RandomUniform() * (qmax - qmin);
  // The + 1 makes kmax reachable after truncation: for 5 to 10, a draw of 0.9 gives 5 + 0.9 * 6 =
  // 10.4 and so 10. Without it, 10 would practically not be drawn.
  for (int j = 0; j < P; j++) c.k[j] = static_cast<int>(kmin + RandomUniform() * (kmax - kmin + 1));
  AllocateOrExit(&c.elite, static_cast<uint32_t>(P), where, "elite");
  AllocateOrExit(&c.elite_list, static_cast<uint32_t>(P), where, "elite_list");
  for (int j = 0; j < P; j++) c.elite[j] = 0;
  // Attached only in weighted mode; otherwise the merge gets no weights. These assignments have to
  // follow the allocations above, since the context keeps the bare pointers.
  if (c.weighted) c.set.member_weights = c.subpop_accuracy;
  c.set.population = c.population;
  c.set.population_fitness = c.fitness;
  c.set.qs = c.qs;
  c.set.k = c.k;
  c.set.population_hash = c.use_hash ? &c.population_hash : nullptr;

  // The clock starts after the subpopulations and the neighbour cache are set up, so their cost
  // does not count against the time limit.
  const time_t start = time(nullptr);
  // The weights must exist before the first evaluation of the combinations, which already receives
  // them through the context.
  if (c.weighted) {
    const SubpopulationContext ctx = c.set;
    for (int l = 0; l < L; l++) {
      ForEachWithMemberState(0, Ps, [&](int m) {
        c.subpop_accuracy[l][m] = MemberOneLabelPerformance(ctx, c.subpops[l][m], l, m, nullptr);
      });
    }
  }
  // Both schemes compare stored scores from their first generation on, SSGA even before it creates
  // a child.
  EvaluateCombinations(&c, 0, P, 0);
  int *list = nullptr;
  if (c.chc) {
    AllocateOrExit(&list, static_cast<uint32_t>(P), where, "list");
    for (int j = 0; j < P; j++) list[j] = j;
  }

  // The cycles.
  MemberSnapshot snapshot;
  const int G = params->generations;
  const int width = DigitsOf(G);
  double best_fitness = -1.0, best_qs = 0.0, negative_share = 0.0;
  int best_k = -1;
  bool timed_out = false;
  int g = 1;
  for (; g <= G; g++) {
    const int generation = g - 1;
    if (params->show_progress > 1) {
      printf("Generation: %*d/%d\n", width, g, G);
      fflush(stdout);
    }
    for (int i = 1; i <= params->np && !timed_out; i++) {
      if (params->show_progress > 1) {
        printf("Np generation: %*d/%d\r", DigitsOf(params->np), i, params->np);
        fflush(stdout);
      }
      if (c.chc) {
        CHCGAGeneration(&c, list, generation);
      } else {
        SSGAGeneration(&c, generation);
      }
      // The marks protect the elite from the mutation that follows. If an operator was applied,
      // scores and entries may have changed, so they are set again for the subpopulation
      // generations.
      MarkElite(&c);
      if (MutateCombinations(&c, generation)) MarkElite(&c);
      timed_out = TimeLimitExceeded(params, start);
    }
    if (params->show_progress > 1) {
      printf("\n");
      fflush(stdout);
    }
    // A timeout during the population generations skips the subpopulations, but the cycle still
    // runs on to the evaluation below, so that its best combination can be reported and kept.
    if (!timed_out) {
      for (int h = 1; h <= params->nsp; h++) {
        if (params->show_progress > 1) {
          printf("Nsp generation: %*d/%d\n", DigitsOf(params->nsp), h, params->nsp);
          fflush(stdout);
        }
        SubpopulationGeneration(&c, &snapshot);
        if (params->reevaluate_individuals_each_nsp_generation) EvaluateCombinations(&c, 0, P, generation);
        if (TimeLimitExceeded(params, start)) {
          timed_out = true;
          break;
        }
      }
    }
    if (params->show_progress > 1) {
      printf("\n");
      fflush(stdout);
    }
    // The subpopulation generations may have altered members that the combinations point to, so
    // the stored scores can be out of date. Ranking comes only after this.
    EvaluateCombinations(&c, 0, P, generation);
    const int b = OrderedSelection(c.fitness, 0, P);
    if (params->show_progress > 0) {
      const char *format =
          "%*d generation best individual FITNESS(MEAN), QS, K: %6.4lf(%6.4lf) %4.2lf %2d\n";
      const double mean = AverageScalarVector(c.fitness, P);
      printf(format, width, g, c.fitness[b], mean, c.qs[b], c.k[b]);
      fflush(stdout);
      fprintf(out, format, width, g, c.fitness[b], mean, c.qs[b], c.k[b]);
      fflush(out);
    }
    // The result is written out at once, because the winning members may be changed in the next
    // cycle. Equal fitness keeps the earlier one.
    if (params->ml_cc_return_overall_best && c.fitness[b] > best_fitness) {
      best_fitness = c.fitness[b];
      best_k = c.k[b];
      if (!per_label) best_qs = c.qs[b];
      WriteResult(params, c.subpops, c.population[b], L, n, c.qs[b], c.set.member_weights, S,
                  label_selection, per_label);
      if (negative) {
        int count = 0;
        for (int l = 0; l < L; l++) count += c.population[b][l] < 0 ? 1 : 0;
        negative_share = L > 0 ? static_cast<double>(count) / L : 0.0;
      }
    }
    // Leaves before the time test, so a limit that runs out only at the end of the last cycle is
    // not reported as an interruption.
    if (g == G) break;
    if (timed_out || TimeLimitExceeded(params, start)) {
      timed_out = true;
      break;
    }
  }
  if (timed_out) {
    fprintf(out, "Time limit exceeded after %d generations\n", g + 1);
    fflush(out);
  }

  // The result.
  const bool quorum = params->merge_method == MERGE_METHOD_QUORUMSENSING && !per_label;
  if (params->ml_cc_return_overall_best) {
    // Leaves the chosen k in the parameters, where later code reads it together with the
    // selection.
    params->ml_knn_k = best_k;
    fprintf(out, "@CC best MLkNN k: %d\n", params->ml_knn_k);
    if (quorum) fprintf(out, "@Quorum sensing threshold: %lf\n", best_qs);
  } else {
    // Uses the scores of the last cycle's final evaluation; nothing has changed the combinations
    // or their members since then.
    const int b = OrderedSelection(c.fitness, 0, P);
    if (quorum) fprintf(out, "@Quorum sensing threshold: %lf\n", c.qs[b]);
    WriteResult(params, c.subpops, c.population[b], L, n, c.qs[b], c.set.member_weights, S,
                label_selection, per_label);
    params->ml_knn_k = c.k[b];
    fprintf(out, "@CC best MLkNN k: %d\n", params->ml_knn_k);
  }
  if (negative) fprintf(out, "@Negative subpopulations percentage: %lf\n", negative_share);
  fflush(out);

  FreeSnapshot(c, &snapshot);
  if (c.use_hash) {
    WriteHashHits(params, c.ht, L, &c.population_hash);
    FREE(c.ht);
  }
  const double share = ZeroShare(S, label_selection, n, L, per_label);
  for (int j = 0; j < c.slots; j++) FREE(c.population[j]);
  FREE(c.population);
  FREE(c.fitness);
  FREE(c.performance);
  FREE(c.cummulative);
  FREE(c.qs);
  FREE(c.k);
  FREE(c.elite);
  FREE(c.elite_list);
  if (list != nullptr) FREE(list);
  FreeIntegerMatrix(&c.elite_members, L);
  FreeScalarMatrix(&c.subpop_fitness, L);
  FreeScalarMatrix(&c.subpop_accuracy, L);
  FREE(c.minimum_distance);
  FREE(c.order);
  FREE(c.difference);
  FREE(c.cprobability);
  FreeSubpopulations(params, &c.subpops, L, &c.first_time, n);
  if (cache != nullptr) FreeIntegerMatrix(&cache, c.cache_rows);
  return share;
}

// ---------------------------------------------------------------------------
// The search without a population
// ---------------------------------------------------------------------------

double CooperativeCoevolutiveInstanceSelectionWithoutPopulation(
    GlobalParameters *params, double **data, int **labels, int *n_labels, int n, int features,
    int L, int **index, int *S, int **label_selection, int method) {
  const ActiveLevels levels(kNestedLevels);
  // These three terms of the member fitness are refused because the context below is not given a
  // population. The test comes before any allocation.
  if (params->subpopulation_fitness_weight_fitness > kWeightMinimum ||
      params->subpopulation_fitness_weight_difference > kWeightMinimum ||
      params->subpopulation_fitness_weight_substitution > kWeightMinimum) {
    OnErrorExit(kInvalidArguments, "Parameters incompatible with evolution without a population");
  }
  const int Ps = params->subpopulations_size;
  if (Ps < 1) OnErrorExit(kInvalidArguments, "Subpopulations size below 1");
  FILE *out = params->output_file;
  const bool per_label = params->ml_instance_selection_per_label;
  const char *const where = "CooperativeCoevolutiveInstanceSelectionWithoutPopulation";
  const bool use_hash = params->ml_use_hash_table;
  HashTable *ht = nullptr;
  HashTable combinations;
  if (use_hash) {
    AllocateOrExit(&ht, static_cast<uint32_t>(L), where, "ht");
    for (int l = 0; l < L; l++) CreateHashTable(&ht[l]);
    CreateHashTable(&combinations);
  }
  int ***subpops;
  char *first_time;
  InitializeSubpopulations(params, &subpops, L, &first_time, n, labels, n_labels);
  SubpopulationContext set =
      TrainingContext(params, data, labels, n_labels, n, L, features, index, subpops, method);
  int **cache = nullptr;
  int cache_rows = 0;
  BuildCoevolutionCache(params, set, &cache, &cache_rows, false);
  set.cache = cache;

  int *minimum_distance, *elite;
  double **subpop_fitness, **subpop_accuracy;
  AllocateOrExit(&minimum_distance, static_cast<uint32_t>(L), where, "minimum_distance");
  AllocateOrExit(&subpop_fitness, static_cast<uint32_t>(L), where, "subpop_fitness");
  AllocateOrExit(&subpop_accuracy, static_cast<uint32_t>(L), where, "subpop_accuracy");
  AllocateOrExit(&elite, static_cast<uint32_t>(Ps), where, "elite");
  const int factor = params->subpopulation_chc_minimum_distance_factor;
  for (int l = 0; l < L; l++) {
    minimum_distance[l] = factor != 0 ? n / factor : n;
    AllocateOrExit(&subpop_fitness[l], static_cast<uint32_t>(2 * Ps), where, "subpop_fitness[i]");
    AllocateOrExit(&subpop_accuracy[l], static_cast<uint32_t>(2 * Ps), where,
                   "subpop_accuracy[i]");
    for (int m = 0; m < 2 * Ps; m++) {
      subpop_fitness[l][m] = 0.0;
      subpop_accuracy[l][m] = 0.0;
    }
  }
  // One array of zeros serves all labels: without combinations there is no elite, and so no member
  // to protect.
  for (int m = 0; m < Ps; m++) elite[m] = 0;
  const time_t start = time(nullptr);

  set.population_hash = use_hash ? &combinations : nullptr;
  const SubpopulationContext &ctx = set;
  const int G = params->generations;
  const int width = DigitsOf(G);
  bool timed_out = false;
  int g = 1;
  for (; g <= G; g++) {
    if (params->show_progress > 1) {
      printf("Generation: %*d/%d\r", width, g, G);
      fflush(stdout);
    }
    // The labels evolve independently and each gets its own rows, so no snapshot is taken. Every
    // cycle advances every label by one generation.
    ForEachWithMemberState(0, L, [&](int l) {
      LabelSubpopulation sub;
      sub.label = l;
      sub.members = subpops[l];
      sub.threshold = &minimum_distance[l];
      sub.fitness = subpop_fitness[l];
      sub.accuracy = nullptr;
      sub.first_time = first_time;
      sub.hash = use_hash ? &ht[l] : nullptr;
      sub.elite = elite;
      PerformGeneration(ctx, sub);
    });
    if (TimeLimitExceeded(params, start)) {
      timed_out = true;
      break;
    }
  }
  if (params->show_progress > 1) printf("\n");
  fflush(stdout);

  // The best member of every label, and the grid of thresholds and k's.
  std::vector<int> best(static_cast<size_t>(L));
  // Ranks only the first Ps scores, those of the current members. Joined together, the winners
  // form the single combination that the grid below evaluates.
  for (int l = 0; l < L; l++) best[l] = OrderedSelection(subpop_fitness[l], 0, Ps);
  const double qmin = params->minimum_quorum_sensing_threshold;
  const double qmax = params->maximum_quorum_sensing_threshold;
  const int kmin = params->ml_knn_minimum_k, kmax = params->ml_knn_maximum_k;
  const bool quorum = params->merge_method == MERGE_METHOD_QUORUMSENSING && !per_label;
  double chosen_qs = qmin;
  // With one k and one threshold there is nothing to compare, so no evaluation is spent and
  // chosen_qs stays at the minimum.
  if (kmin == kmax && qmax - qmin <= kWeightMinimum) {
    params->ml_knn_k = kmin;
  } else {
    // Eleven thresholds from min_qs to max_qs (the last one max_qs up to rounding),
    // or min_qs alone when the two are equal.
    const int steps = qmax - qmin > kWeightMinimum ? 10 : 0;
    const double step = steps > 0 ? (qmax - qmin) / steps : 0.0;
    std::vector<double> grid_qs;
    std::vector<int> grid_k;
    for (int k = kmin; k <= kmax; k++) {
      double qs = qmin;
      for (int t = 0; t <= steps; t++, qs += step) {
        // The threshold is built up by repeated addition, and the minimum keeps rounding from
        // carrying the last one past qmax. A k range of 5 to 10 with eleven thresholds makes 66
        // grid points.
        grid_qs.push_back(std::min(qs, qmax));
        grid_k.push_back(k);
      }
    }
    const int total = static_cast<int>(grid_k.size());
    std::vector<double> fitness(static_cast<size_t>(total)), performance(fitness.size());
    // Scoring may run in parallel, each point writing only its own slot. The best is picked in a
    // separate loop in grid order, which makes ties independent of thread timing: the smallest k
    // wins, then the smallest threshold.
    ForEachCandidate(params, 0, total, [&](int t) {
      fitness[t] = CombinationFitness(set, best.data(), nullptr, &grid_qs[t], grid_k[t],
                                      &performance[t], use_hash ? &combinations : nullptr, 0);
    });
    double best_fitness = -1.0;
    int best_k = kmin;
    for (int t = 0; t < total; t++) {
      if (fitness[t] > best_fitness) {
        best_fitness = fitness[t];
        chosen_qs = grid_qs[t];
        best_k = grid_k[t];
        if (params->show_progress > 1) {
          printf("Best QS x k combination so far: %3.1lf x %3d\tFitness(Performance): "
                 "%6.4lf(%6.4lf)\n",
                 chosen_qs, best_k, best_fitness, performance[t]);
        }
      }
      if (params->show_progress > 1) {
        printf("Evaluated QS x k combination: %*d/%d\r", DigitsOf(total), t + 1, total);
      }
    }
    if (params->show_progress > 1) printf("\n");
    fflush(stdout);
    params->ml_knn_k = best_k;
  }
  if (quorum) fprintf(out, "@Quorum sensing threshold: %lf\n", chosen_qs);
  // No member weights were computed in this search, so the merge gets none, in line with the
  // evaluations of the grid.
  WriteResult(params, subpops, best.data(), L, n, chosen_qs, nullptr, S, label_selection,
              per_label);
  fprintf(out, "@CC best MLkNN k: %d\n", params->ml_knn_k);
  if (timed_out) fprintf(out, "Time limit exceeded after %d generations\n", g + 1);
  fflush(out);

  if (use_hash) {
    WriteHashHits(params, ht, L, &combinations);
    FREE(ht);
  }
  const double share = ZeroShare(S, label_selection, n, L, per_label);
  FREE(minimum_distance);
  FREE(elite);
  FreeScalarMatrix(&subpop_fitness, L);
  FreeScalarMatrix(&subpop_accuracy, L);
  FreeSubpopulations(params, &subpops, L, &first_time, n);
  if (cache != nullptr) FreeIntegerMatrix(&cache, cache_rows);
  return share;
}
