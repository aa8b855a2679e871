// LVQ prototype pruning: a learning-vector-quantization network of class
// prototypes grown from the training set and pruned one prototype at a time
// while the training accuracy is tracked. Its result is a set of prototypes,
// not a selection of training instances, so the instance-selection dispatcher
// refuses "LVQPRU"; this stands as a library operation.
#pragma once

#include "core/parameters.h"

// count prototypes in use, each a row of n_features doubles and a class.
struct LVQNetwork {
  int count;
  double **vectors;
  int *labels;
  int capacity;
  int n_features;
};

// A network with room for `capacity` prototypes and count 0. Allocation failures
// end the run with status 4 ("LVQLearning: lvq", ...).
LVQNetwork *LVQCreate(int capacity, int n_features);
void FreeLVQNetwork(LVQNetwork **lvq);

// T steps of LVQ2.1 learning: a random training instance moves its nearest
// prototype towards it and the second nearest away (or the reverse when the
// second carries its class) when the two carry different classes and it lies in
// the window of relative width 0.3 between them. The learning rate decays
// linearly from 0.03 over the steps.
void LVQLearning(LVQNetwork *lvq, double **data, int n, const int *labels, int T, int n_features);

// Condensing of the prototypes: keep (count chars) flags the prototypes that the
// 1-NN rule over the flagged ones misclassifies, in passes until one flags none.
void CondensedNN(char *keep, double **prototypes, int count, const int *labels, int n_features,
                 int n_classes);

// The share of the n training instances whose nearest prototype carries their
// class.
double TestLVQNetwork(const LVQNetwork *lvq, double **data, int n, const int *labels,
                      int n_features);

// Initial prototypes ("LVQ Npc" per class), relabelling by majority, removal of
// prototypes that attract no instance, learning, condensing, then removal of one
// prototype at a time (the one whose absence leaves the best accuracy) with
// learning in between, while more prototypes than classes remain. Returns the
// network of the best training accuracy seen (the condensed network when no
// prototype could be removed); the caller frees it with FreeLVQNetwork. Writes
// its progress lines into the output file.
LVQNetwork *LVQPruning(const GlobalParameters *params, double **data, int n, const int *labels,
                       int n_features, int n_classes);
