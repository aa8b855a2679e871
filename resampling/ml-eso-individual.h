// The genome of ML-ESO, the evolutionary synthetic oversampling of multi-label
// data, and what the search does with it: the k-nearest-neighbour lists it refers
// to, its random initialisation, copy, crossover and mutation, and the synthetic
// instances it stands for.
//
// An individual decides, for every original instance i, how many synthetic
// instances N[i] to create (within [minN, maxN]); each of i's maxN slots
// s = i maxN + j (only the first N[i] used) names a neighbour (a position in i's
// neighbour list, negative: the slot creates nothing), interpolation weights and
// one label bit per label; keep flags say which originals and which synthetic
// instances (by creation order) stay in the training set.
//
// Weights: one per slot with "ML-ESO use only one weight", else one per feature.
// On sparse data a slot's new values depend only on the features present in its
// seed or in one of the seed's k neighbours, so its weights are stored for those
// features alone (every slot of one seed over the same ascending feature list):
// the genome of a text set holds a few dozen weights per slot instead of every
// feature's.
#pragma once

struct GlobalParameters;

// The shape every individual of one search shares, built once by PrepareMLESOShape.
struct MLESOShape {
  int n = 0;      // original instances
  int L = 0;      // labels
  int k = 0;      // neighbours per instance
  int minN = 0;   // "EvoSMOTE minimum N"
  int maxN = 0;   // "EvoSMOTE maximum N"
  int W = 0;      // n maxN slots
  bool one_weight = false;
  long total_weights = 0;
  long *weight_offset = nullptr;   // [W + 1]: slot s's weights are [offset[s], offset[s + 1])
  int **weight_features = nullptr; // sparse data: per original instance [m, f1 .. fm], ascending
                                   // 1-based features its slots' weights belong to; else NULL
  int **neighbors = nullptr;       // [n][k] positions, nearest first
  double **neighbor_distance = nullptr;  // [n][k] their distances from the instance
};

struct MLESOIndividual {
  int *N = nullptr;             // [n]
  int *subset = nullptr;        // [n + W] keep flags: originals, then synthetic by creation order
  int *pairs = nullptr;         // [W] neighbour positions, negative: nothing created
  int *label_bits = nullptr;    // [W x L] slot s's bits at s L
  double *weights = nullptr;    // [total_weights]
};

// The weights of slot s and their number.
inline double *SlotWeights(const MLESOIndividual &x, const MLESOShape &shape, int s) {
  return x.weights + shape.weight_offset[s];
}
inline int SlotWeightCount(const MLESOShape &shape, int s) {
  return static_cast<int>(shape.weight_offset[s + 1] - shape.weight_offset[s]);
}

// The k nearest instances of instance i among the n of `data` (positions, nearest
// first, into out[k]; -1 fills what there is not), by the Euclidean distance over
// the features `feature_mask` keeps (NULL: all; sparse rows when `index` is given).
// With "ML-ESO leave one out" every instance at a distance of at most 1e-6 (i itself
// and its duplicates) comes last. Equal distances keep ascending positions.
// Allocation failure: status 4, "main: rank".
void GetkNeighborsLOOForML(const GlobalParameters *params, int i, double **data, int n, int **index,
                           int features, int k, int *out, const int *feature_mask);

// Builds the shape of a search over the n original instances of `data`: k =
// "Smote k" when it is not 0 and below n, else n - 1 (below 1: no slot can create an
// instance); the neighbour lists (a parallel loop over the instances) and their
// distances; the slots' weight layout. Refusals (status 6): "EvoSMOTE minimum N" below
// 0 or above "EvoSMOTE maximum N".
void PrepareMLESOShape(MLESOShape *shape, const GlobalParameters *params, double **data, int n,
                       int **index, int features, int L, const int *feature_mask);
void FreeMLESOShape(MLESOShape *shape);

void AllocateMLESOIndividual(MLESOIndividual *x, const MLESOShape &shape);
void FreeMLESOIndividual(MLESOIndividual *x);
void CopyMLESOIndividual(const MLESOIndividual &source, MLESOIndividual *destination,
                         const MLESOShape &shape);

