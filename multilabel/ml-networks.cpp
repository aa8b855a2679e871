// ML-BASICBP and BP-MLL: training on label targets, classification, threshold
// function and release (see ml-networks.h).
//
// BP-MLL's output errors need, for each relevant label j, the sum over the
// irrelevant labels l of exp(-(c_j - c_l)) = exp(-c_j) sum_l exp(c_l), and for each
// irrelevant label j the sum over the relevant labels k of exp(-(c_k - c_j)) =
// exp(c_j) sum_k exp(-c_k): two sums per instance instead of |Y| |Y'| terms (the
// outputs lie in [-1, 1], so no exponential overflows).
#include "multilabel/ml-networks.h"

#include <gsl/gsl_cblas.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/error.h"
#include "core/matrix.h"
#include "core/parameters.h"
#include "core/random.h"
#include "core/names.h"
#include "core/openmp.h"
#include "core/vector.h"
#include "data/ml-dataset.h"
#include "multilabel/ml-method-family.h"
#include "multilabel/ml-threshold.h"
#include "single/bp-network.h"

namespace {

// The bounds of BP-MLL's threshold: outputs of tanh units never reach +-1.
constexpr double kBPMLLThresholdBound = 0.9999;
// Threshold weight of every output (and of the bias) when there are too few
// instances for the least-squares fit.
constexpr double kBPMLLDefaultThresholdWeight = 0.5;
// Rows of one batch when the outputs of a whole training set are computed.
constexpr int kOutputBatchRows = 256;
// Two rows of RemoveRepeatedLinesWithVector are equal when every column is this close.
constexpr double kRepeatedRowTolerance = 1e-6;

// A row of n values: the row itself times the 0/1 mask, into out.
void MaskRow(const double *x, const int *mask, int n, double *out) {
  // A null mask copies the row unchanged. Otherwise any nonzero entry keeps its feature, and a
  // zero entry writes 0.0, so the row keeps its length and column positions.
  for (int f = 0; f < n; f++) out[f] = mask == nullptr ? x[f] : (mask[f] != 0 ? x[f] : 0.0);
}

// Leading dimension of a row-major block with `columns` columns (the BLAS wants at
// least 1 even for an empty block).
int Lead(int columns) { return columns > 0 ? columns : 1; }

// BP-MLL forward pass of `rows` instances held in the flat block x (rows x F):
// hidden = tanh(x w_ih[0:F] + w_ih[F]) (rows x H), out = tanh(hidden w_ho[0:H] +
// w_ho[H]) (rows x L).
void BPMLLForward(const BPMLLClassifier *model, int F, int L, const double *x, int rows,
                  double *hidden, double *out) {
  // Both layers work on a whole batch at once. The caller provides hidden for rows x H and out for
  // rows x L values; their earlier contents don't matter, because every row is first overwritten
  // with biases.
  const int H = model->n_hidden;
  for (int r = 0; r < rows; r++) {
    // The biases go in first because the products below run with beta = 1.0 and add to what is
    // already there. Zeroing these rows instead, or setting beta to 0.0, would lose the bias
    // terms.
    std::copy(model->w_ih[F], model->w_ih[F] + H, hidden + static_cast<size_t>(r) * H);
    std::copy(model->w_ho[H], model->w_ho[H] + L, out + static_cast<size_t>(r) * L);
  }
  // With no hidden units both products are skipped and each output is just tanh of its bias,
  // w_ho[0], the same for every instance.
  if (H > 0) {
    cblas_dgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, rows, H, F, 1.0, x, Lead(F),
                model->w_ih[0], Lead(H), 1.0, hidden, Lead(H));
    for (size_t k = 0; k < static_cast<size_t>(rows) * H; k++) hidden[k] = std::tanh(hidden[k]);
    cblas_dgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, rows, L, H, 1.0, hidden, Lead(H),
                model->w_ho[0], Lead(L), 1.0, out, Lead(L));
  }
  // Applied in place, so out holds final activations; the training code derives its slopes from
  // these values and needs no separate net input.
  for (size_t k = 0; k < static_cast<size_t>(rows) * L; k++) out[k] = std::tanh(out[k]);
}

}  // namespace

// ---------------------------------------------------------------- ML-BASICBP ----

