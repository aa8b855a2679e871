// Selected-instances writer: a multi-label dataset, or the instances a selection
// vector keeps, written in the multi-label dataset format.
#pragma once

// Writes the dataset to `path` (replaced when it exists): the header "[MULTILABEL,
// sparse]" when `in_index` is given, else "[MULTILABEL, dense]", the three counts and
// one line per written instance, values with "%g" and the labels always as flags.
// With a selection vector `S` (NULL: every instance) an instance is written once per
// unit of a positive entry (an entry k > 1 writes it k times, so multi-selection
// survives a read back), once for a negative entry, and not at all for 0; the header
// count is always the number of instance lines written. A file that cannot be opened
// ends the run with status 3 "Cannot open selected instances file".
void SaveSelectedDataset(double **data, int **labels, int instances, int features, int *n_labels,
                         int label_count, int **in_index, const int *S, const char *path);
