// AdaBoost.ERP: output-code boosting whose columns are re-derived from the members.
#include "ensembles/adaboost-erp.h"

#include <cmath>
#include <vector>

#include "core/error.h"
#include "core/matrix.h"
#include "core/parameters.h"
#include "core/vector.h"
#include "ensembles/binary-adaboost.h"
#include "ensembles/members.h"
#include "ensembles/output-codes.h"
#include "ensembles/trainer-frame.h"
#include "ensembles/tree-members.h"
#include "single/learner.h"

void RecodeColumn(double **D, const int *labels, const double *p, int n, int n_classes,
                  int *column) {
  if (n_classes == 2) {
    // The same sums in the same order, held in registers. The class's B takes s
    // times the row sum, the other B +0, which changes no sum: B starts at +0 and
    // a sum of two numbers is -0 only when both are.
    double a0 = 0.0, a1 = 0.0, b0 = 0.0, b1 = 0.0;
    for (int i = 0; i < n; i++) {
      const double s = 2.0 * p[i] - 1.0;
      const double *d = D[i];
      a0 += s * d[0];
      a1 += s * d[1];
      double row = 0.0;
      row += d[0];
      row += d[1];
      const double share = s * row;
      b0 += labels[i] == 0 ? share : 0.0;
      b1 += labels[i] == 0 ? 0.0 : share;
    }
    column[0] = static_cast<int>(Sign(b0 - a0));
    column[1] = static_cast<int>(Sign(b1 - a1));
    return;
  }
  std::vector<double> A(n_classes > 0 ? n_classes : 1, 0.0), B(A);
  for (int i = 0; i < n; i++) {
    const double s = 2.0 * p[i] - 1.0;
    double row = 0.0;
    for (int k = 0; k < n_classes; k++) {
      A[k] += s * D[i][k];
      row += D[i][k];
    }
    B[labels[i]] += s * row;
  }
  for (int k = 0; k < n_classes; k++) column[k] = static_cast<int>(Sign(B[k] - A[k]));
}

void ScalePairWeights(double **D, const int *labels, int *const *code, int t, const int *h,
                      double a, int n, int n_classes) {
  // With h_i = +-1 and c(y) - c(k) within -2 .. 2, -a h_i (c(y) - c(k)) is exactly
  // -a x for x = h_i (c(y) - c(k)) (products by 1 and 2 round nothing), so the
  // factor is one of five, formed once.
  double factor[5];
  for (int x = -2; x <= 2; x++) factor[x + 2] = std::exp(-a * x);
  for (int i = 0; i < n; i++) {
    const int c_y = code[labels[i]][t], h_i = h[i];
    const bool whole = h_i == 1 || h_i == -1;
    for (int k = 0; k < n_classes; k++) {
      const int d = c_y - code[k][t];
      D[i][k] *= whole && d >= -2 && d <= 2 ? factor[h_i * d + 2] : std::exp(-a * h_i * d);
    }
  }
}

namespace {

// Whether column t of `code` sets apart the same pairs of classes as `column`.
bool SameCut(int *const *code, int t, const int *column, int n_classes) {
  for (int y = 0; y < n_classes; y++)
    for (int k = y + 1; k < n_classes; k++)
      if ((code[y][t] != code[k][t]) != (column[y] != column[k])) return false;
  return true;
}

}  // namespace

int erp_reuses_cuts = 1;
int erp_flat_weights = 1;

