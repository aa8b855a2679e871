// Random balance of a weighted two-class training set, and the boosting learner
// built on it.
//
// - AdjustableRandomBalance keeps the size n of the set but draws a new class
//   proportion: one class is undersampled without replacement, the other keeps all
//   its instances and is completed with synthetic ones interpolated between an
//   instance and one of its nearest neighbours of the same class (SMOTE). The new
//   majority size is uniform over almost the whole range (random balance: Díez-
//   Pastor, Rodríguez, García-Osorio and Kuncheva, "Random Balance: ensembles of
//   variable priors classifiers for imbalanced data", Knowledge-Based Systems 85,
//   2015) or confined to a band set by "Weighted Hybrid Ensemble ratio".
// - RandomUndersample keeps the whole minority class and as many majority
//   instances drawn without replacement.
// - RBBoost (106) rebalances the set by random balance before every member,
//   resamples it by roulette over the carried weights and weighs members and
//   instances by a pseudo-loss from the members' class scores (AdaBoost.M2 style).
//
// The builders carry the weights of the real instances over, give a synthetic
// instance the weight 1/n, and return the weights normalised (NormalizeVector).
// Their results are fresh copies the caller owns: the rows (free them with
// FreeScalarMatrix and *n_n rows), the labels and the weights. The minority class m
// is 1 when class 0 has at least as many instances as class 1, else 0; a set
// without minority instances (one class only) comes back as a copy. Dense rows,
// labels 0 or 1. Draws come from the calling thread's generator (core/random.h).
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "trees/tree-columns.h"

struct GlobalParameters;
struct BoostEnsemble;

// *n_n = n. The new majority size l is, with one uniform draw u, (int)(u (n - 4) +
// 2) with random_size, else (int)(u (hi - lo) + lo) with lo = max(2, (int)((1 - p)
// n_M)) and hi = min(n - 2, (int)(p n_m + n_M)), p the ratio; l is then kept within
// 1 .. n - 1 so that both classes stay. When l < n_M the output holds l shuffled
// majority instances, every minority instance in order, then n_M - l synthetic
// minority instances; otherwise every majority instance in order, n - l shuffled
// minority instances, then l - n_M synthetic majority instances. A synthetic
// instance lies between a random row a of its class and b, a random one of the kk
// - 1 nearest rows of its class after a itself (kk = "Weighted Hybrid Ensemble
// SMOTE k" + 1 when that k is below n_m, else n_m); when that place of the list is
// empty (kk = 1 among them) b is another random row of the class; every feature
// takes a fresh uniform weight. Allocation failures end the run with status 4 and
// "AdjustableRandomBalance: m_w", "...: M_w", "...: *n_labels", "...: *n_w" or
// "...: list".
//
// `neighbours`, when given, keeps the nearest-row lists of each class's rows from
// one call to the next: a caller that balances the same rows and labels again and
// again (a boosting loop over one training set) searches every row's neighbours
// once. The results are the same as without it. Start it empty
// (RandomBalanceNeighbours{}) for each training set.
struct RandomBalanceNeighbours;
void AdjustableRandomBalance(const GlobalParameters *params, double **data, int n, const double *w,
                             const int *labels, int n_features, double ***n_data, int **n_labels,
                             int *n_n, double **n_w, bool random_size,
                             RandomBalanceNeighbours *neighbours = nullptr);

// The neighbour lists of each class (minority, majority): for the row of each
// class position, the kk (at least 2) places its search filled, `width` a row, row
// after row (searched tells which were searched). With
// `order` (the ordered distances of the caller's n instances, ensembles/
// distance-order.h, sorted whole), a list is walked from it instead of searched.
//
// With `columns` (the caller's column index of its n instances, trees/
// tree-columns.h, with entries), a synthetic row tests only the features where one
// of its ends lists an entry, and those where two rows at the default rank may
// still differ (`unlisted`, found on the first call): elsewhere both ends hold the
// default, one finite number other than -0. The same rows.
struct CachedDistanceOrder;
struct RandomBalanceNeighbours {
  std::vector<int> lists[2];
  std::vector<char> searched[2];
  int width[2] = {0, 0};
  CachedDistanceOrder *order = nullptr;
  std::vector<std::vector<int>> rows_of[2];  // per instance: its class position, for the walks
  const DTColumns *columns = nullptr;
  std::vector<int> unlisted;
  // Per feature 1 where its default is +0 and no row holds -0 (found with
  // `unlisted`): every zero the feature holds is the index's default.
  std::vector<unsigned char> plus_zero;
  bool unlisted_found = false;
  // Per feature not 0 where a row of the set holds -0, when the caller holds them
  // (HoldMinusZeros); NULL: `unlisted` is found reading every row.
  const uint64_t *minus_zero = nullptr;
};

