// Multi-label bagging, EPS and AdaBoost.RE.
//
// Bagging trains T copies of a multi-label method on bootstrap samples (Breiman,
// "Bagging predictors", 1996); EPS, the ensemble of pruned sets (Read,
// Pfahringer and Holmes, "Multi-label classification using ensembles of pruned
// sets", ICDM 2008), trains pruned-sets members on the distinct instances of such
// samples. AdaBoost.RE boosts whole multi-label models by resampling the training
// set with per-(instance, label) weights that grow on the pairs the last member got
// wrong. A label is predicted when the share of the members' vote weight it
// collects reaches the ensemble's threshold.
#include "multilabel/ml-ensembles.h"

#include <cstdio>

#include "core/error.h"
#include "core/matrix.h"
#include "core/names.h"
#include "core/parameters.h"
#include "core/random.h"
#include "core/vector.h"
#include "multilabel/ml-boost-weights.h"
#include "multilabel/ml-cross-validation.h"
#include "multilabel/ml-method-family.h"
#include "multilabel/ml-method.h"

namespace {

// A member's view of the training set: row pointers into the caller's arrays,
// in sample order (duplicates allowed).
struct Sample {
  // The pointer arrays belong to the sample, but the rows they point to stay the caller's, so
  // filling a sample copies no feature or label values.
  double **data = nullptr;
  int **labels = nullptr;
  int *n_labels = nullptr;
  // Null when the caller has no index rows. FillSample and FreeSample test this pointer instead of
  // carrying a separate flag.
  int **index = nullptr;
  // The caller's selection flags reordered to sample order, or null when the sample carries no
  // selection.
  int *S = nullptr;
  // Number of filled entries. It can be below the allocated capacity, as in EPS, where repeated
  // draws collapse into one entry.
  int size = 0;
};

// Reserves room for n entries, the largest sample drawn here. Leaving index or S null is what
// tells FillSample to skip it, so the two flags must agree with what FillSample is later given:
// with_index set needs a non-null index there, and with_selection a non-null S.
void AllocateSample(Sample *s, int n, bool with_index, bool with_selection, const char *function) {
  AllocateOrExit(&s->data, static_cast<uint32_t>(n), function, "ldata");
  AllocateOrExit(&s->labels, static_cast<uint32_t>(n), function, "llabels");
  AllocateOrExit(&s->n_labels, static_cast<uint32_t>(n), function, "ln_labels");
  if (with_index) AllocateOrExit(&s->index, static_cast<uint32_t>(n), function, "lindex");
  if (with_selection) AllocateOrExit(&s->S, static_cast<uint32_t>(n), function, "lsubset");
}

// Releases the pointer arrays alone. The rows are shared with the training set and with other
// samples, so they must not be freed here.
void FreeSample(Sample *s) {
  FREE(s->data);
  FREE(s->labels);
  FREE(s->n_labels);
  if (s->index != nullptr) FREE(s->index);
  if (s->S != nullptr) FREE(s->S);
}

// Fills the sample with the instances of list[0 .. size-1].
void FillSample(Sample *s, const int *list, int size, double **data, int **labels, int *n_labels,
                int **index, const int *S) {
  // A sample may be refilled in place with a new list, as the boosting loop does, provided size
  // does not exceed the n it was allocated for.
  s->size = size;
  for (int p = 0; p < size; p++) {
    // Position p in the sample maps to row i of the training set. The list {2, 2, 0} gives three
    // entries, the first two pointing to the same row.
    const int i = list[p];
    s->data[p] = data[i];
    s->labels[p] = labels[i];
    s->n_labels[p] = n_labels[i];
    if (s->index != nullptr) s->index[p] = index[i];
    if (s->S != nullptr) s->S[p] = S[i];
  }
}

// Refuses a member method that would need an ensemble record of its own: members
// get none, and their trainers would write through a missing record.
void RefuseEnsembleMember(int member_method) {
  // A number outside 0 .. n_mlmethod - 1 is not refused here. The range test comes first so that
  // ml_method below is indexed with a valid number only.
  if (member_method < 0 || member_method >= n_mlmethod ||
      !IsMultiLabelEnsembleMethod(member_method)) {
    return;
  }
  char message[160];
  snprintf(message, sizeof(message),
           "ML base classifier %s cannot be an ensemble member (it needs an ensemble of its own)",
           ml_method[member_method]);
  OnErrorExit(kInvalidArguments, message);
}

// The ensemble methods keep their members in the caller's ensemble record; a
// caller that has none (a member of another ensemble) cannot train them.
void RequireEnsembleRecord(const MLEnsemble *ensemble, int method) {
  // Must run before the trainers store anything in ensemble->boost or ensemble->threshold.
  if (ensemble != nullptr) return;
  char message[128];
  snprintf(message, sizeof(message), "%s needs an ensemble record", ml_method[method]);
  OnErrorExit(kInvalidArguments, message);
}

// Builds the shared record in a state the trainers can fill member by member. T and base are kept
// in it because voting and release later read both from the record, not from the options, which
// may have changed by then.
BoostEnsemble *CreateBoostEnsemble(int T, int base, const char *function) {
  BoostEnsemble *boost;
  AllocateOrExit(&boost, 1, function, "ensemble->boost");
  boost->T = T;
  boost->extra = 0;
  boost->base = base;
  // These hold no members for the ensembles trained here, which use ml_bcs, so they stay null.
  boost->rounds = nullptr;
  boost->bcs = nullptr;
  boost->side_vote = nullptr;
  AllocateOrExit(&boost->alpha, static_cast<uint32_t>(T), function, "ensemble->boost->alpha");
  AllocateOrExit(&boost->ml_bcs, static_cast<uint32_t>(T), function, "ensemble->boost->bcs");
  for (int t = 0; t < T; t++) {
    // No trainer in this file changes the vote weight afterwards, so a label's vote is the number
    // of members that predict it.
    boost->alpha[t] = 1.0;
    // Clears each member union through its words view, so that its pointers start out null before
    // a trainer sets some of them. The loop variable is a reference to the pointer; a plain copy
    // would leave the union untouched.
    for (void *&word : boost->ml_bcs[t].words) word = nullptr;
  }
  return boost;
}

// Trains one member on its sample with a private copy of the option record, so
// that what a member's trainer writes into its options (a lowered "RAkEL k", a
// tuned depth) stays with that member.
void TrainMember(const GlobalParameters *params, int method, const Sample &s, int L, int n_features,
                 int *subspace, MLClassifier *member) {
  // A shallow copy: plain option values become private to this member, while anything reached
  // through a pointer is still shared. The trainer gets neither a neighbour cache nor an ensemble
  // record, and the latter is why RefuseEnsembleMember has to run first.
  GlobalParameters copy = *params;
  TrainMultiLabelClassifier(&copy, method, s.data, s.size, s.labels, s.n_labels, L, n_features, s.S,
                            nullptr, s.index, nullptr, nullptr, member, copy.ml_knn_k, nullptr,
                            nullptr, -1, subspace, nullptr);
}

// The summed vote weights of the members for instance x.
void MemberVotes(const GlobalParameters *params, const BoostEnsemble *boost, double *x,
                 double **train_data, int n_train, int **train_labels, int *train_n_labels, int L,
                 int features, int *x_index, int **train_index, int *S, int **cache, int instance,
                 int **label_selection, int *subspace, double *votes) {
  // Scratch space for one member's answer, allocated per call so that parallel callers do not
  // share it.
  int *h;
  double *f;
  AllocateOrExit(&h, static_cast<uint32_t>(L), "BaggingClassifyInstance", "h");
  AllocateOrExit(&f, static_cast<uint32_t>(L), "BaggingClassifyInstance", "f");
  // The votes are accumulated with +=, and callers pass in a row they have not cleared.
  ZeroVector(votes, nullptr, L);
  for (int t = 0; t < boost->T; t++) {
    int n_h = 0;
    bool classification = false, ranking = false;
    // The members classify against the reference set handed in by the caller, not against the
    // sample they were trained on. Their label scores land in f and are not used further; what
    // votes is the predicted label list h.
    ClassifyInstance(params, boost->base, x, h, f, &classification, &ranking, train_data, n_train,
                     train_labels, train_n_labels, L, &n_h, features, x_index, train_index, S,
                     cache, instance, label_selection, &boost->ml_bcs[t], subspace, train_labels,
                     train_n_labels, nullptr);
    // h holds label numbers, not flags. With h = {0, 3} and n_h = 2, votes[0] and votes[3] each
    // grow by the member's alpha.
    for (int p = 0; p < n_h; p++) votes[h[p]] += boost->alpha[t];
  }
  FREE(h);
  FREE(f);
}

bool VotePasses(double vote, int T, double threshold, bool per_round) {
  return per_round ? vote >= T * threshold : vote / T >= threshold;
}

}  // namespace

