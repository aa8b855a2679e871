// The ML-ESO genome: neighbour lists, initialisation, variation operators and
// the synthetic instances an individual stands for. Synthetic instances follow
// SMOTE (Chawla et al., JAIR 2002): a point on the segment from a seed to one of
// its nearest neighbours, here with evolved per-feature weights and labels.
#include "resampling/ml-eso-individual.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/distance.h"
#include "core/error.h"
#include "core/genetic.h"
#include "core/matrix.h"
#include "core/parameters.h"
#include "core/random.h"
#include "core/vector.h"
#include "data/ml-metrics.h"
#include "resampling/resampling-common.h"

namespace {

// A distance at most this far from 0 is a duplicate of the instance.
constexpr double kDuplicateDistance = 1e-6;
// The value that sends a duplicate to the end of a neighbour list.
constexpr double kFarAway = 1e21;
// Below this weight sum a slot copies its seed's labels.
constexpr double kWeightSumMinimum = 1e-4;
// A combined sparse value at most this large is absent.
constexpr double kPresentValue = 1e-6;
// The crossover's three thirds.
constexpr double kFirstThird = 0.3333;
constexpr double kSecondThird = 0.6666;

const char kSearch[] = "MultiLabelEvolutionarySyntheticOversampling";

// Allocates `count` cells or ends the run with "<function>: <variable>"; counts
// beyond the allocator's 32-bit range are refused the same way.
template <typename T>
void AllocateLong(T **p, long count, const char *function, const char *variable) {
  // The range test comes before the cast because narrowing would wrap: a count of 4294967297 would
  // become 1, and later writes would run past the block.
  if (count < 0 || count > static_cast<long>(UINT32_MAX)) {
    const std::string message = std::string(function) + ": " + variable;
    OnErrorExit(kMemoryError, message.c_str());
  }
  AllocateOrExit(p, static_cast<uint32_t>(count), function, variable);
}

// With a null index both row lists go in as null, so one call serves dense and sparse rows alike.
// The argument order a, b has to match between data and index.
double Distance(double **data, int **index, int features, int a, int b, const int *mask) {
  return EuclideanDistanceSparseDataSubspace(data[a], data[b], features,
                                             index != nullptr ? index[a] : nullptr,
                                             index != nullptr ? index[b] : nullptr, mask);
}

// The ascending union of the features present in instance i and in its k
// neighbours, as [m, f1 .. fm].
int *SlotFeatureList(int **index, int i, const int *neighbors, int k, int features) {
  // Features are numbered from 1, so the flag array has one cell more than there are features and
  // cell 0 stays 0.
  char *present;
  AllocateOrExit(&present, static_cast<uint32_t>(features + 1), kSearch, "present");
  memset(present, 0, static_cast<size_t>(features) + 1);
  auto mark = [&](int row) {
    for (int p = 1; p <= index[row][0]; p++) present[index[row][p]] = 1;
  };
  mark(i);
  for (int j = 0; j < k; j++) {
    // A position of -1 marks an unfilled neighbour place and would index before the row table, so
    // it is skipped.
    if (neighbors[j] >= 0) mark(neighbors[j]);
  }
  int m = 0;
  // Flags are 0 or 1, so their sum is the size of the union, and the list can be allocated exactly
  // before the second pass fills it. A seed with features 2 and 5 and a neighbour with 3 and 5
  // give [3, 2, 3, 5].
  for (int f = 1; f <= features; f++) m += present[f];
  int *list;
  AllocateOrExit(&list, static_cast<uint32_t>(m + 1), kSearch, "weight_features[i]");
  list[0] = m;
  int p = 1;
  for (int f = 1; f <= features; f++) {
    if (present[f]) list[p++] = f;
  }
  FREE(present);
  return list;
}

// The relative distance of slot pair `pair`'s neighbour between the nearest and the
// k-th: 0 when those two are equally far (every neighbour counts as the nearest).
double RelativeDistance(const MLESOShape &shape, int i, int pair) {
  const int k = shape.k;
  const double *d = shape.neighbor_distance[i];
  // The list must hold at least one neighbour, since both ends are read; the initialisation asks
  // for a relative distance only when k is above 0. Distances 1, 2 and 5 have a spread of 4, so
  // position 1 yields (2 - 1) / 4 = 0.25.
  const double spread = d[k - 1] - d[0];
  // The negated test also catches a negative spread, possible when a duplicate sorted to the end
  // keeps its true distance near 0, and a NaN. Neither reaches the division.
  if (!(spread > 0.0)) return 0.0;
  // A pair of -k (symmetric evolution) names no list position: the farthest stands in.
  const int position = std::min(std::abs(pair), k - 1);
  return (d[position] - d[0]) / spread;
}

}  // namespace

