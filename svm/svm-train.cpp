// SVM training: one problem per svm type, one-against-one classification with
// weighted costs, Platt sigmoids from an internal 5-fold cross-validation (Platt
// 2000, with the Newton method of Lin, Lin and Weng, "A note on Platt's
// probabilistic outputs", Machine Learning 68, 2007), the Laplace scale of
// regression residuals, and n-fold cross-validation.
//
// Every shuffle draws from MemberRand: the C library's rand(), or the generator of
// the member being trained in a parallel loop, so a run reproduces its models with
// any number of threads when its loops give their members generators of their own.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/error.h"
#include "core/random.h"
#include "svm/kernel.h"
#include "svm/solver.h"
#include "svm/svm.h"

namespace {

// alpha is a heap array with one entry per row of the solved problem, and whoever receives the
// struct must free it. The entries are ready to use as coefficients in the decision sum, with the
// label's sign already included.
struct pair_solution {
  double *alpha;
  double rho;
};

void solve_c_svc(const svm_problem *prob, const svm_parameter *param, double *alpha,
                 Solver::SolutionInfo *si, double Cp, double Cn, KernelTableView view) {
  const int l = prob->l;
  std::vector<double> minus_ones(l, -1.0);
  std::vector<schar> y(l);
  for (int i = 0; i < l; i++) {
    alpha[i] = 0;
    y[i] = prob->y[i] > 0 ? +1 : -1;
  }
  Solver s;
  SVC_Q Q(*prob, *param, y.data(), view);
  s.Solve(l, Q, minus_ones.data(), y.data(), alpha, Cp, Cn, param->eps, si, param->shrinking);
  // Folding the label into alpha lets prediction sum coefficient times kernel value without
  // knowing the labels.
  for (int i = 0; i < l; i++) alpha[i] *= y[i];
}

void solve_nu_svc(const svm_problem *prob, const svm_parameter *param, double *alpha,
                  Solver::SolutionInfo *si, KernelTableView view) {
  const int l = prob->l;
  const double nu = param->nu;
  std::vector<schar> y(l);
  for (int i = 0; i < l; i++) y[i] = prob->y[i] > 0 ? +1 : -1;
  // Each class starts with a total of nu * l / 2, handed out in row order with at most 1 per row:
  // l = 10 and nu = 0.5 give 2.5, so the rows of a class get 1, 1, 0.5 and then 0. A class needs
  // at least nu * l / 2 rows for its total to fit.
  double sum_pos = nu * l / 2;
  double sum_neg = nu * l / 2;
  for (int i = 0; i < l; i++) {
    if (y[i] == +1) {
      alpha[i] = std::min(1.0, sum_pos);
      sum_pos -= alpha[i];
    } else {
      alpha[i] = std::min(1.0, sum_neg);
      sum_neg -= alpha[i];
    }
  }
  std::vector<double> zeros(l, 0.0);
  Solver_NU s;
  SVC_Q Q(*prob, *param, y.data(), view);
  s.Solve(l, Q, zeros.data(), y.data(), alpha, 1.0, 1.0, param->eps, si, param->shrinking);
  // Dividing by r puts the solution on the scale of C-SVC, where the margin lies at decision
  // values of 1 and -1. alpha and rho must be scaled alike, or the sign of a decision value could
  // change; the objective is quadratic in alpha, hence r * r.
  const double r = si->r;
  for (int i = 0; i < l; i++) alpha[i] *= y[i] / r;
  si->rho /= r;
  si->objective /= (r * r);
  si->upper_bound_positive = 1 / r;
  si->upper_bound_negative = 1 / r;
}

void solve_one_class(const svm_problem *prob, const svm_parameter *param, double *alpha,
                     Solver::SolutionInfo *si) {
  const int l = prob->l;
  std::vector<double> zeros(l, 0.0);
  std::vector<schar> ones(l, 1);
  // The alphas must sum to nu * l: for l = 10 and nu = 0.25, n is 2 and the start is 1, 1, 0.5,
  // then zeros. With nu = 1, n equals l and the guard keeps alpha[n] from being written past the
  // end.
  const int n = static_cast<int>(param->nu * prob->l);
  for (int i = 0; i < n && i < l; i++) alpha[i] = 1;
  if (n < l) alpha[n] = param->nu * prob->l - n;
  for (int i = n + 1; i < l; i++) alpha[i] = 0;
  Solver s;
  ONE_CLASS_Q Q(*prob, *param);
  s.Solve(l, Q, zeros.data(), ones.data(), alpha, 1.0, 1.0, param->eps, si, param->shrinking);
}

// Regression is solved with 2 * l variables, where i and i + l stand for the two directions in
// which row i can miss its target. They have opposite signs in y, and their difference is the
// row's one coefficient.
void solve_epsilon_svr(const svm_problem *prob, const svm_parameter *param, double *alpha,
                       Solver::SolutionInfo *si) {
  const int l = prob->l;
  std::vector<double> alpha2(2 * l), linear_term(2 * l);
  std::vector<schar> y(2 * l);
  for (int i = 0; i < l; i++) {
    alpha2[i] = 0;
    linear_term[i] = param->p - prob->y[i];
    y[i] = 1;
    alpha2[i + l] = 0;
    linear_term[i + l] = param->p + prob->y[i];
    y[i + l] = -1;
  }
  Solver s;
  SVR_Q Q(*prob, *param);
  s.Solve(2 * l, Q, linear_term.data(), y.data(), alpha2.data(), param->C, param->C, param->eps, si,
          param->shrinking);
  for (int i = 0; i < l; i++) alpha[i] = alpha2[i] - alpha2[i + l];
}

void solve_nu_svr(const svm_problem *prob, const svm_parameter *param, double *alpha,
                  Solver::SolutionInfo *si) {
  const int l = prob->l;
  const double C = param->C;
  std::vector<double> alpha2(2 * l), linear_term(2 * l);
  std::vector<schar> y(2 * l);
  double sum = C * param->nu * l / 2;
  for (int i = 0; i < l; i++) {
    // Both halves start equal, so the coefficients start at 0 and the equality constraint holds.
    // With C = 1, nu = 0.5 and l = 10 the sum is 2.5, giving 1, 1, 0.5 and then 0.
    alpha2[i] = alpha2[i + l] = std::min(sum, C);
    sum -= alpha2[i];
    linear_term[i] = -prob->y[i];
    y[i] = 1;
    linear_term[i + l] = prob->y[i];
    y[i + l] = -1;
  }
  Solver_NU s;
  SVR_Q Q(*prob, *param);
  s.Solve(2 * l, Q, linear_term.data(), y.data(), alpha2.data(), C, C, param->eps, si,
          param->shrinking);
  for (int i = 0; i < l; i++) alpha[i] = alpha2[i] - alpha2[i + l];
}

// Solves one problem by svm type; the caller frees the returned alpha. The view
// serves the classification types' kernel values.
pair_solution svm_train_one(const svm_problem *prob, const svm_parameter *param, double Cp,
                            double Cn, KernelTableView view = {nullptr, nullptr}) {
  double *alpha;
  ALLOCATE(alpha, prob->l);
  Solver::SolutionInfo si;
  si.r = 0;
  switch (param->svm_type) {
    case C_SVC:
      solve_c_svc(prob, param, alpha, &si, Cp, Cn, view);
      break;
    case NU_SVC:
      solve_nu_svc(prob, param, alpha, &si, view);
      break;
    case ONE_CLASS:
      solve_one_class(prob, param, alpha, &si);
      break;
    case EPSILON_SVR:
      solve_epsilon_svr(prob, param, alpha, &si);
      break;
    case NU_SVR:
      solve_nu_svr(prob, param, alpha, &si);
      break;
  }
  pair_solution f;
  f.alpha = alpha;
  f.rho = si.rho;
  return f;
}

// Fits P(y = 1 | d) = 1 / (1 + exp(A d + B)) to decision values and labels.
void sigmoid_train(int l, const double *dec_values, const double *labels, double *A, double *B) {
  double prior1 = 0, prior0 = 0;
  for (int i = 0; i < l; i++) {
    if (labels[i] > 0)
      prior1 += 1;
    else
      prior0 += 1;
  }
  const int max_iter = 100;
  const double min_step = 1e-10;
  const double sigma = 1e-12;  // keeps the Hessian positive definite
  const double eps = 1e-5;
  // The targets are pulled in from 1 and 0 so that A stays finite on perfectly separated data: 8
  // positive and 3 negative rows give 9 / 10 = 0.9 and 1 / 5 = 0.2.
  const double hi_target = (prior1 + 1.0) / (prior1 + 2.0);
  const double lo_target = 1 / (prior0 + 2.0);
  std::vector<double> t(l);
  *A = 0.0;
  *B = log((prior0 + 1.0) / (prior1 + 1.0));
  double fval = 0.0;
  for (int i = 0; i < l; i++) {
    t[i] = labels[i] > 0 ? hi_target : lo_target;
    const double fApB = dec_values[i] * *A + *B;
    if (fApB >= 0)
      fval += t[i] * fApB + log(1 + exp(-fApB));
    else
      fval += (t[i] - 1) * fApB + log(1 + exp(fApB));
  }
  for (int iter = 0; iter < max_iter; iter++) {
    double h11 = sigma, h22 = sigma, h21 = 0.0, g1 = 0.0, g2 = 0.0;
    for (int i = 0; i < l; i++) {
      const double fApB = dec_values[i] * *A + *B;
      // q is 1 - p, computed on its own because the subtraction would lose digits when p is close
      // to 1.
      double p, q;
      if (fApB >= 0) {
        p = exp(-fApB) / (1.0 + exp(-fApB));
        q = 1.0 / (1.0 + exp(-fApB));
      } else {
        p = 1.0 / (1.0 + exp(fApB));
        q = exp(fApB) / (1.0 + exp(fApB));
      }
      const double d2 = p * q;
      h11 += dec_values[i] * dec_values[i] * d2;
      h22 += d2;
      h21 += dec_values[i] * d2;
      const double d1 = t[i] - p;
      g1 += dec_values[i] * d1;
      g2 += d1;
    }
    if (fabs(g1) < eps && fabs(g2) < eps) break;
    const double det = h11 * h22 - h21 * h21;
    const double dA = -(h22 * g1 - h21 * g2) / det;
    const double dB = -(-h21 * g1 + h11 * g2) / det;
    // gd is the slope of the loss along the Newton step, negative for a descent direction. A step
    // is accepted only if the loss falls by more than 0.0001 of what that slope promises;
    // otherwise it is halved.
    const double gd = g1 * dA + g2 * dB;
    double stepsize = 1;
    while (stepsize >= min_step) {
      const double newA = *A + stepsize * dA;
      const double newB = *B + stepsize * dB;
      double newf = 0.0;
      for (int i = 0; i < l; i++) {
        const double fApB = dec_values[i] * newA + newB;
        if (fApB >= 0)
          newf += t[i] * fApB + log(1 + exp(-fApB));
        else
          newf += (t[i] - 1) * fApB + log(1 + exp(fApB));
      }
      if (newf < fval + 0.0001 * stepsize * gd) {
        *A = newA;
        *B = newB;
        fval = newf;
        break;
      }
      stepsize = stepsize / 2.0;
    }
    // No step size down to min_step lowered the loss enough, so the last accepted A and B are
    // kept.
    if (stepsize < min_step) break;
  }
}

// Declared early because this function and the probability fit call each other: the fit trains
// sub-models for its folds. Those run with probability = 0, which ends the recursion after one
// level.
svm_model *TrainClassificationModel(const svm_problem *prob, const svm_parameter *param,
                                    KernelTableView view);

// Compares row addresses, not contents: two separate rows with equal values do not count as a
// repeat. The pointers are sorted in a copy, so x keeps its order.
bool ListsARowTwice(int l, svm_node *const *x) {
  if (l < 2) return false;
  std::vector<const svm_node *> rows(l);
  for (int i = 0; i < l; i++) rows[i] = x[i];
  std::sort(rows.begin(), rows.end());
  return std::adjacent_find(rows.begin(), rows.end()) != rows.end();
}

// The sigmoid of one class pair from 5-fold cross-validated decision values. The
// view's table, when there is one, serves the folds' solves and their decision
// values.
void svm_binary_svc_probability(const svm_problem *prob, const svm_parameter *param, double Cp,
                                double Cn, double *probA, double *probB, KernelTableView view) {
  const int nr_fold = 5;
  const int l = prob->l;
  std::vector<int> perm(l);
  std::vector<double> dec_values(l);
  for (int i = 0; i < l; i++) perm[i] = i;
  // A Fisher-Yates shuffle with one draw per row. Changing the number or order of draws changes
  // what later fits draw, and so their results.
  for (int i = 0; i < l; i++) {
    const int j = i + MemberRand() % (l - i);
    std::swap(perm[i], perm[j]);
  }
  for (int i = 0; i < nr_fold; i++) {
    // Integer division spreads the remainder: 12 rows give the bounds 0, 2, 4, 7, 9, 12. With
    // fewer than 5 rows some folds are empty.
    const int begin = i * l / nr_fold;
    const int end = (i + 1) * l / nr_fold;
    svm_problem subprob;
    subprob.l = l - (end - begin);
    std::vector<svm_node *> sub_x(subprob.l > 0 ? subprob.l : 1);
    std::vector<double> sub_y(subprob.l > 0 ? subprob.l : 1);
    subprob.x = sub_x.data();
    subprob.y = sub_y.data();
    std::vector<int> sub_ids(view.table != nullptr ? sub_x.size() : 0);
    int k = 0;
    for (int j = 0; j < l; j++) {
      // Jumps over the held-out rows; for the last fold j becomes l, and the next line stops
      // before perm is read past its end.
      if (j == begin) j = end;
      if (j == l) break;
      subprob.x[k] = prob->x[perm[j]];
      subprob.y[k] = prob->y[perm[j]];
      if (view.table != nullptr) sub_ids[k] = view.ids[perm[j]];
      k++;
    }
    int p_count = 0, n_count = 0;
    for (int j = 0; j < k; j++) {
      if (subprob.y[j] > 0)
        p_count++;
      else
        n_count++;
    }
    // Without both classes among the remaining rows there is nothing to separate, so the held-out
    // rows get a fixed value: 1 or -1 for the class that is left, 0 when no row is left.
    if (p_count == 0 && n_count == 0) {
      for (int j = begin; j < end; j++) dec_values[perm[j]] = 0;
    } else if (p_count > 0 && n_count == 0) {
      for (int j = begin; j < end; j++) dec_values[perm[j]] = 1;
    } else if (p_count == 0 && n_count > 0) {
      for (int j = begin; j < end; j++) dec_values[perm[j]] = -1;
    } else {
      // The copy at first shares the caller's weight arrays; they are replaced by new ones because
      // svm_destroy_param is later called on the copy. C = 1 with the weights Cp and Cn gives the
      // two classes exactly those costs, as training multiplies C by the weight.
      svm_parameter subparam = *param;
      subparam.probability = 0;
      subparam.C = 1.0;
      subparam.weight_count = 2;
      ALLOCATE(subparam.weight_labels, 2);
      ALLOCATE(subparam.weight, 2);
      subparam.weight_labels[0] = +1;
      subparam.weight_labels[1] = -1;
      subparam.weight[0] = Cp;
      subparam.weight[1] = Cn;
      const KernelTableView sub_view = {view.table, view.table ? sub_ids.data() : nullptr};
      svm_model *submodel = TrainClassificationModel(&subprob, &subparam, sub_view);
      const bool from_table =
          view.table != nullptr && PredictionKernelOfDots(subparam.kernel_type);
      std::vector<double> kvalue(from_table && submodel->total_sv > 0 ? submodel->total_sv : 1);
      for (int j = begin; j < end; j++) {
        if (from_table) {
          const double *row = view.table->Row(view.ids[perm[j]]);
          // sv_indices counts from 1 within the fold's training rows, and sub_ids turns that
          // position into a table id: an index of 4 reads row[sub_ids[3]].
          for (int s = 0; s < submodel->total_sv; s++)
            kvalue[s] = row[sub_ids[submodel->sv_indices[s] - 1]];
          PredictFromKernelValues(submodel, kvalue.data(), &dec_values[perm[j]]);
        } else {
          svm_predict_values(submodel, prob->x[perm[j]], &dec_values[perm[j]]);
        }
        // The sub-model's first class may be -1; orient the value towards +1.
        dec_values[perm[j]] *= submodel->label[0];
      }
      svm_free_and_destroy_model(&submodel);
      svm_destroy_param(&subparam);
    }
  }
  // The folds cover each row exactly once, so dec_values is complete and in the order of prob->y.
  sigmoid_train(l, dec_values.data(), prob->y, probA, probB);
}

// The Laplace scale of the cross-validated residuals of a regression problem.
double svm_svr_probability(const svm_problem *prob, const svm_parameter *param) {
  const int nr_fold = 5;
  const int l = prob->l;
  std::vector<double> ymv(l);
  svm_parameter newparam = *param;
  // svm_cross_validation calls svm_train, which would come back here for a regression problem with
  // probability set; clearing the flag in the copy prevents that.
  newparam.probability = 0;
  svm_cross_validation(prob, &newparam, nr_fold, ymv.data());
  double mae = 0;
  for (int i = 0; i < l; i++) {
    ymv[i] = prob->y[i] - ymv[i];
    mae += fabs(ymv[i]);
  }
  mae /= l;
  // A Laplace distribution with scale mae has the standard deviation sqrt(2) * mae. Residuals
  // beyond five of these are left out of the second mean: with mae = 1 the cutoff is about 7.07.
  // The smallest absolute residual cannot exceed the mean, so l - count stays above 0.
  const double std_dev = sqrt(2 * mae * mae);
  int count = 0;
  mae = 0;
  for (int i = 0; i < l; i++) {
    if (fabs(ymv[i]) > 5 * std_dev)
      count = count + 1;
    else
      mae += fabs(ymv[i]);
  }
  mae /= (l - count);
  return mae;
}

// Groups the rows by class: labels in order of first appearance (+1 first in a
// -1/+1 problem), their counts and starts, and perm listing the rows class by
// class. label, start and count are new arrays that the caller frees.
void svm_group_classes(const svm_problem *prob, int *nr_class_ret, int **label_ret, int **start_ret,
                       int **count_ret, int *perm) {
  const int l = prob->l;
  std::vector<int> label;
  std::vector<int> count;
  label.reserve(16);
  count.reserve(16);
  std::vector<int> data_label(l);
  for (int i = 0; i < l; i++) {
    // Labels are compared as integers, so a fraction is cut off: 1.9 and 1 fall into the same
    // class.
    const int this_label = static_cast<int>(prob->y[i]);
    size_t j = 0;
    while (j < label.size() && label[j] != this_label) j++;
    data_label[i] = static_cast<int>(j);
    if (j == label.size()) {
      label.push_back(this_label);
      count.push_back(1);
    } else {
      ++count[j];
    }
  }
  const int nr_class = static_cast<int>(label.size());
  // Counts and row marks are swapped along with the labels, since the three must stay in step.
  // With +1 first, a positive decision value means +1.
  if (nr_class == 2 && label[0] == -1 && label[1] == +1) {
    std::swap(label[0], label[1]);
    std::swap(count[0], count[1]);
    for (int i = 0; i < l; i++) data_label[i] = data_label[i] == 0 ? 1 : 0;
  }
  std::vector<int> start(nr_class > 0 ? nr_class : 1, 0);
  for (int i = 1; i < nr_class; i++) start[i] = start[i - 1] + count[i - 1];
  // start serves as a write cursor here and is rebuilt below. Rows keep their order within a
  // class: labels 3, 5, 3 give perm = 0, 2, 1 with starts 0 and 2.
  for (int i = 0; i < l; i++) {
    perm[start[data_label[i]]] = i;
    ++start[data_label[i]];
  }
  start[0] = 0;
  for (int i = 1; i < nr_class; i++) start[i] = start[i - 1] + count[i - 1];

  *nr_class_ret = nr_class;
  ALLOCATE(*label_ret, nr_class);
  ALLOCATE(*start_ret, nr_class);
  ALLOCATE(*count_ret, nr_class);
  for (int i = 0; i < nr_class; i++) {
    (*label_ret)[i] = label[i];
    (*start_ret)[i] = start[i];
    (*count_ret)[i] = count[i];
  }
}

svm_model *NewModel(const svm_parameter *param) {
  svm_model *model;
  ALLOCATE(model, 1);
  // Prediction tests pointers such as packed_sv and probA for null, so the unset ones must be
  // zero.
  memset(model, 0, sizeof(*model));
  model->parameters = *param;
  // The model keeps no class weights: they belong to the caller's parameters.
  model->parameters.weight_count = 0;
  model->parameters.weight_labels = nullptr;
  model->parameters.weight = nullptr;
  // With 0, SV points at the rows of the training problem, which must outlive the model.
  model->owns_rows = 0;
  return model;
}

svm_model *TrainOneSetModel(const svm_problem *prob, const svm_parameter *param) {
  svm_model *model = NewModel(param);
  model->nr_class = 2;
  if (param->probability && (param->svm_type == EPSILON_SVR || param->svm_type == NU_SVR)) {
    ALLOCATE(model->probA, 1);
    model->probA[0] = svm_svr_probability(prob, param);
  }
  pair_solution f = svm_train_one(prob, param, 0, 0);
  ALLOCATE(model->rho, 1);
  model->rho[0] = f.rho;
  int nSV = 0;
  for (int i = 0; i < prob->l; i++)
    if (fabs(f.alpha[i]) > 0) ++nSV;
  model->total_sv = nSV;
  ALLOCATE(model->SV, nSV);
  ALLOCATE(model->coefficients, 1);
  ALLOCATE(model->coefficients[0], nSV);
  ALLOCATE(model->sv_indices, nSV);
  int j = 0;
  for (int i = 0; i < prob->l; i++) {
    if (fabs(f.alpha[i]) > 0) {
      model->SV[j] = prob->x[i];
      model->coefficients[0][j] = f.alpha[i];
      model->sv_indices[j] = i + 1;
      ++j;
    }
  }
  FREE(f.alpha);
  return model;
}

// The view, when it has a table, holds the kernel rows of prob's rows; otherwise
// the solves of a probability fit or of several class pairs share a table of
// their own when the rows allow one.
svm_model *TrainClassificationModel(const svm_problem *prob, const svm_parameter *param,
                                    KernelTableView view) {
  svm_model *model = NewModel(param);
  const int l = prob->l;
  int nr_class;
  int *label = nullptr, *start = nullptr, *count = nullptr;
  std::vector<int> perm(l > 0 ? l : 1);
  svm_group_classes(prob, &nr_class, &label, &start, &count, perm.data());
  std::vector<svm_node *> x(l > 0 ? l : 1);
  for (int i = 0; i < l; i++) x[i] = prob->x[perm[i]];
  // A probability fit fills its table: one filled over the same rows before (for
  // another label of the same set) serves it, and the one it fills serves later
  // fits. The rows of a drawn sample (a row listed more than once) are not met
  // again: its fit fills a table of its own.
  KernelTable *own_table = nullptr;
  KernelTable *shared = nullptr;
  std::vector<int> shared_ids;
  const bool sharing = param->probability && svm_tables_shared && !ListsARowTwice(l, x.data());
  // A single pair without a probability fit is one solve, so no table is made for it. When Create
  // returns null, the solves run without one.
  if (view.table == nullptr && l > 0 && (param->probability || nr_class > 2)) {
    if (sharing) {
      shared_ids.resize(l);
      shared = KernelTable::FindShared(l, x.data(), *param, shared_ids.data());
    }
    if (shared == nullptr) own_table = KernelTable::Create(l, x.data(), *param);
    if (own_table != nullptr && param->probability) {
      own_table->FillAll();
      // Sharing hands the table over: own_table is cleared so that the end of the function gives
      // it up through Release and does not delete it as well.
      if (sharing) {
        KernelTable::Share(own_table, l, x.data());
        shared = own_table;
        own_table = nullptr;
        for (int i = 0; i < l; i++) shared_ids[i] = shared->Id(i);
      }
    }
  }
  KernelTable *table = view.table != nullptr ? view.table : shared != nullptr ? shared : own_table;
  // ids maps a position in class order to a table row. The ids in view follow the caller's row
  // order, hence perm; shared and own tables were set up with x, which is already reordered.
  std::vector<int> ids(table != nullptr ? x.size() : 0);
  for (int i = 0; table != nullptr && i < l; i++)
    ids[i] = view.table ? view.ids[perm[i]] : shared != nullptr ? shared_ids[i] : table->Id(i);

  // Each matching weight multiplies the cost, so a label listed twice is scaled twice: C = 2 with
  // weights 3 and 0.5 gives 3.
  std::vector<double> weighted_C(nr_class > 0 ? nr_class : 1, param->C);
  for (int i = 0; i < param->weight_count; i++) {
    int j = 0;
    while (j < nr_class && param->weight_labels[i] != label[j]) j++;
    if (j == nr_class)
      fprintf(stderr, "WARNING: class label %d specified in weight is not found\n",
              param->weight_labels[i]);
    else
      weighted_C[j] *= param->weight[i];
  }

  // A row becomes a support vector if it has a nonzero coefficient in at least one pair. It is
  // stored once, with zeros for those of its pairs that do not use it.
  std::vector<bool> nonzero(l > 0 ? l : 1, false);
  const int pairs = nr_class * (nr_class - 1) / 2;
  std::vector<pair_solution> f(pairs > 0 ? pairs : 1);
  std::vector<double> probA(pairs > 0 ? pairs : 1), probB(pairs > 0 ? pairs : 1);

  int p = 0;
  for (int i = 0; i < nr_class; i++) {
    for (int j = i + 1; j < nr_class; j++) {
      const int si = start[i], sj = start[j];
      const int ci = count[i], cj = count[j];
      svm_problem sub_prob;
      sub_prob.l = ci + cj;
      std::vector<svm_node *> sub_x(sub_prob.l);
      std::vector<double> sub_y(sub_prob.l);
      sub_prob.x = sub_x.data();
      sub_prob.y = sub_y.data();
      // Class i goes first as +1 and class j after it as -1. The alphas come back in that order,
      // so those of class j start at ci.
      for (int k = 0; k < ci; k++) {
        sub_prob.x[k] = x[si + k];
        sub_prob.y[k] = +1;
      }
      for (int k = 0; k < cj; k++) {
        sub_prob.x[ci + k] = x[sj + k];
        sub_prob.y[ci + k] = -1;
      }
      std::vector<int> pair_ids(table != nullptr ? sub_x.size() : 0);
      for (int k = 0; table != nullptr && k < ci; k++) pair_ids[k] = ids[si + k];
      for (int k = 0; table != nullptr && k < cj; k++) pair_ids[ci + k] = ids[sj + k];
      const KernelTableView pair_view = {table, table != nullptr ? pair_ids.data() : nullptr};
      if (param->probability)
        svm_binary_svc_probability(&sub_prob, param, weighted_C[i], weighted_C[j], &probA[p],
                                   &probB[p], pair_view);
      f[p] = svm_train_one(&sub_prob, param, weighted_C[i], weighted_C[j], pair_view);
      for (int k = 0; k < ci; k++)
        if (!nonzero[si + k] && fabs(f[p].alpha[k]) > 0) nonzero[si + k] = true;
      for (int k = 0; k < cj; k++)
        if (!nonzero[sj + k] && fabs(f[p].alpha[ci + k]) > 0) nonzero[sj + k] = true;
      ++p;
    }
  }

  model->nr_class = nr_class;
  ALLOCATE(model->label, nr_class);
  for (int i = 0; i < nr_class; i++) model->label[i] = label[i];
  ALLOCATE(model->rho, pairs);
  for (int i = 0; i < pairs; i++) model->rho[i] = f[i].rho;
  if (param->probability) {
    ALLOCATE(model->probA, pairs);
    ALLOCATE(model->probB, pairs);
    for (int i = 0; i < pairs; i++) {
      model->probA[i] = probA[i];
      model->probB[i] = probB[i];
    }
  }

  int total_sv = 0;
  std::vector<int> nz_count(nr_class > 0 ? nr_class : 1);
  ALLOCATE(model->nr_sv, nr_class);
  for (int i = 0; i < nr_class; i++) {
    int nSV = 0;
    for (int j = 0; j < count[i]; j++) {
      if (nonzero[start[i] + j]) {
        ++nSV;
        ++total_sv;
      }
    }
    model->nr_sv[i] = nSV;
    nz_count[i] = nSV;
  }
  model->total_sv = total_sv;
  ALLOCATE(model->SV, total_sv);
  ALLOCATE(model->sv_indices, total_sv);
  p = 0;
  // Walking the rows in class order groups the support vectors by class, which
  // PredictFromKernelValues relies on when it derives its starts from nr_sv.
  for (int i = 0; i < l; i++) {
    if (nonzero[i]) {
      model->SV[p] = x[i];
      model->sv_indices[p++] = perm[i] + 1;
    }
  }

  std::vector<int> nz_start(nr_class > 0 ? nr_class : 1, 0);
  for (int i = 1; i < nr_class; i++) nz_start[i] = nz_start[i - 1] + nz_count[i - 1];
  ALLOCATE(model->coefficients, nr_class - 1 > 0 ? nr_class - 1 : 1);
  for (int i = 0; i < nr_class - 1; i++) ALLOCATE(model->coefficients[i], total_sv);

  // The pairs must be visited in the order in which they were trained, as p picks the matching
  // solution.
  p = 0;
  for (int i = 0; i < nr_class; i++) {
    for (int j = i + 1; j < nr_class; j++) {
      // Class i's rows carry pair (i, j) in coefficients[j - 1], class j's rows in
      // coefficients[i].
      const int si = start[i], sj = start[j];
      const int ci = count[i], cj = count[j];
      // q moves on for each stored row, even when its alpha in this pair is 0, to keep the
      // coefficients aligned with SV. If class i keeps its rows 0 and 2, alpha[0] and alpha[2] go
      // to nz_start[i] and nz_start[i] + 1.
      int q = nz_start[i];
      for (int k = 0; k < ci; k++)
        if (nonzero[si + k]) model->coefficients[j - 1][q++] = f[p].alpha[k];
      q = nz_start[j];
      for (int k = 0; k < cj; k++)
        if (nonzero[sj + k]) model->coefficients[i][q++] = f[p].alpha[ci + k];
      ++p;
    }
  }

  FREE(label);
  FREE(start);
  FREE(count);
  for (int i = 0; i < pairs; i++) FREE(f[i].alpha);
  // A table must last until the final solve that reads it. One that came in through view belongs
  // to the caller and is left alone.
  delete own_table;
  if (shared != nullptr) KernelTable::Release(shared);
  return model;
}

}  // namespace

