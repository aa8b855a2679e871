// Two-class resampling of a single-label training set held as separate arrays
// passed by address: random undersampling of the majority class and SMOTE
// oversampling of the minority class (Chawla, Bowyer, Hall and Kegelmeyer,
// "SMOTE: synthetic minority over-sampling technique", JAIR 16, 2002), as the
// instance-selection dispatcher runs them for its "SMOTE" entry.
//
// The other two-class primitives of the class-imbalance methods (oversampling,
// multi-class undersampling, balanced subsampling) belong beside these.
#pragma once

// Keeps every minority instance and `ratio` majority instances per minority
// instance, drawn without repetition from the shuffled majority list, in the order
// minority, its majority partners, next minority, ... The majority class is 1 when
// count(0) < count(1), else 0. Nothing changes when the majority class has no more
// than ratio x count(minority) instances, or when the minority class has none.
// The kept rows (and index rows, when *index is not NULL) are fresh copies; the
// old rows, index rows and arrays are freed and the new ones installed. More than
// two classes end the run with status 5 "Undersampling not valid for more than
// two classes".
void UndersampleData(double ***data, int *instances, int inputs, int classes, int **labels,
                     int ratio, int ***index);

// Appends, for every minority instance s (the minority class is 1 when count(0) >
// count(1), else 0), N synthetic instances between s and one of its k nearest
// minority neighbours drawn at random, each feature interpolated with its own
// uniform weight; a drawn empty neighbour slot adds nothing. Dense rows; the row
// and label arrays grow (reallocated) and *instances counts the new rows. More
// than two classes end the run with status 5 "SMOTE not valid for more than two
// classes"; fewer minority instances than k print "k: %d, minority: %d" on
// standard output and end it with status 1 "Cannot apply SMOTE with k greater
// than minority samples".
void SMOTEOverSampling(double ***data, int *instances, int inputs, int classes, int **labels,
                       int N, int k);

// The k nearest of the candidates (the rows named by `candidates`, or rows 0 ..
// count - 1 when it is NULL) to `query` by Euclidean distance over `inputs`
// features, nearest first, into neighbours (k ints, -1 when unfilled). A
// candidate at distance 0 (the query itself, or a copy of it) is never taken.
void GetkNearestNeighbours(const double *query, const int *candidates, double **data, int count,
                           int inputs, int k, int *neighbours);
