// Label subpopulations of cooperative coevolutionary instance selection (N.
// Garcia-Pedrajas, J. A. Romero del Castillo, D. Ortiz-Boyer, "A cooperative
// coevolutionary algorithm for instance selection for instance-based learning",
// Machine Learning 78, 2010), one subpopulation per label.
#include "selection/subpopulations.h"

#include <algorithm>
#include <string>
#include <vector>

#include "core/dataset-search.h"
#include "core/error.h"
#include "core/genetic.h"
#include "core/hash-table.h"
#include "core/matrix.h"
#include "core/names.h"
#include "core/parameters.h"
#include "core/random.h"
#include "core/vector.h"
#include "selection/candidate-fitness.h"
#include "selection/cnn-family.h"
#include "selection/drop-icf.h"
#include "selection/one-label-knn.h"

namespace {

// A weight or a memetic probability takes part when it is above this.
constexpr double kWeightMinimum = 1e-6;
// Entries of a restarted member flip with this probability.
constexpr double kRestartFlip = 0.35;

// The order is shared by the weight arrays and the terms array, which are multiplied index by
// index. A new term goes before kTerms, which sizes those arrays, and needs its own line in
// SubpopulationFitnessWeights.
enum Term { kFitness, kIsolated, kDifference, kSubstitution, kReduction, kOneLabel, kTerms };

// 1 for every instance that holds the label, else 0 (an instance without label
// counts count as 0).
std::vector<int> LabelClasses(int label, int **labels, const int *n_labels, int n) {
  std::vector<int> classes(static_cast<size_t>(n));
  for (int i = 0; i < n; i++) {
    // The count is tested first, so an instance with an empty label list gets 0 without a lookup.
    classes[i] = n_labels[i] < 1 ? 0 : LabelInList(label, labels[i], n_labels[i]);
  }
  return classes;
}

// The k of the one-label vote: "k-NN k", or with 0 the mean of 1 and the k's of the
// combinations that use the member, rounded up (1 without a population).
int OneLabelK(const SubpopulationContext &ctx, int label, int slot) {
  const int k = ctx.params->k_nn_k;
  if (k != 0) return k;
  const int P = ctx.params->population_size;
  if (ctx.population == nullptr || P < 1) return 1;
  int users = 0;
  long sum = 0;
  for (int p = 0; p < P; p++) {
    if (ctx.population[p][label] != slot) continue;
    users++;
    sum += ctx.k[p];
  }
  // Adding users to the numerator makes the integer division round up. Two users with k 3 and 6
  // give (1 + 9 + 2) / 3 = 4, the ceiling of 10 / 3; no user gives 1.
  return static_cast<int>((1 + sum + users) / (1 + users));
}

}  // namespace

// The member becomes a text key, a known key returns its stored value, and otherwise the k-NN
// evaluation runs and is stored. The evaluation stays outside the critical sections so that
// parallel slots do not wait for one another; two threads that miss the same key at once both
// compute it.
double MemberOneLabelPerformance(const SubpopulationContext &ctx, const int *member, int label,
                                 int slot, HashTable *hash) {
  const GlobalParameters &p = *ctx.params;
  const int k = OneLabelK(ctx, label, slot);
  const bool use_hash = p.ml_use_hash_table && hash != nullptr;
  std::string key;
  if (use_hash) {
    // The 12 extra characters hold the bar and the digits of k, so appending them needs no second
    // allocation.
    key.reserve(static_cast<size_t>(ctx.n) + 12);
    for (int i = 0; i < ctx.n; i++) key += member[i] != 0 ? '1' : '0';
    // A k derived from the population belongs to the key: the same member may
    // be scored with another k.
    if (p.k_nn_k == 0) key += "|" + std::to_string(k);
    // The result is copied out through found and value because a return may not leave a critical
    // section from inside, and the entry is then not read after the lock is released.
    bool found = false;
    double value = 0.0;
    // The lookup and the hit count of the label's evaluated-member list.
#pragma omp critical
    {
      const HashEntry *entry = HashSearchEntry(hash->size, hash->entries, key.c_str());
      if (entry != nullptr) {
        found = true;
        value = entry->fitness;
        hash->hits++;
      }
    }
    if (found) return value;
  }
  const double value = EvaluateSelectionOneLabel(
      ctx.params, ctx.data, ctx.n, ctx.labels, ctx.features, p.binary_learner, member, ctx.cache,
      ctx.index, k, nullptr, label, nullptr, slot, ctx.n_labels,
      p.subpopulation_performance_measure, nullptr, -1);
  // This critical section and the one of the lookup are both unnamed and therefore share one lock,
  // so a lookup cannot run in the middle of an insertion.
  if (use_hash) {
    HashEntry entry = {const_cast<char *>(key.c_str()), value};
    // The insertion into the label's evaluated-member list.
#pragma omp critical
    HashAddEntry(hash, &entry);
  }
  return value;
}

