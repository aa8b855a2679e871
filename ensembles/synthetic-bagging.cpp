// SIBag, MIBag, SIBoost and MIBoost: members on bags of both classes' draws, the
// minority part topped up with synthetic instances while it is small.
#include "ensembles/synthetic-bagging.h"

#include <vector>

#include "core/error.h"
#include "core/matrix.h"
#include "core/parameters.h"
#include "core/random.h"
#include "core/vector.h"
#include "ensembles/ensemble.h"
#include "ensembles/members.h"
#include "ensembles/trainer-frame.h"
#include "external/imputer.h"

namespace {

// SIBoost keeps the weighted error within these before it rescales the weights.
constexpr double kErrorLow = 0.001, kErrorHigh = 0.999;

// The names of one variant's messages.
struct Variant {
  const char *function;     // "TrainSIBag": allocation messages
  const char *two_classes;  // the class-count refusal
  const char *sparse;       // the sparse-data refusal
  bool boosting;            // weighted draws and weighted members
};

// The multiple-imputation variants share these records, since their flag changes nothing but the
// imputation; MIBag's messages therefore name SIBag, and MIBoost's name SIBoost.
constexpr Variant kBagging = {"TrainSIBag", "SIBag only valid for two class problems",
                              "Sparse format for SIBag mewethod", false};
constexpr Variant kBoosting = {"TrainSIBoost", "SIBoost only valid for two class problems",
                               "Sparse format for SIBoost mewethod", true};

// The instances of class c in instance order, and the running sums of their
// weights along that list (boosting only).
struct ClassList {
  // Holds instance numbers of the whole set, so a position in this list has to be translated
  // before it can index data, labels or w.
  std::vector<int> members;
  // Runs parallel to members and is rebuilt each round from the current weights. Its last entry is
  // the class's share of the total weight, not 1.
  std::vector<double> cdf;
};

// One draw from a class list: uniform, or by roulette over the list's weights.
int DrawFromClass(const ClassList &list, bool boosting) {
  // The list must not be empty. The caller keeps to this by asking for minority draws only when F
  // exceeds c_M, which needs c_m > 0.
  const int count = static_cast<int>(list.members.size());
  const int j = boosting ? RouletteSelection(list.cdf.data(), count) : RandomIndex(0, count);
  return list.members[j];
}

// Every round builds a fresh bag laid out in three stretches: majority draws in [0, c_M), minority
// draws in [c_M, F) and synthetic rows from F on. Boosting adds weighted draws within each class
// and a weight update after each member; bagging skips both.
BoostEnsemble *TrainSyntheticGeneric(const GlobalParameters *params, double **data, int n,
                                     const int *labels, int n_features, int n_classes, int **sparse,
                                     const int *subset, const int *features, bool multiple,
                                     const Variant &v) {
  RefuseUnlessTwoClasses(n_classes, v.two_classes);
  RefuseSparseData(sparse, v.sparse);
  const EnsembleSet set = {data, n, labels, n_features, n_classes, sparse, subset, features};
  BoostEnsemble *boost = NewBoostEnsemble(
      params->ensemble_size, params->multi_classifier_base_learner, v.function, "boost");
  ClassList lists[2];
  for (int i = 0; i < n; i++) lists[labels[i] == 1].members.push_back(i);
  // Classes of equal size make class 0 the majority.
  const int majority = lists[0].members.size() < lists[1].members.size() ? 1 : 0;
  const int minority = 1 - majority;
  const int c_M = static_cast<int>(lists[majority].members.size());
  const int c_m = static_cast<int>(lists[minority].members.size());

  double *w = nullptr;
  int *e = nullptr;
  std::vector<int> classes(n > 0 ? n : 1);
  if (v.boosting) {
    AllocateOrExit(&w, static_cast<uint32_t>(n), v.function, "w");
    AllocateOrExit(&e, static_cast<uint32_t>(n), v.function, "e");
    for (int i = 0; i < n; i++) w[i] = 1.0 / n;
  }
  const int T = boost->T;
  for (int t = 0; t < T; t++) {
    if (v.boosting) {
      for (ClassList &list : lists) {
        list.cdf.resize(list.members.size());
        double sum = 0.0;
        for (size_t j = 0; j < list.members.size(); j++) list.cdf[j] = sum += w[list.members[j]];
      }
    }
    // E runs from 1 / T up to 1. For c_M = 50, c_m = 10 and T = 4, round 0 has E = 0.25 and F =
    // (int)62.5 = 62, so 12 minority draws; ratio 3.75 then asks for (int)45 - 12 = 33 synthetic
    // rows. In the last round F is 100, the ratio is 0 and nothing is added.
    const double E = static_cast<double>(t + 1) / T;
    // Without minority instances the bag holds the majority draws alone.
    const int F = c_m > 0 ? static_cast<int>(c_M * E / c_m * c_m + c_M) : c_M;
    const double ratio = c_m > 0 ? (1.0 - E) * c_M / c_m : 0.0;
    const int drawn_minority = F - c_M;
    const int added = ratio > 1.0 ? SyntheticInstanceCount(drawn_minority, ratio) : 0;

    MemberArrays m{};
    // The sample's size changes from round to round, so it is allocated and freed inside the loop,
    // with room for the synthetic rows included from the start.
    AllocateMemberSample(&m, set, F + added, v.function);
    for (int k = 0; k < F; k++)
      SetMemberEntry(&m, set, k, DrawFromClass(lists[k < c_M ? majority : minority], v.boosting));
    double **synthetic = nullptr;
    if (added > 0) {
      // The source starts at c_M, so that only the minority draws are copied and altered.
      const int made =
          SIOS(params, m.data + c_M, drawn_minority, n_features, &synthetic, multiple, ratio);
      // The loop below reads exactly `added` rows, and the sample has room for just that many, so
      // a different count must stop the run here.
      if (made != added) OnErrorExit(kUnexpectedResult, "SIOS made another number of instances");
      for (int k = 0; k < added; k++) {
        // Only the row pointer is stored. The synthetic matrix has to stay allocated until the
        // member is trained, which is why it is freed after TrainMember.
        m.data[F + k] = synthetic[k];
        m.labels[F + k] = minority;
        if (m.subset) m.subset[F + k] = 1;
        // A synthetic row has no instance of the set behind it, and -1 says so.
        m.source[F + k] = -1;
      }
    }
    TrainMember(params, boost->base, m, set, &boost->bcs[t], nullptr);
    if (synthetic) FreeScalarMatrix(&synthetic, added);
    FreeMemberArrays(&m);

    if (!v.boosting) continue;
    // The error is measured on the original instances, not on the bag, whose repeated and
    // synthetic rows have no weight in w.
    MemberAnswers(params, boost->base, &boost->bcs[t], set, classes.data(), nullptr);
    double err = 0.0;
    for (int i = 0; i < n; i++) {
      e[i] = classes[i] != labels[i];
      if (e[i]) err += w[i];
    }
    boost->alpha[t] = LogRatioAlpha(params, err, err >= 0.5, 1.0);
    // The bounds keep both divisors away from 0. Alpha above is computed from the unbounded error.
    const double bounded = AssignWithinBoundsScalar(kErrorLow, err, kErrorHigh);
    // For an error of 0.2, wrong instances are divided by 0.4 and right ones by 1.6, which leaves
    // each group with half the weight: 0.2 / 0.4 = 0.8 / 1.6 = 0.5. When the error was bounded the
    // sum is no longer 1, hence the normalization.
    for (int i = 0; i < n; i++) w[i] /= e[i] ? 2.0 * bounded : 2.0 * (1.0 - bounded);
    NormalizeVector(w, n);
  }
  if (w) FREE(w);
  if (e) FREE(e);
  return boost;
}

}  // namespace