// Per feature of the dense set s not 0 where one of its rows holds -0: held for
// every trainer of a set with the same values (ensembles/shared-set.h), NULL when
// the place holds another set's; given back by ReleaseMinusZeros (NULL: nothing).
struct EnsembleSet;
const uint64_t *HoldMinusZeros(const EnsembleSet &s);
void ReleaseMinusZeros(const uint64_t *held);

// A vector's allocator that leaves the elements a growth adds unwritten (not
// value-initialised): for blocks whose every element is written before it is
// read, or never read at all.
template <typename T>
struct UnwrittenAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = UnwrittenAllocator<U>;
  };
  UnwrittenAllocator() = default;
  template <typename U>
  UnwrittenAllocator(const UnwrittenAllocator<U> &) noexcept {}
  // A value-initialised element is left as the memory holds it.
  template <typename U>
  void construct(U *p) noexcept {
    ::new (static_cast<void *>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U *p, Args &&...args) {
    ::new (static_cast<void *>(p)) U(std::forward<Args>(args)...);
  }
};

// The set AdjustableRandomBalance builds, as places instead of copies: the same
// draws give place q the caller's instance origin[q], or -1 for a synthetic
// instance, whose row is the next of `synthetic` (n_synthetic rows of n_features
// values, in place order; the block may hold more); the labels and normalised
// weights of the n places. Synthetic row t lies between the caller's instances
// from[t] and to[t] (a + u (b - a) in every feature, u a draw).
//
// With `defer` set by the caller, a synthetic row whose feature draws can be
// formed again from the generator's ring before them (the member generator of
// core/random.h) is left unwritten, its draws made all the same and that ring kept
// (`rings`, kRingLength values a row; `formed` tells which rows are written), until
// FormSyntheticRow(t) writes the row as it would have been written.
struct BalancedPlaces {
  std::vector<int> origin, labels;
  std::vector<double> weights;
  // Grown without clearing: every row is written before it is read, and rows
  // handed to the index as cells never are.
  std::vector<double, UnwrittenAllocator<double>> synthetic;
  std::vector<int> from, to;
  int n_synthetic = 0;
  bool defer = false;
  bool listed = false;  // the rows test the features the index lists
  std::vector<uint32_t> rings;
  std::vector<char> formed;
};
void RandomBalancePlaces(const GlobalParameters *params, double **data, int n, const double *w,
                         const int *labels, int n_features, bool random_size,
                         RandomBalanceNeighbours *neighbours, BalancedPlaces *b);

// Writes synthetic row t of b as RandomBalancePlaces would have (b filled there
// from the same data and neighbours record, with `defer`); nothing when it is.
void FormSyntheticRow(double **data, int n_features, const RandomBalanceNeighbours *neighbours,
                      int t, BalancedPlaces *b);

// Writes synthetic row t's cells for ExtendDTColumnsForTreeByCells over the
// neighbours record's index (b filled by RandomBalancePlaces with the index
// listing, b.listed) into `cells`, room for one per entry its two ends list;
// returns their count. A cell not kept holds the row's number, written or
// deferred, the same as FormSyntheticRow writes.
long SyntheticRowCells(double **data, int n_features, const RandomBalanceNeighbours *neighbours,
                       int t, const BalancedPlaces &b, DTAddedCell *cells);

// The cells SyntheticRowCells writes for the synthetic rows r->extended_synthetic of
// b (in that order: added rows 0, 1, ... of the index), written column by column
// into r for ExtendDTColumnsForTreeByColumnCells: column j's at
// r->column_cells[column_first[j] .. column_end[j]), rows ascending, row k's cells
// at places r->row_first[k] to r->row_end[k] of the rows' cells in their order.
struct PlacesRound;
void SyntheticColumnCells(double **data, int n_features, const RandomBalanceNeighbours *neighbours,
                          const BalancedPlaces &b, PlacesRound *r);

// Tests only: false makes a synthetic instance test its features one by one for
// ends holding one number (the plain road) instead of two at a time.
extern bool interpolation_tests_pairs;
// Tests only: false makes a synthetic row test every feature even where the
// neighbours record holds a column index (the plain road).
extern bool interpolation_reads_entries;
// Tests only: false makes a deferred row's draws formed all the same to reach the
// generator's ring after them (the plain road) instead of mapping the ring there.
extern bool ring_jumps_draws;

