// Recursive feature elimination with SVM weights.
#include "selection/rfe.h"

#include <cmath>
#include <vector>

#include "core/error.h"
#include "core/vector.h"
#include "svm/svm-adapter.h"
#include "svm/svm.h"

namespace {

// Comparing instead of subtracting matters for both uses: an int difference can overflow, and a
// double difference cut to int would turn 0.3 against 0.1 into a tie.
template <typename T>
int ThreeWay(T a, T b) {
  return a > b ? 1 : (a < b ? -1 : 0);
}

}  // namespace

int CompareWInv(const void *a, const void *b) {
  return ThreeWay(static_cast<const RFERanking *>(a)->w_step,
                  static_cast<const RFERanking *>(b)->w_step);
}

int CompareIndex(const void *a, const void *b) {
  return ThreeWay(static_cast<const RFERanking *>(a)->index,
                  static_cast<const RFERanking *>(b)->index);
}

// The operands are swapped, b before a, which reverses the order: for steps 2 and 5 the result is
// ThreeWay(5, 2) = 1, so step 5 sorts first.
int CompareRanking(const void *a, const void *b) {
  return ThreeWay(static_cast<const RFERanking *>(b)->step,
                  static_cast<const RFERanking *>(a)->step);
}

void Product(const double *coefficient, double **vectors, double *output, int count, int length) {
  for (int f = 0; f < length; f++) {
    output[f] = 0.0;
    for (int v = 0; v < count; v++) output[f] += coefficient[v] * vectors[v][f];
  }
}

// Support vectors lie grouped by class, and a vector has one coefficient row per opposing class,
// its own class skipped. Hence class i reads row j - 1 and class j reads row i. With nr_sv = {2,
// 3, 1}, start is {0, 2, 5}, and pair (0, 2) is w[1], built from coefficients[1][0..1] and
// coefficients[0][5].
double **GetSVMW(const svm_model *model, int n_features) {
  const int C = model->nr_class;
  const int pairs = C * (C - 1) / 2;
  double **w;
  AllocateOrExit(&w, static_cast<uint32_t>(pairs > 0 ? pairs : 1), "GetSVMW", "w");
  std::vector<int> start(C > 0 ? C : 1, 0);
  for (int c = 1; c < C; c++) start[c] = start[c - 1] + model->nr_sv[c - 1];
  // The support vectors as dense rows (absent features 0).
  std::vector<std::vector<double>> dense(model->total_sv, std::vector<double>(n_features, 0.0));
  // A sparse row ends at index -1. The range test keeps the write inside the dense row.
  for (int s = 0; s < model->total_sv; s++)
    for (const svm_node *node = model->SV[s]; node->index != -1; node++)
      if (node->index >= 0 && node->index < n_features) dense[s][node->index] = node->value;
  int p = 0;
  for (int i = 0; i < C; i++) {
    for (int j = i + 1; j < C; j++, p++) {
      AllocateOrExit(&w[p], static_cast<uint32_t>(n_features), "GetSVMW", "w[i]");
      for (int f = 0; f < n_features; f++) w[p][f] = 0.0;
      for (int s = start[i]; s < start[i] + model->nr_sv[i]; s++)
        for (int f = 0; f < n_features; f++) w[p][f] += model->coefficients[j - 1][s] * dense[s][f];
      for (int s = start[j]; s < start[j] + model->nr_sv[j]; s++)
        for (int f = 0; f < n_features; f++) w[p][f] += model->coefficients[i][s] * dense[s][f];
    }
  }
  return w;
}

void RFE(GlobalParameters *params, RFERanking *ranking, int n_features, double **data, int n,
         int *classes, const int *mask) {
  if (n_features <= 0) OnErrorExit(kInvalidArguments, "RFE without features");
  int *s;
  AllocateOrExit(&s, static_cast<uint32_t>(n_features), "RFE", "s");
  int r = 0;
  for (int f = 0; f < n_features; f++) {
    ranking[f].index = f;
    ranking[f].step = 0;
    const bool selected = mask == nullptr || mask[f] != 0;
    ranking[f].w = ranking[f].w_step = selected ? 0.0 : -1.0;
    s[f] = selected ? 1 : 0;
    r += s[f];
  }
  for (int k = 0; k < r; k++) {
    svm_model *model = TrainSVMClassifierRealInputs(params, data, s, n, classes, n_features);
    const int C = model->nr_class;
    const int pairs = C * (C - 1) / 2;
    double **w = pairs > 0 ? GetSVMW(model, n_features) : nullptr;
    // The weights are indexed by feature number and the records by position, so the records must
    // be in feature order here; the CompareIndex sort closing the previous pass restores it.
    for (int f = 0; f < n_features; f++) {
      double sum = 0.0;
      for (int p = 0; p < pairs; p++) sum += std::fabs(w[p][f]);
      // A model of one class has no pair: every feature scores 0.
      ranking[f].w_step = pairs > 0 ? sum / pairs : 0.0;
      ranking[f].w += ranking[f].w_step;
    }
    StableSort(ranking, n_features, sizeof(RFERanking), CompareWInv);
    int taken = n_features - 1;
    // Features removed earlier are still scored and sorted, so the scan passes over them to the
    // lowest score still in play.
    for (int f = 0; f < n_features; f++) {
      if (s[ranking[f].index] == 1) {
        taken = f;
        break;
      }
    }
    s[ranking[taken].index] = 0;
    ranking[taken].step = k;
    StableSort(ranking, n_features, sizeof(RFERanking), CompareIndex);
    svm_free_and_destroy_model(&model);
    // Without a pair w is null and this loop has no rounds, so the rows are not touched.
    for (int p = 0; p < pairs; p++) FREE(w[p]);
    if (w != nullptr) FREE(w);
  }
  FREE(s);
}