double CombinationFitness(const SubpopulationContext &ctx, const int *combination, const int *S,
                          const double *qs, int k, double *performance, HashTable *hash,
                          int generation) {
  // The evaluator takes either a combination or a finished selection, and the callers here pass
  // null for the other. The hash is that of whole individuals, not the label's list used by
  // MemberOneLabelPerformance.
  CandidateFitness c = FitnessOnTrainingSet(ctx.n, ctx.data, ctx.labels, ctx.n_labels, ctx.L,
                                            ctx.features, ctx.index);
  c.combination = combination;
  c.subpopulations = ctx.subpops;
  c.n_subpopulations = ctx.n_subpopulations;
  c.S = const_cast<int *>(S);
  c.cache = ctx.cache;
  c.hash = hash;
  c.qs = qs;
  c.performance = performance;
  c.member_weights = ctx.member_weights;
  c.method = ctx.method;
  c.k = k;
  c.generation = generation;
  c.evaluation_size = ctx.params->evolutionary_ml_evaluation_set_size;
  return EvaluateIndividualFitness(ctx.params, c);
}

// ---------------------------------------------------------------------------
// Merge of a combination
// ---------------------------------------------------------------------------

int CreateSelectionFromSubpopulations(const GlobalParameters *params, const int *combination,
                                      int ***subpops, int L, int *S, int n, double qs,
                                      double **weights) {
  for (int i = 0; i < n; i++) S[i] = 0;
  int count = 0;
  switch (params->merge_method) {
    case MERGE_METHOD_AND:
    case MERGE_METHOD_OR: {
      const bool all = params->merge_method == MERGE_METHOD_AND;
      for (int i = 0; i < n; i++) {
        // The start value is the result when no label decides: And begins selected and is refuted
        // by the first member lacking the instance, Or begins unselected and is confirmed by the
        // first member holding it.
        bool selected = all;
        for (int l = 0; l < L; l++) {
          if (combination[l] < 0) continue;
          const bool member = subpops[l][combination[l]][i] != 0;
          if (all && !member) {
            selected = false;
            break;
          }
          if (!all && member) {
            selected = true;
            break;
          }
        }
        S[i] = selected ? 1 : 0;
        count += S[i];
      }
      return count;
    }
    case MERGE_METHOD_MAJORITYVOTING:
    case MERGE_METHOD_QUORUMSENSING: {
      double total = 0.0;
      // With weights, a label without a member adds nothing to the total. Without them the total
      // is L, so such a label still raises the quota: with L = 4 and one negative entry, a
      // majority needs 2 votes out of the 3 that can be cast.
      if (weights != nullptr) {
        for (int l = 0; l < L; l++) {
          if (combination[l] >= 0) total += weights[l][combination[l]];
        }
      } else {
        total = L;
      }
      // Reaching the quota is enough, so a tie selects: with unit votes L = 4 gives quota 2 and
      // two votes suffice, while L = 5 gives 2.5 and needs three.
      const double quota =
          (params->merge_method == MERGE_METHOD_MAJORITYVOTING ? 0.5 : qs) * total;
      for (int i = 0; i < n; i++) {
        bool selected = true;
        if (L >= 1 && quota > 0.0) {
          double votes = 0.0;
          // Counting stops once the quota is reached, which gives the same answer as a full count
          // as long as no weight is negative.
          for (int l = 0; l < L && votes < quota; l++) {
            const int m = combination[l];
            if (m >= 0 && subpops[l][m][i] != 0) votes += weights != nullptr ? weights[l][m] : 1.0;
          }
          selected = votes >= quota;
        }
        S[i] = selected ? 1 : 0;
        count += S[i];
      }
      return count;
    }
    default:
      return 0;
  }
}