svm_model *svm_train(const svm_problem *prob, const svm_parameter *param) {
  const int type = param->svm_type;
  if (type == ONE_CLASS || type == EPSILON_SVR || type == NU_SVR)
    return TrainOneSetModel(prob, param);
  return TrainClassificationModel(prob, param, {nullptr, nullptr});
}

// Refits the sigmoids of a trained model in place from the decision values of l labelled rows.
// dec_values holds one value per class pair for each row, row after row, in the pair order of
// PredictFromKernelValues. Models without sigmoids, or with fewer than two classes, are left as
// they are.
void svm_refit_probability(svm_model *model, int l, const double *dec_values,
                           const int *labels) {
  if (model->probA == nullptr || model->probB == nullptr || model->nr_class < 2 || l <= 0) return;
  const int k = model->nr_class;
  const int pairs = k * (k - 1) / 2;
  std::vector<double> values, signs;
  int p = 0;
  for (int i = 0; i < k; i++)
    for (int j = i + 1; j < k; j++, p++) {
      values.clear();
      signs.clear();
      int positives = 0;
      for (int t = 0; t < l; t++) {
        const bool first = labels[t] == model->label[i];
        if (!first && labels[t] != model->label[j]) continue;
        // Three classes have three pairs, so the value of row 4 for pair 1 is at 4 * 3 + 1 = 13.
        values.push_back(dec_values[static_cast<long>(t) * pairs + p]);
        signs.push_back(first ? +1 : -1);
        positives += first;
      }
      const int count = static_cast<int>(values.size());
      // Rows of one class alone cannot fix a sigmoid, so the pair keeps the A and B it had.
      if (positives == 0 || positives == count) continue;
      sigmoid_train(count, values.data(), signs.data(), &model->probA[p], &model->probB[p]);
    }
}

