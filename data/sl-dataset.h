// Single-label dataset files: the general reader, the header-only reader, the two
// streaming readers, the random-subset reader, the class-stratified fold order and
// the injection of class noise.
//
// A single-label dataset travels as parallel arrays and counts owned by the caller:
// `data` (one row pointer per instance: dense rows of `inputs` doubles, or the value
// rows of sparse rows), `labels` (one class per instance, 0 to `classes` - 1),
// `index` (the index rows of sparse rows, NULL for dense data) and the counts
// `instances`, `inputs` and `classes`. The readers allocate every array and row
// (at least 10 bytes per block); the caller releases them.
//
// Text form: an optional tag line "[ONE LABEL]" (one integer class per instance) or
// "[SPARSE]" (the sparse text form of data/sl-readers.h), three "$ %d" count lines
// (instances, inputs, classes), then per instance `inputs` values followed by the
// class (an integer, or a one-hot code of `classes` numbers whose last exact 1.0
// gives the class). A binary twin "<path>.bin" is preferred when it is readable.
//
// Bad input ends the run through OnErrorExit: a file that cannot be opened with
// status 3 (after "Dataset %s not found" on standard output), a missing or negative
// count, value or class, an instance without a class and a class outside
// 0 .. classes - 1 with status 5 and the reader's own name.
#pragma once

#include <cstdio>

// Reads a dense or sparse text file, or its binary twin, into dense rows. With
// labels_only set, only the labels and the counts are returned and *data is not
// touched. "[ONE LABEL]" classes numbered from 1 (largest class == classes) are
// lowered by one.
void ReadDataAndLabels(double ***data, int **labels, int *instances, int *inputs, int *classes,
                       const char *path, bool labels_only);

// Reads only the three counts of a text file (any of the three text forms).
void ReadDataInfo(int *instances, int *inputs, int *classes, const char *path);

// Streams a "[ONE LABEL]" file. With *first_call set: rewinds, checks the tag, reads
// the counts into *inputs and *classes, clears the flag and returns the instance
// count. Later calls read one instance into `row` and its class into *label and
// return -1.
int ReadNextInstanceAndLabel(double *row, int *label, int *inputs, int *classes, FILE *file,
                             bool *first_call);

// As ReadNextInstanceAndLabel, a block at a time: later calls fill up to
// `block_size` rows and labels and return -1. One file is streamed at a time (the
// counters are process-wide); the caller learns how many instances a block holds
// from the instance count the first call returned.
int ReadNextBlockOfInstancesAndLabels(double **rows, int *labels, int *inputs, int *classes,
                                      FILE *file, bool *first_call, int block_size);

// Reads a random subset of at most `limit` instances (file order kept); *instances
// is set to the number kept. Classes are kept as written.
void ReadLimitedDataAndLabels(double ***data, int **labels, int *instances, int *inputs,
                              int *classes, const char *path, int limit);

// Reorders the dataset in place into `folds` class-stratified folds (one draw for
// the starting fold, then one shuffle per class). Fold sizes differ by at most one.
// A label outside 0 .. classes - 1 ends the run with status 1.
void SortClasses(double **data, int instances, int *labels, int classes, int folds, int **index);

// Replaces the class of each instance with probability `ratio` by a different
// class drawn uniformly. With fewer than two classes no different class exists and
// the labels are left unchanged.
void MulticlassNoiseLabels(int *labels, int classes, int instances, double ratio);
