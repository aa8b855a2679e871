// Two two-class boosting trainers of the common frame (ensembles/trainer-frame.h)
// for class-imbalanced data: before every member the larger class is undersampled
// through the instance mask of the member arrays (which always exist here: the
// caller's mask entries, or 1 for every instance), and members answer through
// MarginBoostOutput.
//
// - LIUBoost (74; Ahmed, Rayhan, Mahbub, Rafsan Jani, Shatabda and Farid, "LIUBoost:
//   locality informed under-boosting for imbalanced data classification", 2019):
//   random undersampling, and every instance's weight update is scaled by a cost
//   from its k nearest neighbours: 1 / (same-class neighbours) when the member is
//   wrong, 1 / (other-class neighbours) when it is right ("LIUBoost delta" for a
//   count of 0).
// - DBUBoost (75): undersampling of the larger class by a density-peaks ranking
//   (local density rho from the k nearest neighbours, separation delta from the
//   instances of higher density): the instances of largest separation leave the
//   sample. Weights follow the members' class scores as a pseudo-loss.
#pragma once

struct GlobalParameters;
struct BoostEnsemble;

// "Ensemble size" members of "Multi-classifier base learner". n_classes other than
// 2: status 6, "Discrete/Real/Modest AdaBoost only valid for 2-class problems".
BoostEnsemble *TrainLIUBoost(const GlobalParameters *params, double **data, int n,
                             const int *labels, int n_features, int n_classes, int **sparse,
                             const int *subset, const int *features);
BoostEnsemble *TrainDBUBoost(const GlobalParameters *params, double **data, int n,
                             const int *labels, int n_features, int n_classes, int **sparse,
                             const int *subset, const int *features);

// LIUBoost's instance costs on the caller's arrays: the first k of the k + 1
// nearest instances of each instance (inside the instance mask; the instance
// itself and empty places are skipped) split into same-class and other-class
// neighbours; w_plus = 1 / (same-class count), w_minus = 1 / (other-class count),
// `delta` for a count of 0. With `order` (the ordered distances of these n
// instances under these masks, ensembles/distance-order.h) each list is walked from
// it instead of searched among the rows; the costs are the same.
struct CachedDistanceOrder;
void WeightAssignment(double **data, const int *labels, int k, double *w_plus, double *w_minus,
                      int **sparse, double delta, const int *subset, const int *features, int n,
                      int n_features, CachedDistanceOrder *order = nullptr);

// Random undersampling inside the mask: when both classes have instances there,
// all but m (the smaller class's count) of the larger class's instances, chosen at
// random, leave the mask (class 1 is the larger one only when strictly larger).
void UndersampleDataset(const int *labels, int *mask, int n);

// Density-based undersampling inside the mask of the rows (dense, or sparse with
// their index rows) with k = "DBUBoost k"; nothing changes unless both classes
// have at least 5 instances in the mask. The larger class loses as many of its
// instances as it has more than the other, those of largest separation. `source`
// (or NULL) names the caller's instance behind each row and `cache` (or NULL) the
// distances between the caller's instances, read instead of computing them.
// `order` (or NULL; read with `cache` and `source` when the caller has n instances
// too) orders each caller's instance's distances (ensembles/distance-order.h): each row's
// neighbours are then taken from its order instead of a scan of every row, with
// the same result.
struct CachedDistanceOrder;
void DensityBasesUndersampling(const int *labels, int *mask, int n, int k, double **data,
                               const int *features, int n_features, int **sparse,
                               const int *source = nullptr, double **cache = nullptr,
                               CachedDistanceOrder *order = nullptr);

// Test hook: when set, DensityBasesUndersampling sorts every density before the
// separations (the plain road) instead of only when a separation reads the order.
extern bool dbu_sorts_densities;
// Whether DensityBasesUndersampling walks the instances' orders in instance order
// (true) or in the order of their first rows; the same lists. For tests.
extern bool dbu_walks_by_instance;
// Whether a separation read from a neighbour is taken from the distances of the
// row's nearest list (true) or looked up again; the same value. For tests.
extern bool dbu_reads_list_distances;
// Whether the rows that leave are picked as the first of the order by decreasing
// separation without sorting it (true, where every separation is a number), or
// from the sorted order; the same rows. For tests.
extern bool dbu_selects_leaving;
// Whether a separation from the row of lowest density is read from that row of a
// dense set's cached distances (true) or from the separated row's; the same value.
// For tests.
extern bool dbu_reads_last_row;
// Whether the walks tell the instances with rows by a byte each (true) or by their
// lists of rows; the same lists. For tests.
extern bool dbu_walks_by_flags;
// Whether the walked rows' densities are summed eight rows side by side after the
// walks (true) or each as its walk ends; the same sums. For tests.
extern bool dbu_settles_in_groups;
// Whether DBUBoost's weight update computes each distinct power of a round's base
// once (true) or calls std::pow for every instance; the same values. For tests.
extern bool dbu_keeps_powers;

// The learner table's records (single/learner-family.h).
struct LearnerFamily;
extern const LearnerFamily kLIUBoostLearners;
extern const LearnerFamily kDBUBoostLearners;
