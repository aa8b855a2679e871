// Imputation of missing feature values by the outside script "impute.py".
//
// The rows go out, and the completed values come back, through one exchange file
// in the current folder:
//   out: one line per row, its values separated by commas, a present value as
//   "%lf" and a missing one as an empty field (a row of three values with the
//   second missing reads "0.500000,,1.250000");
//   command line: impute.py [-m] '<file>', run through the shell ("-m" asks for
//   multiple imputation);
//   back: the same file holding every value of every row, row after row, separated
//   by white space.
// Like every script of the system's family, "impute.py" reports success with a
// non-zero exit status.
#pragma once

struct GlobalParameters;

// Replaces the values of the count rows of `inputs` values whose flag
// (missing[i][f] non-zero) marks them missing by the script's values; every value
// of every row is taken from the script's result. With `multiple` the script is
// asked for multiple imputation. The exchange file gets a unique reserved name
// and is removed on every path ("External classifiers keep files" keeps it after a
// failure). A file that cannot be written ends the run with status 3, "Cannot
// create data file for external imputer". A failed script (exit status 0, a
// signal, a missing program) or a result file that does not hold exactly count x
// inputs finite numbers writes "External imputation failed" into the output file,
// prints "Failed command: ..." (with what was wrong) and ends the run with status
// 2, "Python imputation method failed"; the rows are then left as they were.
void ImputeMissingValuesEM(const GlobalParameters *params, double **rows, int count, int inputs,
                           int **missing, bool multiple);
