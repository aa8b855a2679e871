// Three-way instance selection: per label and instance one of three decisions,
// 1 (keep the instance for the label), 0 (drop it) and -1 (keep it but change that
// label), so that a search can repair labels while it selects instances.
//
// A three-way matrix is a `label_selection` matrix: L rows of n ints, entry [l][i]
// for label l and instance i. As an individual of a search it is one block of
// L x n ints, row after row.
#pragma once

struct GlobalParameters;

// Fills a three-way individual (`rows` rows of n ints in one block). First every
// one of the first `entries` genes is 1 with probability "ML CHC initialization
// probability" (else 0), or with `undersampling` every row gets the per-label random
// undersampling of its label with that probability (MultiSelectionIndividula-
// WithRandomUndersampling, no multiplicities); then every non-zero gene [l][i]
// becomes -1 with probability "Three way positive to negative initial probability"
// when instance i holds label l, "Three way negative to positive initial
// probability" otherwise, and stays 1 else.
void ThreeWayIndividualInitialization(const GlobalParameters *params, int *individual,
                                      int entries, bool undersampling, int n, int **labels,
                                      const int *n_labels, int rows);

// Writes the labels that three-way matrix `selection` makes of the original ones:
// for every instance, each label whose entry is -1 is added (`only_negative_to_
// positive`) or flipped (otherwise); an instance left without labels gets one of
// its original labels, drawn at random (one without any keeps none). Without
// `reallocate` every new list needs room for L labels; with it the new lists are
// resized to what they hold (at least 10 bytes), so passing the original lists
// and counts as the new ones edits them in place. Allocation failures end the run
// with status 4 ("CheatLabels: list", "CheatLabels: labels[i]").
void CheatLabels(int **labels, int *n_labels, int **new_labels, int *new_n_labels, int n, int L,
                 int **selection, bool reallocate, bool only_negative_to_positive);

// The shares, over the n x L entries of a three-way matrix, of the entries equal to
// 0, equal to -1 and of all others.
void ThreeWayLabelInfo(int **selection, int n, int L, double *zeros, double *minus_ones,
                       double *others);
