// Plain-text dense datasets for the outside single-label programs: one instance
// per line, values separated by a blank or a comma, the class first, last or left
// out, and an optional header line.
#pragma once

// Writes the instances of a single-label dataset (dense rows of `inputs` doubles,
// 0-based classes in `labels`) to `path`, replacing an existing file. With `header`
// the text and a line end come first. Only instances whose `subset` entry is
// non-zero are written (all when `subset` is NULL), each once. Each value is
// written with "%lf", multiplied by its `feature_mask` entry when a mask is given
// (a masked input becomes 0, so the column count never changes). The class is
// written first (followed by the separator) when `class_first` is true and
// `class_omitted` false, last (after the separator) when both are false, and not at
// all when `class_omitted` is true. The separator is "," with `comma`, else a blank.
// A file that cannot be created ends the run with status 3 and "Cannot create
// training file for external classifier".
void SaveCSVFormat(double **data, int instances, int inputs, const int *labels,
                   const int *feature_mask, const int *subset, const char *path, bool class_first,
                   bool class_omitted, bool comma, const char *header);
