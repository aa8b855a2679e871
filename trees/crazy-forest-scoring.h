// Scoring and pruning of the crazy forests: the score of a single crazy tree or of
// a whole forest on the training data under one of the `performance` measures, and
// three ways of removing trees (greedy backward pruning, removal of the k worst,
// replacement of the single worst during streaming growth). A removed tree keeps
// its slot with alpha 0 and no longer votes; only CrazyRemoveWorst releases one.
#pragma once

struct GlobalParameters;
struct DTNode;
struct Forest;

// The score (higher is better) of measure `measure` (an index of the
// `performance` table) from a filled measure record: Accuracy, 0.5 Kappa + 0.5,
// F1Macro, 1 - CEN, F1Micro, MCC, or for any other measure the mean of the first
// five of those except F1Micro, with MCC: (0.5 kappa + 0.5 + accuracy + macro F1 +
// (1 - CEN) + MCC) / 5.
struct PerformanceMeasures;
double CrazyMeasureScore(const PerformanceMeasures &m, int measure);

// The score of the forest (when forest is not NULL) or of the single tree over the
// n instances whose mask byte is nonzero (all when mask is NULL). With a
// prediction matrix (one row of n classes per tree, only with a forest) the forest
// class of an instance is the first class with the largest sum of alpha over the
// trees that predict it. features and subset are not read. A mask that selects no
// instance scores 0.
double EvaluateCrazyness(const GlobalParameters *params, const Forest *forest, const DTNode *tree,
                         double **data, int n_features, int n_classes, int **sparse,
                         const int *features, const int *labels, const int *subset, int n,
                         const char *mask, int **predictions, int measure);

// Greedy backward pruning: from the lowest-ranked voting tree to the highest, a
// tree's alpha is set to 0 when the forest's score under "CrazyForest performance
// measure" rises (or stays, under "CrazyForest prune with no improvement").
// scores (one per slot, may be NULL) rank the trees; without them every tree is
// scored alone. Writes "@Actual forest size after pruning: %d\n" into the run's
// output file and returns the number of trees removed.
int PruneCrazyForest(const GlobalParameters *params, Forest *forest, double **data, int n_features,
                     int n_classes, int **sparse, const int *features, const int *labels,
                     const int *subset, int n, const double *scores);

// Sets alpha to 0 for the k lowest-ranked trees (k <= 0: none; above n_trees: all).
void CrazyRemovekWorst(const GlobalParameters *params, Forest *forest, double **data,
                       int n_features, int n_classes, int **sparse, const int *features,
                       const int *labels, const int *subset, int n, int k, const double *scores);

// Moves the first lowest-scored tree of scores[0 .. n_trees - 1] into the last
// slot with alpha 0 (its alpha going to the slot it leaves), swapping the scores
// too; with release the tree is released and the last slot emptied (NULL).
void CrazyRemoveWorst(const GlobalParameters *params, Forest *forest, double *scores, bool release);