// Random initialisation of individuals population[0 .. count - 1], in order: per
// original instance N and its slots' pairs (uniform, or a roulette that favours the
// nearer neighbours with "EvoSMOTE roulette initialization"; negative pairs possible
// with "Instance selection symmetric evolution"); the keep flags ("ML-ESO random
// undersampling ratio" for originals, "ML-ESO random oversampling ratio" for
// synthetic instances); the weights (uniform, or from the neighbour's relative
// distance with "ML-ESO normal distribution for w" / "ML-ESO exponential
// distribution for w"; all of a slot set to 0 with "ML-ESO zero weight ratio"); the
// label bits (1 with probability 0.5). With "ML-ESO add null individual" one drawn
// individual then keeps every original and no synthetic instance.
void InitializeMLPopulation(const GlobalParameters *params, MLESOIndividual *population, int count,
                            const MLESOShape &shape);

// Exchanges whole slots: at even slots C takes B's pair, weights and label bits and
// D takes A's; at odd slots C takes A's and D takes B's. N and the keep flags are not
// touched.
void MLESOCrossover(const MLESOIndividual &A, const MLESOIndividual &B, MLESOIndividual *C,
                    MLESOIndividual *D, const MLESOShape &shape);

// The crossover step of a generation: C and D start as copies of A and B; then one
// draw picks the part crossed (below 0.3333 the slots: on a second draw below 0.5
// HUX of the pairs with BLX-0.5 of every slot's weights and HUX of its label bits,
// else MLESOCrossover; below 0.6666 HUX of the keep flags; otherwise N, by BLX-0.5
// or, on a draw of 0.5 or more, HUX).
void MLESOCrossoverStep(const MLESOIndividual &A, const MLESOIndividual &B, MLESOIndividual *C,
                        MLESOIndividual *D, const MLESOShape &shape);

// The mutation step of generation g: at most one of five mutations, each test
// passing on "Mutation" > u: the pairs (non-uniform, rate "Bit mutation"), the keep
// flags (only with "SMOTE undersampling ratio" above 0), the weights, the label
// bits, N (every gene). Returns whether one applied.
bool MLESOMutationStep(const GlobalParameters *params, MLESOIndividual *x, const MLESOShape &shape,
                       int g);

// Writes the synthetic instances of `x` behind the n originals of the dataset
// arrays, whose rows n .. n + W - 1 the caller allocated (dense: `features`
// doubles; sparse: a value row of features + 1 doubles and an index row of
// features + 2 ints; label lists of L ints), and returns their number a. Per
// original instance i (skipped with "ML-ESO do not copy unselected instances" when
// its keep flag is 0) and slot j < N[i] with a non-negative pair: values on the
// segment from i to its neighbour (each feature at weight w d, d = 1 or, with "ML-ESO
// adapt w with labels Hamming distance", 1 minus their labels' normalised Hamming
// distance; w the slot's weight, or a fresh uniform draw with "ML-ESO random k");
// labels by the rule "ML-ESO label propagation" (or i modulo 7 with "ML-ESO cycle
// label propagation"), a copy of i's when the slot's weights sum below 1e-4, and one
// random label when the rule gives none.
int AddMLInstances(const GlobalParameters *params, const MLESOIndividual &x,
                   const MLESOShape &shape, double **data, int **labels, int *n_labels,
                   int **index, int features, double mean_ir, const double *irlbl);

// The sparse combination of a seed (values, index) and a neighbour at factor d into
// `values` / `index_row` (room for every feature): present in both a + w d (b - a),
// only in the seed a - w d a, only in the neighbour w d b; a value whose magnitude is
// not above 1e-6 is left out. w: the single weight weights[0] with `one_weight`, a
// fresh uniform draw per feature with `random_weight`, else the weight of the
// feature: weights[f - 1], or, with `weight_features` ([m, f1 .. fm]), weights[p - 1]
// for the feature's place p in that list.
void CombineSparseVector(double *values, int *index_row, const double *weights,
                         const int *weight_features, int features, const double *seed,
                         const int *seed_index, double d, const double *neighbour,
                         const int *neighbour_index, bool one_weight, bool random_weight);

// |A symmetric-difference B| / L for two ascending label lists.
double NormalizedHammingDistance(const int *a, int na, const int *b, int nb, int L);

// Removes every instance whose flag is 0: its rows are released and the last
// instance (row, label list, count, index row and flag) moves into its place, which
// is examined again; the arrays are then shrunk to the count. Returns the number
// removed. Failed shrinking: status 4, "RemoveUnselectedInstances: *data" (or
// "*labels", "*index").
int RemoveUnselectedMLInstances(double ***data, int *instances, int ***labels, int **n_labels,
                                int ***index, int *flags);