// ---- Exported entry points -------------------------------------------------------

bool IsMultiLabelEnsembleMethod(int method) {
  // Includes the AdaBoost.MH methods, which are trained elsewhere, because they too cannot be
  // members. A new method that keeps its members in an ensemble record has to be added here, or
  // RefuseEnsembleMember will let it through.
  return method == ML_EPS || method == ML_BAGGING || method == ML_REALADABOOST_RE ||
         method == ML_DISCRETEADABOOST_RE || method == ML_REALADABOOST_MH ||
         method == ML_DISCRETEADABOOST_MH;
}

// Turns the stored votes into predictions once per candidate and keeps the best-scoring one. The
// members are not asked again, so a candidate costs one pass over votes plus one evaluation. The
// votes must be the raw sums, since VotePasses divides by T itself.
void SetEnsembleThresholdByResubstitution(const GlobalParameters *params, MLEnsemble *ensemble,
                                          int method, double **votes, int T, bool per_round,
                                          double **data, int n, int **labels, int *n_labels, int L,
                                          int n_features, int *S, int **index, int *subspace) {
  int *mask, *n_h;
  int **h;
  double **f;
  AllocateOrExit(&mask, static_cast<uint32_t>(n), "TrainMultiLabelBagging", "mask");
  AllocateOrExit(&n_h, static_cast<uint32_t>(n), "TrainMultiLabelBagging", "n_h");
  AllocateIntegerMatrix(&h, n, L);
  AllocateScalarMatrix(&f, n, L);
  for (int i = 0; i < n; i++) {
    // The mask marks the instances to score; without a selection that is the whole training set.
    mask[i] = S != nullptr ? S[i] : 1;
    // The scores are normalised in a copy, because the loop below still needs the raw votes. They
    // do not depend on the threshold and are therefore prepared once, in the same form
    // BaggingClassifyInstance returns.
    CopyScalarVector(votes[i], f[i], L);
    NormalizeVector(f[i], L);
  }
  // The comparison below is strict, so the lowest of several equally good thresholds wins: if 0.3
  // and 0.4 both score 0.71, 0.3 is kept.
  double best = -1.0, best_threshold = 0.0;
  for (int c = 1; c <= 9; c++) {
    // Each candidate is computed from its index, so the grid is exact and the
    // search is the same in every run.
    const double t = c / 10.0;
    for (int i = 0; i < n; i++) {
      // The rows of h are reused for each candidate. Resetting the count is enough, as entries
      // past n_h[i] are leftovers that do not count.
      n_h[i] = 0;
      for (int l = 0; l < L; l++) {
        if (VotePasses(votes[i][l], T, t, per_round)) h[i][n_h[i]++] = l;
      }
    }
    const double score =
        EvaluateFoldPerformance(params, n, labels, n_labels, L, n_features, data, S, nullptr, index,
                                mask, nullptr, method, subspace, ensemble, h, n_h, f);
    if (score > best) {
      best = score;
      best_threshold = t;
    }
    if (params->show_progress > 1) {
      printf("Evaluated %3.1lf threshold with performance: %6.4lf\n", t, score);
    }
    fflush(stdout);
  }
  // Replaces the threshold the trainer took from the options, so this has to run after that
  // assignment.
  ensemble->threshold = best_threshold;
  fprintf(params->output_file, "@ML ensemble best cross-validated threshold: %3.1lf\n",
          best_threshold);
  fflush(params->output_file);
  FreeScalarMatrix(&f, n);
  FreeIntegerMatrix(&h, n);
  FREE(n_h);
  FREE(mask);
}

