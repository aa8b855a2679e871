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

  double **D;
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
  std::vector<int> column(K > 0 ? K : 1);
  // Every member is trained at least once.
  const int repetitions = params->erp_repetitions > 1 ? params->erp_repetitions : 1;

  for (int t = 0; t < T; t++) {
    for (int r = 0; r < repetitions; r++) {
      // A column that no longer separates any class draws uniformly.
      ColumnCutDistribution(ecoc, t, D, labels, n, K, d_t);
      if (ecoc->bcs[t].any != nullptr)
        ClassifierFree(params, &ecoc->bcs[t], ecoc->base, 2, n_features, nullptr);
      TrainColumnMember(params, ecoc, t, set, &m, d_t, cdf);
      // A tree member's scores of the training instances are those of the leaves
      // its training reached them with.
      const DTNode *const *leaves =
          output_code_kept_classes ? KeptMemberLeaves(m, pair, &ecoc->bcs[t]) : nullptr;
#pragma omp parallel for schedule(dynamic, 1) if (n >= kParallelInstanceMinimum)
      for (int i = 0; i < n; i++) {
        double scores[2] = {0.0, 0.0};
        if (leaves)
          LeafScores(leaves[i], 2, scores);
        else
          OutputCodeMemberAnswer(params, ecoc, t, data[i], n_features, K,
                                 sparse ? sparse[i] : nullptr, features, data, n, labels, subset,
                                 labels[i], sparse, scores);
        p[i] = scores[1];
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
    for (int i = 0; i < n; i++) {
      const int c_y = ecoc->code[labels[i]][t];
      for (int k = 0; k < K; k++) D[i][k] *= std::exp(-a * h_t[i] * (c_y - ecoc->code[k][t]));
    }
    NormalizeMatrix(D, n, K);
  }
  FreeScalarMatrix(&D, n);
  FREE(d_t);
  FREE(cdf);
  FREE(h_t);
  FreeMemberArrays(&m);
  return ecoc;
}

// ---- The record of the learner table ----------------------------------------------

const LearnerFamily kAdaBoostERPLearners =
    EnsembleFamily("AdaBoost.ERP", TrainFrameLearner<TrainAdaBoostERP>, OutputCodeLearnerOutput,
                   OutputCodeLearnerMargin, FreeOutputCodeLearner);
