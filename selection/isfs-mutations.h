// Mutations of a joint instance and feature selection individual (n instance genes,
// then f feature genes when features take part) by local search: a classic
// instance-selection method on the selected instances, the greedy addition of
// instances or features while the fitness improves, and the greedy addition or
// removal of genes for wrapper learners that are retrained at every step.
#pragma once

struct GlobalParameters;

// Runs the instance-selection method `method` (an `isalgorithm` index: DROP3, ICF,
// MSS, RNN, ...) on the instances the individual selects ("LS only use selected")
// or on all of them with the individual as the start, over the set features when
// "Feature selection" is on (dense rows only then), and writes its selection back.
// Returns the number of instances the method ran on (0 without a selected instance
// or feature).
int InstanceSelectionMutation(const GlobalParameters *params, int *individual, int n,
                              const int *labels, double **rows, int f, int method, int classes,
                              int **index, const int *feature_mask);

// Adds, one at a time in a random order, the unselected instances and/or features
// whose addition strictly raises the fitness of the "CHC wrapper" (k-NN here; SVM and
// C4.5 go through RNNMutationISFSForLearners). Adds the classifications spent, in
// full-evaluation units, to *evaluations; returns the number of genes added.
int AddIorFMutation(GlobalParameters *params, int *individual, int n, const int *labels,
                    double **rows, int f, bool add_features, bool add_instances,
                    double *evaluations, int class_of_interest, int classes);

// Tries every gene in play once (instances and/or features; features in RFE order
// with `ranking`, the first eliminated first): `add` sets unset genes, otherwise set
// genes are cleared; a change stays unless the fitness falls. Returns the number of
// genes changed.
int RNNMutationISFSForLearners(GlobalParameters *params, int *individual, int n,
                               const int *labels, double **rows, int f, bool features,
                               bool instances, bool ranking, double *evaluations,
                               int class_of_interest, int classes, bool add);

// Removes genes for the "CHC wrapper" k-NN (SVM: RNNMutationISFSForLearners in remove
// mode): the instances of the local set ("LS only use selected": the selected ones)
// are classified leave-one-out with "k-NN k" over the set features; each set gene
// in the order above is cleared and kept cleared unless the fitness ("IS+FS use
// fitness", else the measure) falls. Removing an instance re-classifies only the
// instances that had it among their neighbours. Returns the number of genes removed.
int RNNMutationISFS(GlobalParameters *params, int *individual, int n, const int *labels,
                    double **rows, int f, bool features, bool instances, bool ranking,
                    double *evaluations, int class_of_interest, int classes);