// Gives trainers in other files the same check and message as the file-local version.
void RequireEnsembleRecordOf(const MLEnsemble *ensemble, int method) {
  RequireEnsembleRecord(ensemble, method);
}

// Draws the index lists serially, trains the members in parallel from them, then optionally
// searches the threshold with the finished ensemble. Bagging and EPS differ in how a list is
// drawn, which option supplies the threshold, and what the callers pass as T and member_method.
void TrainMultiLabelBagging(GlobalParameters *params, MLEnsemble *ensemble, double **data, int n,
                            int **labels, int *n_labels, int L, int n_features, int *S, int **index,
                            int **label_selection, int *subspace, int T, int member_method,
                            bool bagging) {
  // The argument checks come before the first allocation and the first random draw, and the record
  // check comes first because ensemble is dereferenced below.
  RequireEnsembleRecord(ensemble, bagging ? ML_BAGGING : ML_EPS);
  RefuseEnsembleMember(member_method);
  if (label_selection != nullptr) OnErrorExit(kNotYetImplemented, "VAZUR for bagging ensembles");
  if (T < 1) OnErrorExit(kInvalidArguments, "Multi-label ensembles need at least one member");
  ensemble->boost = CreateBoostEnsemble(T, member_method, "TrainMultiLabelBagging");
  // The default threshold. The search at the end overwrites it when it runs.
  ensemble->threshold = bagging ? params->ml_ensemble_threshold : params->eps_t;

  // The samples are drawn first, in the order the members would draw them one
  // after another (member t + 1's sample after member t), so the members can
  // then train in parallel. Sample 0 is the whole training set.
  int **list;
  int *sizes, *marked;
  // One row of n entries per sample. A row may be filled only partly, with sizes[t] giving the
  // used length.
  AllocateIntegerMatrix(&list, T + 1, n);
  AllocateOrExit(&sizes, static_cast<uint32_t>(T + 1), "TrainMultiLabelBagging", "list");
  AllocateOrExit(&marked, static_cast<uint32_t>(n), "TrainMultiLabelBagging", "list");
  for (int i = 0; i < n; i++) list[0][i] = i;
  sizes[0] = n;
  for (int t = 1; t <= T; t++) {
    if (bagging) {
      // Duplicates are kept, so a sample has n entries and an instance may count several times.
      for (int s = 0; s < n; s++) list[t][s] = RandomIndex(0, n);
      sizes[t] = n;
    } else {
      ZeroVector(nullptr, marked, n);
      // Also n draws, but a repeated draw just sets the same mark again. With n = 5 and draws 3,
      // 1, 3, 0, 1 the marks give the list {0, 1, 3} of size 3, in ascending order, where bagging
      // would keep all five entries.
      for (int s = 0; s < n; s++) marked[RandomIndex(0, n)] = 1;
      sizes[t] = 0;
      for (int i = 0; i < n; i++) {
        if (marked[i]) list[t][sizes[t]++] = i;
      }
    }
  }
  BoostEnsemble *boost = ensemble->boost;
  // The parallel body reads the options through a const pointer; TrainMember makes the writable
  // copy.
  const GlobalParameters *run = params;
  // The members' own draws (a RAkEL member's labelsets, ...) come from generators
  // of their own.
  ForEachWithMemberState(0, T, [&](int t) {
    Sample s;
    // Each member has its own Sample and writes its own slot of ml_bcs, while the lists and the
    // training set are only read. Capacity n covers each list, as sizes[t] is at most n.
    AllocateSample(&s, n, index != nullptr, S != nullptr, "TrainMultiLabelBagging");
    FillSample(&s, list[t], sizes[t], data, labels, n_labels, index, S);
    TrainMember(run, member_method, s, L, n_features, subspace, &boost->ml_bcs[t]);
    FreeSample(&s);
  });
  // The lists can go once the parallel loop has finished, since each sample was built from them
  // inside it.
  FREE(marked);
  FREE(sizes);
  FreeIntegerMatrix(&list, T + 1);

  if (params->ml_ensemble_set_threshold_by_resubstitution &&
      !params->cross_validate_multi_label_hyper_parameters && ThresholdSearchHasObjective(params)) {
    // The votes are collected once over the original training set, not over the samples. Each
    // iteration writes its own row votes[i]. Row i is classified against a reference set that
    // contains it, so its own position is passed along as the instance number.
    double **votes;
    AllocateScalarMatrix(&votes, n, L);
#pragma omp parallel for schedule(dynamic, 1)
    for (int i = 0; i < n; i++) {
      MemberVotes(run, boost, data[i], data, n, labels, n_labels, L, n_features,
                  index != nullptr ? index[i] : nullptr, index, S, nullptr, i, nullptr, subspace,
                  votes[i]);
    }
    // per_round is false to match the comparison in BaggingClassifyInstance.
    SetEnsembleThresholdByResubstitution(params, ensemble, ML_BAGGING, votes, T, false, data, n,
                                         labels, n_labels, L, n_features, S, index, subspace);
    FreeScalarMatrix(&votes, n);
  }
}

