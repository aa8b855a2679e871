// Evolutionary self-training: hidden training labels are predicted by a built-in
// multi-label method (the annotator) and a CHC-style search over bit vectors
// decides which annotated instances join the labelled set, generation after
// generation.
//
// A dataset is the usual parallel arrays (rows, index rows or NULL for dense data,
// label lists, label counts) with n instances; an instance whose label count is
// negative is unlabelled and keeps its true labels, -count of them, out of sight of
// the search (they feed only the annotation report).
#pragma once

struct GlobalParameters;

// Labels hidden instances in outer generations and replaces the caller's dataset by
// its labelled part: the instances labelled from the start (in order) followed by
// the accepted ones with their predicted labels. An instance to which the annotator
// gave no label is never accepted. Every instance never accepted is dropped. The
// caller's old rows, label lists, counts and index rows are released and new ones
// installed; returns the number of instances accepted over all outer generations.
// Writes "Labeled/unlabeled instances ratios", the annotation-quality
// blocks ("Annotation #g from <annotator> ") and "Annotated %d instances by best
// individual of outer iteration %d" into the output file. No outer generation runs
// when the outer generation count is not above 0, when no instance is hidden, or
// when no instance is labelled (no annotator can be trained on an empty set).
// Elitism broken ("ML elitism" > 0 and a best fitness that falls, compared as
// reals, negative fitnesses included): status 9, "Fitness of best individual
// decreasing despite elitism".
int EvolutionarySelfTraining(GlobalParameters *params, double ***data, int ***in_index,
                             int ***labels, int **n_labels, int *n, int L, int features);

// Splits the caller's dataset: labelled instances (positive count) are copied, rows
// and label lists, into the labelled set; the others have their rows copied into the
// unlabelled set, whose U_labels (nU x L) and U_n_labels receive predictions later,
// while U_o_labels points at their true label lists and U_o_n_labels holds their
// true counts. Index arrays are made only for sparse data (in_index not NULL).
// Writes "Labeled/unlabeled instances ratios: %4.2lf/%4.2lf (%d/%d)" and flushes.
void CreateLabeledAndUnlabeledDatasets(const GlobalParameters *params, double **data,
                                       int **in_index, int **labels, const int *n_labels, int n,
                                       int features, int L, double ***L_data, int *nL,
                                       int ***L_index, int ***L_labels, int **L_n_labels,
                                       double ***U_data, int *nU, int ***U_index, int ***U_labels,
                                       int **U_n_labels, int ***U_o_labels, int **U_o_n_labels);

// Moves the unlabelled instances whose gene nL + i is 1 in `genes` (nL + nU genes)
// to the end of the labelled set with a copy of their predicted label list; the
// others stay unlabelled, in order, their true labels moving along. Rows change
// owner without a copy; the new U_labels is a fresh nU' x L matrix.
void UpdateLabeledAndUnlabeledDatasets(double ***L_data, int *nL, int ***L_labels,
                                       int **L_n_labels, int ***L_index, double ***U_data,
                                       int *nU, int ***U_labels, int **U_n_labels,
                                       int ***U_index, const int *genes, int features, int L,
                                       int ***U_o_labels, int **U_o_n_labels);

// Flips each of the L label flags of the ascending list *labels (room for L
// labels) with probability `rate`; when no label is left, one drawn as (int)(u L)
// is set. The list is rewritten in place, ascending, and *n_labels updated.
void RandomLabelMutation(int **labels, int *n_labels, int L, double rate);

// The fitness of one individual: the candidate set E holds the nL labelled entries
// of the working set T (G entries) and the entries nL + i whose gene is 1; `method`
// learns E and predicts E back, and the fitness is the weighted sum of the measures
// whose "Evaluation weight ..." is above 1e-6 (Hamming loss, one error and ranking
// loss as 1 - value; coverage as optimal / actual coverage, unweighted) plus
// "Evaluation weight reduction" times the share of unlabelled entries left out.
// *performance receives the fitness without the reduction term. Neither T nor the
// genes change. With "ML external fitness evaluation interval" N not 0 and
// (generation + 1) a multiple of N the external method "ML external fitness
// evaluator" learns E and predicts it (ClassifyExternalDataset, its exchange files
// named from a stem reserved in the current folder), "External evaluation of
// fitness with method %s at generation %d" on standard output with "Show progress"
// above 1; its failures end the run as ClassifyExternalDataset says (status 2 or 3).
double EvaluateSemiSupervisedIndividual(GlobalParameters *params, const int *genes, int G,
                                        int **T_labels, int *T_n_labels, int L, int features,
                                        double **T, int **T_index, double *performance,
                                        int method, int generation, int *subspace, int nL);