// Tests only: false makes a synthetic row read a zero at one of its ends from the
// end's row (the plain road) even where the feature's zeros are all the index's
// default +0, which it then takes from the index.
extern bool listed_zeros_from_index;

// Tests only: false makes RBBoost write its drawn synthetic rows and extend the
// index by reading them (the plain road) instead of handing it their cells.
extern bool synthetic_rows_give_cells;
// Tests only: false makes GivePlacesColumns hand the index each synthetic row's
// cells in the row's order, dealt to their columns there (the plain road), instead
// of writing them in their columns as they are found.
extern bool synthetic_cells_by_column;
// Tests only: false makes GivePlacesColumns extend the index of every instance of
// the caller's set where it lists no entries (the plain road) instead of only
// the instances drawn.
extern bool places_index_over_held;
// Tests only: false makes a synthetic row's features tested eight at a time
// interpolated one by one (the plain road) instead of four side by side.
extern bool interpolation_in_lanes;

// *n_n = 2 n_m: copies of the minority instances in order, then n_m majority
// instances drawn without replacement (the shuffled majority list's first n_m).
// Allocation failures: status 4, "AdjustableRandomBalance: *n_labels" or "...: *n_w".
void RandomUndersample(double **data, int n, const double *w, const int *labels, int n_features,
                       double ***n_data, int **n_labels, int *n_n, double **n_w);

// The set RandomUndersample builds, as places (b: origin, labels and normalised
// weights of its *n_n places, no synthetic row), from the same draws.
void RandomUndersamplePlaces(int n, const double *w, const int *labels, BalancedPlaces *b);

// Every instance of the caller's set at its own place, with the weights w as they
// are (not normalised again): the set a round that keeps it resamples.
void WholeSetPlaces(int n, const double *w, const int *labels, BalancedPlaces *b);

// ---- A round's member drawn from places of the caller's set ----------------------
//
// A trainer whose every round resamples a rebalanced set of places (copies of its
// instances and synthetic rows, BalancedPlaces) draws the member's entries from
// the places and, for a tree member, grows it over the training set's column
// index (held for every round) extended by the synthetic rows drawn alone,
// instead of copying the rows and indexing the copy. The room below is kept from
// round to round.
struct PlacesRound {
  std::vector<double *> place_rows, extended_rows;
  std::vector<int> extended_labels, instance_of, extended_from, extended_to, extended_synthetic;
  std::vector<int> held, place_of;  // an index over the drawn instances alone
  std::vector<double> cdf;
  std::vector<unsigned char> sampled;  // the caller's instances drawn into the round
  std::vector<DTAddedCell> cells;
  std::vector<long> cell_start;
  // The cells column by column (synthetic_cells_by_column), with the rows' places,
  // and per instance the count of rows it ends.
  std::vector<DTColumnCell, UnwrittenAllocator<DTColumnCell>> column_cells;
  std::vector<int> column_first, column_end, ends;
  std::vector<long> row_first, row_end;
  // Per row, where its pair's cells start in the trainer's kept list, or -1, and
  // one past the last feature they interpolate.
  std::vector<long> pair_first;
  std::vector<int> pair_end;
};

// Draws m's m->n entries by roulette over the weights of b's places (as
// DrawMemberArrays over a copy of them would); returns the set of places (a
// synthetic place's row lies in b's block, unwritten while deferred: see
// FormDrawnSyntheticRows). The set lives as long as b and r stay as they are.
struct EnsembleSet;
struct MemberArrays;
EnsembleSet DrawFromPlaces(double **data, int n_features, BalancedPlaces *b, MemberArrays *m,
                           PlacesRound *r);

// Writes every synthetic row drawn into m (by DrawFromPlaces), for a member that
// reads its rows.
void FormDrawnSyntheticRows(double **data, int n_features,
                            const RandomBalanceNeighbours *neighbours, const MemberArrays &m,
                            BalancedPlaces *b);

