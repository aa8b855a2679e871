// HBoost: AdaBoost.M1 sub-ensembles of different base learners, thinned rank by
// rank to the members that disagree most.
#include "ensembles/hboost.h"

#include <cstring>
#include <vector>

#include "core/error.h"
#include "core/matrix.h"
#include "core/names.h"
#include "core/parameters.h"
#include "core/vector.h"
#include "ensembles/adaboost.h"
#include "ensembles/ensemble.h"
#include "ensembles/members.h"
#include "ensembles/trainer-frame.h"
#include "single/learner.h"

// The order is part of the option's meaning: character p of the option string switches on entry p,
// so reordering these entries would change which learners an existing setting selects.
const int kHBoostModels[kHBoostModelCount] = {LEARNER_SVM,         LEARNER_ELM,     LEARNER_NBC,
                                              LEARNER_GAUSSIANNBC, LEARNER_DT_C4_5, LEARNER_LR};

namespace {

// The positions of "HBoost models" that are switched on, in order.
std::vector<int> EnabledModels(const GlobalParameters *params) {
  std::vector<int> ids;
  const char *models = params->hboost_models;
  // The length is bounded by the size of the field, so a text that fills it without a terminator
  // is not read past its end. Positions beyond a shorter text count as off.
  const size_t length = strnlen(models, sizeof(params->hboost_models));
  for (int p = 0; p < kHBoostModelCount && p < static_cast<int>(length); p++)
    if (models[p] == '1') ids.push_back(kHBoostModels[p]);
  // For example, "100010" gives LEARNER_SVM and LEARNER_DT_C4_5, in that order.
  return ids;
}

}  // namespace

// First records which instances each named member gets right, then scores every pattern of
// sub-ensembles against that table, so each member is applied to the set once however many
// patterns are tried. With six sub-ensembles there are 63 non-empty patterns.
void GetBestCombinationUsingEntropy(const GlobalParameters *params, const HBoostEnsemble *hboost,
                                    const int *members, double **data, int **sparse, int n,
                                    const int *labels, const int *subset, const int *features,
                                    int n_features, int n_classes, int *choice) {
  const int count = hboost->count;
  const EnsembleSet set = {data, n, labels, n_features, n_classes, sparse, subset, features};
  int **correct;
  AllocateIntegerMatrix(&correct, count, n > 0 ? n : 1);
  std::vector<int> classes(n > 0 ? n : 1);
  for (int i = 0; i < count; i++) {
    const BoostEnsemble *sub = hboost->boost[i];
    // members[i] is a position within sub-ensemble i, and the sub-ensemble's own base learner must
    // go with it, since the base differs from one to the next.
    MemberAnswers(params, sub->base, &sub->bcs[members[i]], set, classes.data(), nullptr);
    for (int k = 0; k < n; k++) correct[i][k] = classes[k] == labels[k];
  }
  // Scores are never negative, so the first pattern of two or more is accepted even when its
  // members agree everywhere or the set is empty. The strict comparison below then keeps the
  // earlier pattern on a tie.
  double best = -1.0;
  // Bit i of c stands for sub-ensemble i: c = 5 picks sub-ensembles 0 and 2. Patterns with fewer
  // than two bits are skipped, as one member cannot disagree with itself.
  for (int c = 1; c < (1 << count); c++) {
    int L = 0;
    for (int i = 0; i < count; i++) L += (c >> i) & 1;
    if (L < 2) continue;
    double score = 0.0;
    for (int k = 0; k < n; k++) {
      int m = 0;
      for (int i = 0; i < count; i++)
        if ((c >> i) & 1) m += correct[i][k];
      // Two members of which one is right score 1 / 1 = 1, while three of which two are right
      // score 1 / 1.5, about 0.67. An odd-sized combination therefore cannot reach 1 on an
      // instance, but an even split can.
      score += (m < L - m ? m : L - m) / (L / 2.0);
    }
    if (n > 0) score /= n;
    if (score > best) {
      best = score;
      for (int i = 0; i < count; i++) choice[i] = (c >> i) & 1;
    }
  }
  FreeIntegerMatrix(&correct, count);
}

