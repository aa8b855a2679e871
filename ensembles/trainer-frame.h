// The common frame of the further boosting and imbalance ensembles (EmphasisBoost
// to AdaBoost.ERP, and the imbalance ensembles that build on them): how their
// trainers are called and reached through the learner table, their refusals, the
// member weight of a weighted error, the CrazyTree removal clause, and the release
// of their records.
//
// A trainer of the frame is
//
//   Record *TrainX(const GlobalParameters *params, double **data, int n, const int *labels,
//                  int n_features, int n_classes, int **sparse, const int *subset,
//                  const int *features[, int flag]);
//
// with the instance mask `subset` BEFORE the feature mask `features`, the reverse of
// ClassifierTraining. It only reads the options and the caller's arrays (rows,
// labels, masks, index rows) and returns a new record for the caller's ensemble
// slot: a BoostEnsemble (ensembles/ensemble.h), an ECOCEnsemble
// (ensembles/output-codes.h) or a record of its own. Its members are trained,
// applied and released through the single-learner interface with the helpers of
// ensembles/members.h: the member arrays (resampled by roulette over the running
// sums of the instance weights), TrainMember, ForEachMemberInParallel /
// TrainMembersInParallel for members that do not depend on one another,
// MemberAnswers for a member's classes and scores over the caller's set. Members are
// applied to the caller's arrays, which they also receive as their training set;
// a trainer of two-class members (AdaBoost.ERP) hands them a set of two classes.
// Every draw goes through core/random.h: a boosting loop draws on its caller's
// thread, members trained side by side from generator states of their own seeded
// before their loop, so a fixed seed gives the same record with any thread count.
//
// In the learner table a trainer is reached through TrainFrameLearner<TrainX> (or
// TrainFlaggedFrameLearner<TrainX>, which hands on the row's flag): these two
// templates are the only place where the masks change places. Its record answers
// through FrameLearnerOutput<XOutput> / FrameLearnerMargin<XOutput> (an output
// function of the frame's form, below) or, for a BoostEnsemble voting with
// AdaBoostOutput, VoteEnsembleOutput / VoteEnsembleMargin; it is released through
// FreeFrameLearner<FreeX>, which calls the record's own release function and then
// frees the record block and empties the slot. EnsembleFamily puts such a record of
// operations together.
#pragma once

#include "core/error.h"
#include "single/learner-family.h"

struct GlobalParameters;
struct BoostEnsemble;
struct EnsembleSet;

// ---- Refusals ----------------------------------------------------------------------
// Each ends the run with its status and the trainer's own message; the class count
// is checked first, before anything is allocated.

// n_classes other than 2: status 6.
void RefuseUnlessTwoClasses(int n_classes, const char *message);
// Sparse data (index rows given): status 1.
void RefuseSparseData(int **sparse, const char *message);
// An instance mask whose entries do not sum to n: status 1 (no mask, or one that
// selects every instance, passes).
void RefusePartialInstanceMask(const int *subset, int n, const char *message);
// A feature mask whose entries do not sum to n_features: status 1.
void RefusePartialFeatureMask(const int *features, int n_features, const char *message);

// ---- Member weights ------------------------------------------------------------------

// The member weight of a weighted error e: "Boosting minimum alpha" when e is too
// large (`too_large`: the trainer's own comparison with 0.5), "Boosting maximum
// alpha" when e <= 1e-6, and otherwise factor ln((1 - e) / e) kept within the two
// (ClampAlpha). *outside (when given) tells whether e fell outside, which is where
// the trainers that restart their weights do so.
double LogRatioAlpha(const GlobalParameters *params, double e, bool too_large, double factor,
                     bool *outside = nullptr);

// ---- Outputs ---------------------------------------------------------------------------

// score[c] += alpha[t] p_t(c) g[c] over the T members of learner `base` (g[c] = 1
// when g is NULL), p_t the member's class scores for x (ClassifierProbabilities
// with the training-set arguments); the weighted vote of the outputs that add up
// their members' scores.
void AddWeightedMemberScores(const GlobalParameters *params, int base, const LearnerModel *bcs,
                             const double *alpha, int T, const double *x, int n_features,
                             int n_classes, const int *x_index, const int *features,
                             double **train_data, int n_train, const int *train_labels,
                             const int *train_subset, int true_label, int **train_sparse,
                             const double *g, double *score);

// The answer of an output from its class scores: the first class of highest score;
// the scores are normalised by their sum (NormalizeVector: left as they are below
// 1e-4) and copied into `probabilities` when it is given, and `margin` (when given)
// receives ScoreMargin of them.
int ScoreOutput(double *score, int n_classes, int true_label, double *probabilities,
                double *margin);

