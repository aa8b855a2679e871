// Wagging and JOUSBoost: members on independently weighted or tilted training sets.
#include "ensembles/wagging.h"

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
    std::vector<int> drawn(static_cast<size_t>(P + M));
    for (int k = 0; k < M; k++) drawn[k] = minus_list[RandomIndex(0, w)];
    for (int k = M; k < M + P; k++) drawn[k] = plus_list[RandomIndex(0, v)];
    // A tree member learns the sample as counts per instance: the arrays of every
    // entry are made only for a member the index cannot grow.
    if (jousboost_counts) {
      std::vector<int> count(static_cast<size_t>(n), 0);
      for (int i : drawn) count[i]++;
      if (TrainCountedTreeMember(options, boost->base, columns, set, count.data(), P + M, false,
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

const LearnerFamily kWaggingLearners =
    EnsembleFamily("Wagging", TrainFrameLearner<TrainWagging>, VoteEnsembleOutput,
                   VoteEnsembleMargin, FreeVoteEnsemble);
const LearnerFamily kJousBoostLearners = EnsembleFamily(
    "JOUSBoost", TrainFlaggedFrameLearner<TrainJousBoost>, FrameLearnerOutput<MarginBoostOutput>,
    FrameLearnerMargin<MarginBoostOutput>, FreeFrameLearner<FreeAdaBoost>);
