// Genetic operators shared by the CHC, generational, real-coded and differential
// evolution searches. Michalewicz's non-uniform mutation (Michalewicz, "Genetic
// Algorithms + Data Structures = Evolution Programs", 1992), Eshelman's HUX
// crossover of CHC (Eshelman, 1991) and Eshelman and Schaffer's BLX-alpha (1993).
#include "core/genetic.h"

#include <cmath>

#include "core/error.h"
#include "core/parameters.h"
#include "core/random.h"
#include "core/vector.h"

// ==== Mutations ====

namespace {

// The shrinking factor 1 - r^((1 - t/T)^5) for one draw r.
double NonUniformFactor(int t, int T) {
  // Needs T other than 0 and t within 0..T. At t = 0 the exponent is 1 and the factor is 1 - r; at
  // t = T it is 0 and the factor is 0. Halfway, 0.5^5 = 0.03125, so r = 0.5 gives only about
  // 0.021: late steps are small.
  const double r = RandomUniform();
  return 1.0 - pow(r, pow(1.0 - static_cast<double>(t) / T, 5.0));
}

}  // namespace

// y is the room left up to a bound, so for a draw within 0..1 the step lies between 0 and y and
// cannot cross that bound.
double DeltaNUM(int t, int T, double y) { return y * NonUniformFactor(t, T); }

// Each gene costs one draw, and a chosen one two more, for direction and size; changing their
// order changes the results of a seeded run. The cast drops the fraction: g = 2, high = 10 and a
// factor of 0.3 give 4.4, stored as 4.
void NonUniformMutation(int *genes, int n, int t, int T, int low, int high, double p) {
  for (int i = 0; i < n; i++) {
    if (!(p > RandomUniform())) continue;
    const int g = genes[i];
    int moved;
    if (RandomUniform() < 0.5)
      moved = static_cast<int>(g + (high - g) * NonUniformFactor(t, T));
    else
      moved = static_cast<int>(g - (g - low) * NonUniformFactor(t, T));
    // Needed for a gene that starts outside the range: g = 12 with high = 10 and a factor of 0.5
    // moves to 11 and is brought back to 10.
    if (moved < low) moved = low;
    if (moved > high) moved = high;
    genes[i] = moved;
  }
}

// The same scheme without rounding; DeltaNUM scales the distance to the bound in the chosen
// direction.
void NonUniformMutationReal(double *genes, int n, int t, int T, double p, double low,
                            double high) {
  for (int i = 0; i < n; i++) {
    if (!(p > RandomUniform())) continue;
    double g = genes[i];
    if (RandomUniform() < 0.5)
      g += DeltaNUM(t, T, high - g);
    else
      g -= DeltaNUM(t, T, g - low);
    if (low > g)
      g = low;
    else if (g > high)
      g = high;
    genes[i] = g;
  }
}

// The first n genes are selection counts, 0 meaning unselected. With extended, genes must hold 2n
// entries, and the second half is mutated within low..high; those bounds, t and T have no other
// use here.
bool RandomMutation(const MultiSelectionOptions &options, int *genes, int n, const int *classes,
                    int minority_class, bool extended, double p, int low, int high, int t, int T) {
  bool changed = false;
  for (int i = 0; i < n; i++) {
    if (!(p > RandomUniform())) continue;
    changed = true;
    // A selected gene is cleared whatever its count, without a further draw.
    if (genes[i] != 0) {
      genes[i] = 0;
      continue;
    }
    // Without class labels, the minority-only setting turns multiple selection off and the gene
    // becomes 1.
    const bool multi = options.multi_selection_of_instances &&
                       (!options.multi_select_only_minority_class ||
                        (classes != nullptr && classes[i] == minority_class));
    // The count runs from 1 to k/2 + 1 in integer division for a draw below 1: k = 5 gives 1 + u *
    // 3, thus 1, 2 or 3.
    if (multi)
      genes[i] = static_cast<int>(1 + RandomUniform() * (options.k_nn_k / 2 + 1));
    else
      genes[i] = 1;
  }
  if (extended) {
    NonUniformMutation(genes + n, n, t, T, low, high, p);
    // Set without comparing the genes, so an extended call reports a change even if none moved.
    changed = true;
  }
  return changed;
}