// ---------------------------------------------------------------------------
// Neighbour lists and shape
// ---------------------------------------------------------------------------

void GetkNeighborsLOOForML(const GlobalParameters *params, int i, double **data, int n, int **index,
                           int features, int k, int *out, const int *feature_mask) {
  // The fill precedes the early return, so the caller finds -1 in the places that get no
  // neighbour, even when there are no instances.
  for (int j = 0; j < k; j++) out[j] = -1;
  if (k <= 0 || n <= 0) return;
  IndexValue *rank;
  AllocateOrExit(&rank, static_cast<uint32_t>(n), "main", "rank");
  for (int j = 0; j < n; j++) {
    // Distances are negated so that a larger value means nearer. Instance i is ranked too, at
    // distance 0, and without the leave-one-out setting it competes for the first place.
    double value = -Distance(data, index, features, i, j, feature_mask);
    // Duplicates are pushed back, not dropped: for distances 0, 2 and 5 the values become -1e21,
    // -2 and -5, giving the order 1, 2, 0. If k reaches far enough, they still appear in the list.
    if (params->ml_eso_leave_one_out && std::fabs(value) <= kDuplicateDistance) value = -kFarAway;
    rank[j].index = j;
    rank[j].value = value;
  }
  const int m = std::min(k, n);
  // Largest value (nearest) first; equal values in ascending positions.
  std::partial_sort(rank, rank + m, rank + n, [](const IndexValue &a, const IndexValue &b) {
    // std::partial_sort is not stable, so the position has to be part of the comparison for ties
    // to come out the same on each run.
    return a.value > b.value || (a.value == b.value && a.index < b.index);
  });
  for (int j = 0; j < m; j++) out[j] = rank[j].index;
  FREE(rank);
}