HBoostEnsemble *TrainHBoost(const GlobalParameters *params, double **data, int n, const int *labels,
                            int n_features, int n_classes, int **sparse, const int *subset,
                            const int *features) {
  const std::vector<int> ids = EnabledModels(params);
  HBoostEnsemble *hboost;
  AllocateOrExit(&hboost, 1, "TrainHBoost", "hboost");
  hboost->count = static_cast<int>(ids.size());
  AllocateOrExit(&hboost->boost, static_cast<uint32_t>(hboost->count), "TrainHBOost",
                 "hboost->boost");
  // Each call fills only slot i, so the sub-ensembles stand in the order of ids whichever training
  // ends first.
  ForEachMemberInParallel(params, hboost->count, [&](int i, const GlobalParameters *own) {
    GlobalParameters sub = *own;
    sub.multi_classifier_base_learner = ids[i];
    hboost->boost[i] = TrainAdaBoostVariant(&sub, data, n, labels, n_features, n_classes, sparse,
                                            subset, features, ADABOOST_FLAG_ADABOOST_M1);
  });
  const int count = hboost->count;
  // Every sub-ensemble has "Ensemble size" members; the ranks run over the
  // smallest should one ever hold fewer.
  int T = count > 0 ? hboost->boost[0]->T : 0;
  // The smallest T bounds every rank, so rank[j][i] always names an existing member. With no
  // sub-ensemble T is 0 and the loops over ranks do nothing.
  for (int i = 1; i < count; i++)
    if (hboost->boost[i]->T < T) T = hboost->boost[i]->T;

  // Column i of the rank matrix: the members of sub-ensemble i by weight, largest
  // first (equal weights in member order).
  int **rank;
  AllocateIntegerMatrix(&rank, T, count > 0 ? count : 1);
  IndexValue *pairs;
  AllocateOrExit(&pairs, static_cast<uint32_t>(T), "main", "rank");
  for (int i = 0; i < count; i++) {
    // The pairs are refilled for each sub-ensemble because sorting reorders them in place. Weights
    // 0.4, 1.2 and 0.7 give the column 1, 2, 0.
    for (int j = 0; j < T; j++) pairs[j] = {j, hboost->boost[i]->alpha[j]};
    SortIndexValues(pairs, T);
    for (int j = 0; j < T; j++) rank[j][i] = pairs[j].index;
  }
  FREE(pairs);

  // With one sub-ensemble no combination qualifies: its members are all chosen.
  std::vector<int> choice(count > 0 ? count : 1, 1);
  // The ranks must be complete before this loop, because it overwrites the weights they were
  // sorted by. Each member holds one rank, so the weights of later ranks are still the trained
  // ones when their turn comes.
  for (int j = 0; j < T; j++) {
    GetBestCombinationUsingEntropy(params, hboost, rank[j], data, sparse, n, labels, subset,
                                   features, n_features, n_classes, choice.data());
    double mean = 0.0;
    // The mean covers all sub-ensembles, including those not chosen: weights 1.2, 0.9 and 0.6 with
    // choice 1, 0, 1 become 0.9, 0 and 0.9. With a single sub-ensemble the mean is the member's
    // own weight.
    for (int i = 0; i < count; i++) mean += hboost->boost[i]->alpha[rank[j][i]];
    mean /= count;
    for (int i = 0; i < count; i++) hboost->boost[i]->alpha[rank[j][i]] = choice[i] ? mean : 0.0;
  }
  FreeIntegerMatrix(&rank, T);
  return hboost;
}

int HBoostOutput(const GlobalParameters *params, const HBoostEnsemble *hboost, const double *x,
                 int n_features, int n_classes, const int *x_index, const int *features,
                 double **train_data, int n_train, const int *train_labels, const int *train_subset,
                 int true_label, int **train_sparse, double *probabilities, double *margin) {
  std::vector<double> score(n_classes > 0 ? n_classes : 1, 0.0);
  for (int i = 0; i < hboost->count; i++) {
    const BoostEnsemble *sub = hboost->boost[i];
    for (int t = 0; t < sub->T; t++) {
      // Each member is applied with its sub-ensemble's base learner, and only its class is used,
      // not its class scores.
      const int c = ClassifierOutput(params, sub->base, x, n_features, n_classes, x_index, features,
                                     train_data, n_train, train_labels, train_subset, &sub->bcs[t],
                                     true_label, nullptr, -1, train_sparse, nullptr);
      // A class outside the range adds no vote, which also keeps the write inside the score
      // buffer.
      if (c >= 0 && c < n_classes) score[c] += sub->alpha[t];
    }
  }
  return ScoreOutput(score.data(), n_classes, true_label, probabilities, margin);
}

void FreeHBoost(HBoostEnsemble *hboost, const GlobalParameters *params, int n_classes,
                int n_features) {
  if (hboost->boost == nullptr) OnErrorExit(kMemoryError, "Attempt to free NULL pointer");
  for (int i = 0; i < hboost->count; i++) {
    // The contents go first, since they are reached through the record block freed on the next
    // line. The array of pointers is released after the loop that reads it.
    FreeAdaBoost(hboost->boost[i], params, n_classes, n_features);
    FREE(hboost->boost[i]);
  }
  FREE(hboost->boost);
}

// ---- The record of the learner table ----------------------------------------------

const LearnerFamily kHBoostLearners =
    EnsembleFamily("HBoost", TrainFrameLearner<TrainHBoost>, FrameLearnerOutput<HBoostOutput>,
                   FrameLearnerMargin<HBoostOutput>, FreeFrameLearner<FreeHBoost>);
