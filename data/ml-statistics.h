// Multi-label dataset statistics: size, label cardinality, density and diversity, the
// imbalance ratio of every label (IRLbl) with their mean (MeanIR) and coefficient of
// variation (CVIR), and the distribution of the number of labels per instance.
// Imbalance measures after Charte, Rivera, del Jesus and Herrera, "Addressing
// imbalance in multilabel classification" (Neurocomputing 2015).
#pragma once

#include <cstdio>

// Describes two label sets taken together (N = n1 + n2 instances; n2 may be 0) with
// L labels. Writes cardinality, density (cardinality / L), diversity (distinct
// labelsets), proportion (diversity / N), mean IR, the IR of every label into `ir`
// (L doubles), CVIR (0 when L is 1 or the mean IR is 0), the label counts into
// `label_counts` when it is not NULL, and the share of instances with exactly k
// labels into `distribution` (L + 1 doubles; with `show_distributions` and a stream
// it holds the running sums from position 2 on afterwards). With a stream the report
// goes there ("@Instances: %d" ... "@Multi-label instances: %lf" and an empty line);
// `show_distributions` adds the per-label lines and the pairwise imbalance matrix.
void MLDatasetInfo(int n1, int **labels1, const int *n_labels1, int n2, int **labels2,
                   const int *n_labels2, int L, double *cardinality, double *density, int *diversity,
                   double *proportion, FILE *out, double *mean_ir, double *ir, double *cvir,
                   int *label_counts, int features, double *distribution, bool show_distributions);