void PrepareMLESOShape(MLESOShape *shape, const GlobalParameters *params, double **data, int n,
                       int **index, int features, int L, const int *feature_mask) {
  const GlobalParameters &p = *params;
  // Passing this test also means that maxN is not negative, so the slot count W computed below
  // cannot be negative either.
  if (p.evosmote_minimum_n < 0 || p.evosmote_minimum_n > p.evosmote_maximum_n) {
    OnErrorExit(kInvalidArguments,
                "EvoSMOTE minimum N must lie between 0 and EvoSMOTE maximum N for ML-ESO");
  }
  if (p.smote_k < 0) OnErrorExit(kInvalidArguments, "Smote k must not be negative for ML-ESO");
  shape->n = n;
  shape->L = L;
  // With 100 instances, a setting of 5 gives k = 5, while 0 or 100 gives 99. The outer maximum
  // turns the -1 of an empty dataset into 0.
  shape->k = std::max(p.smote_k != 0 && p.smote_k < n ? p.smote_k : n - 1, 0);
  shape->minN = p.evosmote_minimum_n;
  shape->maxN = p.evosmote_maximum_n;
  // The product is formed in long so that it can be checked before it is narrowed. Capping W at
  // half the int range also keeps n + W, the length of the keep flags, within int: n is at most W
  // whenever maxN is 1 or more.
  const long W = static_cast<long>(n) * shape->maxN;
  if (W > INT32_MAX / 2) OnErrorExit(kMemoryError, "MultiLabelEvolutionarySyntheticOversampling: W");
  shape->W = static_cast<int>(W);
  shape->one_weight = p.ml_eso_use_only_one_weight;
  const int k = shape->k;

  AllocateOrExit(&shape->neighbors, static_cast<uint32_t>(n), kSearch, "neighbors");
  AllocateOrExit(&shape->neighbor_distance, static_cast<uint32_t>(n), kSearch,
                 "neighbor_distance");
#pragma omp parallel for schedule(dynamic, 1)
  // Each iteration allocates its own lists and writes only cell i of the two tables, so the
  // threads share no output.
  for (int i = 0; i < n; i++) {
    int *list;
    double *distance;
    AllocateOrExit(&list, static_cast<uint32_t>(std::max(k, 1)), kSearch, "neighbors[i]");
    AllocateOrExit(&distance, static_cast<uint32_t>(std::max(k, 1)), kSearch,
                   "neighbor_distance[i]");
    GetkNeighborsLOOForML(params, i, data, n, index, features, k, list, feature_mask);
    for (int j = 0; j < k; j++) {
      // The distance is computed afresh because the ranking held negated values and may have
      // replaced a duplicate's by -1e21. The same mask is passed, so both steps measure the same
      // subspace.
      distance[j] = list[j] >= 0 ? Distance(data, index, features, i, list[j], feature_mask) : 0.0;
    }
    shape->neighbors[i] = list;
    shape->neighbor_distance[i] = distance;
  }

  AllocateLong(&shape->weight_offset, W + 1, kSearch, "weight_offset");
  // The feature lists depend on the finished neighbour lists, so this step must follow the loop
  // above. In the other cases weight_features keeps its null default, which later code reads as
  // dense features or a single weight.
  if (!shape->one_weight && index != nullptr) {
    AllocateOrExit(&shape->weight_features, static_cast<uint32_t>(n), kSearch, "weight_features");
    for (int i = 0; i < n; i++) {
      shape->weight_features[i] = SlotFeatureList(index, i, shape->neighbors[i], k, features);
    }
  }
  // Offsets are running sums of the slot sizes. Two instances with two slots each and 3 and 4
  // features give 0, 3, 6, 10 and a closing 14.
  long offset = 0;
  for (int i = 0; i < n; i++) {
    const int J = shape->one_weight ? 1
                  : shape->weight_features != nullptr ? shape->weight_features[i][0]
                                                      : features;
    for (int j = 0; j < shape->maxN; j++) {
      shape->weight_offset[static_cast<long>(i) * shape->maxN + j] = offset;
      offset += J;
    }
  }
  // The extra entry closes the last slot: a slot's weight count is the next offset minus its own,
  // so slot W - 1 reads this cell.
  shape->weight_offset[W] = offset;
  shape->total_weights = offset;
}

void FreeMLESOShape(MLESOShape *shape) {
  // The row count is taken from the shape itself, so n must still be the value the tables were
  // built with.
  for (int i = 0; i < shape->n; i++) {
    FREE(shape->neighbors[i]);
    FREE(shape->neighbor_distance[i]);
    if (shape->weight_features != nullptr) FREE(shape->weight_features[i]);
  }
  FREE(shape->neighbors);
  FREE(shape->neighbor_distance);
  if (shape->weight_features != nullptr) FREE(shape->weight_features);
  FREE(shape->weight_offset);
}

// ---------------------------------------------------------------------------
// Individuals
// ---------------------------------------------------------------------------

void AllocateMLESOIndividual(MLESOIndividual *x, const MLESOShape &shape) {
  // Sizes of 0 are raised to 1 for the arrays that could be empty. No cell is given a value here;
  // initialisation, copying or the crossover step has to fill them before they are read.
  AllocateOrExit(&x->N, static_cast<uint32_t>(std::max(shape.n, 1)), kSearch, "population[i].N");
  AllocateLong(&x->subset, static_cast<long>(shape.n) + shape.W, kSearch, "population[i].subset");
  AllocateLong(&x->pairs, std::max(shape.W, 1), kSearch, "population[i].pairs");
  // W is widened before the multiplication, because slots times labels can exceed the int range
  // even though W itself fits.
  AllocateLong(&x->label_bits, std::max(static_cast<long>(shape.W) * shape.L, 1L), kSearch,
               "population[i].labels");
  AllocateLong(&x->weights, std::max(shape.total_weights, 1L), kSearch, "population[i].gaps");
}

void FreeMLESOIndividual(MLESOIndividual *x) {
  // The five arrays are released but not the struct, which belongs to the caller.
  FREE(x->N);
  FREE(x->subset);
  FREE(x->pairs);
  FREE(x->label_bits);
  FREE(x->weights);
}