// Makes m's entries (drawn from b's places by DrawFromPlaces) instances of
// `extended`: the caller's set s (whose column index `columns` the caller holds)
// followed by the synthetic rows drawn, in place order; returns it. m is handed
// the index its tree members read (GiveMemberColumns): columns extended by those
// rows (ExtendDTColumnsForTree or, where b.listed, by their cells), or, when none
// was drawn, the held index of s itself. A synthetic row the index reads from its
// cells is left unwritten. `neighbours` is the record b was filled with (or NULL).
// Where `columns` lists no per-instance entries, `extended` holds only the
// instances of s drawn into m (in s's order) before the synthetic rows, and its
// index only their values (ExtendDTColumnsOverHeld): the same trees; a member's
// answers on s are kept through `columns` (GiveMemberColumnsAnswering), which must
// stay held while members grow on m.
EnsembleSet GivePlacesColumns(const EnsembleSet &s, const DTColumns *columns,
                              const RandomBalanceNeighbours *neighbours, BalancedPlaces *b,
                              MemberArrays *m, PlacesRound *r);

// "Ensemble size" members of "Multi-classifier base learner", each trained on n
// roulette draws over a random balance of the caller's set (two classes, no masks).
// Member t's pseudo-loss is AdaBoost.M2's, e = 1/2 sum of (1 - p(y) + p(1 - y)) w
// over every instance, p its class scores (so e is the weighted error of a member
// with crisp scores, and at most 1); beta = e / (1 - e) within [0.01, 100] (100 for
// e >= 1); alpha(t) is "Boosting maximum alpha" for e <= 1e-6, "Boosting minimum
// alpha" for e >= 0.5, else 1 / beta within the alpha bounds; every weight is
// multiplied by beta^((1 + p(y) - p(1 - y)) / 2) and the weights are normalised.
// Refusals: n_classes other than 2 (status 6, "TrainRBBoost only valid for two class
// problems"), sparse data ("Sparse format for TrainRBBoost method"), a partial
// instance mask ("TrainRBBoost for subset selection") or feature mask ("TrainRBBoost
// for subspace selection"), status 1.
BoostEnsemble *TrainRBBoost(const GlobalParameters *params, double **data, int n, const int *labels,
                            int n_features, int n_classes, int **sparse, const int *subset,
                            const int *features);

// The learner table's record (single/learner-family.h).
struct LearnerFamily;
extern const LearnerFamily kRBBoostLearners;

// Tests only: 0 forms a deferred synthetic row's draws in the vectors every stream
// takes (the plain road) instead of 512-bit ones on AMD processors (1, the
// default); 2 in 512-bit ones wherever the processor has them; either only where the
// stream's AVX2 road is switched off (additive_stream_in_avx2 = 0). The same draws.
extern int deferred_draws_in_zmm;

// Tests only: false makes RBBoost's rounds merge the entries of every synthetic
// row's two ends (the plain road) instead of listing each pair's cells once and
// forming its rows' numbers from that list. The same cells.
extern bool synthetic_cells_kept_by_pair;

// Tests only: false makes a round whose cells outgrow the room kept from the
// rounds before grow it to their count, the cells before copied (the plain road),
// instead of taking a fresh block with room to spare, nothing copied: every cell
// is written before it is read.
extern bool round_cells_room_fresh;

// Tests only: false makes a synthetic row's room among the round's cells that of
// every entry its two ends list (the plain road) instead of its pair's cells
// where its pair lists them. The same cells.
extern bool round_cells_counted_by_pair;

// Tests only: false makes RBBoost's rounds find a pair's listed cells in a map of
// nodes (the plain road) instead of a flat table probed from the pair's hash. The
// same cells.
extern bool pair_cells_in_flat_table;

// Tests only: false maps the block of RBBoost's pairs' cells in the system's
// pages (the plain road) instead of whole huge pages. The same cells.
extern bool pair_cells_on_huge_pages;

// Tests only: false makes RBBoost's rounds write each cell into its column's
// stream as it is formed (the plain road) instead of fetching that column's next
// line for writing first. The same cells.
extern bool round_cells_fetched_ahead;

// Tests only: false makes RBBoost's rounds count their columns' cells from the
// pairs' whole cells (the plain road) instead of from a list of the cells'
// columns kept apart. The same cells.
extern bool pair_columns_listed_apart;

// Tests only: false makes RBBoost compute the power of every instance's weight
// factor (the plain road) instead of taking again the power of an exponent met
// lately. The same weights.
extern bool weight_powers_reused;

// Tests only: false makes RBBoost find the features whose rows hold -0 reading
// every row for each label's set (the plain road) instead of holding them for
// every trainer of a set with the same values. The same features.
extern bool minus_zeros_held_for_set;

// Tests only: false makes a deferred synthetic row whose pair lists its cells form
// the draws of every feature (the plain road) instead of those up to the last
// feature the pair interpolates. The same cells.
extern bool deferred_draws_end_at_pair;