void TrainMLBasicBP(const GlobalParameters *params, MLBasicBPClassifier *model, double **rows,
                    int n, int L, int n_features, int **labels, const int *n_labels,
                    const int *mask, const int *S) {
  // The selected instances are packed into the first s rows of targets and t_data, a temporary
  // network is trained on them, and its weights are copied into the model before the network is
  // freed. The model therefore keeps no pointer to the training rows or to the network.
  NetworkClassifier *network = nullptr;
  AllocateOrExit(&network, 1, "TrainMLBasicBP", "classifier");
  // The training rows get the constant input (see MLBasicBPClassifier).
  const int inputs = n_features + 1;
  double **targets = nullptr, **t_data = nullptr;
  AllocateScalarMatrix(&targets, n, L);
  AllocateOrExit(&t_data, static_cast<uint32_t>(n), "TrainMLBasicBP", "t_data");
  int s = 0;
  for (int i = 0; i < n; i++) {
    // S is only compared with 0, so an instance with a count of 3 still enters once.
    if (S != nullptr && S[i] == 0) continue;
    // Row s and not row i: with S = {1, 0, 1}, instance 2 fills row 1. Targets and inputs must use
    // the same packed index.
    std::fill(targets[s], targets[s] + L, 0.0);
    for (int q = 0; q < n_labels[i]; q++) targets[s][labels[i][q]] = 1.0;
    AllocateOrExit(&t_data[s], static_cast<uint32_t>(inputs), "TrainMLBasicBP", "t_data");
    std::copy(rows[i], rows[i] + n_features, t_data[s]);
    t_data[s][n_features] = 1.0;
    s++;
  }
  AllocateClassifier(params, network, inputs, params->nodes, true, n, L, 0);
  GenerateNewClassifier(params, network, true, s, inputs, L);
  // The mask goes into the network's 0/1 input scales while the rows in t_data stay unmasked.
  // Classification has no such scales and masks the instance itself.
  for (int f = 0; f < n_features; f++) {
    network->subspace[f] = mask == nullptr || mask[f] != 0 ? 1.0 : 0.0;
  }
  // Set outside the loop because the mask covers only n_features entries. The constant input must
  // stay on whatever the mask says, or the hidden units lose their bias.
  network->subspace[n_features] = 1.0;
  BP(params, network, false, params->number_of_epochs, params->epoch_size, t_data, s, targets,
     inputs, L, nullptr);
  // Only the first s entries of t_data were given rows, whereas targets was allocated with n rows
  // and is released with n.
  for (int j = 0; j < s; j++) FREE(t_data[j]);
  FreeScalarMatrix(&targets, n);
  FREE(t_data);

  // The count comes from the network and not from the option, since it includes the extra last
  // unit; the weight copies and the classifier both depend on it.
  model->nodes = network->n_hidden;
  model->transfer_hidden = params->transfer_hidden;
  model->transfer_output = params->transfer_output;
  model->a = params->a;
  model->b = params->b;
  model->a_output = params->a_output;
  model->b_output = params->b_output;
  // Flat blocks are needed because classification hands ih[0] and ho[0] to BLAS as whole matrices.
  // Each row of ih has n_features + 1 entries, the last one being the weight of the constant
  // input.
  AllocateFlatScalarMatrix(&model->ih, model->nodes, inputs);
  AllocateFlatScalarMatrix(&model->ho, L, model->nodes);
  CopyScalarMatrix(network->ih, model->ih, model->nodes, inputs);
  CopyScalarMatrix(network->ho, model->ho, L, model->nodes);
  FreeClassifier(params, network, L);
  FREE(network);
}

