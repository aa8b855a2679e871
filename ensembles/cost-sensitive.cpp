// Cost-sensitive boosting: one loop and one update skeleton for AdaC and CSB,
// with the family and variant switch inside the per-instance update.
#include "ensembles/cost-sensitive.h"

#include <cmath>
#include <vector>

#include "core/error.h"
#include "core/matrix.h"
#include "core/parameters.h"
#include "core/vector.h"
#include "ensembles/ensemble.h"
#include "ensembles/members.h"
#include "ensembles/tree-members.h"
#include "single/learner-family.h"
#include "single/learner.h"

namespace {

// CSB1 and CSB2 keep every weight at least this large, so that an instance can
// regain weight after a run of correct answers.
constexpr double kWeightFloor = 1e-10;

// Everything the shared update reads.
struct CostUpdate {
  // Decides both how the error is weighted and which reweighting rule runs.
  CostFamily family;
  // AdaC takes 1, 2 or 3, and another value would leave its weights unchanged before normalising.
  // CSB takes 0 or 1, and anything else updates as variant 2.
  int variant;
  // Indexed by the true class and borrowed from the trainer. AdaC reads it for each instance of
  // positive weight, so it may be NULL only for CSB with a matrix.
  const double *vector;  // class costs (AdaC, CSB without matrix)
  // Indexed [true class][answered class]. When it is not NULL it takes precedence over the vector.
  double **matrix;       // CSB with the cost matrix
};

// The shared update: scores the member on the instances of weight above 0, sets
// the alpha from the (cost-weighted for AdaC) error, then reweights. kept (or
// NULL) holds the member's class of every instance where its training already
// found it (KeptMemberClasses), -1 elsewhere.
void GenerateCostSensitiveSample(const GlobalParameters *params, const LearnerModel *member,
                                 double *w, double *alpha_t, const EnsembleSet &s, int base,
                                 const CostUpdate &u, const int *kept = nullptr) {
  const int n = s.n;
  // -1 marks an instance that was not scored. The size is at least 1 even for an empty set.
  std::vector<int> answer(n > 0 ? n : 1, -1);
  double total = 0.0, wrong = 0.0;
  for (int i = 0; i < n; i++) {
    const int y = s.labels[i];
    // CSB measures the plain weighted error, so its total takes the weight before the skip below
    // and without a cost.
    if (u.family == COST_FAMILY_CSB) total += w[i];
    if (!(w[i] > 0.0)) continue;
    answer[i] = kept && kept[i] >= 0 ? kept[i] : MemberClass(params, base, member, s, s.features, i);
    const double c = u.family == COST_FAMILY_ADAC ? u.vector[y] : 1.0;
    // The cost enters both sums, so e stays a fraction. With a wrong instance of weight 0.1 and
    // cost 0.8 and a correct one of weight 0.9 and cost 0.2, e = 0.08 / (0.08 + 0.18) = 0.31
    // instead of 0.1.
    if (u.family == COST_FAMILY_ADAC) total += c * w[i];
    if (answer[i] != y) wrong += c * w[i];
  }
  // A total of 0 gives e = 0 and so takes the restart branch below.
  const double e = total > 0.0 ? wrong / total : 0.0;
  // At e = 0 the alpha formula would divide by zero, and above 0.5 it would turn negative. Both
  // cases take a fixed alpha from the parameters and replace the weights instead of updating them.
  // Exactly 0.5 goes on to the formula, which gives 0 before clamping.
  if (e > 0.5 || e == 0.0) {
    *alpha_t = e > 0.5 ? params->boosting_minimum_alpha : params->boosting_maximum_alpha;
    PoissonWeights(w, n);
    return;
  }
  // Here e lies above 0 and at most at 0.5, so the value is not negative before clamping. For e =
  // 0.2 it is 0.5 ln 4 = 0.693.
  const double a = ClampAlpha(params, 0.5 * std::log((1.0 - e) / e));
  *alpha_t = a;
  for (int i = 0; i < n; i++) {
    const int y = s.labels[i];
    // An instance of weight 0 is not scored and counts as correct.
    const bool correct = !(w[i] > 0.0) || answer[i] == y;
    switch (u.family) {
      case COST_FAMILY_ADAC: {
        // A weight of 0 stays 0, and the cost vector is not read for that label.
        if (!(w[i] > 0.0)) break;
        const double c = u.vector[y], sign = correct ? -1.0 : 1.0;
        // With a = 0.693 and c = 0.4, a correct answer multiplies the weight by 0.76 in variant 1,
        // 0.2 in variant 2 and 0.30 in variant 3; a wrong one by 1.32, 0.8 and 0.53.
        if (u.variant == 1) w[i] *= std::exp(sign * a * c);
        if (u.variant == 2) w[i] *= c * std::exp(sign * a);
        if (u.variant == 3) w[i] *= c * std::exp(sign * a * c);
        break;
      }
      case COST_FAMILY_CSB: {
        // An unscored instance counts as correct, so its answer of -1 never becomes a column
        // index.
        const double cost = correct ? 1.0 : (u.matrix ? u.matrix[y][answer[i]] : u.vector[y]);
        // Variant 0 uses neither the alpha nor the weight floor: correct answers keep their weight
        // until the normalising, wrong ones are scaled by their cost.
        if (u.variant == 0) {
          if (!correct) w[i] *= cost;
          break;
        }
        // Variant 1 steps by a fixed e, about 0.37 for correct and 2.72 times the cost for wrong.
        // Variant 2 steps by the alpha: at 0.693, 0.5 and twice the cost.
        const double factor = u.variant == 1 ? 1.0 : a;
        w[i] = correct ? w[i] * std::exp(-factor) : w[i] * cost * std::exp(factor);
        if (w[i] < kWeightFloor) w[i] = kWeightFloor;
        break;
      }
    }
  }
  // Costs and exponentials change the sum of the weights in each round; this brings it back to a
  // common scale.
  NormalizeVector(w, n);
}

// The shared loop: member t on the current sample (the training set itself for
// t = 0), then the update and n roulette draws for the next sample.
BoostEnsemble *TrainCostSensitive(const GlobalParameters *params, const EnsembleSet &s,
                                  const char *function, const CostUpdate &u, double *w) {
  const int T = params->ensemble_size;
  BoostEnsemble *boost =
      NewBoostEnsemble(T, params->multi_classifier_base_learner, function, "boost");
  MemberArrays m{};
  AllocateMemberArrays(&m, s, function);
  double *cdf;
  AllocateOrExit(&cdf, static_cast<uint32_t>(s.n), function, "w");
  for (int t = 0; t < T; t++) {
    TrainMember(params, boost->base, m, s, &boost->bcs[t], nullptr);
    // The kept classes are looked up while m still holds the sample this member was trained on, so
    // this must come before DrawMemberArrays replaces it.
    GenerateCostSensitiveSample(params, &boost->bcs[t], w, &boost->alpha[t], s, boost->base, u,
                                KeptMemberClasses(m, s, &boost->bcs[t]));
    // The draws use the weights just updated, so the next member sees the effect of this one's
    // errors.
    RunningSums(w, cdf, s.n);
    DrawMemberArrays(&m, s, cdf);
  }
  FreeMemberArrays(&m);
  FREE(cdf);
  return boost;
}

}  // namespace

