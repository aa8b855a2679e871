// Array helpers shared by the multi-label resamplers: growing the dataset arrays,
// appending a copy of an instance, deleting an instance by moving the last one into
// its place, and recomputing the label imbalance statistics.
//
// The dataset is the usual set of parallel arrays (`data`, `in_index` or NULL,
// `labels`, `n_labels`) with an instance count; every function here takes the
// arrays by address because it may reallocate them.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/error.h"

// Reallocates *p to hold `count` cells (at least 10 bytes, the allocation floor);
// a failure ends the run with status 4 and "<function>: <variable>".
template <typename T>
void ResizeOrExit(T **p, size_t count, const char *function, const char *variable) {
  size_t bytes = count * sizeof(T);
  if (bytes < 10) bytes = 10;
  void *grown = realloc(static_cast<void *>(*p), bytes);
  if (grown == nullptr) {
    const std::string message = std::string(function) + ": " + variable;
    OnErrorExit(kMemoryError, message.c_str());
  }
  *p = static_cast<T *>(grown);
}

// Appends a copy of instance `source` at position *instances and raises the count:
// the arrays grow by one, the data row is copied (a SparseRow with its index row, or
// `features` doubles), the label list is copied into a fresh list with room for
// `label_count` labels. Allocation failures end the run with status 4 and the
// random oversampler's messages ("MLRandomOversampling: *data" ...), which the
// REMEDIAL clones share.
void AppendCloneOfInstance(double ***data, int ***labels, int **n_labels, int ***in_index,
                           int *instances, int source, int features, int label_count);

// Deletes instance p: frees its label list, data row and index row (a NULL one ends
// the run with status 4, "Attempt to free NULL pointer"), moves the last instance
// into position p and lowers the count. The arrays keep their size.
void DeleteInstanceMovingLast(double **data, int **labels, int *n_labels, int **in_index,
                              int *instances, int p);

// Recomputes over the n instances the imbalance ratio of every label into `irlbl`
// (L doubles), their mean into *mean_ir, their coefficient of variation into *cvir
// (when not NULL) and the label counts into `label_frequency` (when not NULL).
// Writes nothing.
void ComputeLabelImbalance(int n, int **labels, const int *n_labels, int L, double *irlbl,
                           double *mean_ir, double *cvir, int *label_frequency);

// The lines of an evolutionary resampler stopped early, into `out`: "Reached limit
// at generation %d and %d evaluations" (the limits of time and evaluations) or, with
// `restarts`, "Reached limit of REINITILIZATIONS at generation ..."; then "@Actual
// number of evaluations: %d". `generation` is the 1-based number printed.
void ReportSearchStop(FILE *out, bool restarts, int generation, int evaluations);