int SyntheticInstanceCount(int count, double ratio) {
  const int target = static_cast<int>(ratio * count);
  return target > count ? target - count : 0;
}

int SIOS(const GlobalParameters *params, double **source, int count, int inputs, double ***new_rows,
         bool multiple, double ratio) {
  *new_rows = nullptr;
  const int added = SyntheticInstanceCount(count, ratio);
  // Returning here also covers a count of 0, for which no source row could be drawn below.
  if (added == 0) return 0;
  AllocateScalarMatrix(new_rows, added, inputs);
  int **missing;
  AllocateIntegerMatrix(&missing, added, inputs);
  for (int i = 0; i < added; i++) {
    // Rows are drawn with replacement, so one source row may give several new ones, which differ
    // through their blanks.
    const double *row = source[RandomIndex(0, count)];
    for (int f = 0; f < inputs; f++) {
      (*new_rows)[i][f] = row[f];
      // The copied value stays in the row; the blank exists only as a 1 in this mask, which the
      // imputer receives along with the rows.
      missing[i][f] = RandomEvent(params->sios_missing_rate) ? 1 : 0;
    }
  }
  ImputeMissingValuesEM(params, *new_rows, added, inputs, missing, multiple);
  FreeIntegerMatrix(&missing, added);
  return added;
}

BoostEnsemble *TrainSIBag(const GlobalParameters *params, double **data, int n, const int *labels,
                          int n_features, int n_classes, int **sparse, const int *subset,
                          const int *features, int flag) {
  return TrainSyntheticGeneric(params, data, n, labels, n_features, n_classes, sparse, subset,
                               features, flag != 0, kBagging);
}

BoostEnsemble *TrainSIBoost(const GlobalParameters *params, double **data, int n, const int *labels,
                            int n_features, int n_classes, int **sparse, const int *subset,
                            const int *features, int flag) {
  return TrainSyntheticGeneric(params, data, n, labels, n_features, n_classes, sparse, subset,
                               features, flag != 0, kBoosting);
}

// ---- The records of the learner table ---------------------------------------------

const LearnerFamily kSIBagLearners =
    EnsembleFamily("SIBag", TrainFlaggedFrameLearner<TrainSIBag>, VoteEnsembleOutput,
                   VoteEnsembleMargin, FreeVoteEnsemble);
const LearnerFamily kSIBoostLearners =
    EnsembleFamily("SIBoost", TrainFlaggedFrameLearner<TrainSIBoost>, VoteEnsembleOutput,
                   VoteEnsembleMargin, FreeVoteEnsemble);
