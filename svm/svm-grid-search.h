// SVM parameter grid search: C and the kernel's parameters (and, for SVM-k, the
// kernel) chosen by k-fold cross-validation over a fixed grid per kernel.
#pragma once

#include "core/parameters.h"

// Scores every row of the grid of "Kernel" (the SVM-k grid when svm_k is set) by
// "CV folds"-fold cross-validation with "Cross-validation performance measure" and
// writes the best row into *params (C into `c`, the kernel's values into
// `polynomial_degree`, `gamma` or `r`, and with svm_k the kernel into `kernel`).
// `subset` is the instance mask (NULL: all), `sparse` the index rows (NULL: dense).
// Kernel 4 and kernels outside 0..12 leave the record unchanged. The fatal
// conditions end the run with the statuses listed in the implementation.
void CrossValidatedParametersSupportVectorMachine(GlobalParameters *params, double **data, int n,
                                                  int *labels, int *features, int n_features,
                                                  int n_classes, int positive_class, int *subset,
                                                  int **sparse, bool svm_k);