// ---------------------------------------------------------------------------
// Subpopulations
// ---------------------------------------------------------------------------

void InitializeSubpopulations(const GlobalParameters *params, int ****subpops, int L,
                              char **first_time, int n, int **labels, const int *n_labels) {
  const int Ps = params->subpopulations_size;
  const double p = params->subpopulations_chc_initialization_probability;
  AllocateOrExit(subpops, static_cast<uint32_t>(L), "InitializeSubpopulations", "*subpops");
  AllocateOrExit(first_time, static_cast<uint32_t>(L), "InitializeSubpopulations",
                 "*first_time");
  int *l_labels, *list_0, *list_1;
  AllocateOrExit(&l_labels, static_cast<uint32_t>(n), "InitializeSubpopulations", "l_labels");
  AllocateOrExit(&list_0, static_cast<uint32_t>(n), "InitializeSubpopulations", "list_0");
  AllocateOrExit(&list_1, static_cast<uint32_t>(n), "InitializeSubpopulations", "list_1");
  for (int l = 0; l < L; l++) {
    (*first_time)[l] = 1;
    AllocateOrExit(&(*subpops)[l], static_cast<uint32_t>(2 * Ps), "InitializeSubpopulations",
                   "(*subpops)[i]");
    int **members = (*subpops)[l];
    // The offspring slots are allocated and zeroed along with the members. The balanced
    // initialization below relies on the zeros, since it writes nothing but ones.
    for (int j = 0; j < 2 * Ps; j++) {
      AllocateOrExit(&members[j], static_cast<uint32_t>(n), "InitializeSubpopulations",
                     "(*subpops)[i][j]");
      for (int i = 0; i < n; i++) members[j][i] = 0;
    }
    int c0 = 0, c1 = 0;
    for (int i = 0; i < n; i++) {
      l_labels[i] = LabelInList(l, labels[i], n_labels[i]);
      if (l_labels[i]) {
        list_1[c1++] = i;
      } else {
        list_0[c0++] = i;
      }
    }
    // Equal counts make class 0, the instances without the label, the majority side.
    const int majority_class = c0 >= c1 ? 0 : 1;
    if (params->initialize_ml_instance_selection_with_undersampling) {
      // With 90 instances lacking the label and 10 holding it, the ratio is 10 / 90, so a member
      // takes the 10 and on average 10 of the 90. The maximum with 1 avoids dividing by zero when
      // there are no instances.
      const double ratio = majority_class == 0 ? static_cast<double>(c1) / std::max(c0, 1)
                                               : static_cast<double>(c0) / std::max(c1, 1);
      for (int j = 0; j < Ps; j++) {
        for (int i = 0; i < n; i++) {
          members[j][i] = l_labels[i] != majority_class ? 1 : (RandomEvent(ratio) ? 1 : 0);
        }
      }
    } else if (params->evolve_undersampled_subpopulations) {
      // The majority list is shuffled once per label, before the member loop, so the label's
      // members draw from the same m majority instances. The minority list has length m and is
      // covered whole: with 90 and 10 instances, m is 10 and a member holds at most 20.
      RandomizeVector(majority_class == 0 ? list_0 : list_1, majority_class == 0 ? c0 : c1);
      const int m = std::min(c0, c1);
      for (int j = 0; j < Ps; j++) {
        for (int t = 0; t < m; t++) {
          if (RandomEvent(p)) members[j][list_0[t]] = 1;
          if (RandomEvent(p)) members[j][list_1[t]] = 1;
        }
      }
    } else {
      for (int j = 0; j < Ps; j++) {
        for (int i = 0; i < n; i++) members[j][i] = RandomEvent(p) ? 1 : 0;
      }
    }
  }
  FREE(l_labels);
  FREE(list_0);
  FREE(list_1);
}

