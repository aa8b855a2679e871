// FeatureBoost (O'Sullivan, Langford, Caruana and Blum, "FeatureBoost: a
// meta-learning algorithm that improves model robustness", ICML 2000), learner
// FeatureBoost (32): boosting over the features instead of the instances. After
// each member, marginalisation (replacing feature values by those of random other
// instances and counting changed answers) measures how much each feature matters
// to it; the feature weights move by (m - e_t) importance_j, m the previous
// member's rate of changed answers with every feature replaced and e_t the new
// member's training error, and every member answers through a feature mask drawn
// from those weights. Members vote with alpha = ln((1 - e) / e), clamped.
#pragma once

#include <cstdint>

struct GlobalParameters;
union LearnerModel;

// The model, held in the caller's ensemble slot.
struct FeatureBoostEnsemble {
  int T;              // "Ensemble size"
  int **subspace;     // [T][n_features]: 1 = feature used when member t answers
  double *alpha;      // [T] vote weights
  LearnerModel *bcs;  // [T] members of learner `base`
  int base;           // "Multi-classifier base learner"
  int shared;         // 1: every member is member 0's tree, held once (released with it)
};

// Whether training takes the roads that give the same members, answers and
// draws at less cost (1, the default): members sharing member 0's tree where
// each would grow that tree again (and voting through it once), the shared
// tree answering from its tested values alone (draws leave the others as they
// are, and so do values a row's own path does not test; a draw follows the
// row's own path and classifies only from where a value taken turns off it,
// turning into rows only the draws of the values so read), roulette places
// and row indices found from the generator's integer draw, a member
// generator's draws formed in a buffer, the unread ones jumped over and rows
// replacing every feature read through one product (a tested feature's value
// formed only where the tree reads it); 0 takes the plain roads (tests).
extern int featureboost_shortcuts;

// Whether the roulette places of a draw's tries are looked up with the packed
// entries loaded one by one (true, the default) instead of gathered eight at a
// time; false takes the gather (tests).
extern bool featureboost_picks_by_loads;

// Whether a member generator's values are formed eight at a time in 256-bit
// registers where the processor has AVX-512 (true, the default) instead of
// sixteen at a time in 512-bit ones (tests).
extern bool featureboost_stream_in_ymm;

// Test hook (NULL: none): called with k and the rate of changed answers after
// every marginalisation of training, k = n_features when every value is replaced.
extern void (*featureboost_marginal_hook)(int k, double rate);

// Test hook: the roulette places over running sums cdf[0 .. n) of the generator
// draws draws[0 .. count), by the road featureboost_shortcuts selects (the
// shortcuts: by the lookup of the roulette tries where it serves; -1 where its
// two ways differ).
void FeatureBoostRoulettePlaces(const double *cdf, int n, const long *draws, int count,
                                int *places);

// Test hook: one draw's 100 roulette tries over running sums cdf[0 .. n), every
// one made, over the generator values values[1 ..] (a try takes a value, and a
// feature not yet taken one more for its source), by the road
// featureboost_shortcuts selects. taken[j] gets the place of the value that took
// feature j (-1: none); returns the place after the last try. values holds 201.
int FeatureBoostRouletteTries(const double *cdf, int n, const uint32_t *values, int *taken);

// Trains "Ensemble size" members on all features (the caller's feature mask is not
// taken), each with the caller's instance mask; the error of a member is the share
// of all n instances it misclassifies. Marginalisation works on private copies of
// the rows: the caller's rows are never written, so other threads may read them
// meanwhile. Sparse rows: status 1, "Sparse format for FeatureBoost". Returns a new
// record for the caller's ensemble slot (release: FreeFeatureBoostSlot). Note the
// order: n_features second.
FeatureBoostEnsemble *TrainFeatureBoostEnsemble(const GlobalParameters *params, int n_features,
                                                double **rows, int n, const int *classes,
                                                int n_classes, int **sparse, const int *subset);