// Repeats the trained network's forward pass from the stored weights and transfer settings. The
// mask, feature count and L must be those used in training, since they fix the matrix dimensions
// and the inputs that count.
void MLBasciBPClassifyInstance(const MLBasicBPClassifier *model, const double *x, double *scores,
                               int *predicted, int *n_predicted, int n_features, int L,
                               const int *mask, bool *classification, bool *ranking) {
  double *x_masked = nullptr, *hidden = nullptr;
  const int inputs = n_features + 1;
  AllocateOrExit(&x_masked, static_cast<uint32_t>(inputs), "MLBasciBPClassifyInstance",
                 "l_subspace");
  AllocateOrExit(&hidden, static_cast<uint32_t>(model->nodes), "MLBasciBPClassifyInstance",
                 "hidden");
  MaskRow(x, mask, n_features, x_masked);
  x_masked[n_features] = 1.0;
  // The last hidden unit is held at 0, so its input weights are never used. With nodes = 6, five
  // rows of ih are multiplied and hidden[5] is set to 0.0 below.
  const int trained = model->nodes - 1;
  if (trained > 0) {
    cblas_dgemv(CblasRowMajor, CblasNoTrans, trained, inputs, 1.0, model->ih[0], inputs, x_masked,
                1, 0.0, hidden, 1);
  }
  for (int j = 0; j < trained; j++) {
    hidden[j] = TransferFunction(model->transfer_hidden, hidden[j], model->a, model->b);
  }
  hidden[model->nodes - 1] = 0.0;
  // The product spans all the columns of ho, including the last, which is why hidden[nodes - 1]
  // must be set beforehand. Beta is 0.0, so scores needs no initial value.
  cblas_dgemv(CblasRowMajor, CblasNoTrans, L, model->nodes, 1.0, model->ho[0], Lead(model->nodes),
              hidden, 1, 0.0, scores, 1);
  *n_predicted = 0;
  for (int l = 0; l < L; l++) {
    scores[l] =
        TransferFunction(model->transfer_output, scores[l], model->a_output, model->b_output);
    // The comparison is strict: a score of exactly 0.5 leaves the label out. predicted needs room
    // for L entries, as every label may pass.
    if (scores[l] > 0.5) predicted[(*n_predicted)++] = l;
  }
  *classification = true;
  *ranking = true;
  FREE(x_masked);
  FREE(hidden);
}

void FreeMLBasicBP(MLBasicBPClassifier *model, int L) {
  (void)L;  // the flat blocks know their size
  FreeFlatScalarMatrix(&model->ih);
  FreeFlatScalarMatrix(&model->ho);
}

// ---------------------------------------------------------------- BP-MLL ----

int GetBPMLLPOutput(const BPMLLClassifier *model, int L, const int *mask, const double *x,
                    int n_features, double *outputs, double *hidden) {
  // Runs the batch forward pass with a single row. The caller must provide n_hidden values for
  // hidden and L for outputs; the input is masked in a copy, so x is unchanged.
  double *x_masked = nullptr;
  AllocateOrExit(&x_masked, static_cast<uint32_t>(n_features), "MLBasciBPClassifyInstance",
                 "l_subspace");
  MaskRow(x, mask, n_features, x_masked);
  BPMLLForward(model, n_features, L, x_masked, 1, hidden, outputs);
  FREE(x_masked);
  return model->n_hidden;
}

double BPMLLClassifyInstance(const BPMLLClassifier *model, const double *x, double *scores,
                             int *predicted, int *n_predicted, int n_features, int L,
                             const int *mask, bool *classification, bool *ranking) {
  double *hidden = nullptr;
  AllocateOrExit(&hidden, static_cast<uint32_t>(model->n_hidden), "BPMLLClassifyInstance",
                 "hidden");
  GetBPMLLPOutput(model, L, mask, x, n_features, scores, hidden);
  FREE(hidden);
  // The threshold depends on the instance's own outputs. With two labels, all weights 0.5 and
  // outputs 0.8 and -0.6, t = 0.5 + 0.4 - 0.3 = 0.6, so only label 0 is predicted.
  double t = model->w_t[L];
  for (int l = 0; l < L; l++) t += model->w_t[l] * scores[l];
  t = AssignWithinBoundsScalar(-kBPMLLThresholdBound, t, kBPMLLThresholdBound);
  *n_predicted = 0;
  for (int l = 0; l < L; l++) {
    // Unlike ML-BASICBP's test, a score equal to the threshold counts as relevant.
    if (scores[l] >= t) predicted[(*n_predicted)++] = l;
  }
  *classification = true;
  *ranking = true;
  return t;
}

