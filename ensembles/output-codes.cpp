// Output-code ensembles: the random coding matrices, AdaBoost.OC/ECC/SECC over the
// mislabel distribution, ECOC, and the shared vote and release.
//
// AdaBoost.ECC with code column mu and member answers h in {-1, +1}:
//   A_i = sum_{k: mu(k) != mu(y_i)} D[i][k],   eps = sum_{i: h_i != mu(y_i)} A_i / sum A,
//   alpha = 0.25 eta ln((1 - eps) / eps),      D[i][k] *= exp(-alpha h_i (mu(y_i) - mu(k))).
// AdaBoost.OC scores eps = 0.5 sum_i sum_k D[i][k] ([h_i != mu(y_i)] + [h_i = mu(k)])
// and multiplies D[i][k] by exp(2 alpha [h_i != mu(y_i)] + [h_i = mu(k)]).
#include "ensembles/output-codes.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "core/error.h"
#include "core/matrix.h"
#include "core/parameters.h"
#include "core/random.h"
#include "core/vector.h"
#include "ensembles/members.h"
#include "ensembles/tree-members.h"
#include "single/knn.h"
#include "single/learner-family.h"
#include "single/learner.h"

namespace {

// An error at most this makes a perfect member (the maximum alpha).
constexpr double kRatioGuard = 1e-6;

// The two-class label of class c in column t: 1 for +1, else 0.
int ColumnLabel(const ECOCEnsemble *ecoc, int c, int t) { return ecoc->code[c][t] == 1 ? 1 : 0; }

// The training set as member t of a lazy learner sees it: the two-class labels
// of its column, and the caller's instance mask with the classes coded 0 left out.
struct ColumnSet {
  // Both vectors are indexed by training instance. labels holds 0 or 1, and a mask entry of 0
  // leaves the instance out for this member.
  std::vector<int> labels, mask;
};

// Resizing on entry lets one set serve column after column, and the minimum of one entry gives
// data() a real element to point to even for an empty training set.
void FillColumnSet(const ECOCEnsemble *ecoc, int t, const int *classes, const int *subset, int n,
                   ColumnSet *set) {
  set->labels.resize(n > 0 ? n : 1);
  set->mask.resize(n > 0 ? n : 1);
  for (int i = 0; i < n; i++) {
    // A class coded 0 gets label 0, the same as a class coded -1, so the labels alone cannot tell
    // them apart and must be read together with the mask.
    set->labels[i] = ColumnLabel(ecoc, classes[i], t);
    // The caller's entry is copied as it is, not reduced to 0 or 1. A NULL subset counts as 1 for
    // each instance.
    set->mask[i] = ecoc->code[classes[i]][t] == 0 ? 0 : (subset ? subset[i] : 1);
  }
}

// Member t's two-class answer (0 or 1) for x, and its two class scores into p when
// given. A lazy member reads `column` (filled here when NULL) instead of the
// multi-class labels and mask.
int MemberAnswer(const GlobalParameters *params, const ECOCEnsemble *ecoc, int t, const double *x,
                 int n_features, int n_classes, const int *x_index, const int *features,
                 double **train_rows, int n_train, const int *train_classes,
                 const int *train_subset, int true_class, int **train_sparse,
                 const ColumnSet *column, double *p = nullptr) {
  // These defaults, the multi-class labels and the caller's mask, reach the learner unchanged
  // unless it keeps its training classes.
  const int *labels = train_classes, *mask = train_subset;
  // Declared at function level because labels and mask may point into it until the learner has
  // answered.
  ColumnSet own;
  if (LearnerKeepsTrainingClasses(ecoc->base)) {
    if (!column) {
      // This costs a pass over the training set per query, which a caller asking about many
      // instances of one column avoids by filling the set once and passing it in.
      FillColumnSet(ecoc, t, train_classes, train_subset, n_train, &own);
      column = &own;
    }
    labels = column->labels.data();
    mask = column->mask.data();
  }
  // The true class is translated into the column's two-class label, since the member knows nothing
  // of the original classes. A class outside 0..n_classes-1 becomes -1.
  const int y = true_class >= 0 && true_class < n_classes ? ColumnLabel(ecoc, true_class, t) : -1;
  if (p)
    return ClassifierProbabilities(params, ecoc->base, x, n_features, 2, x_index, features,
                                   train_rows, n_train, labels, mask, &ecoc->bcs[t], y, nullptr, -1,
                                   train_sparse, p, nullptr);
  return ClassifierOutput(params, ecoc->base, x, n_features, 2, x_index, features, train_rows,
                          n_train, labels, mask, &ecoc->bcs[t], y, nullptr, -1, train_sparse,
                          nullptr);
}

// 0.25 eta ln((1 - eps) / eps) within the alpha bounds; the maximum alpha for an
// error at most 1e-6 and the minimum for one of 1 or more.
double CodeAlpha(const GlobalParameters *params, double eps, double eta) {
  // Testing this first also keeps a zero error out of the division below.
  if (eps <= kRatioGuard) return params->boosting_maximum_alpha;
  const double ratio = (1.0 - eps) / eps;
  // An error of 1 gives ratio 0, whose logarithm is not finite. The negated test also sends a NaN
  // ratio here, which ratio <= 0.0 would let through.
  if (!(ratio > 0.0)) return params->boosting_minimum_alpha;
  // With eta 1, an error of 0.2 gives ratio 4 and 0.25 ln 4 = 0.347, while an error of 0.5 gives 0
  // and one above it a negative value, all before the clamp.
  return ClampAlpha(params, 0.25 * eta * std::log(ratio));
}

void WriteCode(const GlobalParameters *params, const ECOCEnsemble *ecoc, int n_classes,
               const char *title) {
  if (params->output_file)
    PrintIntegerMatrix(ecoc->code, n_classes, ecoc->T, params->output_file, title);
}

// The classes of member t on the instances of the set kept from its growth on m
// (two-class: 0 or 1), or NULL where it must be applied again.
const int *KeptColumnClasses(const ECOCEnsemble *ecoc, int t, const EnsembleSet &set,
                             const MemberArrays *m) {
  // The caller falls back to querying the member when this is NULL, so both routes must give the
  // same classes.
  if (!output_code_kept_classes || m == nullptr) return nullptr;
  return KeptMemberClasses(*m, set, &ecoc->bcs[t]);
}

}  // namespace