// The alpha-weighted vote of the members, each answering through its mask; the
// training set and true class are handed on to the members. `probabilities`
// (n_classes doubles, or NULL) gets the scores over their sum (left as they are
// when the sum is below 1e-4). Returns the first class of highest score.
int FeatureBoostOutput(const GlobalParameters *params, const FeatureBoostEnsemble *boost,
                       const double *x, int n_features, int n_classes, const int *x_index,
                       double **train_rows, int n_train, const int *train_classes,
                       const int *train_subset, int true_class, int **train_sparse,
                       double *probabilities);

// p(true) - p(b) when the first best class b is not the true one, else p(b) minus
// the best other p, on FeatureBoostOutput's probabilities.
double FeatureBoostMargin(const GlobalParameters *params, const FeatureBoostEnsemble *boost,
                          const double *x, int true_class, int n_classes, int n_features,
                          const int *x_index, double **train_rows, int n_train,
                          const int *train_classes, const int *train_subset, int **train_sparse);

// Releases alpha, the members, their masks and the member array; the record block
// stays. A missing piece ends the run with status 4, "Attempt to free NULL pointer".
void FreeFeatureBoost(FeatureBoostEnsemble *boost, const GlobalParameters *params, int n_classes,
                      int n_features);

// FreeFeatureBoost, then the record block, leaving *slot NULL (status 4 when empty).
void FreeFeatureBoostSlot(void **slot, const GlobalParameters *params, int n_classes,
                          int n_features);

inline FeatureBoostEnsemble *FeatureBoostEnsembleOf(void *const *slot) {
  return static_cast<FeatureBoostEnsemble *>(*slot);
}

// The learner table's record of FeatureBoost (single/learner-family.h).
struct LearnerFamily;
extern const LearnerFamily kFeatureBoostLearners;

// Whether the shared tree's answer on a row whose value of a two-valued tested
// feature turns to the other one is asked once for the whole training and kept
// (true, the default) instead of asked at every importance draw that reaches
// it; false takes the asking road (tests).
extern bool featureboost_importance_kept;

// Whether a draw's side of a node on a row's own path, where the node's column
// holds two bit patterns and no NaN, is read from a bit telling the source row's
// pattern (true, the default) instead of compared from the values; false takes
// the values (tests).
extern bool featureboost_sides_by_bits;

// Whether a member generator's values in 256-bit registers are formed from the
// values two vectors back (true, the default: two vectors at once) instead of
// from the vector before; false takes the one-vector road (tests).
extern bool featureboost_stream_two_back;

// Whether the shared tree's turned answers at a place whose two patterns
// compare unequal are kept as a bit per row, formed once for every row, and an
// importance draw counted from three bits (true, the default), instead of kept
// one by one as draws ask for them; false takes the one-by-one road (tests).
extern bool featureboost_importance_by_bits;

// Whether a roulette try's mark is compared where it lies, its address formed
// inside the compare (true, the default: fewer instructions a try), instead of
// by the compiler's own code; false takes the compiler's (tests).
extern bool featureboost_tries_in_place;

// Whether the row indices of draws read in place from the generator's run
// (importance and marginalisation) are found from the two halves of the draw's
// product with the row count (true, the default) instead of by IndexOfDraw's
// division; false takes the division (tests).
extern bool featureboost_indices_by_halves;

// Whether an importance draw counted from three bits (featureboost_importance_by_bits)
// is counted four draws at a time in AVX2 registers where the processor has them
// (1, the default) instead of one at a time (0, tests); the same counts.
extern int featureboost_turns_in_avx2;

// Whether a member generator's values are formed eight at a time with shifts
// inside the 128-bit halves alone where the processor has AVX2 (1, the
// default) instead of by featureboost_stream_in_ymm's roads (0, tests); the
// same values.
extern int featureboost_stream_in_halves;

// Test hook: the row index of the generator's draw r (0 <= r < 2^31) among n
// rows, by the road featureboost_indices_by_halves selects.
int FeatureBoostRowIndex(long r, int n);
