// Single-label ARFF files for the outside programs (resampling scripts and the
// Weka group of the external single-label learners).
#pragma once

// Writes "@relation TRAINING", an empty line, "@attribute INPUT%d numeric" per
// input, the class attribute "@attribute LABELS {0, 1, ..., C-1}", an empty line and
// "@data", then per instance: for dense rows (`index` NULL) every value followed by
// ", " and the class ("%d"); for sparse rows "{", the present entries as "<0-based
// input> <value>" joined by ", ", then ", %d %d}" (number of inputs, class), or
// "{%d %d}" for a row without present values. A value is written with the fewest
// of 15 to 17 significant digits that read back as the same number (0.5 stays
// "0.5"). A file that cannot be created prints its name and ends the run with
// status 3 "Cannot open dataset file".
void SaveDatasetAsARFFForSampling(const char *path, int inputs, double **data, int instances,
                                  int **index, const int *labels, int classes);
