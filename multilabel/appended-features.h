// Rows with appended features: the transformations that feed label scores or
// label values to a second model (calibrated label ranking and two-stage voting,
// dependent binary relevance, stacking) append them to an instance's own
// features. Appended feature c of a row with `features` features is feature
// number features + 1 + c (1-based): position features + c of a dense row, or an
// entry behind the row's own entries in a SparseRow, whose entry count (slot 0 of
// the index row) and -1 terminator move behind the appended entries. In sparse
// form a value of magnitude 1e-6 or below leaves no entry.
#pragma once

// Copies one instance with room for `extra` appended features: a dense row of
// features + extra values (index NULL, *copy_index left NULL), or a SparseRow whose
// value row has m + extra + 2 and index row m + extra + 3 cells (m = index[0]).
// Allocation failures end the run with status 4 and "<function>: <values_name>" or
// "<function>: <index_name>".
void AllocateExtendedInstance(const double *x, const int *index, int features, int extra,
                              double **copy, int **copy_index, const char *function,
                              const char *values_name, const char *index_name);

// Copies n rows with room for `extra` appended features each (as above); the row
// arrays are "<function>: data" and "<function>: index", the rows "<function>:
// data[i]" and "<function>: index[i]". *copy_index is NULL for dense data.
void AllocateExtendedRows(double **data, int **index, int n, int features, int extra,
                          double ***copy, int ***copy_index, const char *function);

// Releases what AllocateExtendedRows made (index NULL for dense data).
void FreeExtendedRows(double ***copy, int ***copy_index, int n);

// Writes `count` appended values into a row made by the functions above. Dense:
// x[features + c] = values[c]. Sparse: the row keeps its first `own_entries`
// entries (its own features) and receives, in order, an entry for every value of
// magnitude above 1e-6, holding 1.0 when `presence_flags` is set and the value
// otherwise; the entry count and the terminator follow. Rewriting a row replaces
// the previous appended entries.
void SetAppendedFeatures(double *x, int *x_index, int features, int own_entries,
                         const double *values, int count, bool presence_flags);
