// Gaussian naive Bayes (learner "GaussianNBC").
//
// Each class c is modelled by its prior and one normal density per feature, with the
// class's mean and population variance plus a floor; an instance gets the class
// probabilities P(c | x) proportional to P(c) * prod_f N(x_f; mean_cf, var_cf),
// computed either in log space with a floor on every density or as a direct product
// that falls back to the priors when it underflows.
#pragma once

struct GlobalParameters;

// The trained model. The single-learner interface allocates the record;
// GaussianFreeNBC releases its arrays and the record itself.
struct GNBCModel {
  double **means;      // n_classes rows of n_features: per-class feature means
  double **variances;  // n_classes rows of n_features: per-class variances, floor included
  double *class_freq;  // n_classes class priors (relative frequencies, not smoothed)
};

// Fills *model from the instances whose subset entry is not 0 (all when subset is
// NULL); index_rows holds the SparseRow index rows, NULL for dense data. Absent
// sparse features count as 0 in the means and add nothing to the variances. With no
// selected instance every prior is 1 / n_classes (means 0, variances at the floor).
void TrainGaussianNBCClassifier(GNBCModel *model, int n, const int *labels, int n_features,
                                double **data, int n_classes, const int *subset, int **index_rows);

// Returns the class with the largest probability (on equal probabilities the one
// with the larger prior, then the lower index) and copies the n_classes
// probabilities, which sum to 1, into out when it is not NULL. Features whose mask
// entry is 0, and features a sparse instance does not store, are skipped. The option
// "Gaussian NBC use logs" chooses log-space or direct-product evaluation.
int GaussianNBCOutput(const GlobalParameters *options, const GNBCModel *model, const double *x,
                      int n_features, int n_classes, double *out, const int *features,
                      const int *x_index);

// The true class's probability minus the best probability of another class (best
// starting at -1.0). A NaN or infinite margin ends the run with status 8,
// "Margin infinite or NaN".
double GaussianNBCMargin(const GlobalParameters *options, const GNBCModel *model, const double *x,
                         int n_features, int n_classes, const int *features, int true_class,
                         const int *x_index);

// Releases the means, the variances, the priors and the record; the caller must not
// use the pointer afterwards. A NULL class_freq ends the run with status 4.
void GaussianFreeNBC(GNBCModel *model, int n_classes);

// The record of "GaussianNBC" in the learner table (single/learner-family.h).
struct LearnerFamily;
extern const LearnerFamily kGaussianNBCLearners;
