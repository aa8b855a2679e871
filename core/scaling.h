// Feature scaling with statistics of the training rows alone, applied alike to the
// test rows. Standardisation gives dense features zero mean and unit (population)
// deviation; sparse rows are only divided by the deviation of their present values,
// so absent entries stay absent. A feature whose deviation is not above 1e-6 is left
// unchanged. Min-max scaling maps the training range of every feature to [low, high].
#pragma once

// Dense standardisation, in place. `test` may be NULL.
void TypifyInputData(double **train, double **test, int n_train, int n_test, int features);

// Sparse scaling (SparseRow value and index rows): every present value of a feature
// is divided by the deviation of its present training values. `test` may be NULL.
void TypifySparseData(double **train, double **test, int n_train, int n_test, int features,
                      int **train_index, int **test_index);

// Dense min-max scaling: value a x + b per feature with the training minimum mapped
// to `low` and maximum to `high` (a = b = 0 for a range not above 1e-6). With a file
// name, one "%lf %lf" line of a and b per feature is written; an unwritable file ends
// the run with status 1 "Cannot open file for writing scaling values".
void ScaleInputData(double **train, double **test, int n_train, int n_test, int features,
                    const char *file_name, double low, double high);

// The same over the present values of SparseRows.
void ScaleInputSparseData(double **train, double **test, int n_train, int n_test, int features,
                          const char *file_name, double low, double high, int **train_index,
                          int **test_index);
