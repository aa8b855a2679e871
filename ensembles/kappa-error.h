// Kappa-error diagrams (Margineantu and Dietterich, "Pruning adaptive boosting",
// ICML 1997): for every pair of members of a trained ensemble, Cohen's kappa of
// their predictions against the mean of their two error rates, one line
// "%lf, %lf\n" per pair in a text file.
#pragma once

struct GlobalParameters;
struct BoostEnsemble;
union LearnerModel;

// The diagram of a trained single-label classifier (learner id and its two slots)
// on the n given instances, written to `file_name` ("at" when append, else "wt");
// *mean_kappa and *mean_error receive the means over the pairs (both 0 first).
// Learners without a diagram print "WARNING: No Kappa-error diagram for this
// model" or "WARNING: Kappa-error diagram not yet implemented for this model" (no
// newline) and write no file; the forests write ForestKappaError's diagram of the
// model slot's forest (nothing for an empty slot); WHMBoost writes HybridKappaError's
// (ensembles/hybrid-ensemble.h); an id above 112 does nothing. OVO and OVA whose base learner is an ensemble append one diagram
// per two-class column and average the means over the columns. An empty ensemble
// slot writes nothing. A file that cannot be opened ends the run with status 3,
// "Cannot open kappa-error file <name>".
void KappaError(const GlobalParameters *params, int learner_id, int n_features, int n_classes,
                int **sparse, const int *features, double **data, int n, const int *labels,
                void *const *ensemble, const LearnerModel *model, double *mean_kappa,
                double *mean_error, const char *file_name, bool append);

// The diagram of T members' classes on n instances (predictions: T rows of n):
// member t's error rate is its share of classes other than the label; for i = 1 ..
// T-1 and j = 0 .. i-1 one line "%lf, %lf\n" with the kappa of members i and j and
// their mean error, written to `file_name` ("at" when append, else "wt"). The
// means over the pairs go to *mean_kappa and *mean_error; with fewer than two
// members the file is written empty and both are 0. A file that cannot be opened
// ends the run with status 3, "Cannot open kappa-error file <name>".
void KappaErrorOfPredictions(int *const *predictions, int T, int n, const int *labels,
                             int n_classes, double *mean_kappa, double *mean_error,
                             const char *file_name, bool append);

// The diagram of one BoostEnsemble: every member classifies every instance (its
// error rate = wrong / n); for i = 1 .. T-1 and j = 0 .. i-1 one line with the
// kappa of members i and j and their mean error. With fewer than two members the
// file is written empty and both means are 0.
void AdaBoostKappaError(const GlobalParameters *params, const BoostEnsemble *ensemble,
                        int n_features, int n_classes, int **sparse, const int *features,
                        double **data, int n, const int *labels, double *mean_kappa,
                        double *mean_error, const char *file_name, bool append);
