// SVM prediction: decision values, the one-against-one vote, the one-class sign,
// the regression value and class probabilities by pairwise coupling (Wu, Lin and
// Weng, "Probability estimates for multi-class classification by pairwise
// coupling", JMLR 5, 2004, method 2).
#include <algorithm>
#include <cmath>
#include <vector>

#include "core/error.h"
#include "svm/kernel.h"
#include "svm/svm.h"

namespace {

// With a negative A, a larger decision value gives a larger probability. For A = -2, B = 0 and a
// decision value of 1, f is -2 and the result is 1 / (1 + exp(-2)), about 0.88.
double SigmoidPredict(double decision_value, double A, double B) {
  const double f = decision_value * A + B;
  // Two forms of the same value, each safe from overflow on its side of 0.
  if (f >= 0) return exp(-f) / (1.0 + exp(-f));
  return 1.0 / (1 + exp(f));
}

// Solves the coupled problem for k classes from the pairwise estimates r.
void MulticlassProbability(int k, double **r, double *p) {
  const int max_iter = std::max(100, k);
  std::vector<std::vector<double>> Q(k, std::vector<double>(k));
  std::vector<double> Qp(k);
  const double eps = 0.005 / k;
  for (int t = 0; t < k; t++) {
    p[t] = 1.0 / k;
    Q[t][t] = 0;
    for (int j = 0; j < t; j++) {
      Q[t][t] += r[j][t] * r[j][t];
      // Q is symmetric, so the entries left of the diagonal are copied from rows already built; t
      // must therefore run upwards.
      Q[t][j] = Q[j][t];
    }
    for (int j = t + 1; j < k; j++) {
      Q[t][t] += r[j][t] * r[j][t];
      Q[t][j] = -r[j][t] * r[t][j];
    }
  }
  for (int iter = 0; iter < max_iter; iter++) {
    double pQp = 0;
    for (int t = 0; t < k; t++) {
      Qp[t] = 0;
      for (int j = 0; j < k; j++) Qp[t] += Q[t][j] * p[j];
      pQp += p[t] * Qp[t];
    }
    // At the minimum of p'Qp with the sum of p fixed at 1, the entries of Qp all equal pQp, so the
    // largest gap serves as the stopping test.
    double max_error = 0;
    for (int t = 0; t < k; t++) max_error = std::max(max_error, fabs(Qp[t] - pQp));
    if (max_error < eps) break;
    for (int t = 0; t < k; t++) {
      // The step changes p[t] alone, and dividing by 1 + diff then brings the sum of p back to 1.
      // Q[t][t] must not be 0 here; the clipping in ProbabilityFromDecisionValues sees to that.
      // pQp is updated before the inner loop because it needs the old Qp[t].
      const double diff = (-Qp[t] + pQp) / Q[t][t];
      p[t] += diff;
      pQp = (pQp + diff * (diff * Q[t][t] + 2 * Qp[t])) / (1 + diff) / (1 + diff);
      for (int j = 0; j < k; j++) {
        Qp[j] = (Qp[j] + diff * Q[t][j]) / (1 + diff);
        p[j] /= (1 + diff);
      }
    }
  }
}

}  // namespace

