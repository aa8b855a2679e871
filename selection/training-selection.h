// "Instance selection" for a base learner: before a base learner trains, the
// single-label method "Instance selection algorithm" selects from its training
// set, and the learner trains on the instances kept.
#pragma once

struct GlobalParameters;

// The selection of the training set (n rows, labels of C classes, sparse `index`
// or NULL, feature mask `mask` or NULL) among the instances `instance_mask` keeps
// (all when NULL): n ints, 0 for a dropped instance, else the method's entry
// times the instance's mask entry; the caller releases it with FREE. NULL when
// "Instance selection" is off or no instance is kept to select from.
//
// The method runs on a private copy of the options with "Instance selection"
// off (the learners it trains, such as the consensus filter's, do not select
// again), with neighbour caches over the kept instances when "IS use cache" is on,
// and, for two classes, the smaller class as class of interest (class 1 on a tie).
// Its refusals are its own (see InstanceSelectionAlgorithm); SMOTE, which adds
// instances rather than selecting any, goes through SMOTETrainingSet instead and
// here ends the run with status 6 "SMOTE does not select instances for a base
// learner". With "Verbose" above 0 the output file receives "Instance selection
// <method>: %d of %d instances kept\n".
int *SelectTrainingInstances(const GlobalParameters *options, double **rows, int n,
                             const int *labels, int F, int C, int **index, const int *mask,
                             const int *instance_mask);

// A training set of the library's own rows: SMOTE's, which a learner trains on
// instead of the caller's set.
struct ResampledSet {
  double **rows = nullptr;
  int n = 0;
  int *labels = nullptr;
};

// With "Instance selection" on and "Instance selection algorithm" SMOTE: copies
// the instances `instance_mask` keeps (each once; all when NULL), undersamples
// and oversamples them as the dispatcher's SMOTE does (dense two-class data; its
// refusals are its own, the feature mask counts only when it drops a feature),
// and returns true with the new set in *out (release it with
// ReleaseResampledSet). False, with *out untouched, otherwise.
bool SMOTETrainingSet(const GlobalParameters *options, double **rows, int n, const int *labels,
                      int F, int C, int **index, const int *mask, const int *instance_mask,
                      ResampledSet *out);
void ReleaseResampledSet(ResampledSet *set);