// Labels outside 0 .. n_classes - 1 are skipped, so the counts may add up to less than n. Earlier
// contents of counts are overwritten.
void CountClasses(const int *labels, int n, int n_classes, const int *subset, int *counts) {
  for (int c = 0; c < n_classes; c++) counts[c] = 0;
  for (int i = 0; i < n; i++)
    if ((subset == nullptr || subset[i]) && labels[i] >= 0 && labels[i] < n_classes)
      counts[labels[i]]++;
}

// Passes no kept classes, so the member is asked for its class on each instance of positive
// weight.
void GenerateAdaCSample(const GlobalParameters *params, const LearnerModel *member, double *w,
                        double * /*new_w: the update is in place*/, double *alpha_t, int n,
                        int n_classes, double **data, const int *labels, int n_features, int base,
                        int **sparse, const int *features, const int *subset, int variant,
                        const double *C) {
  const EnsembleSet s = {data, n, labels, n_features, n_classes, sparse, subset, features};
  GenerateCostSensitiveSample(params, member, w, alpha_t, s, base,
                              {COST_FAMILY_ADAC, variant, C, nullptr});
}

void GenerateCSBSample(const GlobalParameters *params, const LearnerModel *member, double *w,
                       double * /*new_w: the update is in place*/, double *alpha_t, int n,
                       int n_classes, double **data, const int *labels, int n_features, int base,
                       int **sparse, const int *features, const int *subset, int variant,
                       const double *cost_vector, double **cost_matrix) {
  const EnsembleSet s = {data, n, labels, n_features, n_classes, sparse, subset, features};
  GenerateCostSensitiveSample(params, member, w, alpha_t, s, base,
                              {COST_FAMILY_CSB, variant, cost_vector, cost_matrix});
}