// Compares the member's predictions with the true labels on the whole training set and passes both
// to the weight rule as 0/1 matrices. The original rows are used rather than the member's sample,
// because W has one row per training instance, including those the sample left out.
void AdaBoostREUpdateWeights(const GlobalParameters *params, int n, const MLClassifier *member,
                             double **data, int **labels, int *n_labels, double alpha, int L,
                             int n_features, int **index, double **W, int *subspace, int *S,
                             bool real, int base) {
  int **h, **relevant, **predicted;
  double **f;
  int *n_h;
  AllocateOrExit(&n_h, static_cast<uint32_t>(n), "AdaBoostREUpdateWeights", "n_h");
  AllocateIntegerMatrix(&h, n, L);
  AllocateIntegerMatrix(&relevant, n, L);
  AllocateIntegerMatrix(&predicted, n, L);
  AllocateScalarMatrix(&f, n, L);
  bool classification = false, ranking = false;
  // The training set serves as both the instances to classify and the reference set, hence data
  // and index appear twice.
  ClassifyDataset(params, base, data, h, f, &classification, &ranking, data, n, labels, n_labels, L,
                  n_h, n_features, index, index, n, S, nullptr, nullptr, member, subspace, nullptr);
  for (int i = 0; i < n; i++) {
    ZeroVector(nullptr, relevant[i], L);
    ZeroVector(nullptr, predicted[i], L);
    // Turns label lists into flags: with L = 4, the list {0, 2} becomes 1, 0, 1, 0. The rows are
    // zeroed first because only the ones are written.
    for (int p = 0; p < n_labels[i]; p++) relevant[i][labels[i][p]] = 1;
    for (int p = 0; p < n_h[i]; p++) predicted[i][h[i][p]] = 1;
    // The real rule reads the member's label score f as a presence confidence
    // in [-1, 1].
    for (int l = 0; l < L; l++) f[i][l] = 2.0 * f[i][l] - 1.0;
  }
  // By now f has been rescaled, so a score of 0.9 arrives as 0.8 and 0.25 as -0.5. The rescaling
  // happens for both rules; the last argument selects which one is applied to W in place.
  UpdateMultiLabelBoostWeights(params, W, relevant, predicted, f, n, L, alpha,
                               real ? kRealAdaBoostRERule : kDiscreteAdaBoostRERule);
  FreeScalarMatrix(&f, n);
  FreeIntegerMatrix(&predicted, n);
  FreeIntegerMatrix(&relevant, n);
  FreeIntegerMatrix(&h, n);
  FREE(n_h);
}