void CopyMLESOIndividual(const MLESOIndividual &source, MLESOIndividual *destination,
                         const MLESOShape &shape) {
  // memcpy must not be given overlapping blocks, so copying an individual onto itself returns
  // early. Otherwise the destination needs arrays already allocated for the same shape.
  if (&source == destination) return;
  memcpy(destination->N, source.N, sizeof(int) * shape.n);
  memcpy(destination->subset, source.subset, sizeof(int) * (static_cast<size_t>(shape.n) + shape.W));
  memcpy(destination->pairs, source.pairs, sizeof(int) * shape.W);
  memcpy(destination->label_bits, source.label_bits,
         sizeof(int) * static_cast<size_t>(shape.W) * shape.L);
  memcpy(destination->weights, source.weights, sizeof(double) * shape.total_weights);
}

namespace {

// One random individual (see InitializeMLPopulation); `roulette` holds k doubles.
void InitializeMLIndividual(const GlobalParameters &p, MLESOIndividual *x, const MLESOShape &shape,
                            double *roulette) {
  const int n = shape.n, k = shape.k, maxN = shape.maxN, minN = shape.minN, L = shape.L;
  const bool symmetric = p.instance_selection_symmetric_evolution;
  for (int i = 0; i < n; i++) {
    // Truncation gives each whole number in the range an equal share: for minN 1, maxN 3 and a
    // draw of 0.5, 1 + 0.5 x 3 = 2.5 becomes 2.
    x->N[i] = static_cast<int>(minN + RandomUniform() * (maxN - minN + 1));
    int *pairs = x->pairs + static_cast<long>(i) * maxN;
    if (p.evosmote_roulette_initialization && k > 0) {
      const double *d = shape.neighbor_distance[i];
      double sum = 0.0;
      for (int j = 0; j < k; j++) {
        // The wheel is built from cumulative gaps to the farthest neighbour. Distances 1, 2 and 5
        // have the weights 4, 3 and 0, stored as 4, 7, 7, so the farthest gets no share.
        sum += d[k - 1] - d[j];
        roulette[j] = sum;
      }
      for (int j = 0; j < maxN; j++) {
        // Every weight 0 (all neighbours equally far) draws the first position.
        int pair = RouletteSelection(roulette, k);
        // Negating position 0 leaves 0, so the nearest neighbour cannot be switched off by the
        // sign here, while other positions become slots that create nothing.
        if (symmetric && RandomUniform() >= 0.5) pair = -pair;
        pairs[j] = pair;
      }
    } else {
      for (int j = 0; j < maxN; j++) {
        // The cast truncates towards zero: with k = 5 a draw of 0.45 gives -0.5 and thus 0, and a
        // draw of exactly 0 gives -5. That is how a pair of -k can arise.
        pairs[j] = symmetric ? static_cast<int>(-k + 2 * k * RandomUniform())
                             : static_cast<int>(RandomUniform() * k);
      }
    }
  }
  for (int i = 0; i < n; i++) x->subset[i] = p.ml_eso_random_undersampling_ratio > RandomUniform();
  // There is one flag for each slot, the upper bound on the instances that can be created; they
  // are indexed after the n flags of the originals.
  for (int s = 0; s < shape.W; s++) {
    x->subset[n + s] = p.ml_eso_random_oversampling_ratio > RandomUniform();
  }
  // The test on k matters because the relative distance reads the last neighbour's entry, which
  // does not exist for an empty list.
  const bool by_distance =
      (p.ml_eso_normal_distribution_for_w || p.ml_eso_exponential_distribution_for_w) && k > 0;
  // The weights come after the pairs because a distance-based weight depends on the neighbour its
  // slot has already drawn. If both distribution settings are on, the exponential one is used.
  for (int i = 0; i < n; i++) {
    for (int j = 0; j < maxN; j++) {
      const int s = i * maxN + j;
      double *w = SlotWeights(*x, shape, s);
      const int J = SlotWeightCount(shape, s);
      const double r = by_distance ? RelativeDistance(shape, i, x->pairs[s]) : 0.0;
      for (int f = 0; f < J; f++) {
        if (!by_distance) {
          w[f] = RandomUniform();
        } else if (p.ml_eso_exponential_distribution_for_w) {
          // The term 9r + 1 runs from 1 for the nearest neighbour to 10 for the farthest and
          // serves both as the argument and as the divisor.
          w[f] = ExponentialDist(9.0 * r + 1.0) / (9.0 * r + 1.0);
        } else {
          // The first argument falls from 1 for the nearest neighbour to 0 for the farthest. The
          // absolute value folds negative draws back, so the new point does not move away from the
          // neighbour.
          w[f] = std::fabs(Normal(1.0 - r, 0.25));
        }
      }
    }
    for (int j = 0; j < maxN; j++) {
      const int s = i * maxN + j;
      // One draw decides for the whole slot. Zero weights sum to 0, which makes AddMLInstances
      // copy the seed's labels.
      if (p.ml_eso_zero_weight_ratio > RandomUniform()) {
        double *w = SlotWeights(*x, shape, s);
        for (int f = 0; f < SlotWeightCount(shape, s); f++) w[f] = 0.0;
      }
    }
  }
  for (long b = 0; b < static_cast<long>(shape.W) * L; b++) x->label_bits[b] = 0.5 > RandomUniform();
}

}  // namespace

