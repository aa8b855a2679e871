// Condensed nearest neighbour family: Hart's condensed nearest neighbour rule
// (CNN), Tomek links, CNN followed by Tomek-link cleaning (CNN+TL), one-sided
// selection (OSS) and the reduced nearest neighbour rule (RNN).
//
// Every method works on a selection vector S of n ints (0 = dropped, c > 0 =
// kept c times) that the caller allocates and owns; the votes are the k-NN vote
// of single/knn-votes.h over S, read from the neighbour-order matrix when one is
// given. The vote does not skip the voted instance: a selected instance takes
// part in its own vote.
#pragma once

#include "core/parameters.h"

// Hart's rule in one pass. S is overwritten: with `keep_class` every instance of
// class c and one uniformly drawn instance of the other class start the
// selection (two-class data; when no other-class instance exists the size of
// class c is returned at once); without it one uniformly drawn instance starts
// it. Then every unselected instance that the 1-NN vote over S misclassifies is
// added, in index order, or, with a candidate mask, only the instances whose
// mask entry is not 0 in a shuffled order. Returns the number of entries set to
// 1. k other than 1 ends the run with status 6 "CNN is for k = 1".
int CondensedNearestNeighborRule(int *S, double **data, int n, const int *labels, int n_features,
                                 bool keep_class, int c, int **neighbors_cache, const char *mask,
                                 int k, int n_classes, int **index, const int *subspace);

// The pairs (i, nearest selected instance of i, i itself left out) whose classes
// differ, for every selected i in index order, appended to origin and dest
// (room for one pair per selected instance is enough); *n_links receives their
// number. An entry above 1 comes back as 1. An instance with no other selected
// instance forms no link.
void GetTomekLinks(int *S, double **data, int n, const int *labels, int n_features, int *origin,
                   int *dest, int *n_links, int n_classes, int **index, int **neighbors_cache);

// Two-class CNN+TL: CNN keeping class c (no cache, all features), then the end of
// every Tomek link that is not of class c is dropped. Returns the number kept.
// k other than 1 ends the run with status 6 "CNN is for k = 1".
int CNNAndTomekLinks(int *S, double **data, int n, const int *labels, int n_features, int c,
                     int k, int n_classes, int **index);

// One-sided selection: unless `keep_selection`, S starts as all ones; the
// other-class end of every Tomek link over S is dropped, and CNN keeping class c
// runs again over the instances still selected as its candidates. Returns CNN's
// count. Status 6 "OSS only available for 2-class problems" when n_classes is not
// 2; status 6 "CNN is for k = 1" (from CNN, after the links were removed).
int OneSidedSelection(int *S, double **data, int n, const int *labels, int n_features, int c,
                      int k, int n_classes, int **index, int **neighbors_cache,
                      bool keep_selection);

// Reduced nearest neighbour rule with k = "k-NN k" (weighted votes with "k-NN
// with weighted votes"): `passes` condensing passes, in which an instance may be
// selected up to p times in pass p, then the removal of every copy whose absence
// keeps all n instances correctly classified. Writes its diagnostic lines when
// "Verbose" is at least 2. Returns the number of non-zero entries of S.
int ReducedNearestNeighbor(const GlobalParameters *params, int *S, double **data, int n,
                           const int *labels, int passes, int n_features, int n_classes,
                           int **neighbors_cache, int **index, const int *subspace);