// Trains the members strictly one after another, since each sample depends on the mistakes of the
// member before it. Unlike bagging, the loop cannot be run in parallel.
void TrainAdaBoostByResampling(GlobalParameters *params, MLEnsemble *ensemble, double **data, int n,
                               int **labels, int *n_labels, int L, int n_features, int *S,
                               int **index, int **label_selection, int *subspace, bool real) {
  const int base = params->ml_base_classifier;
  const int T = params->ml_ensemble_size;
  RequireEnsembleRecord(ensemble, real ? ML_REALADABOOST_RE : ML_DISCRETEADABOOST_RE);
  RefuseEnsembleMember(base);
  if (label_selection != nullptr) {
    OnErrorExit(kInvalidArguments, "Partial selection not valid for AdaBoost.RE");
  }
  if (S != nullptr) {
    for (int i = 0; i < n; i++) {
      // A selection that includes every instance is accepted and then not passed to the members;
      // one zero entry ends the run.
      if (S[i] == 0) OnErrorExit(kInvalidArguments, "Selection not valid for AdaBoost.RE");
    }
  }
  if (T < 1) OnErrorExit(kInvalidArguments, "Multi-label ensembles need at least one member");
  double **W;
  AllocateScalarMatrix(&W, n, L);
  // Every pair starts equal and the weights sum to 1: n = 4 and L = 5 give 0.05 each. Converting n
  // to double first keeps n * L from overflowing an int.
  FillMatrix(W, nullptr, n, L, 1.0 / (static_cast<double>(n) * L));
  int *list;
  AllocateOrExit(&list, static_cast<uint32_t>(n), "TrainAdaBoostByResampling", "list");
  // The identity list makes the first member train on the full training set; later lists come from
  // the weights.
  for (int i = 0; i < n; i++) list[i] = i;
  Sample s;
  AllocateSample(&s, n, index != nullptr, false, "TrainAdaBoostByResampling");
  FillSample(&s, list, n, data, labels, n_labels, index, nullptr);
  ensemble->boost = CreateBoostEnsemble(T, base, "TrainAdaBoostByResampling");
  ensemble->threshold = params->ml_ensemble_threshold;
  for (int t = 0; t < T; t++) {
    // The order matters: train on the current sample, reweight by this member's errors, draw a new
    // list from the new weights, then refill the sample.
    TrainMember(params, base, s, L, n_features, subspace, &ensemble->boost->ml_bcs[t]);
    // The 1.0 equals the alpha that CreateBoostEnsemble stored, so members are weighted alike in
    // the update and in the vote.
    AdaBoostREUpdateWeights(params, n, &ensemble->boost->ml_bcs[t], data, labels, n_labels, 1.0, L,
                            n_features, index, W, subspace, S, real, base);
    ResampleForML(W, list, n, L, params->ml_resampling_method);
    // The sample holds row pointers copied from the list, so a new list has no effect until the
    // sample is filled again.
    FillSample(&s, list, n, data, labels, n_labels, index, nullptr);
  }
  FreeSample(&s);
  FREE(list);
  FreeScalarMatrix(&W, n);
}

