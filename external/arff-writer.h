// Single-label ARFF files for the outside programs (resampling scripts and the
// Weka group of the external single-label learners).
#pragma once

// Writes "@relation TRAINING", an empty line, "@attribute INPUT%d numeric" per
// input, the class attribute "@attribute LABELS {0, 1, ..., C-1}", an empty line and
// "@data", then per instance the values ("%g, " each) and the class ("%d") for dense
// rows (`index` NULL), or "{", the present entries "%d %g" (0-based input, value)
// joined by ", ", then ", %d %d}" (number of inputs, class) for sparse rows. A file
// that cannot be created prints its name and ends the run with status 3 "Cannot
// open dataset file".
void SaveDatasetAsARFFForSampling(const char *path, int inputs, double **data, int instances,
                                  int **index, const int *labels, int classes);