bool RandomMutation(const GlobalParameters *params, int *genes, int n, const int *classes,
                    int minority_class, bool extended, double p, int low, int high, int t, int T) {
  // The settings are passed by position, so their order must match MultiSelectionOptions.
  const MultiSelectionOptions options = {params->multi_selection_of_instances,
                                         params->multi_select_only_minority_class, params->k_nn_k};
  return RandomMutation(options, genes, n, classes, minority_class, extended, p, low, high, t, T);
}

void RNNMutation() {
  OnErrorExit(kNotYetImplemented,
              "This function must be updated to account for the new definition of "
              "NearestNeighbourCache");
}

// ==== Crossovers ====

void HuxCrossover(const int *parent1, const int *parent2, int *child1, int *child2, int n) {
  // Differing genes are dealt out alternately, without random draws, so half of them (rounded up)
  // stay with their own parent. Parents 1011 and 0001 give children 1001 and 0011. Children must
  // not share storage with the parents, since child1 is written before the parents are read again.
  bool straight = true;
  for (int i = 0; i < n; i++) {
    if (parent1[i] == parent2[i]) {
      child1[i] = child2[i] = parent1[i];
      continue;
    }
    child1[i] = straight ? parent1[i] : parent2[i];
    child2[i] = straight ? parent2[i] : parent1[i];
    straight = !straight;
  }
}

void BiasedHuxCrossover(const int *parent1, const int *parent2, int *child1, int *child2, int n,
                        double p) {
  bool straight = true;
  for (int i = 0; i < n; i++) {
    if (parent1[i] == parent2[i]) {
      child1[i] = child2[i] = parent1[i];
      continue;
    }
    // The plain HUX share of each child. Both are read before either child is written, because
    // each may replace the other below.
    const int own1 = straight ? parent1[i] : parent2[i];
    const int own2 = straight ? parent2[i] : parent1[i];
    // A child about to receive an unselected gene may take the other parent's instead.
    child1[i] = own1 == 0 && p > RandomUniform() ? own2 : own1;
    // The draw happens only for an unselected gene, so the number of draws depends on the parents.
    // With genes 1 and 0 both children may end up with 1, which raises the number of selected
    // genes.
    child2[i] = own2 == 0 && p > RandomUniform() ? own1 : own2;
    straight = !straight;
  }
}

// One draw per gene, even where the parents agree. The children are complementary: what one takes
// from a parent, the other takes from the other parent.
void UniformCrossover(const int *parent1, const int *parent2, int *child1, int *child2, int n) {
  for (int i = 0; i < n; i++) {
    const bool straight = RandomUniform() < 0.5;
    child1[i] = straight ? parent1[i] : parent2[i];
    child2[i] = straight ? parent2[i] : parent1[i];
  }
}

void TwoPointCrossover(int *child1, int *child2, const int *parent1, const int *parent2, int n) {
  // With n = 10, draws of 0.3 and 0.5 give c1 = 3 and c2 = 6 (from 6.5), so genes 3, 4 and 5 are
  // exchanged. If c1 equals c2, the children are plain copies.
  const int c1 = static_cast<int>(RandomUniform() * n);
  const int c2 = static_cast<int>(c1 + RandomUniform() * (n - c1));
  for (int i = 0; i < n; i++) {
    const bool exchanged = i >= c1 && i < c2;
    child1[i] = exchanged ? parent2[i] : parent1[i];
    child2[i] = exchanged ? parent1[i] : parent2[i];
  }
}

void BLXAlphaCrossover(int *child1, int *child2, const int *parent1, const int *parent2, int n,
                       int low, int high) {
  // Draws from the parents' interval widened by half its length on both sides: parents 4 and 8
  // give 2..10, and a draw of 0.5 gives 6. Bounds are tested before the cast, so a value beyond
  // them is never converted to int.
  auto blend = [low, high](double m, double d) {
    const double x = m - 0.5 * d + RandomUniform() * 2.0 * d;
    if (x <= low) return low;
    if (x >= high) return high;
    return static_cast<int>(x);
  };
  for (int i = 0; i < n; i++) {
    const double m = parent1[i] < parent2[i] ? parent1[i] : parent2[i];
    const double M = parent1[i] < parent2[i] ? parent2[i] : parent1[i];
    const double d = M - m;
    // Each child has its own draw. Equal parents give d = 0, so both children repeat the parents'
    // gene, limited to low..high.
    child1[i] = blend(m, d);
    child2[i] = blend(m, d);
  }
}