void GetThresholdWeights(BPMLLClassifier *model, double **rows, int n, int **labels,
                         const int *n_labels, int L, int n_features, const int *mask) {
  const int H = model->n_hidden;
  double **outputs = nullptr, **x = nullptr, **hidden = nullptr;
  AllocateScalarMatrix(&outputs, n, L);
  // Working in batches bounds the input and hidden buffers. For n = 600 the batches hold 256, 256
  // and 88 rows; only the L outputs are kept for every instance.
  const int batch = std::min(n, kOutputBatchRows);
  AllocateFlatScalarMatrix(&x, batch, n_features);
  AllocateFlatScalarMatrix(&hidden, batch, H);
  double **out = nullptr;
  AllocateFlatScalarMatrix(&out, batch, L);
  for (int first = 0; first < n; first += batch) {
    const int m = std::min(batch, n - first);
    for (int r = 0; r < m; r++) MaskRow(rows[first + r], mask, n_features, x[r]);
    BPMLLForward(model, n_features, L, x[0], m, hidden[0], out[0]);
    // The out block is overwritten by the next batch, so its rows are saved under their instance
    // numbers, which must line up with labels and n_labels in the fit.
    for (int r = 0; r < m; r++) std::copy(out[r], out[r] + L, outputs[first + r]);
  }
  FitThresholdWeights(outputs, n, L, labels, n_labels, model->w_t);
  FreeFlatScalarMatrix(&x);
  FreeFlatScalarMatrix(&hidden);
  FreeFlatScalarMatrix(&out);
  FreeScalarMatrix(&outputs, n);
}