void FreeSubpopulations(const GlobalParameters *params, int ****subpops, int L, char **first_time,
                        int n) {
  (void)n;
  // The option must have the value it had at allocation, because it gives the number of rows to
  // release. Replacement in PerformGeneration swaps row pointers within a label, so a row still
  // belongs to one slot and is released once.
  const int Ps = params->subpopulations_size;
  for (int l = 0; l < L; l++) FreeIntegerMatrix(&(*subpops)[l], 2 * Ps);
  FREE(*subpops);
  FREE(*first_time);
}

// The caller provides room for kTerms values.
void SubpopulationFitnessWeights(const GlobalParameters *params, double *weights) {
  weights[kFitness] = params->subpopulation_fitness_weight_fitness;
  weights[kIsolated] = params->subpopulation_fitness_weight_isolated;
  weights[kDifference] = params->subpopulation_fitness_weight_difference;
  weights[kSubstitution] = params->subpopulation_fitness_weight_substitution;
  weights[kReduction] = params->subpopulation_fitness_weight_reduction;
  weights[kOneLabel] = params->subpopulation_fitness_weight_one_label;
}

bool SubpopulationFitnessReadsCombinations(const GlobalParameters *params) {
  return params->subpopulation_random_fitness ||
         params->subpopulation_fitness_weight_difference > 0 ||
         params->subpopulation_fitness_weight_substitution > 0;
}