BoostEnsemble *TrainAdaC(const GlobalParameters *params, double **data, int n, const int *labels,
                         int n_features, int n_classes, int **sparse, const int *subset,
                         const int *features, int variant) {
  // 0 is accepted: the loop then trains no member.
  if (params->ensemble_size < 0) OnErrorExit(kInvalidArguments, "Ensemble size must be 0 or more");
  const EnsembleSet s = {data, n, labels, n_features, n_classes, sparse, subset, features};
  std::vector<int> counts(n_classes > 0 ? n_classes : 1, 0);
  CountClasses(labels, n, n_classes, subset, counts.data());
  int m = 0;
  // m becomes the size of the largest class, the reference for the cost ratios.
  for (int c = 0; c < n_classes; c++) m = counts[c] > m ? counts[c] : m;
  std::vector<double> C(n_classes > 0 ? n_classes : 1, 0.0);
  for (int c = 0; c < n_classes; c++) {
    // An absent class keeps cost 0, which also avoids dividing by its count.
    if (counts[c] == 0) continue;
    const double ratio = static_cast<double>(m) / counts[c];
    // For counts 90 and 10 the ratios are 1 and 9. Variant 1 keeps them; the others damp them to
    // ln 2 = 0.69 and ln 10 = 2.30, before normalising.
    C[c] = variant == 1 ? ratio : std::log(ratio + 1.0);
  }
  NormalizeVector(C.data(), n_classes);
  double *w;
  AllocateOrExit(&w, static_cast<uint32_t>(n), "TrainAdaC", "w");
  // Without a mask, variant 1 starts every class present with the same total weight: 90 instances
  // of cost 1 against 10 of cost 9.
  for (int i = 0; i < n; i++) w[i] = labels[i] >= 0 && labels[i] < n_classes ? C[labels[i]] : 0.0;
  NormalizeVector(w, n);
  BoostEnsemble *boost =
      TrainCostSensitive(params, s, "TrainAdaC", {COST_FAMILY_ADAC, variant, C.data(), nullptr}, w);
  FREE(w);
  return boost;
}

