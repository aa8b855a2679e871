// FilterBoost (Bradley and Schapire, "FilterBoost: regression and classification
// on large datasets", NIPS 2007), learner FilterBoost (37): boosting by filtering.
// No weights over the training set are kept; every member learns a sample of m =
// min(n, "FilterBoost mt") instances drawn by a rejection filter, which accepts an
// instance with probability sum_k q_k / (K - 1), q_k = 1 / (exp(Q_k) + 1) and
// Q_k = sum_j 0.5 alpha_j (s_j,y - s_j,k) over the members so far (s = 2 p - 1 of
// their class probabilities): high when the ensemble is wrong about it. The
// member's edge gamma, estimated on further filtered instances, gives its vote
// weight alpha = 0.5 ln((0.5 + gamma) / (0.5 - gamma)). Boosting ends after
// "FilterBoost maximum size" members, or when the filter runs out of tries (the
// ensemble is then good enough). Its record is answered, margined and released
// like AdaBoost's (ensembles/ensemble.h); alphas may be 0 or negative.
#pragma once

struct GlobalParameters;
struct BoostEnsemble;

// Trains the ensemble and writes "@Filter boost actual size: %d\n" into the output
// file; the record holds exactly the members trained. Note the order: n_features
// second, the feature mask before the instance mask. Returns a new record for the
// caller's ensemble slot (release: FreeBoostEnsembleSlot).
BoostEnsemble *ConstructFilterBoostEnsemble(const GlobalParameters *params, int n_features,
                                            double **rows, int n, const int *classes, int n_classes,
                                            int **sparse, const int *features, const int *subset);

// The filter weights q (n_classes doubles) of training instance `instance` under
// members 0 .. t - 1 of the ensemble; returns their sum. The true class's q is
// always 1/2.
double GetQprimeandPprime(const GlobalParameters *params, double **rows, const int *classes, int n,
                          const BoostEnsemble *ensemble, int t, int n_classes, int instance,
                          int **sparse, int n_features, const int *features, const int *subset,
                          double *q);

// A member's vote weight from its edge: 0.5 ln((0.5 + gamma) / (0.5 - gamma)) up to
// "Boosting maximum alpha" (no lower bound), the maximum at gamma = 0.5, and
// "Boosting minimum alpha" when gamma lies above 0.5 or at or below -0.5.
double FilterBoostAlpha(const GlobalParameters *params, double gamma);

// Maps every entry x of v to 2x - 1.
void Scale01ToMinus1Plus1(double *v, int n);

// 1 (the default): the filter keeps an instance's acceptance from its first try
// until its sums change, and a tree member's scores of the training instances come from the leaves
// its growth reached them with; 0 computes both again at every use (tests).
extern int filterboost_shortcuts;

// Whether the filter's tries draw from a member's generator on the thread by
// stepping it in place (true, the default) rather than a call a draw; the same
// draws, instances and acceptances (tests).
extern bool filterboost_steps_draws;

// Whether the filter's tries over kept acceptances take a member generator's
// draws formed in runs, make the tries every budget of the sequence allows
// without finding the budget, and give the true class's zero sum its weight 1 / 2
// without the exponential (true, the default); the same draws, instances,
// acceptances and generator state after (tests).
extern bool filterboost_filters_in_runs;

// Whether a member's sample is drawn as its instances alone (the member arrays'
// sources), its filters' tries over runs made in one loop, and the member grown
// from them by TrainDrawnMember (true, the default), rather than each entry
// filled as it is drawn and the member trained on the entries; the same draws,
// instances and members (tests).
extern bool filterboost_samples_sources;

// Whether, for two classes, a member's terms are added to the sums of every
// instance from its kept leaf in one loop (true, the default), rather than an
// instance a call; the same sums (tests).
extern bool filterboost_two_class_terms;

// Whether a sample's filters and the edge's over runs find every instance's
// acceptance before their tries, which then take no branch on an instance's
// acceptance (true, the default), rather than finding each as a try first draws
// it; the same tries, instances, edges and members (tests).
extern bool filterboost_fills_known;

// The learner table's record of FilterBoost (single/learner-family.h).
struct LearnerFamily;
extern const LearnerFamily kFilterBoostLearners;
