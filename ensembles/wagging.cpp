// Wagging and JOUSBoost: members on independently weighted or tilted training sets.
#include "ensembles/wagging.h"

#include <algorithm>
#include <vector>

#include "core/error.h"
#include "core/names.h"
#include "core/parameters.h"
#include "core/random.h"
#include "ensembles/binary-adaboost.h"
#include "ensembles/ensemble.h"
#include "ensembles/members.h"
#include "ensembles/trainer-frame.h"
#include "ensembles/tree-members.h"
#include "single/learner.h"

namespace {

bool TakesInstanceWeights(int base) {
  return base == LEARNER_DT_ACCURACY || base == LEARNER_DT_CART || base == LEARNER_DT_C4_5 ||
         base == LEARNER_DT_ID3;
}

}  // namespace

BoostEnsemble *TrainWagging(const GlobalParameters *params, double **data, int n, const int *labels,
                            int n_features, int n_classes, int **sparse, const int *subset,
                            const int *features) {
  const int base = params->multi_classifier_base_learner;
  if (!TakesInstanceWeights(base))
    OnErrorExit(kNotYetImplemented, "Wagging for the given base learner");
  BoostEnsemble *boost = NewBoostEnsemble(params->ensemble_size, base, "TrainWagging", "boost");
  // Every member weighs the same rows: their trees read one column index of them.
  const EnsembleSet set = {data, n, labels, n_features, n_classes, sparse, subset, features};
  MemberArrays m{};
  AllocateMemberArrays(&m, set, "TrainWagging");
  ForEachMemberInParallel(params, boost->T, [&](int t, const GlobalParameters *own) {
    double *weights;
    AllocateOrExit(&weights, static_cast<uint32_t>(n), "TrainWagging", "weights");
    for (int i = 0; i < n; i++) weights[i] = Poisson();
    if (!TrainWeightedTreeMemberOnColumns(own, base, m, set, weights, &boost->bcs[t]))
      ClassifierTraining(own, base, data, n, labels, n_features, n_classes, sparse, features,
                         subset, true, &boost->bcs[t], nullptr, weights);
    FREE(weights);
  });
  FreeMemberArrays(&m);
  return boost;
}

int jousboost_counts = 1;
int jousboost_draws_in_runs = 1;

namespace {

// `count` draws with replacement from `list` by the index rule, into drawn: a
// member's thousands of draws take the uniform values of its generator formed in
// runs where it can, the same values as a call a draw.
void DrawFromList(const std::vector<int> &list, int count, int *drawn) {
  const int size = static_cast<int>(list.size());
  MemberDrawRuns runs(jousboost_draws_in_runs != 0 && count > 0);
  if (runs.on()) {
    for (int k = 0; k < count;) {
      int formed;
      const double *u = runs.Values(&formed);
      formed = std::min(formed, count - k);
      for (int q = 0; q < formed; q++)
        drawn[k + q] = list[static_cast<int>(0 + u[q] * (size - 0))];
      runs.Take(formed);
      k += formed;
    }
    return;
  }
  for (int k = 0; k < count; k++) drawn[k] = list[RandomIndex(0, size)];
}

}  // namespace

void TiltedSampleSizes(int j, int l, int v, int w, bool oversample, int *plus, int *minus) {
  const double s = static_cast<double>(j) / l;
  const double scale = oversample ? l : 1.0;
  *plus = static_cast<int>(scale * v * (1.0 - s));
  *minus = static_cast<int>(scale * w * s);
}