void BackPropForBPMLL(const GlobalParameters *params, BPMLLClassifier *model, int epochs,
                      double **rows, int s, double **targets, int n_features, int L,
                      const int *label_counts) {
  const OneThread serial_blas;
  const int F = n_features, H = model->n_hidden;
  // A negative epoch size counts as 0: nothing is drawn and each epoch ends at the m == 0 test
  // with the weights unchanged.
  const int size = params->epoch_size > 0 ? params->epoch_size : 0;
  const double alpha = params->alpha_2;
  const bool show = params->show_progress > 1;
  double **x = nullptr, **hidden = nullptr, **out = nullptr, **d = nullptr, **g = nullptr;
  AllocateFlatScalarMatrix(&x, size, F);
  AllocateFlatScalarMatrix(&hidden, size, H);
  AllocateFlatScalarMatrix(&out, size, L);
  AllocateFlatScalarMatrix(&d, size, L);
  AllocateFlatScalarMatrix(&g, size, H);
  int *drawn = nullptr;
  AllocateOrExit(&drawn, static_cast<uint32_t>(size), "BPMLL", "b");
  // Counts the digits of epochs so that the progress line keeps its width: 250 goes to 25 and then
  // 2, giving width 3.
  int width = 1;
  for (int e = epochs; e >= 10; e /= 10) width++;

  // The s > 0 condition matters because a draw from an empty selection would still yield index 0
  // and read a row that was never filled.
  for (int epoch = 1; epoch <= epochs && s > 0; epoch++) {
    if (show) {
      printf("Training epoch %*d/%d\r", width, epoch, epochs);
      fflush(stdout);
    }
    // The epoch's useful draws form one batch: the weights change only at its end.
    int m = 0;
    for (int draw = 0; draw < size; draw++) {
      // Draws are made with replacement, so one instance may fill several batch rows and then
      // contributes to the update once for each. The index stays in range as long as
      // RandomUniform() is below 1.
      const int i = static_cast<int>(RandomUniform() * s);
      const int y = label_counts[i];
      // Such an instance has no relevant/irrelevant pair to rank, and y (L - y) = 0 would make the
      // norm below a division by zero.
      if (y == 0 || y == L) {
        if (show) printf("Instance has %d relevant labels out of %d\n", y, L);
        continue;
      }
      std::copy(rows[i], rows[i] + F, x[m]);
      // The batch row m and the instance i drift apart once a draw is skipped; drawn maps back to
      // the targets and label counts.
      drawn[m++] = i;
    }
    if (m == 0) continue;
    BPMLLForward(model, F, L, x[0], m, hidden[0], out[0]);
    for (int r = 0; r < m; r++) {
      const double *t = targets[drawn[r]];
      const double *c = out[r];
      const int y = label_counts[drawn[r]];
      // The errors d are the negative gradient, so the updates add them. With L = 3, one relevant
      // label and all outputs 0, sum_relevant = 1, sum_irrelevant = 2 and norm = 1/2: the relevant
      // label gets 1/2 * 2 = 1 and each irrelevant one -1/2 * 1 = -0.5.
      double sum_irrelevant = 0.0, sum_relevant = 0.0;
      for (int l = 0; l < L; l++) {
        if (t[l] > 0.0) {
          sum_relevant += std::exp(-c[l]);
        } else {
          sum_irrelevant += std::exp(c[l]);
        }
      }
      // y must equal the number of positive targets in the row, so a label listed twice for an
      // instance would give a wrong norm. The cast makes the product a double before the division.
      const double norm = 1.0 / (static_cast<double>(y) * (L - y));
      for (int j = 0; j < L; j++) {
        // This is 1 - c^2, the derivative of tanh written in terms of its output.
        const double slope = (1.0 + c[j]) * (1.0 - c[j]);
        d[r][j] = t[j] > 0.0 ? norm * slope * std::exp(-c[j]) * sum_irrelevant
                             : -norm * slope * std::exp(c[j]) * sum_relevant;
      }
    }
    // The order matters: g has to be computed from w_ho before the next product changes it,
    // otherwise the hidden errors would mix old and new weights.
    if (H > 0) {
      // Hidden errors with the epoch's output weights: g = (d w_ho[0:H]^T) (1 - h^2).
      cblas_dgemm(CblasRowMajor, CblasNoTrans, CblasTrans, m, H, L, 1.0, d[0], Lead(L),
                  model->w_ho[0], Lead(L), 0.0, g[0], Lead(H));
      for (int r = 0; r < m; r++)
        for (int k = 0; k < H; k++) g[r][k] *= (1.0 + hidden[r][k]) * (1.0 - hidden[r][k]);
      // The summed changes of the epoch: w_ho += alpha h^T d, w_ih += alpha x^T g.
      cblas_dgemm(CblasRowMajor, CblasTrans, CblasNoTrans, H, L, m, alpha, hidden[0], Lead(H), d[0],
                  Lead(L), 1.0, model->w_ho[0], Lead(L));
      cblas_dgemm(CblasRowMajor, CblasTrans, CblasNoTrans, F, H, m, alpha, x[0], Lead(F), g[0],
                  Lead(H), 1.0, model->w_ih[0], Lead(H));
    }
    // A bias acts like a weight on an input of 1, so its change is simply the sum of the errors
    // over the batch. The products above cover only rows 0 to H - 1 and 0 to F - 1, leaving these
    // two rows out. With H = 0 this is the only update.
    for (int r = 0; r < m; r++) {
      for (int j = 0; j < L; j++) model->w_ho[H][j] += alpha * d[r][j];
      for (int k = 0; k < H; k++) model->w_ih[F][k] += alpha * g[r][k];
    }
  }
  if (show) printf("\n");
  fflush(stdout);
  FreeFlatScalarMatrix(&x);
  FreeFlatScalarMatrix(&hidden);
  FreeFlatScalarMatrix(&out);
  FreeFlatScalarMatrix(&d);
  FreeFlatScalarMatrix(&g);
  FREE(drawn);
}

