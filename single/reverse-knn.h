// Reverse k-NN (learner id 18, "Rk-NN"): every training instance covers the ball
// whose radius is the distance to its own k-th nearest other instance, and a query
// takes the majority class of the training instances that cover it.
#pragma once

#include "single/knn.h"

struct GlobalParameters;

// Distance of the last filled slot of a `count`-slot sorted nearest list of x over
// rows 0 .. n - 1 (mask entry 0 skipped, early end at a 0 k-th distance): the
// count-th nearest distance, or the furthest found when fewer are eligible, or 0
// when none is.
double GetDistanceTokNeighbor(int count, const double *x, int n, const int *instance_mask,
                              double **rows, int features, int **index, const int *x_index,
                              const int *mask);

// Fills `model` (a zeroed KNNModel owned by the caller): k, n and one radius per
// training instance, the distance to its k-th nearest other selected instance
// (the instance itself takes one of k + 1 slots). Status 4
// "ReversekNNTraining: rknn->distance_to_furthest_neighbor" when the radius list
// cannot be allocated.
void ReversekNNTraining(KNNModel *model, double **rows, const int *mask, int n, int k, int features,
                        const int *instance_mask, int **index);

// Class of x by the votes of the selected training instances j whose radius
// covers it (distance <= radius[j]); ties and no cover give the lowest class (0).
// Only the first min(n, model->n) training rows are read, so a model trained on
// fewer rows never reads past its radii. With true_class >= 0 and `margin` given,
// *margin = (true-class votes - largest other vote, at least 0) / k; `votes`
// (classes ints) receives the counts when given.
int ReversekNNCategory(const KNNModel *model, const double *x, double **rows, const int *mask,
                       int n, int features, const int *labels, int classes,
                       const int *instance_mask, int **index, const int *x_index, int true_class,
                       double *margin, int *votes);

// Chooses "k-NN k" for the reverse k-NN by cross-validation (the search of
// single/knn-cv.h with reverse k-NN votes); the measures Margin and auROC end the
// run with status 1, "Margin or AUC for CV k for ReversekNN".
void CrossValidateRkNN(GlobalParameters *options, double **rows, int n, const int *labels,
                       const int *mask, int features, int classes, int positive_class,
                       const int *instance_mask, int **index);