// The code gets one row per class and one column per member, and is left all zero for the caller
// to fill. T is at least n_classes: an ensemble size of 5 with 8 classes gives 8 members.
ECOCEnsemble *NewECOCEnsemble(const GlobalParameters *params, int n_classes, const char *function) {
  int T = params->ensemble_size > n_classes ? params->ensemble_size : n_classes;
  if (T < 0) T = 0;
  ECOCEnsemble *ecoc;
  AllocateOrExit(&ecoc, 1, function, "ecoc");
  ecoc->T = T;
  ecoc->base = params->multi_classifier_base_learner;
  AllocateOrExit(&ecoc->alpha, static_cast<uint32_t>(T), function, "ecoc->alpha");
  AllocateOrExit(&ecoc->bcs, static_cast<uint32_t>(T), function, "ecoc->bcs");
  for (int t = 0; t < T; t++) {
    // An alpha of 1 makes the members vote equally. The boosting trainers overwrite it round by
    // round, while TrainECOC leaves it.
    ecoc->alpha[t] = 1.0;
    ecoc->bcs[t].any = nullptr;
  }
  AllocateIntegerMatrix(&ecoc->code, n_classes, T);
  ZeroIntegerMatrix(ecoc->code, n_classes, T);
  return ecoc;
}

// Rows are the classes and columns the members, though the column count comes first in the
// arguments. The matrix is filled completely before any column is repaired, and changing that
// order would change the codes a given seed produces.
void CreateRandomOutputCodingMatrix(int **code, int n_columns, int n_rows) {
  for (int r = 0; r < n_rows; r++)
    for (int c = 0; c < n_columns; c++) code[r][c] = RandomUniform() < 0.5 ? -1 : 1;
  for (int c = 0; c < n_columns && n_rows > 0; c++) {
    // A column with one sign throughout would give its member a single class to learn. Flipping
    // one random row repairs it, so (1, 1, 1) may become (1, -1, 1). With a single row, both signs
    // cannot occur.
    bool single = true;
    for (int r = 1; r < n_rows; r++) single = single && code[r][c] == code[0][c];
    if (single) {
      const int r = RandomIndex(0, n_rows);
      code[r][c] = -code[r][c];
    }
  }
}