void TrainBPMLL(const GlobalParameters *params, BPMLLClassifier *model, double **rows, int n, int L,
                int n_features, int **labels, const int *n_labels, const int *subspace,
                const int *S) {
  if (subspace != nullptr) OnErrorExit(kNotYetImplemented, "Subspace for BP-MLL");
  const int F = n_features;
  double **targets = nullptr, **t_data = nullptr;
  int *counts = nullptr;
  AllocateScalarMatrix(&targets, n, L);
  AllocateOrExit(&t_data, static_cast<uint32_t>(n), "TrainBPMLL", "t_data");
  AllocateOrExit(&counts, static_cast<uint32_t>(n), "TrainBPMLL", "t_data");
  int s = 0;
  for (int i = 0; i < n; i++) {
    // The selected instances are packed to the front, so targets, counts and t_data share the
    // index s that BackPropForBPMLL draws from.
    if (S != nullptr && S[i] == 0) continue;
    std::fill(targets[s], targets[s] + L, -1.0);
    for (int q = 0; q < n_labels[i]; q++) targets[s][labels[i][q]] = 1.0;
    counts[s] = n_labels[i];
    // Only the pointer is stored. The rows still belong to the caller, hence t_data is freed below
    // without its rows.
    t_data[s++] = rows[i];
  }
  const double h = params->bp_mll_hidden_nodes;
  // Below 2, h is a fraction of the feature count, truncated: h = 0.2 with F = 103 gives 20 units,
  // h = 1.5 with F = 10 gives 15. From 2 up it is the number itself, so a single unit can only
  // come from the fraction.
  model->n_hidden = h < 2.0 ? static_cast<int>(h * F) : static_cast<int>(h);
  if (model->n_hidden < 0) model->n_hidden = 0;
  const int H = model->n_hidden;
  AllocateFlatScalarMatrix(&model->w_ih, F + 1, H);
  AllocateFlatScalarMatrix(&model->w_ho, H + 1, L);
  const double r = params->initial_weight;
  // A uniform draw u becomes 2 r u - r: with r = 0.5, u = 0.75 gives 0.25. Training takes its
  // draws from the same generator afterwards, so changing the order or number of draws here
  // changes the whole run for a given seed.
  for (int f = 0; f <= F; f++)
    for (int k = 0; k < H; k++) model->w_ih[f][k] = RandomUniform() * 2.0 * r - r;
  for (int k = 0; k <= H; k++)
    for (int l = 0; l < L; l++) model->w_ho[k][l] = RandomUniform() * 2.0 * r - r;
  BackPropForBPMLL(params, model, params->number_of_epochs, t_data, s, targets, F, L, counts);
  if (params->show_progress > 1) {
    printf("Finished training network%c", '\n');
    fflush(stdout);
  }
  // Back-propagation doesn't touch w_t, but it must exist, with L + 1 entries, before either
  // branch below fills it.
  AllocateOrExit(&model->w_t, static_cast<uint32_t>(L + 1), "TrainBPMLL", "bpmll->w_t");
  // The fit has L + 1 unknowns and is made only with more instances than that: 14 labels need at
  // least 16. n counts all the instances, not just the s selected ones.
  if (L + 1 < n) {
    GetThresholdWeights(model, rows, n, labels, n_labels, L, F, nullptr);
  } else {
    std::fill(model->w_t, model->w_t + L + 1, kBPMLLDefaultThresholdWeight);
  }
  if (params->show_progress > 1) {
    printf("Finished getting threshold weights%c", '\n');
    fflush(stdout);
  }
  FreeScalarMatrix(&targets, n);
  FREE(t_data);
  FREE(counts);
}

void FreeBPMLL(BPMLLClassifier *model, int n_features) {
  (void)n_features;  // the flat blocks know their size
  FreeFlatScalarMatrix(&model->w_ih);
  FreeFlatScalarMatrix(&model->w_ho);
  FREE(model->w_t);
}

void RemoveRepeatedLinesWithVector(double *matrix, double *vector, int *rows, int columns) {
  // Rows 0 to i - 1 have already been checked and kept, so row i is compared with them alone. A
  // matrix of zero or one row is left as it is.
  int i = 1;
  while (i < *rows) {
    bool repeated = false;
    for (int k = 0; k < i && !repeated; k++) {
      bool equal = true;
      for (int c = 0; c < columns && equal; c++) {
        // A NaN in either row makes this comparison false, so rows holding one are never taken as
        // repeated.
        equal = std::fabs(matrix[static_cast<size_t>(i) * columns + c] -
                          matrix[static_cast<size_t>(k) * columns + c]) <= kRepeatedRowTolerance;
      }
      repeated = equal;
    }
    if (!repeated) {
      i++;
      continue;
    }
    // i stays put after a removal because the row moved in has not been checked yet. Rows A, A, B,
    // C become A, C, B: the order changes, and the cost of a removal is one row copy. The vector
    // entry of the removed row is dropped without being compared.
    const int last = *rows - 1;
    std::copy(matrix + static_cast<size_t>(last) * columns,
              matrix + static_cast<size_t>(last + 1) * columns,
              matrix + static_cast<size_t>(i) * columns);
    vector[i] = vector[last];
    (*rows)--;
  }
}

// ---- The record of the method table (multilabel/ml-method-family.h) ----