// dec_values needs room for one value with one-class and regression models, and for nr_class *
// (nr_class - 1) / 2 values with classification. The result is 1 or -1, the regression value or
// the winning label; a classification model without classes returns 0 and writes no decision
// value.
double svm_predict_values(const svm_model *model, const svm_node *x, double *dec_values) {
  const int type = model->parameters.svm_type;
  if (type == ONE_CLASS || type == EPSILON_SVR || type == NU_SVR) {
    const double *sv_coef = model->coefficients[0];
    double sum = 0;
    for (int i = 0; i < model->total_sv; i++)
      sum += sv_coef[i] * Kernel::k_function(x, model->SV[i], model->parameters);
    sum -= model->rho[0];
    dec_values[0] = sum;
    if (type == ONE_CLASS) return (sum > 0) ? 1 : -1;
    return sum;
  }

  const int nr_class = model->nr_class;
  // A model trained on no rows knows no class.
  if (nr_class < 1) return 0;
  const int l = model->total_sv;
  std::vector<double> kvalue(l);
  if (model->packed_sv != nullptr && RowAllowsDenseDot(x)) {
    const PackedRows &packed = BlockPack(*model->packed_sv);
    if (svm_dots_over_entries) {
      DotsOfRowWithPackedRows(x, packed, kvalue.data());
    } else {
      std::vector<double> dense(packed.width);
      ScatterRow(x, packed.width, dense.data());
      DotsWithPackedRows(dense.data(), packed, kvalue.data());
    }
    const svm_parameter &param = model->parameters;
    // PackSupportVectors packs only for kernels that follow from the dot product, so the last two
    // arguments can stay 0; for LINEAR the dot product already is the kernel value.
    if (param.kernel_type != LINEAR)
      for (int i = 0; i < l; i++)
        kvalue[i] =
            Kernel::FromDot(param.kernel_type, param.degree, param.gamma, param.coef0, kvalue[i], 0, 0);
  } else {
    // One buffer serves the whole loop: SupportVectorRow may unpack into it, so a row is valid
    // only until the next call. Reading model->SV directly would fail once
    // KeepSupportVectorsOnlyPacked has nulled its entries.
    std::vector<svm_node> buffer(SupportVectorRowCapacity(model));
    for (int i = 0; i < l; i++)
      kvalue[i] =
          Kernel::k_function(x, SupportVectorRow(model, i, buffer.data()), model->parameters);
  }
  return PredictFromKernelValues(model, kvalue.data(), dec_values);
}

bool PredictionKernelOfDots(int kernel_type) {
  return kernel_type == LINEAR || kernel_type == POLY || kernel_type == SIGMOID;
}

void PackSupportVectors(svm_model *model) {
  const int type = model->parameters.svm_type;
  if ((type != C_SVC && type != NU_SVC) || model->nr_class < 1 ||
      !PredictionKernelOfDots(model->parameters.kernel_type))
    return;
  PackedRows packed;
  if (!PackKernelRows(model->total_sv, model->SV, &packed)) return;
  ALLOCATE(model->packed_sv, 1);
  *model->packed_sv = packed;
}

long svm_rows_only_packed_from = 1L << 20;

// Drops the support vector nodes once the pack can stand in for them, and marks this with
// owns_rows = 2. The rows must belong to the model, contain no stored zero and take at least
// svm_rows_only_packed_from bytes; otherwise the model stays unchanged.
void KeepSupportVectorsOnlyPacked(svm_model *model) {
  if (model->owns_rows != 1 || model->packed_sv == nullptr || model->total_sv <= 0) return;
  long nodes = 0;
  for (int i = 0; i < model->total_sv; i++) {
    const svm_node *p = model->SV[i];
    for (; p->index != -1; ++p)
      if (p->value == 0) return;
    nodes += p - model->SV[i] + 1;
  }
  if (nodes * static_cast<long>(sizeof(svm_node)) < svm_rows_only_packed_from) return;
  // The spectrum pointers sit in the first node of each row, so their caches must be freed before
  // the nodes are.
  for (int i = 0; i < model->total_sv; i++) {
    if (model->SV[i][0].spectrum != nullptr) {
      FreeSpectrumCache(model->SV[i][0].spectrum);
      FREE(model->SV[i][0].spectrum);
    }
  }
  // The rows share one block that begins at SV[0], so a single free releases them; the pointers
  // are then cleared because they would dangle.
  svm_node *block = model->SV[0];
  FREE(block);
  for (int i = 0; i < model->total_sv; i++) model->SV[i] = nullptr;
  model->owns_rows = 2;
}

// An unpacked row has at most width entries plus the closing node. Other models hand out their own
// rows and leave the buffer unused, so 1 is enough.
int SupportVectorRowCapacity(const svm_model *model) {
  return model->owns_rows == 2 ? model->packed_sv->width + 1 : 1;
}