void CreateSparseRandomOutputCodingMatrix(int **code, int n_columns, int n_rows) {
  static const int kValues[3] = {-1, 0, 1};
  for (int r = 0; r < n_rows; r++)
    for (int c = 0; c < n_columns; c++) {
      // The unit interval is cut into thirds: a draw of 0.7 gives 2.1, hence index 2 and the code
      // +1. The clamp on the next line keeps the index inside kValues even at the ends of the
      // range.
      int v = static_cast<int>(3.0 * RandomUniform());
      v = v < 0 ? 0 : (v > 2 ? 2 : v);
      code[r][c] = kValues[v];
    }
  for (int c = 0; c < n_columns && n_rows > 0; c++) {
    int minus = 0, plus = 0;
    for (int r = 0; r < n_rows; r++) {
      minus += code[r][c] == -1;
      plus += code[r][c] == 1;
    }
    // An all-zero column needs one class of each sign. If both draws hit the same row, b moves to
    // the next one and wraps around: with 4 rows, a = b = 3 gives b = 0.
    if (minus == 0 && plus == 0) {
      const int a = RandomIndex(0, n_rows);
      int b = RandomIndex(0, n_rows);
      if (a == b) b = (a + 1) % n_rows;
      code[a][c] = 1;
      code[b][c] = -1;
    } else if (minus == 0 || plus == 0) {
      const int missing = minus == 0 ? -1 : 1;
      // Overwriting the only entry of the other sign would leave the column
      // without a sign again.
      int r;
      // In (1, 0, 0) the sign -1 is missing and row 0 holds the only +1, so drawing row 0 is
      // rejected. In (1, 0, 1) any row will do. The n_rows > 1 test ends the loop when the sole
      // row would be rejected forever.
      do {
        r = RandomIndex(0, n_rows);
      } while (n_rows > 1 && code[r][c] == -missing && (missing == -1 ? plus : minus) == 1);
      code[r][c] = missing;
    }
  }
}

// The whole code is drawn here, before the caller draws any member's sample, so the coding draws
// come first in the random sequence.
ECOCEnsemble *NewRandomCodeEnsemble(const GlobalParameters *params, int n_classes,
                                    const char *function) {
  ECOCEnsemble *ecoc = NewECOCEnsemble(params, n_classes, function);
  CreateRandomOutputCodingMatrix(ecoc->code, ecoc->T, n_classes);
  WriteCode(params, ecoc, n_classes, "AdaBoost.OC coding matrix");
  return ecoc;
}

// Only classes on the other side of the column count for an instance. With column (1, -1, -1),
// class 0 and weights (0, 0.1, 0.3), the share is 0.4 before division by the total U.
void ColumnCutDistribution(const ECOCEnsemble *ecoc, int t, double **weight, const int *classes,
                           int n, int n_classes, double *d) {
  double U = 0.0;
  for (int i = 0; i < n; i++) {
    const int mu_y = ecoc->code[classes[i]][t];
    d[i] = 0.0;
    for (int k = 0; k < n_classes; k++)
      if (ecoc->code[k][t] != mu_y) d[i] += weight[i][k];
    U += d[i];
  }
  // When no weight crosses the cut, the distribution falls back to uniform, which avoids dividing
  // by zero and still leaves something to sample from.
  for (int i = 0; i < n; i++) d[i] = U > 0.0 ? d[i] / U : 1.0 / n;
}