namespace {

// The rows a network trains on: the caller's dense rows, or dense copies of sparse
// ones, freed with the object.
class DenseRows {
 public:
  // Dense input (a null index) is borrowed as it is. For sparse input rows_ is redirected to a new
  // n x features matrix, which this object then owns.
  DenseRows(double **data, int **index, int n, int features) : rows_(data), n_(n) {
    if (index == nullptr) return;
    AllocateScalarMatrix(&rows_, n, features);
    CopyToDenseFormat(data, index, n, rows_, features);
    copied_ = true;
  }
  ~DenseRows() {
    if (copied_) FreeScalarMatrix(&rows_, n_);
  }
  // Copying is ruled out because two objects holding the same matrix would both free it.
  DenseRows(const DenseRows &) = delete;
  DenseRows &operator=(const DenseRows &) = delete;
  double **rows() const { return rows_; }

 private:
  double **rows_;
  int n_;
  bool copied_ = false;
};

// The instance a network classifies: x itself, or its dense form.
class DenseInstance {
 public:
  // The dense case allocates nothing and points at the caller's x, which must outlive this object;
  // a sparse instance is expanded into copy_.
  DenseInstance(const double *x, const int *x_index, int features) : row_(x) {
    if (x_index == nullptr) return;
    AllocateOrExit(&copy_, static_cast<uint32_t>(features), "ClassifyInstance", "dense");
    ConvertToDenseFormat(x, x_index, features, copy_);
    row_ = copy_;
  }
  ~DenseInstance() {
    if (copy_ != nullptr) FREE(copy_);
  }
  DenseInstance(const DenseInstance &) = delete;
  DenseInstance &operator=(const DenseInstance &) = delete;
  const double *row() const { return row_; }

 private:
  // Points either to the caller's values or to copy_; only copy_ is ever freed.
  const double *row_;
  double *copy_ = nullptr;
};

// Any id other than ML_BP_MLL is handled as ML-BASICBP. The classify and free functions make the
// same choice, and the three must agree so that a model is read and released as the type it was
// trained as.
void TrainMLNetworkMethod(GlobalParameters *params, const MLMethodRow &row,
                          const MLTrainingCall &c) {
  // Must live until training returns, since TrainBPMLL keeps pointers to these rows while it runs.
  // Neither trained model refers to them afterwards.
  const DenseRows dense(c.data, c.index, c.n, c.features);
  if (row.id == ML_BP_MLL) {
    TrainBPMLL(params, &c.model->bpmll, dense.rows(), c.n, c.L, c.features, c.labels, c.n_labels,
               c.subspace, c.S);
  } else {
    TrainMLBasicBP(params, &c.model->basicbp, dense.rows(), c.n, c.L, c.features, c.labels,
                   c.n_labels, c.subspace, c.S);
  }
}
void ClassifyMLNetworkMethod(const GlobalParameters *, const MLMethodRow &row,
                             const MLClassifyCall &c) {
  const DenseInstance dense(c.x, c.x_index, c.features);
  if (row.id == ML_BP_MLL) {
    // The threshold that BPMLLClassifyInstance returns is dropped here; callers of the method
    // table see only the scores, the labels and the flags.
    BPMLLClassifyInstance(&c.model->bpmll, dense.row(), c.scores, c.predicted, c.n_predicted,
                          c.features, c.L, c.subspace, c.classification, c.ranking);
  } else {
    MLBasciBPClassifyInstance(&c.model->basicbp, dense.row(), c.scores, c.predicted,
                              c.n_predicted, c.features, c.L, c.subspace, c.classification,
                              c.ranking);
  }
}
void FreeMLNetworkMethod(GlobalParameters *, const MLMethodRow &row, MLClassifier *model, int L,
                         int features, int, MLEnsemble *) {
  if (row.id == ML_BP_MLL) {
    FreeBPMLL(&model->bpmll, features);
  } else {
    FreeMLBasicBP(&model->basicbp, L);
  }
}

}  // namespace

// A const object at namespace scope is normally local to its source file; the extern declaration
// in the header is what makes this one visible elsewhere. The three functions above are reachable
// only through it.
const MLMethodFamily kMLNetworkMethods = {"multi-label networks",     TrainMLNetworkMethod,
                                          ClassifyMLNetworkMethod,    FreeMLNetworkMethod,
                                          ML_BIPARTITION_AND_RANKING, kNoRefusal};