const svm_node *SupportVectorRow(const svm_model *model, int i, svm_node *buffer) {
  if (model->owns_rows != 2) return model->SV[i];
  PackedRowNodes(*model->packed_sv, i, buffer);
  return buffer;
}

void FreeSupportVectorPack(svm_model *model) {
  if (model->packed_sv == nullptr) return;
  FreeKernelRows(model->packed_sv);
  FREE(model->packed_sv);
}

// kvalue[i] must belong to support vector i, with the support vectors grouped by class in label
// order, and there must be at least one class. dec_values is written in pair order: for three
// classes (0, 1), (0, 2), (1, 2).
double PredictFromKernelValues(const svm_model *model, const double *kvalue, double *dec_values) {
  const int nr_class = model->nr_class;
  std::vector<int> start(nr_class);
  start[0] = 0;
  for (int i = 1; i < nr_class; i++) start[i] = start[i - 1] + model->nr_sv[i - 1];
  std::vector<int> vote(nr_class, 0);
  int p = 0;
  for (int i = 0; i < nr_class; i++) {
    for (int j = i + 1; j < nr_class; j++) {
      double sum = 0;
      const int si = start[i];
      const int sj = start[j];
      const int ci = model->nr_sv[i];
      const int cj = model->nr_sv[j];
      // A support vector has one coefficient for each other class, so the row index skips its own
      // class: for pair (0, 2), class 0 reads coefficients[1] and class 2 reads coefficients[0].
      const double *coef1 = model->coefficients[j - 1];
      const double *coef2 = model->coefficients[i];
      for (int k = 0; k < ci; k++) sum += coef1[si + k] * kvalue[si + k];
      for (int k = 0; k < cj; k++) sum += coef2[sj + k] * kvalue[sj + k];
      sum -= model->rho[p];
      dec_values[p] = sum;
      if (dec_values[p] > 0)
        ++vote[i];
      else
        ++vote[j];
      p++;
    }
  }
  int vote_max_idx = 0;
  // The strict comparison gives a tie to the class listed first; with one vote each for three
  // classes, label[0] is returned.
  for (int i = 1; i < nr_class; i++)
    if (vote[i] > vote[vote_max_idx]) vote_max_idx = i;
  return model->label[vote_max_idx];
}

double svm_predict(const svm_model *model, const svm_node *x) {
  const int nr_class = model->nr_class;
  const int type = model->parameters.svm_type;
  const int count = (type == ONE_CLASS || type == EPSILON_SVR || type == NU_SVR)
                        ? 1
                        : nr_class * (nr_class - 1) / 2;
  std::vector<double> dec_values(count > 0 ? count : 1);
  return svm_predict_values(model, x, dec_values.data());
}

double ProbabilityFromDecisionValues(const svm_model *model, const double *dec_values,
                                     double *prob_estimates) {
  const int nr_class = model->nr_class;
  const double min_prob = 1e-7;
  std::vector<std::vector<double>> pairwise(nr_class, std::vector<double>(nr_class));
  std::vector<double *> rows(nr_class);
  for (int i = 0; i < nr_class; i++) rows[i] = pairwise[i].data();
  int k = 0;
  for (int i = 0; i < nr_class; i++) {
    for (int j = i + 1; j < nr_class; j++) {
      const double s = SigmoidPredict(dec_values[k], model->probA[k], model->probB[k]);
      // An estimate of exactly 0 or 1 could let a diagonal entry of Q reach 0 in
      // MulticlassProbability. A sigmoid value of 1 becomes 0.9999999 and its counterpart about
      // 1e-7.
      pairwise[i][j] = std::min(std::max(s, min_prob), 1 - min_prob);
      pairwise[j][i] = 1 - pairwise[i][j];
      k++;
    }
  }
  if (nr_class == 2) {
    prob_estimates[0] = pairwise[0][1];
    prob_estimates[1] = pairwise[1][0];
  } else {
    MulticlassProbability(nr_class, rows.data(), prob_estimates);
  }
  // The label follows the probabilities, not the votes, so it can differ from what svm_predict
  // returns for the same row.
  int prob_max_idx = 0;
  for (int i = 1; i < nr_class; i++)
    if (prob_estimates[i] > prob_estimates[prob_max_idx]) prob_max_idx = i;
  return model->label[prob_max_idx];
}