// Terms whose weight is not set stay 0 and their evaluations are skipped, since a single
// difference or substitution term costs several combination evaluations. The final sum can then
// run over the whole array.
double EvaluateSubindividualFitness(const SubpopulationContext &ctx, const int *member, int label,
                                    int slot, const double *weights, double *difference,
                                    double *one_label, HashTable *hash) {
  if (ctx.method != ML_ML_KNN && ctx.method != ML_ML_KSNN) {
    OnErrorExit(kNotYetImplemented, "CC instance selection for other than ML-kNN ML-ksNN");
  }
  const GlobalParameters &p = *ctx.params;
  const int n = ctx.n;
  // The combinations that use the member.
  std::vector<int> users;
  // The scan of the population is needed just for the three terms that average over users; with
  // other weights the list stays empty.
  const bool with_users = ctx.population != nullptr &&
                          (weights[kFitness] > 0 || weights[kDifference] > 0 ||
                           weights[kSubstitution] > 0);
  if (with_users) {
    for (int j = 0; j < p.population_size; j++) {
      if (ctx.population[j][label] == slot) users.push_back(j);
    }
  }
  double terms[kTerms] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
  // A member that no combination uses keeps 0 here, which also avoids dividing by an empty count.
  if (weights[kFitness] > 0 && !users.empty()) {
    double sum = 0.0;
    for (int j : users) sum += ctx.population_fitness[j];
    terms[kFitness] = sum / users.size();
  }
  if (weights[kIsolated] > 0) {
    terms[kIsolated] =
        CombinationFitness(ctx, nullptr, member, nullptr, p.ml_knn_k, nullptr, ctx.population_hash, 0);
  }
  // The value 1 stands when neither term is wanted. Once either weight is positive the sum starts
  // from 0, and it remains 0 for a member without users.
  double member_difference = 1.0;
  if (weights[kDifference] > 0 || weights[kSubstitution] > 0) {
    member_difference = 0.0;
    double substitution = 0.0;
    // The trials change a private copy, because the population row is shared with evaluations that
    // may run in parallel. It is refilled for the next user.
    std::vector<int> copy(static_cast<size_t>(ctx.L));
    for (int j : users) {
      std::copy(ctx.population[j], ctx.population[j] + ctx.L, copy.begin());
      double with = 0.0, without = 0.0, substituted = 0.0;
      // The combination names the member by slot, so this performance is computed from ctx.subpops
      // and not from the member argument.
      CombinationFitness(ctx, copy.data(), nullptr, &ctx.qs[j], ctx.k[j], &with, ctx.population_hash, 0);
      if (weights[kDifference] > 0) {
        // A negative entry makes the label contribute no member to the merge. If performance falls
        // from 0.80 to 0.74 without it, this user adds 0.06.
        copy[label] = -1;
        CombinationFitness(ctx, copy.data(), nullptr, &ctx.qs[j], ctx.k[j], &without, ctx.population_hash, 0);
        member_difference += with - without;
      }
      if (weights[kSubstitution] > 0) {
        // This overwrites the -1 left by the difference trial, so the substitution does not depend
        // on whether that trial ran.
        copy[label] = RandomIndex(0, ctx.Ps);
        CombinationFitness(ctx, copy.data(), nullptr, &ctx.qs[j], ctx.k[j], &substituted, ctx.population_hash, 0);
        substitution += with - substituted;
      }
    }
    if (!users.empty()) {
      member_difference /= users.size();
      substitution /= users.size();
    }
    terms[kDifference] = member_difference;
    terms[kSubstitution] = substitution;
  }
  if (difference != nullptr) *difference = member_difference;
  // The test is for a nonzero weight, so a negative weight takes part here, unlike in the other
  // terms. Keeping 50 of 200 instances gives 1 - 50 / 200 = 0.75.
  if (weights[kReduction] != 0) {
    int kept = 0;
    for (int i = 0; i < n; i++) kept += member[i] != 0 ? 1 : 0;
    terms[kReduction] = n > 0 ? 1.0 - static_cast<double>(kept) / n : 0.0;
  }
  if (weights[kOneLabel] > 0 || one_label != nullptr) {
    terms[kOneLabel] = MemberOneLabelPerformance(ctx, member, label, slot, hash);
    if (one_label != nullptr) *one_label = terms[kOneLabel];
  }
  // The performance may have been computed merely for the caller's one_label output; clearing it
  // keeps a negative weight from bringing it into the sum.
  if (weights[kOneLabel] <= 0) terms[kOneLabel] = 0.0;
  double fitness = 0.0;
  for (int t = 0; t < kTerms; t++) fitness += weights[t] * terms[t];
  return fitness;
}

// ---------------------------------------------------------------------------
// One generation
// ---------------------------------------------------------------------------

namespace {

// Runs body(slot) for the slots first .. last - 1: a costly body in a parallel loop
// whose iterations draw from generator states of their own, a cheap one in order
// on the calling thread, drawing from its generator (seeding a state per slot
// would cost more than such a body).
template <typename Body>
void ForEachSlot(int first, int last, Body body, bool costly) {
  if (costly) {
    ForEachWithMemberState(first, last, body);
  } else {
    for (int slot = first; slot < last; slot++) body(slot);
  }
}

// Whether evaluating a member costs more than the few reductions of its terms.
bool MemberEvaluationIsCostly(const double *weights, const LabelSubpopulation &sub) {
  // An accuracy array counts as costly even with a zero one-label weight, because it makes the
  // evaluation compute the one-label performance. What remains, the fitness and reduction terms,
  // are plain scans.
  return weights[kIsolated] > 0 || weights[kDifference] > 0 || weights[kSubstitution] > 0 ||
         weights[kOneLabel] > 0 || sub.accuracy != nullptr;
}

}  // namespace