void BLXAlphaCrossoverReal(double *child1, double *child2, const double *parent1,
                           const double *parent2, int n, double low, double high) {
  for (int i = 0; i < n; i++) {
    const double m = parent1[i] < parent2[i] ? parent1[i] : parent2[i];
    const double d = (parent1[i] < parent2[i] ? parent2[i] : parent1[i]) - m;
    // Read both parents before writing: a child may share its storage with a parent.
    const double a = m - 0.5 * d + RandomUniform() * 2.0 * d;
    // A second, independent draw over the same interval as a.
    const double b = m - 0.5 * d + RandomUniform() * 2.0 * d;
    child1[i] = AssignWithinBoundsScalar(low, a, high);
    child2[i] = AssignWithinBoundsScalar(low, b, high);
  }
}

int HammingDistance(const int *a, const int *b, int n) {
  int distance = 0;
  for (int i = 0; i < n; i++)
    if (a[i] != b[i]) distance++;
  return distance;
}

// ==== Selection schemes ====

namespace {

// Fills order with (index, sign * value) for every entry and sorts it highest first.
void SortedOrder(const double *values, int n, double sign, IndexValue *order) {
  for (int i = 0; i < n; i++) {
    order[i].index = i;
    order[i].value = sign * values[i];
  }
  SortIndexValues(order, n);
}

}  // namespace

int OrderedSelection(const double *fitness, int place, int n) {
  // The best place needs no sort. Other places count from 0 and must be below n: fitness 3, 9, 5
  // with place 1 gives index 2.
  if (place == 0) return IndexOfMaximumOfScalarVector(fitness, n);
  IndexValue *order;
  ALLOCATE(order, n);
  SortedOrder(fitness, n, 1.0, order);
  const int chosen = order[place].index;
  FREE(order);
  return chosen;
}

void NBestOrderedSelection(const double *fitness, int n, int k, int *output) {
  IndexValue *order;
  ALLOCATE(order, n);
  SortedOrder(fitness, n, 1.0, order);
  // k must not exceed n. All k come from one sorted list, so no index appears twice.
  for (int i = 0; i < k; i++) output[i] = order[i].index;
  FREE(order);
}

void OrderedList(const double *values, int *output, int n, bool descending) {
  IndexValue *order;
  ALLOCATE(order, n);
  // Highest first on the flipped values is lowest first on the values themselves.
  SortedOrder(values, n, descending ? 1.0 : -1.0, order);
  // The output holds positions, not values: 3, 1, 2 in ascending order gives 1, 2, 0.
  for (int i = 0; i < n; i++) output[i] = order[i].index;
  FREE(order);
}

int TournamentSelection(const double *fitness, int size, int n) {
  if (size < 1) size = 1;  // an empty tournament would return an unset index
  int *drawn;
  ALLOCATE(drawn, size);
  InitVectorRandomly(nullptr, drawn, size, 0.0, n);
  // Only a strictly higher fitness replaces the holder, so the earliest drawn wins a tie.
  int best = drawn[0];
  for (int i = 1; i < size; i++)
    if (fitness[drawn[i]] > fitness[best]) best = drawn[i];
  FREE(drawn);
  return best;
}

int BinaryTournament(const double *fitness, int n) {
  const int i = RandomIndex(0, n);
  const int j = RandomIndex(0, n);
  // A tie goes to j; both draws may also name the same entry, which then wins.
  return fitness[i] > fitness[j] ? i : j;
}

// ==== Stop test ====

bool StopCriterionMet(int64_t time_limit, int maximum_evaluations, FILE *output_file,
                      int64_t elapsed, int generation, double evaluations) {
  // A limit of 0 means no limit, and reaching a limit exactly does not stop the run. Time is
  // tested first, so at most one message is written; generation + 1 turns a count from 0 into one
  // from 1.
  if (time_limit != 0 && elapsed > time_limit) {
    if (output_file != nullptr)
      fprintf(output_file, "Reached time limit at generation: %d\n", generation + 1);
    return true;
  }
  if (maximum_evaluations != 0 && evaluations > maximum_evaluations) {
    if (output_file != nullptr)
      fprintf(output_file, "Reached evaluations limit at generation: %d\n", generation + 1);
    return true;
  }
  return false;
}

bool StopCriterionMet(const GlobalParameters *params, int64_t elapsed, int generation,
                      double evaluations) {
  return StopCriterionMet(params->time_limit, params->maximum_evaluations, params->output_file,
                          elapsed, generation, evaluations);
}
