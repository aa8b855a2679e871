// FloatBoost: forward inclusion of a member trained on a weighted resample, then
// conditional exclusion of the member whose removal lowers the training error
// below the best error recorded for the smaller size.
#include "ensembles/floatboost.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "core/error.h"
#include "core/names.h"
#include "core/parameters.h"
#include "core/vector.h"
#include "ensembles/ensemble.h"
#include "ensembles/members.h"
#include "ensembles/tree-members.h"
#include "single/learner-family.h"
#include "single/learner.h"

int floatboost_shortcuts = 1;
int floatboost_drawn_members = 1;

namespace {

// Iterations after which training stops even when exclusions keep the ensemble
// below its size.
constexpr int kMaximumIterations = 100;

// Every member's classes on the training set (answers[t][i]) are kept beside it:
// the exclusion step scores the ensemble without each member in turn, which would
// otherwise apply every member again for every candidate. Inside the loop every
// vote weight is 1, so the class scores of AdaBoostOutput are vote counts, and the
// counts without member j are the counts of all less j's vote: the same sums and
// the same first-maximum rule as applying the ensemble again.
struct KeptVotes {
  std::vector<std::vector<int>> answers;  // [member][instance]
  std::vector<int> counts;                // [instance * C + class], all T members
};

// The votes of the first T members into v.counts.
void CountVotes(const EnsembleSet &s, int T, KeptVotes *v) {
  const int C = s.n_classes;
  v->counts.assign(static_cast<size_t>(s.n) * (C > 0 ? C : 1), 0);
  for (int t = 0; t < T; t++)
    for (int i = 0; i < s.n; i++) {
      const int c = v->answers[t][i];
      if (c >= 0 && c < C) v->counts[static_cast<size_t>(i) * C + c]++;
    }
}

// The fraction of the training set that the vote of the counted members, less
// member `without` (-1: none), misclassifies.
double TrainingError(const EnsembleSet &s, const KeptVotes &v, int without) {
  const int C = s.n_classes;
  int wrong = 0;
  if (C == 2) {
    // Two classes (every binary-relevance label): class 1 wins only by more votes.
    const int *out = without >= 0 ? v.answers[without].data() : nullptr;
    for (int i = 0; i < s.n; i++) {
      const int *counts = v.counts.data() + 2 * static_cast<size_t>(i);
      int score[2] = {counts[0], counts[1]};
      if (out && (out[i] == 0 || out[i] == 1)) score[out[i]]--;
      if ((score[1] > score[0] ? 1 : 0) != s.labels[i]) wrong++;
    }
    return s.n > 0 ? static_cast<double>(wrong) / s.n : 0.0;
  }
  std::vector<int> score(C > 0 ? C : 1);
  for (int i = 0; i < s.n; i++) {
    for (int c = 0; c < C; c++) score[c] = v.counts[static_cast<size_t>(i) * C + c];
    const int out = without >= 0 ? v.answers[without][i] : -1;
    if (out >= 0 && out < C) score[out]--;
    if (MaxVectorIndex(nullptr, score.data(), C) != s.labels[i]) wrong++;
  }
  return s.n > 0 ? static_cast<double>(wrong) / s.n : 0.0;
}

// The errors of the two-class vote without each of the T counted members at
// once. Leaving one vote out changes an instance's answer only when class 1 leads
// by 0 or 1 votes, so only those instances are visited for every member: the same
// counts of wrong answers as TrainingError(s, v, j) for each j.
void ErrorsWithoutEach(const EnsembleSet &s, const KeptVotes &v, int T, double *errors) {
  int wrong = 0;
  std::vector<int> close;
  for (int i = 0; i < s.n; i++) {
    const int lead =
        v.counts[2 * static_cast<size_t>(i) + 1] - v.counts[2 * static_cast<size_t>(i)];
    wrong += (lead > 0 ? 1 : 0) != s.labels[i];
    if (lead == 0 || lead == 1) close.push_back(i);
  }
  for (int j = 0; j < T; j++) {
    const int *out = v.answers[j].data();
    int without = wrong;
    for (int i : close) {
      const int lead =
          v.counts[2 * static_cast<size_t>(i) + 1] - v.counts[2 * static_cast<size_t>(i)];
      int left = lead;
      if (out[i] == 0) left++;
      if (out[i] == 1) left--;
      without += ((left > 0 ? 1 : 0) != s.labels[i]) - ((lead > 0 ? 1 : 0) != s.labels[i]);
    }
    errors[j] = s.n > 0 ? static_cast<double>(without) / s.n : 0.0;
  }
}

// UpdateFloatBoostWeights from the kept votes of all counted members (every vote
// weight 1, so their sum S is the member count T).
void UpdateKeptWeights(const EnsembleSet &s, const KeptVotes &v, int T, double *w) {
  const int C = s.n_classes;
  std::vector<double> score(C > 0 ? C : 1), p(C > 0 ? C : 1);
  auto weight = [&](int i) {
    for (int c = 0; c < C; c++) score[c] = v.counts[static_cast<size_t>(i) * C + c];
    VoteProbabilities(score.data(), static_cast<double>(T), C, p.data());
    return std::exp(-ProbabilityMargin(p.data(), s.labels[i], C));
  };
  // With two classes a weight depends on the votes for class 1 and the label
  // alone when every member voted a class: at most 2 (T + 1) weights to find.
  const bool by_votes = floatboost_shortcuts && C == 2 && T >= 0;
  std::vector<double> known(by_votes ? 2 * (static_cast<size_t>(T) + 1) : 0);
  std::vector<char> found(known.size(), 0);
  for (int i = 0; i < s.n; i++) {
    const int *counts = v.counts.data() + static_cast<size_t>(i) * C;
    if (!by_votes || counts[0] + counts[1] != T || (s.labels[i] != 0 && s.labels[i] != 1)) {
      w[i] = weight(i);
      continue;
    }
    const size_t key = 2 * static_cast<size_t>(counts[1]) + s.labels[i];
    if (!found[key]) {
      known[key] = weight(i);
      found[key] = 1;
    }
    w[i] = known[key];
  }
  NormalizeVector(w, s.n);
}

}  // namespace

