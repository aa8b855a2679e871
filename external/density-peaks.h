// Density-peak clustering through the outside script "dpca.py".
//
// The script finds k density peaks among the rows (and one value per row); each
// row then joins its nearest peak. The rows go out, and the result comes back,
// through one exchange file in the current folder:
//   out: one line per row, its values separated by commas ("%lf,...,%lf");
//   command line: dpca.py '<file>' <k>, run through the shell;
//   back: the same file holding k peak row numbers (0-based integers) and then one
//   real per row, separated by white space.
// Like every script of the system's family, "dpca.py" reports success with a
// non-zero exit status.
#pragma once

struct GlobalParameters;

// Clusters count dense rows of `features` values around k peaks: peaks[k]
// receives the peak row numbers, values[count] the script's row values and
// clusters[count] each row's position in the peak list (the nearest peak by
// Euclidean distance, the first on ties); all three are caller-allocated.
// The exchange file gets a unique reserved name and is removed on every path
// ("External classifiers keep files" keeps it after a failure). A file that
// cannot be written ends the run with status 3, "Cannot create data file for
// external DPC". A failed script (exit status 0, a signal, a missing program) or a
// result file that does not hold exactly k integers in 0 .. count - 1 and count
// finite reals writes "External DPC failed" into the output file, prints
// "Failed command: ..." (with what was wrong) and ends the run with status 2,
// "Python DPC method failed".
void DensityPeakClustering(const GlobalParameters *params, double **rows, int count, int features,
                           int k, int *peaks, double *values, int *clusters);