// Uses scores first as the vote accumulator and then as the output. predicted must have room for L
// labels, as all of them can pass.
void BaggingClassifyInstance(const GlobalParameters *params, const MLEnsemble *ensemble, double *x,
                             int *predicted, double *scores, bool *classification, bool *ranking,
                             double **train_data, int n_train, int **train_labels,
                             int *train_n_labels, int L, int *n_predicted, int features,
                             int *x_index, int **train_index, int *S, int **cache, int instance,
                             int **label_selection, int *subspace) {
  const BoostEnsemble *boost = ensemble->boost;
  MemberVotes(params, boost, x, train_data, n_train, train_labels, train_n_labels, L, features,
              x_index, train_index, S, cache, instance, label_selection, subspace, scores);
  *n_predicted = 0;
  for (int l = 0; l < L; l++) {
    // Tested on the raw votes, before they are normalised. With T = 4, votes 4, 2, 0 and threshold
    // 0.5, the shares 1.0 and 0.5 both pass; the normalised scores 0.67, 0.33, 0 would lose the
    // second label.
    if (VotePasses(scores[l], boost->T, ensemble->threshold, false))
      predicted[(*n_predicted)++] = l;
  }
  NormalizeVector(scores, L);
  *classification = true;
  *ranking = true;
}

// The members go first, because releasing them needs boost->base and the ml_bcs array. The
// MLEnsemble record itself is not released.
void FreeBaggingEnsemble(GlobalParameters *params, MLEnsemble *ensemble, int L, int n_features,
                         int n_train) {
  BoostEnsemble *boost = ensemble->boost;
  for (int t = 0; t < boost->T; t++) {
    FreeMLClassifier(params, &boost->ml_bcs[t], boost->base, L, n_features, n_train, nullptr);
  }
  FREE(boost->ml_bcs);
  FREE(boost->alpha);
  FREE(ensemble->boost);
}