void UpdateFloatBoostWeights(const GlobalParameters *params, int n_features, int n_classes,
                             int **sparse, const int *features, double **data, int n,
                             const int *labels, const int *subset, double *w, void **slot) {
  for (int i = 0; i < n; i++) {
    const double m = ClassifierMargin(params, LEARNER_FLOATBOOST, data[i], n_features, n_classes,
                                      sparse ? sparse[i] : nullptr, features, labels[i], data, n,
                                      labels, subset, nullptr, slot, sparse);
    // The weights follow the ensemble as it stands: multiplying the old ones
    // would count each round's margin again every round, and keep the pull of
    // members the exclusion step has removed, until a few instances hold all
    // the weight and later members learn a handful of rows.
    w[i] = std::exp(-m);
  }
  NormalizeVector(w, n);
}

BoostEnsemble *TrainFloatBoost(const GlobalParameters *params, double **data, int n,
                               const int *labels, int n_features, int n_classes, int **sparse,
                               const int *subset, const int *features) {
  const int size = params->ensemble_size > 0 ? params->ensemble_size : 0;
  const EnsembleSet set = {data, n, labels, n_features, n_classes, sparse, subset, features};
  BoostEnsemble *boost =
      NewBoostEnsemble(size, params->multi_classifier_base_learner, "TrainAdaBoost", "boost");
  boost->T = 0;
  const int base = boost->base;
  FILE *out = params->output_file;
  const bool progress = params->show_progress >= 2;

  if (size >= 1) {
    std::vector<double> best(size + 1, 1.0);
    MemberArrays m{};
    AllocateMemberArrays(&m, set, "TrainAdaBoost");
    double *w, *cdf;
    AllocateOrExit(&w, static_cast<uint32_t>(n), "TrainAdaBoost", "w");
    AllocateOrExit(&cdf, static_cast<uint32_t>(n), "TrainAdaBoost", "w");
    for (int i = 0; i < n; i++) w[i] = 1.0 / n;
    KeptVotes votes;
    votes.answers.assign(size + 1, std::vector<int>(n > 0 ? n : 1));
    std::vector<std::vector<int>> &answers = votes.answers;
    std::vector<double> errors(size + 1);
    MemberRoulette roulette;
    for (int iteration = 1; boost->T < size && iteration <= kMaximumIterations; iteration++) {
      // Forward inclusion.
      if (floatboost_drawn_members)
        TrainDrawnMember(params, base, &m, set, nullptr, &boost->bcs[boost->T]);
      else
        TrainMember(params, base, m, set, &boost->bcs[boost->T], nullptr);
      const int *kept = KeptMemberClasses(m, set, &boost->bcs[boost->T]);
      if (kept)
        answers[boost->T].assign(kept, kept + n);
      else
        MemberAnswers(params, base, &boost->bcs[boost->T], set, answers[boost->T].data(), nullptr);
      boost->alpha[boost->T] = 1.0;
      boost->T++;
      if (progress) printf("FloatBoost forward inclusion: %d member\n", boost->T + 1);
      fflush(stdout);
      if (floatboost_shortcuts && boost->T > 1) {
        // The counts of the members before, plus the new member's votes.
        const int *added = answers[boost->T - 1].data();
        for (int i = 0; i < n; i++)
          if (added[i] >= 0 && added[i] < n_classes)
            votes.counts[static_cast<size_t>(i) * n_classes + added[i]]++;
      } else {
        CountVotes(set, boost->T, &votes);
      }
      const double e = TrainingError(set, votes, -1);
      if (e < best[boost->T]) best[boost->T] = e;

      // Conditional exclusion.
      while (boost->T > 1) {
        double lowest = 1.0;
        int candidate = -1;
        const bool at_once = floatboost_shortcuts && n_classes == 2;
        if (at_once) ErrorsWithoutEach(set, votes, boost->T, errors.data());
        for (int j = 0; j < boost->T; j++) {
          const double without = at_once ? errors[j] : TrainingError(set, votes, j);
          if (without < lowest) {
            lowest = without;
            candidate = j;
          }
        }
        if (candidate < 0 || !(lowest < best[boost->T - 1])) break;
        best[boost->T - 1] = lowest;
        ClassifierFree(params, &boost->bcs[candidate], base, n_classes, n_features, nullptr);
        boost->bcs[candidate] = boost->bcs[boost->T - 1];
        answers[candidate].swap(answers[boost->T - 1]);
        for (int i = 0; i < n; i++) {
          const int c = answers[boost->T - 1][i];
          if (c >= 0 && c < n_classes) votes.counts[static_cast<size_t>(i) * n_classes + c]--;
        }
        boost->bcs[boost->T - 1].any = nullptr;
        if (progress) printf("FloatBoost conditional exclusion: %d member\n", boost->T);
        boost->T--;
      }

      UpdateKeptWeights(set, votes, boost->T, w);
      RunningSums(w, cdf, n);
      // The roulette's guide kept from round to round, and only the sources drawn:
      // a tree member grows from their counts (TrainDrawnMember).
      if (floatboost_drawn_members) {
        ReadyMemberRoulette(&roulette, set, cdf);
        DrawMemberSources(&m, roulette);
      } else {
        DrawMemberArrays(&m, set, cdf);
      }
    }
    FreeMemberArrays(&m);
    FREE(w);
    FREE(cdf);
  }
  if (out) {
    fprintf(out, "@FloatBoost final ensemble size: %d\n", boost->T);
    fflush(out);
  }
  if (progress) printf("FloatBoost final ensemble size: %d\n", boost->T + 1);
  fflush(stdout);
  return boost;
}

// ---- The record of the learner table ----------------------------------------------

static void TrainFloatBoostLearner(const GlobalParameters *o, const LearnerRow &,
                                   const LearnerTrainingSet &t, LearnerModel *, void **ensemble) {
  *ensemble = TrainFloatBoost(o, t.rows, t.n, t.labels, t.F, t.C, t.index, t.instance_mask, t.mask);
}

// The members vote as AdaBoost's do, so the rows are answered together as AdaBoost's.
const LearnerFamily kFloatBoostLearners = {
    "FloatBoost",       LEARNER_ENSEMBLE_SLOT, TrainFloatBoostLearner,
    VoteEnsembleOutput, VoteEnsembleOutput,    TwoClassFromProbabilities,
    VoteEnsembleMargin, FreeVoteEnsemble,      WarnNoHyperParameterSearch,
    kNoRefusal,         VoteEnsembleTwoClassOutputsOfRows};