// Turns d into running sums, draws the member's sample from them, relabels the sample for column t
// and trains on it. cdf is scratch space of set.n entries, overwritten on each call.
void TrainColumnMember(const GlobalParameters *params, ECOCEnsemble *ecoc, int t,
                       const EnsembleSet &set, MemberArrays *m, const double *d, double *cdf) {
  // A shallow copy: only the class count differs, and the caller's set keeps its multi-class view
  // for the other steps.
  EnsembleSet pair = set;
  pair.n_classes = 2;
  RunningSums(d, cdf, set.n);
  DrawMemberArrays(m, set, cdf);
  // source maps a sampled row back to its instance in the full set. Labels are rewritten on the
  // sample only, so set.labels stays multi-class for the next column.
  for (int i = 0; i < m->n; i++) m->labels[i] = ColumnLabel(ecoc, set.labels[m->source[i]], t);
  TrainMember(params, ecoc->base, *m, pair, &ecoc->bcs[t], nullptr);
}

// Set to 0, each member is applied again to the instances instead of reusing the classes kept from
// its growth.
int output_code_kept_classes = 1;

// Writes +1 or -1 for each instance of the full set, not just the sampled ones. Pass the arrays
// that member t was just trained on, before the next draw, or NULL to have the member applied.
void ColumnMemberSigns(const GlobalParameters *params, const ECOCEnsemble *ecoc, int t,
                       const EnsembleSet &set, int *h, const MemberArrays *m) {
  const int n = set.n;
  if (const int *kept = KeptColumnClasses(ecoc, t, set, m)) {
    for (int i = 0; i < n; i++) h[i] = 2 * kept[i] - 1;
    return;
  }
#pragma omp parallel for schedule(dynamic, 1) if (n >= kParallelInstanceMinimum)
  // Each pass writes only its own h[i], so the order in which threads take the instances does not
  // matter.
  for (int i = 0; i < n; i++)
    h[i] =
        2 * OutputCodeMemberAnswer(params, ecoc, t, set.data[i], set.n_features, set.n_classes,
                                   set.sparse ? set.sparse[i] : nullptr, set.features, set.data, n,
                                   set.labels, set.subset, set.labels[i], set.sparse, nullptr) -
        1;
}

