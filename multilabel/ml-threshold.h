// Instance-dependent thresholds of label scores: the optimum threshold of one
// instance's outputs, and the linear threshold function t = w[L] + sum_l w[l] o_l
// fitted by least squares to the optimum thresholds of the training instances
// (Elisseeff and Weston, "A kernel method for multi-labelled classification",
// NIPS 2001; used by BP-MLL, Zhang and Zhou 2006, and by the multi-label decision
// tree with "ML-DT adaptive threshold").
#pragma once

// The threshold that best separates the relevant labels (the `count` ascending
// label numbers in `relevant`) from the others, given one output per label: among
// the distinct outputs (sorted, each value within 1e-6 of the previous one
// dropped), the candidate v with the most correct decisions (relevant labels with
// output >= v plus irrelevant labels with output < v); the mean of all candidates
// that share the maximum. Example: outputs {0.1, 0.9, 0.5} with relevant {1}
// give 0.9. L of 0 or less gives 0. The outputs are only read.
double GetOptimumThreshold(const double *outputs, int L, const int *relevant, int count);

// Fits w (L + 1 entries, bias last, caller-allocated) by ordinary least squares:
// row i of the design holds the L outputs of instance i and a final 1, its target
// is GetOptimumThreshold of those outputs with the instance's labels
// (labels[i], n_labels[i]). n at least 1.
void FitThresholdWeights(double **outputs, int n, int L, int *const *labels, const int *n_labels,
                         double *w);