// The steps share the slot arrays: mating fills slots from Ps up to e, evaluation and editing work
// on slots below e, and replacement moves the winners below Ps. Fitness must therefore be current
// for slots 0 .. e - 1 before the ranking. Members, fitness, accuracy and threshold are updated in
// place for the next generation.
void PerformGeneration(const SubpopulationContext &ctx, const LabelSubpopulation &sub) {
  if (ctx.method != ML_ML_KNN) OnErrorExit(kNotYetImplemented, "CC IS for other method than ML-kNN");
  const GlobalParameters &p = *ctx.params;
  const int Ps = ctx.Ps;
  const int n = ctx.n;
  const int l = sub.label;
  int **members = sub.members;

  // 1. The weights of the six terms.
  double weights[kTerms];
  if (p.subpopulation_random_fitness) {
    // A draw of 0.5 gives m = 4: four terms chosen by the shuffle weigh 0.25 each and the other
    // two 0, so the weights sum to 1.
    const int m = static_cast<int>(RandomUniform() * kTerms + 1);
    double chosen[kTerms];
    for (int t = 0; t < kTerms; t++) chosen[t] = t < m ? 1.0 : 0.0;
    RandomizeScalarVector(chosen, kTerms);
    for (int t = 0; t < kTerms; t++) weights[t] = chosen[t] / m;
  } else {
    SubpopulationFitnessWeights(ctx.params, weights);
  }
  const bool costly = MemberEvaluationIsCostly(weights, sub);

  // 2. Mating.
  int *list;
  AllocateOrExit(&list, static_cast<uint32_t>(std::max(Ps, 1)), "PerformGeneration", "list");
  for (int j = 0; j < Ps; j++) list[j] = j;
  RandomizeVector(list, Ps);
  // One past the last offspring slot in use. It grows by 2 per mated pair, so it stays within 2
  // Ps, and e == Ps afterwards means that no pair mated.
  int e = Ps;
  // The shuffled list is read in pairs; with an odd Ps its last member stays unmated.
  for (int t = 0; t < Ps / 2; t++) {
    const int a = list[2 * t], b = list[2 * t + 1];
    // Parents that differ in fewer entries than the threshold are skipped. With Ps = 10 and 3 of
    // the 5 pairs far enough apart, slots 10 .. 15 are filled and e is 16.
    if (HammingDistance(members[b], members[a], n) >= *sub.threshold) {
      HuxCrossover(members[b], members[a], members[e], members[e + 1], n);
      e += 2;
    }
  }

  // 3. Evaluations.
  double *difference;
  AllocateOrExit(&difference, static_cast<uint32_t>(2 * Ps), "PerformGeneration", "difference");
  // Slots that are not evaluated in this generation keep 1, and the mean at the end counts them
  // so.
  for (int j = 0; j < 2 * Ps; j++) difference[j] = 1.0;
  // A call writes just its own slot's entries of fitness, difference and accuracy, which lets the
  // loops below run it in parallel.
  auto evaluate = [&](int slot) {
    sub.fitness[slot] = EvaluateSubindividualFitness(
        ctx, members[slot], l, slot, weights, &difference[slot],
        sub.accuracy != nullptr ? &sub.accuracy[slot] : nullptr, sub.hash);
  };
  ForEachSlot(Ps, e, evaluate, costly);
  // These three terms depend on the population of combinations, which can change between
  // generations, so stored fitness values of the current members would be out of date. A given
  // first_time pointer forces the same; the byte it points to is not read.
  if (sub.first_time != nullptr || weights[kFitness] > 0 || weights[kDifference] > 0 ||
      weights[kSubstitution] > 0) {
    ForEachSlot(0, Ps, evaluate, costly);
  }

  // 4. Memetic editing.
  const double drop3 = p.subpopulation_memetic_drop3_mutation;
  const double oss = p.subpopulation_memetic_oss_mutation;
  if (drop3 > kWeightMinimum || oss > kWeightMinimum) {
    const std::vector<int> classes = LabelClasses(l, ctx.labels, ctx.n_labels, n);
    int c1 = 0;
    for (int i = 0; i < n; i++) c1 += classes[i];
    // Label holders are the minority class on a tie too: 10 holders among 100 instances give 90 >=
    // 10 and class 1.
    const int minority = n - c1 >= c1 ? 1 : 0;
    ForEachWithMemberState(0, e, [&](int slot) {
      // Combinations of the elite refer to these members by slot, so their contents must not
      // change. The slot test comes first because the elite flags cover just Ps entries, not the
      // offspring.
      if (slot < Ps && sub.elite[slot] != 0) return;
      // The edit rewrites the member in place, so its fitness is computed again before the
      // ranking. Both edits can hit one member, and the second then starts from the result of the
      // first.
      if (RandomUniform() < drop3) {
        Drop3(ctx.params, members[slot], ctx.data, n, classes.data(), p.filter_noise, nullptr,
              ctx.features, 2, ctx.cache, nullptr, nullptr, ctx.index, nullptr, false);
        evaluate(slot);
      }
      if (RandomUniform() < oss) {
        OneSidedSelection(members[slot], ctx.data, n, classes.data(), ctx.features, minority, 1, 2,
                          ctx.index, ctx.cache, true);
        evaluate(slot);
      }
    });
  }

  // 5. Replacement.
  bool restart = false;
  // Without offspring there is nothing to replace. The threshold drops by one so that closer
  // parents may mate next time, and reaching 0 triggers the restart.
  if (e == Ps) {
    (*sub.threshold)--;
    restart = *sub.threshold <= 0;
  } else {
    // Elite slots are closed from the start, whatever their rank. Current members among the first
    // Ps ranks keep their slots, and children among them wait in rank order for the slots left
    // open.
    std::vector<char> free_slot(static_cast<size_t>(Ps));
    for (int s = 0; s < Ps; s++) free_slot[s] = sub.elite[s] == 0 ? 1 : 0;
    std::vector<int> order(static_cast<size_t>(e));
    OrderedList(sub.fitness, order.data(), e, true);
    std::vector<int> winners;
    for (int r = 0; r < Ps; r++) {
      const int slot = order[r];
      if (slot < Ps) {
        free_slot[slot] = 0;
      } else {
        winners.push_back(slot);
      }
    }
    int next = 0;
    for (int child : winners) {
      while (next < Ps && !free_slot[next]) next++;
      // Elite members ranked below Ps still occupy their slots, so winners can outnumber the open
      // ones. With Ps = 4 and first ranks 1, 4, 5, 0, children 4 and 5 go to slots 2 and 3; if
      // slot 2 is elite, child 4 takes slot 3 and child 5 is dropped.
      if (next == Ps) break;
      // The row pointers are exchanged, not the contents, so the displaced row becomes offspring
      // storage and no row is lost or shared. Fitness and accuracy have to move along with it.
      std::swap(members[next], members[child]);
      std::swap(sub.fitness[next], sub.fitness[child]);
      if (sub.accuracy != nullptr) std::swap(sub.accuracy[next], sub.accuracy[child]);
      free_slot[next] = 0;
    }
    restart = *sub.threshold <= 0;
  }

  // 6. Restart around the best member.
  if (restart) {
    // The best slot is sought after replacement, so a child that has just moved in can be the
    // model for the restart.
    const int b = OrderedSelection(sub.fitness, 0, Ps);
    if (p.show_progress > 0) {
      printf("Reinitialize %d subpopulation due to stagnation\n", l + 1);
      fflush(stdout);
    }
    ForEachSlot(
        0, Ps,
        [&](int j) {
          // The best member is left unchanged while the other slots copy from it, which the
          // parallel form of this loop depends on.
          if (j == b || sub.elite[j] != 0) return;
          for (int i = 0; i < n; i++) {
            const int gene = members[b][i];
            // A fresh draw decides for every entry, so with n = 100 a restarted member differs
            // from the best one in about 35 entries.
            members[j][i] = RandomUniform() < kRestartFlip ? (gene != 0 ? 0 : 1) : gene;
          }
          evaluate(j);
        },
        costly);
    *sub.threshold = n / 4;
  }

  // Just the Ps member slots enter the mean; without members the result is 1, the same neutral
  // value that unevaluated slots carry.
  if (sub.difference != nullptr) *sub.difference = Ps > 0 ? AverageScalarVector(difference, Ps) : 1.0;
  FREE(list);
  FREE(difference);
}