// Each round takes the weights across the column's cut, trains a member on a sample drawn from
// them, collects its signs on all instances, and sets alpha and the new D from its errors. The ecc
// flag chooses the error and update rule, and eta acts only in the ECC branch.
ECOCEnsemble *TrainAdaBoostOC(const GlobalParameters *params, double **rows, int n,
                              const int *classes, int n_features, int n_classes, double eta,
                              int **sparse, const int *subset, const int *features, bool ecc) {
  ECOCEnsemble *ecoc = NewRandomCodeEnsemble(params, n_classes, "TrainAdaBoostOC");
  const int T = ecoc->T, K = n_classes, base = ecoc->base;

  double **D;
  AllocateScalarMatrix(&D, n, K);
  // Spreads a total of 1 over the wrong classes: with n = 10 and K = 3 there are 20 entries of
  // 0.05. The entry of an instance's own class starts at 0 and stays there, because the updates
  // only multiply.
  const double start = 1.0 / ((K > 1 ? K - 1.0 : 1.0) * n);
  for (int i = 0; i < n; i++)
    for (int k = 0; k < K; k++) D[i][k] = k == classes[i] ? 0.0 : start;
  double *A, *cdf;
  int *h;
  AllocateOrExit(&A, static_cast<uint32_t>(n), "TrainAdaBoostOC", "d_t");
  AllocateOrExit(&cdf, static_cast<uint32_t>(n), "TrainAdaBoostOC", "cdf");
  AllocateOrExit(&h, static_cast<uint32_t>(n), "TrainAdaBoostOC", "h_t");
  const EnsembleSet set = {rows, n, classes, n_features, K, sparse, subset, features};
  MemberArrays m{};
  AllocateMemberArrays(&m, set, "TrainAdaBoostOC");
  // Kept outside the loop so that its buffers are reused from round to round.
  ColumnSet column;

  for (int t = 0; t < T; t++) {
    // The instances' share of D across the column's cut, and the sample it draws.
    ColumnCutDistribution(ecoc, t, D, classes, n, K, A);
    TrainColumnMember(params, ecoc, t, set, &m, A, cdf);

    if (const int *kept = KeptColumnClasses(ecoc, t, set, &m)) {
      for (int i = 0; i < n; i++) h[i] = 2 * kept[i] - 1;
    } else {
      // Filled once per round for a lazy base learner, so the calls below need not rebuild it per
      // instance. For other learners it stays empty and is not read.
      if (LearnerKeepsTrainingClasses(base)) FillColumnSet(ecoc, t, classes, subset, n, &column);
      for (int i = 0; i < n; i++)
        h[i] =
            2 * MemberAnswer(params, ecoc, t, rows[i], n_features, K, sparse ? sparse[i] : nullptr,
                             features, rows, n, classes, subset, classes[i], sparse, &column) -
            1;
    }

    if (ecc) {
      // A sums to 1 over the instances, so eps is a share between 0 and 1, as CodeAlpha expects.
      double eps = 0.0;
      for (int i = 0; i < n; i++)
        if (h[i] != ecoc->code[classes[i]][t]) eps += A[i];
      const double a = ecoc->alpha[t] = CodeAlpha(params, eps, eta);
      for (int i = 0; i < n; i++) {
        const int mu_y = ecoc->code[classes[i]][t];
        // Classes on the same side as the true one have a difference of 0 and keep their weight.
        // Across the cut the difference is 2 or -2: with a = 0.35, a correct answer scales the
        // weight by exp(-0.7) = 0.50 and a wrong one by exp(0.7) = 2.01.
        for (int k = 0; k < K; k++) D[i][k] *= std::exp(-a * h[i] * (mu_y - ecoc->code[k][t]));
      }
    } else {
      double eps = 0.0;
      for (int i = 0; i < n; i++) {
        const int wrong = h[i] != ecoc->code[classes[i]][t];
        // A class across the cut counts 0 when the member is right and 2 when it is wrong, while
        // one on the true class's side counts 1 either way. Halved below, such a pair adds half
        // its weight to eps whatever the member answers.
        for (int k = 0; k < K; k++) eps += D[i][k] * (wrong + (h[i] == ecoc->code[k][t]));
      }
      eps *= 0.5;
      const double a = ecoc->alpha[t] = CodeAlpha(params, eps, 1.0);
      for (int i = 0; i < n; i++) {
        const int wrong = h[i] != ecoc->code[classes[i]][t];
        // The second indicator enters with weight 1, not 2 alpha.
        for (int k = 0; k < K; k++)
          D[i][k] *= std::exp(2.0 * a * wrong + (h[i] == ecoc->code[k][t] ? 1.0 : 0.0));
      }
    }
    // The updates change the total of D, and the next round's error in the OC branch reads its
    // entries as shares of 1.
    NormalizeMatrix(D, n, K);
  }

  FreeMemberArrays(&m);
  FreeScalarMatrix(&D, n);
  FREE(A);
  FREE(cdf);
  FREE(h);
  return ecoc;
}

// Unlike the boosting trainer, this one draws no weighted samples: each member learns the full set
// under its column's mask, independently of the others, so the members can be trained in parallel.
ECOCEnsemble *TrainECOC(const GlobalParameters *params, double **rows, int n, const int *classes,
                        int n_features, int n_classes, int **sparse, const int *subset,
                        const int *features, bool sparse_code) {
  ECOCEnsemble *ecoc = NewECOCEnsemble(params, n_classes, "TrainECOC");
  const int T = ecoc->T;
  if (sparse_code)
    CreateSparseRandomOutputCodingMatrix(ecoc->code, T, n_classes);
  else
    CreateRandomOutputCodingMatrix(ecoc->code, T, n_classes);
  WriteCode(params, ecoc, n_classes, "ECOC coding matrix");
  std::vector<unsigned> seeds(T > 0 ? T : 1);
  // The seeds are drawn before the parallel loop, so a member's random numbers depend on its index
  // t and not on the thread or the order in which it runs.
  DrawMemberSeeds(seeds.data(), T);
#pragma omp parallel for schedule(dynamic, 1)
  for (int t = 0; t < T; t++) {
    ColumnSet column;
    FillColumnSet(ecoc, t, classes, subset, n, &column);
    // Training takes a non-const parameter pointer, so each member gets a copy of its own rather
    // than sharing one between threads.
    GlobalParameters own = *params;
    MemberRandomState state;
    SeedMemberRandomState(&state, seeds[t]);
    // The scope object must live until the training call returns, so that the member draws from
    // its own seeded state.
    MemberRandomScope scope(&state);
    ClassifierTraining(&own, ecoc->base, rows, n, column.labels.data(), n_features, 2, sparse,
                       features, column.mask.data(), true, &ecoc->bcs[t], nullptr, nullptr);
  }
  return ecoc;
}

