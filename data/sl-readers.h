// Sparse text, binary and sparse-storage readers of single-label datasets.
//
// Sparse text: a tag line beginning with "[SPARSE]" (an optional index base after
// the tag; base 1 when the line is only the tag), three "$ %d" count lines, then one
// line per instance of blank- or tab-separated tokens "feature:value" ended by the
// class token. Binary ("%s.bin" twins): a 7-byte tag "DENSE" or "SPARSE", three
// int32 counts (instances, inputs, classes), then per instance either `inputs`
// doubles and an int32 class (DENSE) or an int32 m, m doubles, m int32 1-based
// feature numbers and an int32 class (SPARSE), all in native byte order.
//
// Sparse storage holds each instance as a value row of m + 1 doubles (slot 0 unused)
// and an index row [m, f1, ..., fm, -1] of 1-based ascending feature numbers. The
// readers allocate every array and row; the caller releases them.
//
// Bad input ends the run through OnErrorExit with the reader's own message: a
// feature outside the announced inputs ("Bad read feature", status 5), a missing
// line or count (status 5, or 1 where the reader names that), a class outside
// 0 .. classes - 1 (status 5), a binary file shorter than its counts announce, a
// stored value count outside 0 .. inputs or a stored feature number outside
// 1 .. inputs (status 5 "Read failed").
#pragma once

// Parses the token at line[*position]: a "feature:value" pair (returns 1, sets
// *feature and *value) or a class token (returns 0, sets *label; an empty token
// reads as class 0). The position moves past the token and the blanks and tabs
// after it. Reentrant: the line is parsed in place.
int GetNextPair(const char *line, int *position, int *feature, double *value, int *label);

// Reads a sparse text file into zero-filled dense rows (NULL rows when inputs is 0).
void ReadSparseDataAndLabels(double ***data, int **labels, int *instances, int *inputs,
                             int *classes, const char *path, bool labels_only);

// Reads a random subset of at most `limit` instances of a sparse text file.
void ReadLimitedSparseDataAndLabels(double ***data, int **labels, int *instances, int *inputs,
                                    int *classes, const char *path, int limit);

// Reads a binary file into dense rows, or into sparse storage (*index filled) with
// keep_sparse. Prints "Read instances" progress lines above level 2. Returns the
// estimated size of the sparse storage in GiB (0 for dense storage).
double ReadBinaryDataAndLabels(double ***data, int **labels, int *instances, int *inputs,
                               int *classes, const char *path, int ***index, int progress,
                               bool keep_sparse);

// Reads a sparse text file into sparse storage, dropping instances without a value
// of magnitude above 1e-6 (*instances counts the kept ones). Returns the estimate.
double ReadSparseDataAndLabelsInSparseFormat(double ***data, int **labels, int *instances,
                                             int *inputs, int *classes, const char *path,
                                             int ***index, int progress);

// Reads the binary twin when readable, else sparse or dense text, into sparse
// storage, dropping instances without present values; "[ONE LABEL]" classes
// numbered from 1 are lowered as ReadDataAndLabels does. Returns the estimate.
double ReadDataAndLabelsInSparseFormat(double ***data, int **labels, int *instances, int *inputs,
                                       int *classes, const char *path, int ***index, int progress);
