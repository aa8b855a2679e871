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
// instances rather than selecting any, ends the run with status 6 "SMOTE does not
// select instances for a base learner". With "Verbose" above 0 the output file
// receives "Instance selection <method>: %d of %d instances kept\n".
int *SelectTrainingInstances(const GlobalParameters *options, double **rows, int n,
                             const int *labels, int F, int C, int **index, const int *mask,
                             const int *instance_mask);