int OutputCodeMemberAnswer(const GlobalParameters *params, const ECOCEnsemble *ecoc, int t,
                           const double *x, int n_features, int n_classes, const int *x_index,
                           const int *features, double **train_rows, int n_train,
                           const int *train_classes, const int *train_subset, int true_class,
                           int **train_sparse, double *p) {
  return MemberAnswer(params, ecoc, t, x, n_features, n_classes, x_index, features, train_rows,
                      n_train, train_classes, train_subset, true_class, train_sparse, nullptr, p);
}

// Each member adds its alpha to all the classes whose code agrees with its answer, and the class
// with the largest sum wins. probabilities and margin may each be NULL.
int AdaBoostOCOutput(const GlobalParameters *params, const ECOCEnsemble *ecoc, const double *x,
                     int n_features, int n_classes, const int *x_index, const int *features,
                     double **train_rows, int n_train, const int *train_classes,
                     const int *train_subset, int true_class, int **train_sparse,
                     double *probabilities, double *margin) {
  std::vector<double> p(n_classes > 0 ? n_classes : 1, 0.0);
  for (int t = 0; t < ecoc->T; t++) {
    const int b =
        MemberAnswer(params, ecoc, t, x, n_features, n_classes, x_index, features, train_rows,
                     n_train, train_classes, train_subset, true_class, train_sparse, nullptr);
    // An answer of 1 matches code +1 and an answer of 0 matches code -1. Code 0 makes the right
    // side 1, which 2b cannot equal, so a class the member was not trained on gets no vote from
    // it.
    for (int k = 0; k < n_classes; k++)
      if (2 * b == ecoc->code[k][t] + 1) p[k] += ecoc->alpha[t];
  }
  const int c = IndexOfMaximumOfScalarVector(p.data(), n_classes);
  NormalizeVector(p.data(), n_classes);
  if (probabilities)
    for (int k = 0; k < n_classes; k++) probabilities[k] = p[k];
  // With shares (0.5, 0.3, 0.2) the winner is class 0: a true class 0 gives 0.5 - 0.3 = 0.2, and a
  // true class 1 gives 0.3 - 0.5 = -0.2. A true class out of range counts as share 0.
  if (margin) {
    if (c != true_class) {
      *margin = (true_class >= 0 && true_class < n_classes ? p[true_class] : 0.0) - p[c];
    } else {
      // The very low start lets any share replace it, negative ones included, as alphas can be
      // below zero. With one class there is no rival and 0 is subtracted.
      double other = n_classes > 1 ? -1e300 : 0.0;
      for (int k = 0; k < n_classes; k++)
        if (k != c && p[k] > other) other = p[k];
      *margin = p[c] - other;
    }
  }
  return c;
}

// Releases what the record holds but not the record itself, which FreeAdaBoostOCSlot frees.
// n_classes must be the count used in training, since it is the number of rows of the code.
void FreeAdaBoostOC(ECOCEnsemble *ecoc, const GlobalParameters *params, int n_classes,
                    int n_features) {
  FREE(ecoc->alpha);
  if (ecoc->bcs == nullptr) OnErrorExit(kMemoryError, "Attempt to free NULL pointer");
  // The members go before the array that holds them, and are released as two-class models, as they
  // were trained.
  for (int t = 0; t < ecoc->T; t++)
    ClassifierFree(params, &ecoc->bcs[t], ecoc->base, 2, n_features, nullptr);
  FreeIntegerMatrix(&ecoc->code, n_classes);
  FREE(ecoc->bcs);
}