void InitializeMLPopulation(const GlobalParameters *params, MLESOIndividual *population, int count,
                            const MLESOShape &shape) {
  const GlobalParameters &p = *params;
  ForEachWithMemberState(0, count, [&](int c) {
    double *roulette;
    // Each member gets its own scratch wheel, so the callbacks share no writable buffer.
    AllocateOrExit(&roulette, static_cast<uint32_t>(std::max(shape.k, 1)),
                   "InitializeMLPopulation", "roulette");
    InitializeMLIndividual(p, &population[c], shape, roulette);
    FREE(roulette);
  });
  if (p.ml_eso_add_null_individual && count > 0) {
    // This runs after the whole population is filled, because initialising the chosen member later
    // would overwrite its flags. Its counts, pairs, weights and label bits stay as drawn.
    MLESOIndividual &x = population[static_cast<int>(RandomUniform() * count)];
    for (int i = 0; i < shape.n; i++) x.subset[i] = 1;
    for (int s = 0; s < shape.W; s++) x.subset[shape.n + s] = 0;
  }
}

// ---------------------------------------------------------------------------
// Variation
// ---------------------------------------------------------------------------

void MLESOCrossover(const MLESOIndividual &A, const MLESOIndividual &B, MLESOIndividual *C,
                    MLESOIndividual *D, const MLESOShape &shape) {
  const int L = shape.L;
  // With three slots C receives B0, A1, B2 and D receives A0, B1, A2. The children must have
  // arrays of their own: if C shared A's, slot 0 of A would be overwritten before D copied it.
  for (int s = 0; s < shape.W; s++) {
    const MLESOIndividual &toC = s % 2 == 0 ? B : A;
    const MLESOIndividual &toD = s % 2 == 0 ? A : B;
    // One count serves both parents because slot sizes come from the shared shape and not from the
    // individual.
    const int J = SlotWeightCount(shape, s);
    C->pairs[s] = toC.pairs[s];
    D->pairs[s] = toD.pairs[s];
    memcpy(SlotWeights(*C, shape, s), SlotWeights(toC, shape, s), sizeof(double) * J);
    memcpy(SlotWeights(*D, shape, s), SlotWeights(toD, shape, s), sizeof(double) * J);
    memcpy(C->label_bits + static_cast<long>(s) * L, toC.label_bits + static_cast<long>(s) * L,
           sizeof(int) * L);
    memcpy(D->label_bits + static_cast<long>(s) * L, toD.label_bits + static_cast<long>(s) * L,
           sizeof(int) * L);
  }
}