// target[i] receives the prediction for row i of prob, made by a model trained without that row's
// fold. With no rows, target is not touched.
void svm_cross_validation(const svm_problem *prob, const svm_parameter *param, int nr_fold,
                          double *target) {
  const int l = prob->l;
  if (l <= 0) return;
  if (nr_fold > l) {
    nr_fold = l;
    fprintf(stderr,
            "WARNING: # folds > # data. Will use # folds = # data instead (i.e., leave-one-out "
            "cross validation)\n");
  }
  if (nr_fold < 1) nr_fold = 1;
  std::vector<int> fold_start(nr_fold + 1);
  std::vector<int> perm(l);
  const int type = param->svm_type;
  // Here each fold gets about the same share of each class. Leave-one-out has a single row per
  // fold, so it takes the plain shuffle instead.
  if ((type == C_SVC || type == NU_SVC) && nr_fold < l) {
    int nr_class;
    int *label = nullptr, *start = nullptr, *count = nullptr;
    svm_group_classes(prob, &nr_class, &label, &start, &count, perm.data());
    std::vector<int> fold_count(nr_fold);
    std::vector<int> index(perm);
    for (int c = 0; c < nr_class; c++) {
      for (int i = 0; i < count[c]; i++) {
        const int j = i + MemberRand() % (count[c] - i);
        std::swap(index[start[c] + j], index[start[c] + i]);
      }
    }
    for (int i = 0; i < nr_fold; i++) {
      // A class of 7 rows in 3 folds has the cuts 0, 2, 4, 7 and adds 2, 2 and 3 rows. The copying
      // loop below uses the same divisions, so the rows it writes fit the sizes counted here.
      fold_count[i] = 0;
      for (int c = 0; c < nr_class; c++)
        fold_count[i] += (i + 1) * count[c] / nr_fold - i * count[c] / nr_fold;
    }
    fold_start[0] = 0;
    for (int i = 1; i <= nr_fold; i++) fold_start[i] = fold_start[i - 1] + fold_count[i - 1];
    for (int c = 0; c < nr_class; c++) {
      for (int i = 0; i < nr_fold; i++) {
        const int begin = start[c] + i * count[c] / nr_fold;
        const int end = start[c] + (i + 1) * count[c] / nr_fold;
        for (int j = begin; j < end; j++) {
          perm[fold_start[i]] = index[j];
          fold_start[i]++;
        }
      }
    }
    // fold_start was moved along as a write cursor, so it is rebuilt as the fold bounds.
    fold_start[0] = 0;
    for (int i = 1; i <= nr_fold; i++) fold_start[i] = fold_start[i - 1] + fold_count[i - 1];
    FREE(label);
    FREE(start);
    FREE(count);
  } else {
    for (int i = 0; i < l; i++) perm[i] = i;
    for (int i = 0; i < l; i++) {
      const int j = i + MemberRand() % (l - i);
      std::swap(perm[i], perm[j]);
    }
    for (int i = 0; i <= nr_fold; i++) fold_start[i] = i * l / nr_fold;
  }

  for (int i = 0; i < nr_fold; i++) {
    const int begin = fold_start[i];
    const int end = fold_start[i + 1];
    svm_problem subprob;
    subprob.l = l - (end - begin);
    std::vector<svm_node *> sub_x(subprob.l > 0 ? subprob.l : 1);
    std::vector<double> sub_y(subprob.l > 0 ? subprob.l : 1);
    subprob.x = sub_x.data();
    subprob.y = sub_y.data();
    int k = 0;
    for (int j = 0; j < begin; j++, k++) {
      subprob.x[k] = prob->x[perm[j]];
      subprob.y[k] = prob->y[perm[j]];
    }
    for (int j = end; j < l; j++, k++) {
      subprob.x[k] = prob->x[perm[j]];
      subprob.y[k] = prob->y[perm[j]];
    }
    // With probability set, classification and regression may run a further cross-validation
    // inside the fold. The sub-model keeps pointers to the rows of prob, not to sub_x.
    svm_model *submodel = svm_train(&subprob, param);
    if (param->probability && (type == C_SVC || type == NU_SVC)) {
      std::vector<double> prob_estimates(submodel->nr_class > 0 ? submodel->nr_class : 1);
      for (int j = begin; j < end; j++)
        target[perm[j]] =
            svm_predict_probability(submodel, prob->x[perm[j]], prob_estimates.data());
    } else {
      for (int j = begin; j < end; j++) target[perm[j]] = svm_predict(submodel, prob->x[perm[j]]);
    }
    svm_free_and_destroy_model(&submodel);
  }
}