ECOCEnsemble *TrainAdaBoostERP(const GlobalParameters *params, double **data, int n,
                               const int *labels, int n_features, int n_classes, int **sparse,
                               const int *subset, const int *features) {
  const EnsembleSet set = {data, n, labels, n_features, n_classes, sparse, subset, features};
  // The set as the two-class members learn it.
  EnsembleSet pair = set;
  pair.n_classes = 2;
  MemberArrays m{};
  AllocateMemberArrays(&m, set, "TrainAdaBoostERP");
  ECOCEnsemble *ecoc = NewRandomCodeEnsemble(params, n_classes, "TrainAdaBoostERP");
  const int T = ecoc->T, K = n_classes;

  // D is read whole after every member, whose growth has pushed it out of the
  // cache: in one block its rows come in order, without a line of their own each.
  double **D;
  const bool flat = erp_flat_weights && n > 0 && K > 0;
  if (flat)
    AllocateFlatScalarMatrix(&D, n, K);
  else
    AllocateScalarMatrix(&D, n, K);
  const double start = 1.0 / (n * (K > 1 ? K - 1.0 : 1.0));
  for (int i = 0; i < n; i++)
    for (int k = 0; k < K; k++) D[i][k] = k == labels[i] ? 0.0 : start;
  double *d_t, *cdf;
  int *h_t;
  AllocateOrExit(&d_t, static_cast<uint32_t>(n), "TrainAdaBoostERP", "d_t");
  AllocateOrExit(&cdf, static_cast<uint32_t>(n), "TrainAdaBoostERP", "cdf");
  AllocateOrExit(&h_t, static_cast<uint32_t>(n), "TrainAdaBoostERP", "h_t");
  std::vector<double> p(n > 0 ? n : 1);
  std::vector<int> column(K > 0 ? K : 1), coded(n > 0 ? n : 1);
  // Every member is trained at least once.
  const int repetitions = params->erp_repetitions > 1 ? params->erp_repetitions : 1;

  // The column whose cut d_t and the roulette over its sums hold, and the column
  // (number coded_t) whose classes `coded` holds.
  std::vector<int> cut(K > 0 ? K : 1), coded_column(K > 0 ? K : 1);
  int coded_t = -1;
  MemberRoulette roulette;
  for (int t = 0; t < T; t++) {
    bool cut_ready = false;
    for (int r = 0; r < repetitions; r++) {
      // A column that no longer separates any class draws uniformly. D stays as it
      // is while the column is recoded, so a column that sets the same classes
      // apart as the one d_t was formed for (the same, or every sign turned) has
      // the same d_t to the bit.
      if (!cut_ready || !erp_reuses_cuts || !SameCut(ecoc->code, t, cut.data(), K)) {
        ColumnCutDistribution(ecoc, t, D, labels, n, K, d_t);
        RunningSums(d_t, cdf, n);
        ReadyMemberRoulette(&roulette, set, cdf);
        for (int k = 0; k < K; k++) cut[k] = ecoc->code[k][t];
        cut_ready = true;
      }
      if (ecoc->bcs[t].any != nullptr)
        ClassifierFree(params, &ecoc->bcs[t], ecoc->base, 2, n_features, nullptr);
      // The member of the column's two-class problem, on a sample drawn by d_t.
      DrawMemberSources(&m, roulette);
      // The column's classes of the instances, formed again only for a new column.
      bool coded_ready = erp_reuses_cuts && coded_t == t;
      for (int k = 0; k < K && coded_ready; k++) coded_ready = coded_column[k] == ecoc->code[k][t];
      if (!coded_ready) {
        for (int i = 0; i < n; i++) coded[i] = ecoc->code[labels[i]][t] == 1 ? 1 : 0;
        for (int k = 0; k < K; k++) coded_column[k] = ecoc->code[k][t];
        coded_t = t;
      }
      TrainDrawnMember(params, ecoc->base, &m, pair, coded.data(), &ecoc->bcs[t]);
      // A tree member's scores of the training instances are those of the leaves
      // its training reached them with.
      if (const DTNode *const *leaves =
              output_code_kept_classes ? KeptMemberLeaves(m, pair, &ecoc->bcs[t]) : nullptr) {
        TwoClassLeafScores(leaves, n, p.data());
      } else {
#pragma omp parallel for schedule(dynamic, 1) if (n >= kParallelInstanceMinimum)
        for (int i = 0; i < n; i++) {
          double scores[2] = {0.0, 0.0};
          OutputCodeMemberAnswer(params, ecoc, t, data[i], n_features, K,
                                 sparse ? sparse[i] : nullptr, features, data, n, labels, subset,
                                 labels[i], sparse, scores);
          p[i] = scores[1];
        }
      }
      RecodeColumn(D, labels, p.data(), n, K, column.data());
      for (int k = 0; k < K; k++) ecoc->code[k][t] = column[k];
    }
    const int *kept =
        output_code_kept_classes ? KeptMemberClasses(m, pair, &ecoc->bcs[t]) : nullptr;
    if (kept)
      for (int i = 0; i < n; i++)
        h_t[i] = 2 *
                     (kept[i] >= 0 ? kept[i]
                                   : OutputCodeMemberAnswer(
                                         params, ecoc, t, data[i], n_features, K,
                                         sparse ? sparse[i] : nullptr, features, data, n, labels,
                                         subset, labels[i], sparse, nullptr)) -
                 1;
    else
      ColumnMemberSigns(params, ecoc, t, set, h_t);
    double e = 0.0;
    for (int i = 0; i < n; i++)
      if (h_t[i] != ecoc->code[labels[i]][t]) e += d_t[i];
    const double a = ecoc->alpha[t] = LogRatioAlpha(params, e, e >= 0.5, 0.25);
    ScalePairWeights(D, labels, ecoc->code, t, h_t, a, n, K);
    NormalizeMatrix(D, n, K);
  }
  if (flat)
    FreeFlatScalarMatrix(&D);
  else
    FreeScalarMatrix(&D, n);
  FREE(d_t);
  FREE(cdf);
  FREE(h_t);
  FreeMemberArrays(&m);
  return ecoc;
}

// ---- The record of the learner table ----------------------------------------------

// TwoClassFromProbabilities of OutputCodeLearnerOutput on every row, the tree
// members walked one at a time over the rows (TreeMemberClassesOfRows): each
// row's class sums are added in member order, as AdaBoostOCOutput adds them.
static bool ERPTwoClassOutputsOfRows(const GlobalParameters *, const LearnerRow &,
                                     const LearnerQuery &q, double *const *x, int *const *x_index,
                                     int n, const LearnerModel *, void *const *ensemble,
                                     int *classes, double *scores) {
  const ECOCEnsemble *ecoc = ECOCEnsembleOf(ensemble);
  const int T = ecoc->T;
  std::vector<int> answers(static_cast<size_t>(n) * T + 1);
  if (q.C != 2 ||
      !TreeMemberClassesOfRows(ecoc->base, ecoc->bcs, T, x, x_index, n, q.F, answers.data()))
    return false;
  for (int i = 0; i < n; i++) {
    const int *b = answers.data() + static_cast<size_t>(i) * T;
    double p[2] = {0.0, 0.0};
    for (int t = 0; t < T; t++)
      for (int k = 0; k < 2; k++)
        if (2 * b[t] == ecoc->code[k][t] + 1) p[k] += ecoc->alpha[t];
    classes[i] = IndexOfMaximumOfScalarVector(p, 2);
    NormalizeVector(p, 2);
    scores[i] = TwoClassScoreOfProbabilities(p);
  }
  return true;
}

static constexpr LearnerFamily ERPFamily() {
  LearnerFamily family =
      EnsembleFamily("AdaBoost.ERP", TrainFrameLearner<TrainAdaBoostERP>, OutputCodeLearnerOutput,
                     OutputCodeLearnerMargin, FreeOutputCodeLearner);
  family.two_class_rows = ERPTwoClassOutputsOfRows;
  return family;
}

const LearnerFamily kAdaBoostERPLearners = ERPFamily();