void MLESOCrossoverStep(const MLESOIndividual &A, const MLESOIndividual &B, MLESOIndividual *C,
                        MLESOIndividual *D, const MLESOShape &shape) {
  const int n = shape.n, W = shape.W, L = shape.L;
  // C and D start as copies of A and B; a part the branch rewrites whole is not copied.
  auto copy_n = [&] {
    memcpy(C->N, A.N, sizeof(int) * n);
    memcpy(D->N, B.N, sizeof(int) * n);
  };
  auto copy_subset = [&] {
    memcpy(C->subset, A.subset, sizeof(int) * (static_cast<size_t>(n) + W));
    memcpy(D->subset, B.subset, sizeof(int) * (static_cast<size_t>(n) + W));
  };
  auto copy_slots = [&] {
    memcpy(C->pairs, A.pairs, sizeof(int) * W);
    memcpy(D->pairs, B.pairs, sizeof(int) * W);
    memcpy(C->label_bits, A.label_bits, sizeof(int) * static_cast<size_t>(W) * L);
    memcpy(D->label_bits, B.label_bits, sizeof(int) * static_cast<size_t>(W) * L);
    memcpy(C->weights, A.weights, sizeof(double) * shape.total_weights);
    memcpy(D->weights, B.weights, sizeof(double) * shape.total_weights);
  };
  // This draw picks the part that is crossed; 0.5, for example, lies between the two limits and
  // selects the keep flags. The other parts reach the children as plain copies.
  const double u1 = RandomUniform();
  if (u1 < kFirstThird) {
    copy_n();
    copy_subset();
    if (RandomUniform() < 0.5) {
      HuxCrossover(B.pairs, A.pairs, C->pairs, D->pairs, W);
      for (int s = 0; s < W; s++) {
        // Weights are crossed slot by slot, with 0 and 1 passed as their limits, and the label
        // bits of the same slot follow, so the order of random draws is tied to the slot order.
        BLXAlphaCrossoverReal(SlotWeights(*C, shape, s), SlotWeights(*D, shape, s),
                              SlotWeights(A, shape, s), SlotWeights(B, shape, s),
                              SlotWeightCount(shape, s), 0.0, 1.0);
        const long b = static_cast<long>(s) * L;
        HuxCrossover(B.label_bits + b, A.label_bits + b, C->label_bits + b, D->label_bits + b, L);
      }
    } else {
      MLESOCrossover(A, B, C, D, shape);
    }
  } else if (u1 < kSecondThird) {
    copy_n();
    copy_slots();
    HuxCrossover(B.subset, A.subset, C->subset, D->subset, n + W);
  } else {
    copy_subset();
    copy_slots();
    if (RandomUniform() < 0.5) {
      // The limits minN and maxN are handed over because blending can produce values that neither
      // parent holds.
      BLXAlphaCrossover(C->N, D->N, A.N, B.N, n, shape.minN, shape.maxN);
    } else {
      HuxCrossover(A.N, B.N, C->N, D->N, n);
    }
  }
}

