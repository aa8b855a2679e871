// Local improvement of a per-label selection (L rows of n genes: 1 selected,
// 0 not, -1 selected with the label changed in three-way selection): a mutation
// kept row by row only when the performance does not fall, and the thinning of
// one label's row by a single-label instance-selection algorithm.
#pragma once

struct GlobalParameters;
struct HashTable;
union MLClassifier;

// Evaluates the individual (its fitness written into *fitness), then for every
// label row flips each gene with probability "Bit mutation" (0 becomes 1, 1 or -1
// becomes 0; with "Three way instance selection" a gene that became 1 is -1 with
// the three-way initial probability of its instance and label) and keeps the row
// when the performance is not below the best so far, restoring it otherwise;
// finally evaluates once more into *fitness. `hash` is handed to every evaluation.
void PartialSelectionMutation(GlobalParameters *params, int **rows, int **labels, int *n_labels,
                              int L, int n, int **cache, HashTable *hash, int **index,
                              int features, double **data, double *fitness, int method,
                              MLClassifier *model, int *chain, int k, int *ks, int clusters);

// Thins the row of one label drawn at random: its selected instances form a two-class
// problem (the label held or not, flipped for a -1 gene) that "Instance selection
// algorithm" (with "Random IS algorithm" one of DROP2, DROP3, ICF, MSS, RNN, IB3,
// CNN, CNNTL, OSS, Undersampling, GCNN, RMHC, HMNEI, RNGE, MCS) selects from, with
// "k-NN k" 1 in a private copy of the option record; the instances it drops get 0.
// A row whose instances all share one class is left as it is. A method that changes
// the instance count (SMOTE) is refused first, status 6, naming the option. Status 9, "Selected
// instances do not match", when the algorithm returns another instance count.
void PartialInstanceSelectionOneLabelOptimization(GlobalParameters *params, int **rows, int n,
                                                  double **data, int features, int L,
                                                  int **labels, int *n_labels, int **index,
                                                  int **cache, int method, MLClassifier *model,
                                                  int *chain, int k, int *ks, int clusters);