BoostEnsemble *TrainJousBoost(const GlobalParameters *params, double **data, int n,
                              const int *labels, int n_features, int n_classes, int **sparse,
                              const int *subset, const int *features, int oversample) {
  RefuseUnlessTwoClasses(n_classes,
                         "Discrete/Real/Modest AdaBoost only valid for 2-class problems");
  const int l = params->jousboost_delta;
  if (l < 2) OnErrorExit(kInvalidArguments, "JOUSBoost delta must be 2 or more");
  BoostEnsemble *boost =
      NewBoostEnsemble(l - 1, params->multi_classifier_base_learner, "TrainJousBoost", "boost");

  // The trainer's own labels: a class missing from the mask is given one instance.
  std::vector<int> own(labels, labels + n);
  int count[2] = {0, 0};
  for (int i = 0; i < n; i++)
    if (subset == nullptr || subset[i] != 0) count[labels[i] == 1]++;
  int drawn = -1;
  for (int c = 0; c < 2 && n > 0; c++)
    if (count[c] == 0) {
      drawn = RandomIndex(0, n);
      own[drawn] = c;
      break;
    }
  const int minus_class = n >= 2 && labels[0] < labels[1] ? 1 : 0;
  std::vector<int> minus_list, plus_list;
  for (int i = 0; i < n; i++) {
    // The drawn instance stands for its class even outside the mask.
    if (subset != nullptr && subset[i] == 0 && i != drawn) continue;
    (own[i] == minus_class ? minus_list : plus_list).push_back(i);
  }
  const int v = static_cast<int>(plus_list.size()), w = static_cast<int>(minus_list.size());
  const EnsembleSet set = {data, n, own.data(), n_features, n_classes, sparse, subset, features};
  // Every member's sample holds rows of the one set: their trees read one column
  // index, looked up once for all of them instead of once per member.
  MemberColumns *columns = NewMemberColumns();
  ForEachMemberInParallel(params, boost->T, [&](int j, const GlobalParameters *options) {
    int P, M;
    TiltedSampleSizes(j, l, v, w, oversample != 0, &P, &M);
    if (P + M == 0) return;
    // Kept by the thread from member to member: an oversampled member draws tens
    // of times the set, whose fresh zeroed block each member cost more than its
    // draws. Every place is written before it is read.
    thread_local std::vector<int> kept_drawn, kept_count;
    if (kept_drawn.size() < static_cast<size_t>(P + M)) kept_drawn.resize(P + M);
    int *drawn = kept_drawn.data();
    DrawFromList(minus_list, M, drawn);
    DrawFromList(plus_list, P, drawn + M);
    // A tree member learns the sample as counts per instance: the arrays of every
    // entry are made only for a member the index cannot grow.
    if (jousboost_counts) {
      kept_count.assign(static_cast<size_t>(n), 0);
      int *count = kept_count.data();
      for (int k = 0; k < P + M; k++) count[drawn[k]]++;
      if (TrainCountedTreeMember(options, boost->base, columns, set, count, P + M, false,
                                 &boost->bcs[j]))
        return;
    }
    MemberArrays m{};
    AllocateMemberSample(&m, set, P + M, "TrainJousBoost");
    for (int k = 0; k < P + M; k++) SetMemberEntry(&m, set, k, drawn[k]);
    MemberColumns *own_columns = m.columns;
    m.columns = columns;
    TrainMember(options, boost->base, m, set, &boost->bcs[j], nullptr);
    m.columns = own_columns;
    FreeMemberArrays(&m);
  });
  FreeMemberColumns(columns);
  // A member whose sample came out empty learned nothing: it is left out.
  int kept = 0;
  for (int j = 0; j < boost->T; j++)
    if (boost->bcs[j].any != nullptr) boost->bcs[kept++] = boost->bcs[j];
  for (int j = kept; j < boost->T; j++) boost->bcs[j].any = nullptr;
  boost->T = kept;
  return boost;
}

// ---- The records of the learner table ---------------------------------------------

const LearnerFamily kWaggingLearners = WithVoteRows(
    EnsembleFamily("Wagging", TrainFrameLearner<TrainWagging>, VoteEnsembleOutput,
                   VoteEnsembleMargin, FreeVoteEnsemble));
const LearnerFamily kJousBoostLearners = WithMarginRows(EnsembleFamily(
    "JOUSBoost", TrainFlaggedFrameLearner<TrainJousBoost>, FrameLearnerOutput<MarginBoostOutput>,
    FrameLearnerMargin<MarginBoostOutput>, FreeFrameLearner<FreeAdaBoost>));