// ---- The records of the method table (multilabel/ml-method-family.h) ----

namespace {

void TrainMLBaggingMethod(GlobalParameters *params, const MLMethodRow &, const MLTrainingCall &c) {
  TrainMultiLabelBagging(params, c.ensemble, c.data, c.n, c.labels, c.n_labels, c.L, c.features,
                         c.S, c.index, c.label_selection, c.subspace, params->ml_ensemble_size,
                         params->ml_base_classifier, true);
}
// EPS, Bagging and the AdaBoost.RE methods classify and release alike.
void ClassifyMLBaggingMethod(const GlobalParameters *params, const MLMethodRow &,
                             const MLClassifyCall &c) {
  BaggingClassifyInstance(params, c.ensemble, c.x, c.predicted, c.scores, c.classification,
                          c.ranking, c.train_data, c.n_train, c.train_labels, c.train_n_labels, c.L,
                          c.n_predicted, c.features, c.x_index, c.train_index, c.S, c.cache,
                          c.instance, c.label_selection, c.subspace);
}
// The model argument is ignored: the members are in the ensemble record.
void FreeMLBaggingMethod(GlobalParameters *params, const MLMethodRow &, MLClassifier *, int L,
                         int features, int n_train, MLEnsemble *ensemble) {
  FreeBaggingEnsemble(params, ensemble, L, features, n_train);
}

// The member method is fixed to pruned sets and the size comes from eps_size, so the base
// classifier and ensemble size options do not apply to EPS.
void TrainEPSMethod(GlobalParameters *params, const MLMethodRow &, const MLTrainingCall &c) {
  TrainMultiLabelBagging(params, c.ensemble, c.data, c.n, c.labels, c.n_labels, c.L, c.features,
                         c.S, c.index, c.label_selection, c.subspace, params->eps_size,
                         ML_PRUNEDSETS, false);
}

// One trainer serves both variants; the row's id decides between the real and the discrete rule.
void TrainAdaBoostREMethod(GlobalParameters *params, const MLMethodRow &row,
                           const MLTrainingCall &c) {
  TrainAdaBoostByResampling(params, c.ensemble, c.data, c.n, c.labels, c.n_labels, c.L, c.features,
                            c.S, c.index, c.label_selection, c.subspace,
                            row.id == ML_REALADABOOST_RE);
}

}  // namespace

// The initialisers are positional, so their order must follow the fields of MLMethodFamily. The
// three records differ in name and trainer and share the rest.
const MLMethodFamily kMLBaggingMethods = {
    "Bagging",           TrainMLBaggingMethod,       ClassifyMLBaggingMethod,
    FreeMLBaggingMethod, ML_BIPARTITION_AND_RANKING, kNoRefusal};
const MLMethodFamily kEPSMethods = {"EPS",
                                    TrainEPSMethod,
                                    ClassifyMLBaggingMethod,
                                    FreeMLBaggingMethod,
                                    ML_BIPARTITION_AND_RANKING,
                                    kNoRefusal};
const MLMethodFamily kAdaBoostREMethods = {
    "AdaBoost.RE",       TrainAdaBoostREMethod,      ClassifyMLBaggingMethod,
    FreeMLBaggingMethod, ML_BIPARTITION_AND_RANKING, kNoRefusal};
