// Two ensembles whose members all weigh 1 and whose training sets do not depend on
// earlier members, so their members train side by side (ForEachMemberInParallel,
// ensembles/members.h: a fixed seed gives the same members with any thread count).
//
// - Wagging (76; Bauer and Kohavi, "An empirical comparison of voting
//   classification algorithms", Machine Learning 1999): every member is a decision
//   tree grown on the whole training set with fresh random instance weights (one
//   Poisson() draw per instance); it answers through AdaBoostOutput.
// - JOUSBoost (77 "JOUSBoostOS", 78 "JOUSBoostUS"; Mease, Wyner and Buja, "Boosted
//   classification trees and class probability/quantile estimation", JMLR 2007),
//   two classes: with l = "JOUSBoost delta", member j = 0 .. l - 2 learns a sample
//   of (1 - j / l) v instances of the plus class and (j / l) w of the minus class
//   (v and w their sizes; times l with oversampling), drawn with replacement, so
//   the class shares tilt from member to member; it answers through
//   MarginBoostOutput.
//
// Both are trainers of the common frame (ensembles/trainer-frame.h).
#pragma once

struct GlobalParameters;
struct BoostEnsemble;

// "Ensemble size" members. A base learner other than DT(Accuracy), DT(CART),
// DT(C4.5) or DT(ID3), the learners that take instance weights, ends the run with
// status 1, "Wagging for the given base learner".
BoostEnsemble *TrainWagging(const GlobalParameters *params, double **data, int n, const int *labels,
                            int n_features, int n_classes, int **sparse, const int *subset,
                            const int *features);

// l - 1 members (l = "JOUSBoost delta"), oversampling when `oversample` is 1. The
// minus class is class 1 when the first instance's label is below the second's,
// else class 0; the plus class is the other. When one class has no instance in the
// instance mask, a uniformly drawn instance counts as that class (in the trainer's
// own copy of the labels) and is its only instance. A member whose sample would be
// empty (both sizes truncated to 0) is not trained and not kept. Refusals: n_classes other than
// 2 (status 6, "Discrete/Real/Modest AdaBoost only valid for 2-class problems"),
// l below 2 (status 6, "JOUSBoost delta must be 2 or more"). Allocation failures:
// status 4, "TrainJousBoost: <variable>" and "TiltedSampling: <variable>".
BoostEnsemble *TrainJousBoost(const GlobalParameters *params, double **data, int n,
                              const int *labels, int n_features, int n_classes, int **sparse,
                              const int *subset, const int *features, int oversample);

// 1 (the default): a tree member of JOUSBoost learns its sample as counts per
// instance (TrainCountedTreeMember) instead of member arrays; 0 always makes the
// arrays (tests).
extern int jousboost_counts;

// The sizes of member j's sample: *plus and *minus draws from the lists of v plus
// and w minus instances, l = "JOUSBoost delta".
void TiltedSampleSizes(int j, int l, int v, int w, bool oversample, int *plus, int *minus);

// The learner table's records (single/learner-family.h); JOUSBoost's row flag is
// the oversampling flag.
struct LearnerFamily;
extern const LearnerFamily kWaggingLearners;
extern const LearnerFamily kJousBoostLearners;

// 1 (the default): a JOUSBoost member's draws take their uniform values from its
// generator's values formed in runs (MemberDrawRuns); 0 draws them one call at a
// time (tests). The same draws and generator state after.
extern int jousboost_draws_in_runs;