// The margin the frame's outputs give from their normalised class scores p and
// their answer c: p[c] minus the best other score when c is the true class (p[c]
// itself with one class), else
// p[true] - p[c] (-p[c] for a true class outside 0 .. n_classes - 1).
double ScoreMargin(const double *p, int n_classes, int c, int true_label);

// ---- The CrazyTree removal clause ------------------------------------------------------

// With "Multi-classifier base learner" CrazyTree and "CrazyForest remove worst trees
// ratio" r above 1e-6: writes "Removed %d trees from ensemble\n" with k = (int)(T r)
// into the output file, flushes it, and removes the k worst members of the record
// on the set (RemovekWorstMembers, ensembles/pruning.h), lowering T. Otherwise
// nothing.
void RemoveWorstCrazyTrees(const GlobalParameters *params, BoostEnsemble *boost,
                           const EnsembleSet &s);

// ---- The learner table ----------------------------------------------------------------

// The train operation of a trainer of the frame: the training set of the table,
// the instance mask handed on before the feature mask.
template <auto Train>
void TrainFrameLearner(const GlobalParameters *o, const LearnerRow &, const LearnerTrainingSet &t,
                       LearnerModel *, void **ensemble) {
  *ensemble = Train(o, t.rows, t.n, t.labels, t.F, t.C, t.index, t.instance_mask, t.mask);
}

// The same for a trainer with a tenth argument, the row's flag.
template <auto Train>
void TrainFlaggedFrameLearner(const GlobalParameters *o, const LearnerRow &row,
                              const LearnerTrainingSet &t, LearnerModel *, void **ensemble) {
  *ensemble = Train(o, t.rows, t.n, t.labels, t.F, t.C, t.index, t.instance_mask, t.mask, row.flag);
}

// An output function of the frame: (params, record, x, n_features, n_classes,
// x_index, features, train_data, n_train, train_labels, train_subset, true_label,
// train_sparse, probabilities (n_classes doubles) or NULL, margin or NULL) -> class.
// The training arrays are those the caller of the dispatch passes; they are handed
// on to the members.
template <typename Record>
using FrameOutput = int (*)(const GlobalParameters *, const Record *, const double *, int, int,
                            const int *, const int *, double **, int, const int *, const int *, int,
                            int **, double *, double *);

template <typename Record>
int CallFrameOutput(FrameOutput<Record> output, const GlobalParameters *o, const LearnerQuery &q,
                    void *const *ensemble, double *probabilities, double *margin) {
  return output(o, static_cast<const Record *>(*ensemble), q.x, q.F, q.C, q.x_index, q.mask, q.T,
                q.nT, q.TL, q.TM, q.y, q.TI, probabilities, margin);
}

template <auto Output>
int FrameLearnerOutput(const GlobalParameters *o, const LearnerRow &, const LearnerQuery &q,
                       const LearnerModel *, void *const *ensemble, double *v) {
  return CallFrameOutput(Output, o, q, ensemble, v, nullptr);
}

template <auto Output>
double FrameLearnerMargin(const GlobalParameters *o, const LearnerRow &, const LearnerQuery &q,
                          const LearnerModel *, void *const *ensemble) {
  double margin = 0.0;
  CallFrameOutput(Output, o, q, ensemble, nullptr, &margin);
  return margin;
}

// A release function of the frame frees what its record owns: (record, params,
// n_classes, n_features). The table's release then frees the record block itself
// and empties the slot; an empty slot ends the run with status 4, "Attempt to free
// NULL pointer".
template <typename Record>
void ReleaseFrameRecord(void (*release)(Record *, const GlobalParameters *, int, int),
                        const GlobalParameters *o, void **ensemble, int C, int F) {
  if (ensemble == nullptr || *ensemble == nullptr)
    OnErrorExit(kMemoryError, "Attempt to free NULL pointer");
  Record *record = static_cast<Record *>(*ensemble);
  release(record, o, C, F);
  FREE(record);
  *ensemble = nullptr;
}

template <auto Release>
void FreeFrameLearner(const GlobalParameters *o, const LearnerRow &, LearnerModel *,
                      void **ensemble, int C, int F) {
  ReleaseFrameRecord(Release, o, ensemble, C, F);
}

// The record of operations of an ensemble learner: the ensemble slot, one function
// for the output and the probabilities, the two-class output from the
// probabilities, no hyper-parameter search.
constexpr LearnerFamily EnsembleFamily(const char *name, LearnerTrainOp train,
                                       LearnerOutputOp output, LearnerMarginOp margin,
                                       LearnerFreeOp release) {
  return {name,
          LEARNER_ENSEMBLE_SLOT,
          train,
          output,
          output,
          TwoClassFromProbabilities,
          margin,
          release,
          WarnNoHyperParameterSearch,
          kNoRefusal};
}