// Without sigmoids, or with fewer than two classes, this falls back to svm_predict and leaves
// prob_estimates unwritten.
double svm_predict_probability(const svm_model *model, const svm_node *x, double *prob_estimates) {
  const int type = model->parameters.svm_type;
  if ((type != C_SVC && type != NU_SVC) || model->probA == nullptr || model->probB == nullptr)
    return svm_predict(model, x);
  const int nr_class = model->nr_class;
  if (nr_class < 2) return svm_predict(model, x);
  std::vector<double> dec_values(nr_class * (nr_class - 1) / 2);
  svm_predict_values(model, x, dec_values.data());
  return ProbabilityFromDecisionValues(model, dec_values.data(), prob_estimates);
}

// States what the batch predictors below need: they read probA and probB, and two of them
// packed_sv, without checking.
bool PredictsProbabilityOfRows(const svm_model *model) {
  const int type = model->parameters.svm_type;
  return (type == C_SVC || type == NU_SVC) && model->probA != nullptr &&
         model->probB != nullptr && model->nr_class >= 2 && model->packed_sv != nullptr;
}

namespace {

// PredictProbabilityOfRows with each row's dot products with the packed support
// vectors written by dots(out), out[q] for row q.
template <typename Dots>
void PredictProbabilityFromDots(const svm_model *model, int rows, double *prob_estimates,
                                double *predicted, Dots dots) {
  const size_t l = static_cast<size_t>(model->total_sv);
  const svm_parameter &param = model->parameters;
  std::vector<double> kvalue(static_cast<size_t>(rows) * l);
  std::vector<double *> out(rows);
  for (int q = 0; q < rows; q++) out[q] = kvalue.data() + q * l;
  dots(out.data());
  if (param.kernel_type != LINEAR)
    for (double &k : kvalue)
      k = Kernel::FromDot(param.kernel_type, param.degree, param.gamma, param.coef0, k, 0, 0);
  const int nr_class = model->nr_class;
  std::vector<double> dec_values(nr_class * (nr_class - 1) / 2);
  for (int q = 0; q < rows; q++) {
    PredictFromKernelValues(model, out[q], dec_values.data());
    predicted[q] = ProbabilityFromDecisionValues(
        model, dec_values.data(), prob_estimates + static_cast<size_t>(q) * nr_class);
  }
}

}  // namespace

void PredictProbabilityOfRows(const svm_model *model, const svm_node *const *x, int rows,
                              double *prob_estimates, double *predicted) {
  PredictProbabilityFromDots(model, rows, prob_estimates, predicted, [&](double *const *out) {
    DotsOfRowsWithPackedRows(x, rows, BlockPack(*model->packed_sv), out);
  });
}

void PredictProbabilityOfDenseRows(const svm_model *model, const double *const *xd, int features,
                                   int rows, double *prob_estimates, double *predicted) {
  PredictProbabilityFromDots(model, rows, prob_estimates, predicted, [&](double *const *out) {
    DotsOfDenseRowsWithPackedRows(xd, features, rows, BlockPack(*model->packed_sv), out);
  });
}

// columns[j] holds the dot products of support vector j with a run of rows, of which rows first to
// first + rows - 1 are taken. They must be plain dot products, as the kernel function is applied
// afterwards.
void PredictProbabilityOfColumns(const svm_model *model, const double *const *columns, int first,
                                 int rows, double *prob_estimates, double *predicted) {
  PredictProbabilityFromDots(model, rows, prob_estimates, predicted, [&](double *const *out) {
    for (int q = 0; q < rows; q++)
      for (int j = 0; j < model->total_sv; j++) out[q][j] = columns[j][first + q];
  });
}
