// Multi-label dataset files, dense and sparse rows, removal and shuffles.
//
// A multi-label dataset travels as parallel arrays with counts: `data` (one row per
// instance, dense or the value row of a SparseRow), `in_index` (the SparseRow index
// rows, NULL for dense data), `labels` (per instance its relevant 0-based label
// numbers, ascending) and `n_labels` (their counts), with `instances`, `features` and
// `label_count`.
//
// SparseRow: the value row holds m + 1 doubles (slot 0 is 0.0 and carries nothing,
// slot k the k-th present value); the index row holds [m, f1, ..., fm, -1] with the
// 1-based feature numbers ascending. A dense value is present when its magnitude is
// at least 1e-6 (a NaN is never present).
//
// File format: a header "[MULTILABEL, DENSE]" or "[MULTILABEL, SPARSE]" (any case;
// the sparse form may carry the word "compact" for label-number lists), three lines
// "$ %d" (instances, features, labels) and one line per instance: values (dense) or
// "feature:value" pairs (sparse, 1-based features), then "[", the label flags or
// 1-based label numbers (compact), and "]".
#pragma once

#include <string>

struct GlobalParameters;

// ---------------------------------------------------------------------------
// Reader
// ---------------------------------------------------------------------------

// Why a read failed: the status and message OnErrorExit would end the run with.
struct MultiLabelReadFailure {
  int status = 0;
  std::string message;
};

// Reads the multi-label dataset file at `path` into arrays it allocates; the caller
// owns them. With the option `sparse_format` every row becomes a SparseRow and the index rows
// go to *in_index; otherwise *in_index keeps the caller's value. Progress lines are
// printed on standard output when `show_progress` is above 0. Instances without
// labels (or without a data row) are removed afterwards ("Removed %d instances with
// no labels or null"). A malformed or missing file ends the run through OnErrorExit
// with the reader's status and a message that ends with ": <path>" and, where a line
// is to blame, ", line <N>": 3 "ReadMultiLabelData" (not found), 3 "Not a regular
// file" (a folder or a FIFO, refused before it is opened), 5 "ReadMultiLabelData"
// (empty file, a count line missing), 3 "File not in multi-label format", 3 "Unknown
// format", 1 "Compact labels for dense features", 3 "Input file wrong format" (a
// count line that is not "$ <number>", a negative count, text where a number is
// expected, a label flag other than 0 or 1, bracket tokens, a line ending early,
// feature or label numbers out of range, repeated compact labels, fewer or more
// instance lines than announced). Blank lines are passed over. Lines of any length
// are read whole. The option record supplies `show_progress` and `sparse_format`.
void ReadMultiLabelData(const GlobalParameters *P, double ***data, int ***labels, int **n_labels,
                        int *instances, int *features, int *label_count, const char *path,
                        int ***in_index);

// The same reader without the fatal exit for malformed files: returns true on success;
// otherwise releases everything it allocated, sets the outputs to NULL and 0, fills
// *failure and returns false. Allocation failures still end the run (status 4).
// Used by ReadMultiLabelData and by the fuzz target.
bool TryReadMultiLabelData(int show_progress, bool sparse_format, double ***data, int ***labels,
                           int **n_labels, int *instances, int *features, int *label_count,
                           const char *path, int ***in_index, MultiLabelReadFailure *failure);

// Parses one dense instance line: allocates *data (features doubles) and *labels
// (the relevant label numbers, shrunk to *n_labels entries). A malformed line ends
// the run with status 3 "Input file wrong format". The line is tokenised in place.
void ReadNextInstanceDenseFormat(char *line, double **data, int **labels, int *n_labels,
                                 int features, int label_count);

// Parses one sparse instance line into a zero-filled dense row of `features` doubles
// (NULL when features is 0) and a label list; `compact` reads label numbers instead
// of flags. A malformed line ends the run with status 3 "Input file wrong format".
void ReadNextInstanceSparseFormat(char *line, double **data, int **labels, int *n_labels,
                                  int features, int label_count, bool compact);

// Removes every instance whose label count is 0 or whose data row is NULL; the last
// instance moves into each gap, so the order of the kept ones is not preserved. The
// removed rows and label lists are released; `in_index` may be NULL (or point to
// NULL) when there are no index rows. Prints "Removed %d instances with no labels or
// null" when at least one instance went, and then shrinks the arrays.
void RemoveInstancesWithNoLabelsOrNull(double ***data, int ***labels, int **n_labels,
                                       int *instances, int ***in_index);

// ---------------------------------------------------------------------------
// Dense and sparse rows
// ---------------------------------------------------------------------------

// Replaces the dense row *data (features doubles, released here) by the value row of
// its SparseRow and stores the new index row in *index.
void ConvertToSparseFormat(double **data, int **index, int features);

// Allocates *index (instances rows) and converts every row of `data` in place.
void ConvertDatasetToSparseFormat(double **data, int ***index, int features, int instances);

// Writes the SparseRow (values, index) as a dense row of `features` doubles into `dense`.
void ConvertToDenseFormat(const double *values, const int *index, int features, double *dense);

// ConvertToDenseFormat for every instance into the caller's allocated rows.
void CopyToDenseFormat(double **values, int **index, int instances, double **dense, int features);

// Deep copy of a dataset's rows in their own form: dense rows when `index` is NULL
// (then *d_index is left alone), else exact SparseRows.
void AllocateAndCopyData(double **data, int **index, double ***d_data, int ***d_index,
                         int instances, int features);

// Deep copy of one SparseRow.
void AllocateAndCopySparseInstance(const double *source, double **dest, const int *source_index,
                                   int **dest_index);

// Single-label twin of the removal: removes instances whose data row is NULL or
// whose index row is empty, moving the last instance into each gap, and prints
// "Removed %d instances with no features" when any went.
void RemoveNullInstances(double ***data, int **labels, int *instances, int ***index);

// Shuffles a multi-label dataset in place: `instances` swaps of two drawn positions.
void RandomizeMultiLabelData(double **data, int **labels, int *n_labels, int instances,
                             int **in_index);

// Shuffles a single-label dataset in place, with the same draws.
void RandomizeData(double **data, int instances, int *labels, int **index);

// Builds in subs_data / subs_index (rows reallocated; NULL rows allowed) the SparseRow
// of every instance restricted to the `q` features in `selected` (0-based), renumbered
// 1..q in list order.
void GetSubspaceData(double **subs_data, int **subs_index, double **data, int instances,
                     int **index, int q, const int *selected, int features);
