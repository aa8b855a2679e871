// The two-class class-imbalance front: applies "Class-imbalance method" to a
// two-class single-label training set (dense rows, arrays by address as in
// data/sl-dataset.h), to the whole set or, with "External stratified partition"
// and more instances than "External subset size", to class-stratified subsets that
// are resampled in parallel and joined in subset order.
//
// Methods: "None"; "Oversampling", "Undersampling" and "SMOTE" of
// selection/two-class-resampling.h, "EvoSMOTE" of resampling/evo-smote.h; the rest run
// an outside resampling script (rose.py ... nearmiss.py, "variants.py <SMOTE
// variant>") through RunExternalCIMethod. A stored value outside the table runs
// nothing, like "None".
//
// Every application writes to the output file "CI elapsed time: %ld", "CI %s
// method: %d -> %d instances" and "@CI method reduction: %lf" (SMOTE also "@SMOTE
// added instances: %d" and "@SMOTE oversampling: %lf" first, EvoSMOTE its search's
// lines and "@Actual generations performed: %d"). The subsets' lines follow in
// subset order, and every subset draws from a generator state of its own and works
// on a private copy of the options, so a fixed seed gives the same set and lines
// with any number of threads. EvoSMOTE with the C4.5 wrapper resamples the subsets
// one at a time (the inducer's state is process-wide). With EvoSMOTE, a "EvoSMOTE
// wrapper evaluation interval" other than 0, the k-NN wrapper and "k-NN k" 0, the
// front first sets "k-NN k" by cross-validation on the whole set ("&EvoSMOTE k: %d").
#pragma once

struct GlobalParameters;

// The front. More than two classes end the run with status 6 before anything is
// written.
void ClassImbalanceMethodFor2Class(GlobalParameters *params, double ***data, int *instances,
                                   int inputs, int classes, int **labels);

// The method on the set as given (no partition).
void ClassImbalanceMethodFor2ClassNoStratified(GlobalParameters *params, double ***data,
                                               int *instances, int inputs, int classes,
                                               int **labels);

// Runs "<command> <file>" through the shell on a fresh ARFF copy of the set in the
// current folder (a reserved name) and reads the resampled set back from the same
// file in the single-label text format; the file goes on every path. The scripts
// report success with a non-zero exit status: exit status 0, death by a signal or
// a program that cannot be started print "Failed command: <command line>" and end
// the run with status 2 "Python class-imbalance method failed". A set read back
// with another number of inputs or a class outside 0 .. classes - 1 ends the run
// with status 3 naming the file.
void RunExternalCIMethod(const char *command, double ***data, int **labels, int *instances,
                         int inputs, int classes);