void FreeAdaBoostOCSlot(void **slot, const GlobalParameters *params, int n_classes,
                        int n_features) {
  if (slot == nullptr || *slot == nullptr)
    OnErrorExit(kMemoryError, "Attempt to free NULL pointer");
  // The record is freed through this local pointer, so the caller's slot has to be cleared
  // separately afterwards.
  ECOCEnsemble *ecoc = ECOCEnsembleOf(slot);
  FreeAdaBoostOC(ecoc, params, n_classes, n_features);
  FREE(ecoc);
  *slot = nullptr;
}

// ---- The record of the learner table ----------------------------------------------

static void TrainOutputCodeLearner(const GlobalParameters *o, const LearnerRow &row,
                                   const LearnerTrainingSet &t, LearnerModel *, void **ensemble) {
  // OC and the two ECC variants share one trainer: plain ECC runs with eta 1, and SECC is the same
  // rule with the configured eta. The two ECOC variants differ only in whether codes of 0 may
  // occur.
  switch (static_cast<OutputCodeVariant>(row.flag)) {
    case OUTPUT_CODE_OC:
    case OUTPUT_CODE_ECC:
      *ensemble = TrainAdaBoostOC(o, t.rows, t.n, t.labels, t.F, t.C, 1.0, t.index, t.instance_mask,
                                  t.mask, row.flag == OUTPUT_CODE_ECC);
      return;
    case OUTPUT_CODE_SECC:
      *ensemble = TrainAdaBoostOC(o, t.rows, t.n, t.labels, t.F, t.C, o->adaboost_secc_eta, t.index,
                                  t.instance_mask, t.mask, true);
      return;
    case OUTPUT_CODE_ECOC:
    case OUTPUT_CODE_ECOC_SPARSE:
      *ensemble = TrainECOC(o, t.rows, t.n, t.labels, t.F, t.C, t.index, t.instance_mask, t.mask,
                            row.flag == OUTPUT_CODE_ECOC_SPARSE);
      return;
  }
}

// The table uses this function in two places, which works because v is handed on as the optional
// probabilities.
int OutputCodeLearnerOutput(const GlobalParameters *o, const LearnerRow &, const LearnerQuery &q,
                            const LearnerModel *, void *const *ensemble, double *v) {
  return AdaBoostOCOutput(o, ECOCEnsembleOf(ensemble), q.x, q.F, q.C, q.x_index, q.mask, q.T, q.nT,
                          q.TL, q.TM, q.y, q.TI, v, nullptr);
}
// The margin is measured against q.y, so the query must carry the true class for it to mean
// anything.
double OutputCodeLearnerMargin(const GlobalParameters *o, const LearnerRow &, const LearnerQuery &q,
                               const LearnerModel *, void *const *ensemble) {
  double margin = 0.0;
  AdaBoostOCOutput(o, ECOCEnsembleOf(ensemble), q.x, q.F, q.C, q.x_index, q.mask, q.T, q.nT, q.TL,
                   q.TM, q.y, q.TI, nullptr, &margin);
  return margin;
}
void FreeOutputCodeLearner(const GlobalParameters *o, const LearnerRow &, LearnerModel *,
                           void **ensemble, int C, int F) {
  FreeAdaBoostOCSlot(ensemble, o, C, F);
}

// The entries are positional, so their order has to follow the fields of LearnerFamily.
const LearnerFamily kOutputCodeLearners = {"Output codes",
                                           LEARNER_ENSEMBLE_SLOT,
                                           TrainOutputCodeLearner,
                                           OutputCodeLearnerOutput,
                                           OutputCodeLearnerOutput,
                                           TwoClassFromProbabilities,
                                           OutputCodeLearnerMargin,
                                           FreeOutputCodeLearner,
                                           WarnNoHyperParameterSearch,
                                           kNoRefusal};