BoostEnsemble *TrainCSB(const GlobalParameters *params, double **data, int n, const int *labels,
                        int n_features, int n_classes, int **sparse, const int *subset,
                        const int *features, int variant) {
  if (params->ensemble_size < 0) OnErrorExit(kInvalidArguments, "Ensemble size must be 0 or more");
  const EnsembleSet s = {data, n, labels, n_features, n_classes, sparse, subset, features};
  std::vector<int> counts(n_classes > 0 ? n_classes : 1, 0);
  CountClasses(labels, n, n_classes, subset, counts.data());
  int m = 0;
  for (int c = 0; c < n_classes; c++) m = counts[c] > m ? counts[c] : m;
  // Exactly one of C and matrix is allocated below; the other stays NULL, which selects the cost
  // in the update and the release at the end.
  const bool use_matrix = params->multi_class_ci_use_cost_matrix;
  double *C = nullptr, **matrix = nullptr;
  if (use_matrix) {
    AllocateScalarMatrix(&matrix, n_classes, n_classes);
    for (int i = 0; i < n_classes; i++) {
      // For counts 90 and 10, row 0 is 1 and 0.11 and row 1 is 9 and 1 before normalising. An
      // entry is 0 when either class is absent.
      for (int j = 0; j < n_classes; j++)
        matrix[i][j] =
            counts[j] > 0 && counts[i] > 0 ? static_cast<double>(counts[j]) / counts[i] : 0.0;
      NormalizeVector(matrix[i], n_classes);
    }
  } else {
    AllocateOrExit(&C, static_cast<uint32_t>(n_classes), "TrainCSB", "C");
    for (int c = 0; c < n_classes; c++)
      C[c] = counts[c] > 0 ? std::log(1.0 + static_cast<double>(m) / counts[c]) : 0.0;
    NormalizeVector(C, n_classes);
  }
  double *w;
  AllocateOrExit(&w, static_cast<uint32_t>(n), "TrainCSB", "w");
  for (int i = 0; i < n; i++) {
    const int y = labels[i];
    // A known label can still have a count of 0 when the mask leaves out its whole class, hence
    // the second check below.
    const bool known = y >= 0 && y < n_classes;
    // With the matrix the rarer class starts heavier, 1 / its count; the update
    // only uses ratios, so these weights are not normalised.
    w[i] = !known ? 0.0 : (use_matrix ? (counts[y] > 0 ? 1.0 / counts[y] : 0.0) : C[y]);
  }
  BoostEnsemble *boost =
      TrainCostSensitive(params, s, "TrainCSB", {COST_FAMILY_CSB, variant, C, matrix}, w);
  FREE(w);
  // The loop only borrowed the costs and weights, so they are released here, after the last
  // update.
  if (C) FREE(C);
  if (matrix) FreeScalarMatrix(&matrix, n_classes);
  return boost;
}

// ---- The records of the learner table ---------------------------------------------
// The row's flag is the variant: AdaC 1, 2 or 3, CSB 0, 1 or 2.

static void TrainAdaCLearner(const GlobalParameters *o, const LearnerRow &row,
                             const LearnerTrainingSet &t, LearnerModel *, void **ensemble) {
  *ensemble =
      TrainAdaC(o, t.rows, t.n, t.labels, t.F, t.C, t.index, t.instance_mask, t.mask, row.flag);
}
static void TrainCSBLearner(const GlobalParameters *o, const LearnerRow &row,
                            const LearnerTrainingSet &t, LearnerModel *, void **ensemble) {
  *ensemble =
      TrainCSB(o, t.rows, t.n, t.labels, t.F, t.C, t.index, t.instance_mask, t.mask, row.flag);
}

// The entries are positional and must follow the field order of LearnerFamily. The voting, margin
// and release functions are shared with CSB because both trainers return a BoostEnsemble.
const LearnerFamily kAdaCLearners = {"AdaC",
                                     LEARNER_ENSEMBLE_SLOT,
                                     TrainAdaCLearner,
                                     VoteEnsembleOutput,
                                     VoteEnsembleOutput,
                                     TwoClassFromProbabilities,
                                     VoteEnsembleMargin,
                                     FreeVoteEnsemble,
                                     WarnNoHyperParameterSearch,
                                     kNoRefusal};
const LearnerFamily kCSBLearners = {"CSB",
                                    LEARNER_ENSEMBLE_SLOT,
                                    TrainCSBLearner,
                                    VoteEnsembleOutput,
                                    VoteEnsembleOutput,
                                    TwoClassFromProbabilities,
                                    VoteEnsembleMargin,
                                    FreeVoteEnsemble,
                                    WarnNoHyperParameterSearch,
                                    kNoRefusal};