bool MLESOMutationStep(const GlobalParameters *params, MLESOIndividual *x, const MLESOShape &shape,
                       int g) {
  const GlobalParameters &p = *params;
  const double M = p.mutation, b = p.bit_mutation;
  const int G = p.generations, k = shape.k;
  // Each test makes a new draw and is reached only if no earlier mutation was applied. With a rate
  // of 0.3 the pairs change with probability 0.3 and, if the keep flags may mutate, those with 0.7
  // x 0.3 = 0.21.
  if (M > RandomUniform()) {
    const int low = p.instance_selection_symmetric_evolution ? -k : 0;
    NonUniformMutation(x->pairs, shape.W, g, G, low, k, b);
    // The mutation is called with k as its upper limit, but list positions end at k - 1, so a
    // result of k is pulled back by one. With k = 0 this turns a pair of 0 into -1, which creates
    // nothing.
    for (int s = 0; s < shape.W; s++) {
      if (x->pairs[s] == k) x->pairs[s] = k - 1;
    }
    return true;
  }
  // The draw stands before the ratio test, so it is consumed even when flag mutation is switched
  // off. Swapping the two would shift all later random numbers.
  if (M > RandomUniform() && p.smote_undersampling_ratio > 0) {
    NonUniformMutation(x->subset, shape.n + shape.W, g, G, 0, 1, b);
    return true;
  }
  if (M > RandomUniform()) {
    // Slot by slot in slot order is the whole block in order.
    NonUniformMutationReal(x->weights, static_cast<int>(shape.total_weights), g, G, b, 0.0, 1.0);
    return true;
  }
  if (M > RandomUniform()) {
    NonUniformMutation(x->label_bits, shape.W * shape.L, g, G, 0, 1, b);
    return true;
  }
  if (M > RandomUniform()) {
    NonUniformMutation(x->N, shape.n, g, G, shape.minN, shape.maxN, 1.0);
    return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Synthetic instances
// ---------------------------------------------------------------------------

double NormalizedHammingDistance(const int *a, int na, const int *b, int nb, int L) {
  // The cast comes first to avoid integer division, and L must not be 0. Lists {0, 2} and {2, 3}
  // with L = 4 differ in two labels, giving 0.5.
  return static_cast<double>(HammingDistanceListOfIntegers(a, b, na, nb)) / L;
}

void CombineSparseVector(double *values, int *index_row, const double *weights,
                         const int *weight_features, int features, const double *seed,
                         const int *seed_index, double d, const double *neighbour,
                         const int *neighbour_index, bool one_weight, bool random_weight) {
  int i = 1, j = 1, w = 1, m = 0;
  values[0] = 0.0;
  while (i <= seed_index[0] || j <= neighbour_index[0]) {
    // A finished list reports features + 1, which is above any real feature, so the minimum comes
    // from the other list. The loop ends before both report it, hence equal numbers mean a shared
    // feature.
    const int fa = i <= seed_index[0] ? seed_index[i] : features + 1;
    const int fb = j <= neighbour_index[0] ? neighbour_index[j] : features + 1;
    const int f = std::min(fa, fb);
    double weight;
    if (random_weight) {
      weight = RandomUniform();
    } else if (one_weight) {
      weight = weights[0];
    } else if (weight_features == nullptr) {
      weight = weights[f - 1];
    } else {
      while (w <= weight_features[0] && weight_features[w] < f) w++;
      // The list holds every feature of the seed and of its neighbours.
      weight = w <= weight_features[0] && weight_features[w] == f ? weights[w - 1] : 0.0;
    }
    // An absent feature counts as 0 in the interpolation. At weight 0.5 and d = 1, a seed value of
    // 2 and a neighbour value of 4 give 3 when both are present, 1 for the seed alone and 2 for
    // the neighbour alone.
    double value;
    if (fa == fb) {
      value = seed[i] + weight * d * (neighbour[j] - seed[i]);
      i++;
      j++;
    } else if (fa < fb) {
      value = seed[i] - weight * d * seed[i];
      i++;
    } else {
      value = weight * d * neighbour[j];
      j++;
    }
    if (std::fabs(value) > kPresentValue) {
      m++;
      values[m] = value;
      index_row[m] = f;
    }
  }
  // Cell 0 receives the count and a -1 follows the last feature, so an index row needs room for
  // features + 2 integers. Rows where nothing was kept become [0, -1].
  index_row[0] = m;
  index_row[m + 1] = -1;
}

int AddMLInstances(const GlobalParameters *params, const MLESOIndividual &x,
                   const MLESOShape &shape, double **data, int **labels, int *n_labels,
                   int **index, int features, double mean_ir, const double *irlbl) {
  const GlobalParameters &p = *params;
  const int n = shape.n, L = shape.L, maxN = shape.maxN;
  int c = 0;
  for (int i = 0; i < n; i++) {
    if (p.ml_eso_do_not_copy_unselected_instances && x.subset[i] == 0) continue;
    for (int j = 0; j < x.N[i] && j < maxN; j++) {
      const int s = i * maxN + j;
      const int pair = x.pairs[s];
      // The upper test also rejects a pair of 0 when k is 0, before the empty neighbour list is
      // read.
      if (pair < 0 || pair >= shape.k) continue;
      const int nb = shape.neighbors[i][pair];
      if (nb < 0) continue;
      // Rows are filled without gaps: with n = 10, if the first slot is skipped and the second
      // creates an instance, that one lands in row 10. Synthetic keep flags therefore follow
      // creation order, not slot numbers.
      const int t = n + c;
      // The more the label sets differ, the closer the point stays to the seed: a normalised
      // distance of 0.25 scales each step by 0.75, and identical sets leave it unscaled.
      const double d =
          p.ml_eso_adapt_w_with_labels_hamming_distance
              ? 1.0 - NormalizedHammingDistance(labels[i], n_labels[i], labels[nb], n_labels[nb], L)
              : 1.0;
      const double *w = SlotWeights(x, shape, s);
      const int J = SlotWeightCount(shape, s);
      if (index == nullptr) {
        const double *a = data[i], *b = data[nb];
        double *v = data[t];
        for (int f = 0; f < features; f++) {
          const double weight =
              p.ml_eso_random_k ? RandomUniform() : (shape.one_weight ? w[0] : w[f]);
          v[f] = a[f] + weight * d * (b[f] - a[f]);
        }
      } else {
        CombineSparseVector(data[t], index[t], w,
                            shape.weight_features != nullptr ? shape.weight_features[i] : nullptr,
                            features, data[i], index[i], d, data[nb], index[nb], shape.one_weight,
                            p.ml_eso_random_k);
      }

      // The sum is taken over the stored genome weights, even when the values above used fresh
      // random draws. A slot without weights sums to 0 and so takes the seed's labels.
      double sum = 0.0;
      for (int f = 0; f < J; f++) sum += w[f];
      int *out = labels[t];
      int count = 0;
      if (sum < kWeightSumMinimum) {
        for (int h = 0; h < n_labels[i]; h++) out[count++] = labels[i][h];
      } else {
        // The cycle depends on the seed, so all slots of one instance use the same rule; instance
        // 9 uses rule 2.
        const int rule = p.ml_eso_cycle_label_propagation ? i % 7 : p.ml_eso_label_propagation;
        const int *bits = x.label_bits + static_cast<long>(s) * L;
        const int *li = labels[i], *ln = labels[nb];
        // Two cursors move forward through the label lists as l rises, which requires both lists
        // to be ascending and makes the new list ascending too.
        int pi = 0, pn = 0;
        for (int l = 0; l < L; l++) {
          while (pi < n_labels[i] && li[pi] < l) pi++;
          while (pn < n_labels[nb] && ln[pn] < l) pn++;
          const bool in_seed = pi < n_labels[i] && li[pi] == l;
          const bool in_neighbour = pn < n_labels[nb] && ln[pn] == l;
          const bool minority = irlbl[l] > mean_ir;
          bool relevant = false;
          // Take seed {0, 1}, neighbour {1, 2} and label 2 as the sole minority label: rule 1
          // gives {1}, rule 2 {0, 1, 2}, rule 4 {1, 2} and rule 5 {2}. An unknown rule number
          // marks nothing relevant, which leads to the random label below.
          switch (rule) {
            case 0: relevant = bits[l] ? in_neighbour : in_seed; break;               // Evolutionary
            case 1: relevant = in_seed && in_neighbour; break;                        // And
            case 2: relevant = in_seed || in_neighbour; break;                        // Or
            case 3: relevant = in_seed; break;                                        // Copy
            case 4:                                                                   // Minority
              relevant = (in_seed && in_neighbour) || ((in_seed || in_neighbour) && minority);
              break;
            case 5: relevant = (in_seed || in_neighbour) && minority; break;          // MinorityOr
            case 6: relevant = bits[l] != 0; break;                                   // CompEvol
            default: break;
          }
          if (relevant) out[count++] = l;
        }
      }
      if (count == 0 && L > 0) out[count++] = static_cast<int>(RandomUniform() * L);
      n_labels[t] = count;
      c++;
    }
  }
  return c;
}

int RemoveUnselectedMLInstances(double ***data, int *instances, int ***labels, int **n_labels,
                                int ***index, int *flags) {
  int **rows = index != nullptr ? *index : nullptr;
  int removed = 0;
  int j = 0;
  while (j < *instances) {
    if (flags[j] != 0) {
      j++;
      continue;
    }
    // The last position is saved first because the deletion lowers the count, and the flag still
    // has to be fetched from the old end afterwards.
    const int last = *instances - 1;
    DeleteInstanceMovingLast(*data, *labels, *n_labels, rows, instances, j);
    // j stays put because the moved instance has not been tested yet. Flags 1, 0, 1, 0 show why:
    // row 3 moves into place 1 and is removed as well, then row 2 moves there and stays. The
    // original order is not preserved.
    flags[j] = flags[last];
    removed++;
  }
  // Shrinking waits until the loop is over and goes through the caller's own pointers, since a
  // resized array may move. Copies of the old pointers must not be used afterwards.
  const size_t count = static_cast<size_t>(*instances);
  ResizeOrExit(data, count, "RemoveUnselectedInstances", "*data");
  ResizeOrExit(labels, count, "RemoveUnselectedInstances", "*labels");
  ResizeOrExit(n_labels, count, "RemoveUnselectedInstances", "*labels");
  if (rows != nullptr) ResizeOrExit(index, count, "RemoveUnselectedInstances", "*index");
  return removed;
}
