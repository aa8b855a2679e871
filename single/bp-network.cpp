// Back-propagation network and the MLP learner (see bp-network.h).
//
// Known results: with a single hidden unit (the constant-zero one) every output is
// the output transfer of 0, 0.5 for the default Log transfer with amplitude 1, and
// the predicted class is 0; an epoch of no presentations leaves the weights as drawn.
#include "single/bp-network.h"

#include <gsl/gsl_cblas.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "core/error.h"
#include "core/matrix.h"
#include "core/names.h"
#include "core/openmp.h"
#include "core/parameters.h"
#include "core/random.h"
#include "core/vector.h"
#include "single/learner-family.h"

namespace {

// "Initial weight" values up to this ask for the interval +- sqrt(3) / n_inputs.
constexpr double kSmallInitialWeight = 1e-4;
constexpr double kSqrt3 = 1.7320508075688772;
// "Initial weight" -1.0 asks for signed logarithmic (Exponential) draws.
constexpr double kExponentialInitialWeight = -1.0;

// Derivative of a unit's transfer expressed through its output y, plus the flat spot.
// Every type other than Log uses the hyperbolic-tangent form.
double TransferDerivative(int type, double y, double a, double b, double flat_spot) {
  if (type == TRANSFER_LOG) return b * y * (1.0 - y / a) + flat_spot;
  return (b / a) * (a - y) * (a + y) + flat_spot;
}

// Output-unit values from the hidden outputs.
void OutputsFromHidden(const GlobalParameters *options, const NetworkClassifier *network,
                       const double *hidden, double *out, int n_outputs) {
  for (int o = 0; o < n_outputs; o++) {
    double net = 0.0;
    for (int h = 0; h < network->n_hidden; h++) net += network->ho[o][h] * hidden[h];
    out[o] = TransferFunction(options->transfer_output, net, options->a_output, options->b_output);
  }
}

double *ReallocateOrExit(double *p, int count, const char *message) {
  void *q = realloc(p, std::max<size_t>(10, sizeof(double) * (count > 0 ? count : 0)));
  if (q == nullptr) OnErrorExit(kMemoryError, message);
  return static_cast<double *>(q);
}

}  // namespace

void AllocateClassifier(const GlobalParameters * /*options*/, NetworkClassifier *classifier,
                        int n_inputs, int n_hidden, bool allocate_weights, int n_samples,
                        int n_outputs, int inputs_override) {
  classifier->n_inputs = inputs_override > 0 ? inputs_override : n_inputs;
  classifier->constant_input = 0;
  // The input-sized arrays cover both counts, so an override never leads a later
  // loop over the network's n_inputs past their end.
  const int width = std::max(n_inputs, classifier->n_inputs);
  ALLOCATE(classifier->subspace, width);
  for (int j = 0; j < width; j++) classifier->subspace[j] = 1.0;
  ALLOCATE(classifier->sample, n_samples);
  if (!allocate_weights) {
    classifier->ih = nullptr;
    classifier->ho = nullptr;
    return;
  }
  if (n_hidden < 1) OnErrorExit(kInvalidArguments, "The network needs at least one hidden unit");
  classifier->n_hidden = n_hidden;
  ALLOCATE(classifier->ih, n_hidden);
  for (int i = 0; i < n_hidden; i++) ALLOCATE(classifier->ih[i], width);
  ALLOCATE(classifier->ho, n_outputs);
  for (int i = 0; i < n_outputs; i++) ALLOCATE(classifier->ho[i], n_hidden);
}

void GenerateNewClassifier(const GlobalParameters *options, NetworkClassifier *network,
                           bool init_weights, int n_samples, int n_inputs, int n_outputs) {
  if (init_weights) {
    double d = options->initial_weight;
    if (d == kExponentialInitialWeight) {
      for (int h = 0; h < network->n_hidden; h++)
        for (int j = 0; j < network->n_inputs; j++) network->ih[h][j] = Exponential();
      for (int o = 0; o < n_outputs; o++)
        for (int h = 0; h < network->n_hidden; h++) network->ho[o][h] = Exponential();
    } else {
      if (d <= kSmallInitialWeight) d = kSqrt3 / network->n_inputs;
      for (int h = 0; h < network->n_hidden; h++)
        for (int j = 0; j < network->n_inputs; j++)
          network->ih[h][j] = RandomUniform() * 2.0 * d - d;
      for (int o = 0; o < n_outputs; o++)
        for (int h = 0; h < network->n_hidden; h++)
          network->ho[o][h] = RandomUniform() * 2.0 * d - d;
    }
  }
  for (int i = 0; i < n_samples; i++) network->sample[i] = 1.0;
  for (int j = 0; j < n_inputs; j++) {
    if (options->random_input_mask == 1)
      network->subspace[j] = options->input_mask_probability > RandomUniform() ? 1.0 : 0.0;
    else
      network->subspace[j] = 1.0;
  }
}

int NetworkActualOutput(const GlobalParameters *options, const NetworkClassifier *network,
                        const double *x, double *out, int n_outputs, const int *x_index) {
  double *hidden;
  ALLOCATE(hidden, network->n_hidden);
  // A constant input is not read from x (which holds one value fewer).
  const int read = network->n_inputs - (network->constant_input ? 1 : 0);
  for (int h = 0; h < network->n_hidden - 1; h++) {
    double net = network->constant_input ? network->ih[h][read] : 0.0;
    if (x_index == nullptr) {
      for (int j = 0; j < read; j++)
        if (network->subspace[j] != 0.0) net += x[j] * network->ih[h][j] * network->subspace[j];
    } else {
      for (int k = 1; x_index[k] != -1; k++) {
        const int f = x_index[k] - 1;
        if (f < 0 || f >= read || network->subspace[f] == 0.0) continue;
        net += network->ih[h][f] * x[k] * network->subspace[f];
      }
    }
    hidden[h] = TransferFunction(options->transfer_hidden, net, options->a, options->b);
  }
  hidden[network->n_hidden - 1] = 0.0;
  OutputsFromHidden(options, network, hidden, out, n_outputs);
  FREE(hidden);

  int best = 0;
  for (int o = 1; o < n_outputs; o++)
    if (out[o] > out[best]) best = o;
  return best;
}

void BP(const GlobalParameters *options, NetworkClassifier *network, bool /*sparse*/, int epochs,
        int epoch_size, double **rows, int n, double **targets, int n_inputs, int n_outputs,
        int **index_rows) {
  // An empty roulette has nothing to draw: the initial weights stay.
  if (n <= 0 || epochs <= 0 || epoch_size <= 0) return;
  const OneThread serial_blas;
  const int n_hidden = network->n_hidden;
  const int ni = network->n_inputs;
  const int no = n_outputs;
  // The last hidden unit always outputs 0.0: only the first `trained` units have
  // trained input weights.
  const int trained = n_hidden - 1;
  const int batch = epoch_size;

  // The weights of an epoch stay fixed until its end, so the epoch's presentations
  // form one batch and every inner loop is a matrix product on flat copies.
  double **ih, **ho, **mom_ih, **mom_ho, **change_ih, **change_ho;
  AllocateFlatScalarMatrix(&ih, n_hidden, ni);
  AllocateFlatScalarMatrix(&ho, no, n_hidden);
  AllocateFlatScalarMatrix(&mom_ih, n_hidden, ni);
  AllocateFlatScalarMatrix(&mom_ho, no, n_hidden);
  AllocateFlatScalarMatrix(&change_ih, n_hidden, ni);
  AllocateFlatScalarMatrix(&change_ho, no, n_hidden);
  CopyScalarMatrix(network->ih, ih, n_hidden, ni);
  CopyScalarMatrix(network->ho, ho, no, n_hidden);
  ZeroScalarMatrix(mom_ih, n_hidden, ni);
  ZeroScalarMatrix(mom_ho, no, n_hidden);
  double **x, **hidden, **out, **delta_out, **delta_hidden;
  AllocateFlatScalarMatrix(&x, batch, ni);
  AllocateFlatScalarMatrix(&hidden, batch, n_hidden);
  AllocateFlatScalarMatrix(&out, batch, no);
  AllocateFlatScalarMatrix(&delta_out, batch, no);
  AllocateFlatScalarMatrix(&delta_hidden, batch, n_hidden);
  int *drawn;
  double *cum_probs;
  ALLOCATE(drawn, batch);
  ALLOCATE(cum_probs, n);

  // The work rows are dense and already scaled by subspace. Sparse value rows hold
  // only their stored values, so they are expanded through their index rows; a dense
  // row contributes only the n_inputs values the caller says it has. A masked-out
  // input stays 0 even when its value is not finite (0 x NaN would be NaN).
  double **training_data;
  ALLOCATE(training_data, n);
  for (int i = 0; i < n; i++) {
    ALLOCATE(training_data[i], ni);
    double *row = training_data[i];
    for (int j = 0; j < ni; j++) row[j] = 0.0;
    const int read = ni - (network->constant_input ? 1 : 0);
    if (index_rows != nullptr) {
      for (int k = 1; index_rows[i][k] != -1; k++) {
        const int f = index_rows[i][k] - 1;
        if (f >= 0 && f < read && network->subspace[f] != 0.0)
          row[f] = rows[i][k] * network->subspace[f];
      }
    } else {
      const int width = std::min(read, n_inputs);
      for (int j = 0; j < width; j++)
        if (network->subspace[j] != 0.0) row[j] = rows[i][j] * network->subspace[j];
    }
    if (network->constant_input) row[read] = 1.0;
  }

  double running = 0.0;
  for (int i = 0; i < n; i++) {
    running += network->sample[i];
    cum_probs[i] = running;
  }

  const double decay = -options->lambda * batch;
  for (int epoch = 0; epoch < epochs; epoch++) {
    for (int p = 0; p < batch; p++) {
      drawn[p] = RouletteSelection(cum_probs, n);
      std::copy(training_data[drawn[p]], training_data[drawn[p]] + ni, x[p]);
    }
    // Forward: hidden = f(x ih^T) with the last unit 0, out = g(hidden ho^T).
    if (trained > 0)
      cblas_dgemm(CblasRowMajor, CblasNoTrans, CblasTrans, batch, trained, ni, 1.0, x[0], ni, ih[0],
                  ni, 0.0, hidden[0], n_hidden);
    for (int p = 0; p < batch; p++) {
      for (int h = 0; h < trained; h++)
        hidden[p][h] =
            TransferFunction(options->transfer_hidden, hidden[p][h], options->a, options->b);
      hidden[p][trained] = 0.0;
    }
    cblas_dgemm(CblasRowMajor, CblasNoTrans, CblasTrans, batch, no, n_hidden, 1.0, hidden[0],
                n_hidden, ho[0], n_hidden, 0.0, out[0], no);
    for (int p = 0; p < batch; p++)
      for (int o = 0; o < no; o++) {
        const double y = TransferFunction(options->transfer_output, out[p][o], options->a_output,
                                          options->b_output);
        delta_out[p][o] = (targets[drawn[p]][o] - y) *
                          TransferDerivative(options->transfer_output, y, options->a_output,
                                             options->b_output, options->flat_spot);
      }
    // Backward: delta_hidden = (delta_out ho) f'(hidden), with the weights of the epoch.
    cblas_dgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, batch, n_hidden, no, 1.0, delta_out[0],
                no, ho[0], n_hidden, 0.0, delta_hidden[0], n_hidden);
    for (int p = 0; p < batch; p++)
      for (int h = 0; h < trained; h++)
        delta_hidden[p][h] *= TransferDerivative(options->transfer_hidden, hidden[p][h], options->a,
                                                 options->b, options->flat_spot);

    // Changes of the epoch: eta times the summed gradients minus the decay of every
    // presentation, then momentum.
    if (trained > 0) {
      for (int h = 0; h < trained; h++)
        for (int j = 0; j < ni; j++) change_ih[h][j] = decay * ih[h][j];
      cblas_dgemm(CblasRowMajor, CblasTrans, CblasNoTrans, trained, ni, batch, options->eta,
                  delta_hidden[0], n_hidden, x[0], ni, 1.0, change_ih[0], ni);
    }
    for (int o = 0; o < no; o++)
      for (int h = 0; h < n_hidden; h++) change_ho[o][h] = decay * ho[o][h];
    cblas_dgemm(CblasRowMajor, CblasTrans, CblasNoTrans, no, n_hidden, batch, options->eta,
                delta_out[0], no, hidden[0], n_hidden, 1.0, change_ho[0], n_hidden);
    for (int h = 0; h < trained; h++)
      for (int j = 0; j < ni; j++) {
        mom_ih[h][j] = options->alpha_2 * mom_ih[h][j] + change_ih[h][j];
        ih[h][j] += mom_ih[h][j];
      }
    for (int o = 0; o < no; o++)
      for (int h = 0; h < n_hidden; h++) {
        mom_ho[o][h] = options->alpha_2 * mom_ho[o][h] + change_ho[o][h];
        ho[o][h] += mom_ho[o][h];
      }
  }
  CopyScalarMatrix(ih, network->ih, n_hidden, ni);
  CopyScalarMatrix(ho, network->ho, no, n_hidden);

  for (double ***m : {&ih, &ho, &mom_ih, &mom_ho, &change_ih, &change_ho, &x, &hidden, &out,
                      &delta_out, &delta_hidden})
    FreeFlatScalarMatrix(m);
  FreeScalarMatrix(&training_data, n);
  FREE(drawn);
  FREE(cum_probs);
}

void ReallocateNetwork(NetworkClassifier *classifier, int new_n_hidden, int n_outputs) {
  const int old = classifier->n_hidden;
  for (int i = new_n_hidden; i < old; i++) FREE(classifier->ih[i]);
  void *rows =
      realloc(classifier->ih,
              std::max<size_t>(10, sizeof(double *) * (new_n_hidden > 0 ? new_n_hidden : 0)));
  if (rows == nullptr) OnErrorExit(kMemoryError, "ReallocateNetwork: classifier->ih");
  classifier->ih = static_cast<double **>(rows);
  for (int i = old; i < new_n_hidden; i++)
    classifier->ih[i] =
        ReallocateOrExit(nullptr, classifier->n_inputs, "ReallocateNetwork: classifier->ih[i]");
  for (int i = 0; i < n_outputs; i++)
    classifier->ho[i] =
        ReallocateOrExit(classifier->ho[i], new_n_hidden, "ReallocateNetwork: classifier->ho[i]");
  classifier->n_hidden = new_n_hidden;
}

void FreeClassifier(const GlobalParameters * /*options*/, NetworkClassifier *network,
                    int n_outputs) {
  if (network->ih != nullptr) {
    FreeScalarMatrix(&network->ih, network->n_hidden);
    FreeScalarMatrix(&network->ho, n_outputs);
  }
  FREE(network->sample);
  FREE(network->subspace);
}

NetworkClassifier *TrainMultiLayerPerceptron(const GlobalParameters *options, double **data, int n,
                                             int n_classes, int n_features, const int *labels,
                                             const int *features, const int *subset,
                                             int **index_rows) {
  NetworkClassifier *classifier;
  ALLOCATE(classifier, 1);
  double **targets;
  AllocateScalarMatrix(&targets, n, n_classes);
  double **t_data;
  ALLOCATE(t_data, n);
  // The index rows are gathered with their value rows: a subset must not pair a
  // value row with another instance's index row.
  int **t_index = nullptr;
  if (index_rows != nullptr) ALLOCATE(t_index, n);

  int m = 0;
  for (int j = 0; j < n; j++) {
    if (subset != nullptr && subset[j] == 0) continue;
    for (int c = 0; c < n_classes; c++) targets[m][c] = c == labels[j] ? 1.0 : 0.0;
    t_data[m] = data[j];
    if (t_index != nullptr) t_index[m] = index_rows[j];
    m++;
  }

  AllocateClassifier(options, classifier, n_features + 1, options->nodes, true, n, n_classes, 0);
  GenerateNewClassifier(options, classifier, true, m, n_features + 1, n_classes);
  classifier->constant_input = 1;
  classifier->subspace[n_features] = 1.0;
  if (features != nullptr)
    for (int j = 0; j < n_features; j++) classifier->subspace[j] = static_cast<double>(features[j]);
  BP(options, classifier, false, options->number_of_epochs, options->epoch_size, t_data, m, targets,
     n_features, n_classes, t_index);

  FreeScalarMatrix(&targets, n);
  FREE(t_data);
  if (t_index != nullptr) FREE(t_index);
  return classifier;
}

double MLPMargin(const GlobalParameters *options, const NetworkClassifier *network, const double *x,
                 int n_classes, int true_class, const int *x_index) {
  if (true_class < 0 || true_class >= n_classes) return -1.0;
  double *out;
  ALLOCATE(out, n_classes);
  const int predicted = NetworkActualOutput(options, network, x, out, n_classes, x_index);
  double margin = 0.0;
  if (predicted != true_class) {
    margin = out[true_class] - out[predicted];
  } else if (n_classes > 1) {
    double best = true_class == 0 ? out[1] : out[0];
    for (int c = 0; c < n_classes; c++)
      if (c != true_class && out[c] > best) best = out[c];
    margin = out[true_class] - best;
  }
  FREE(out);
  return margin;
}

// ---- The record of the learner table ----------------------------------------------

static void TrainMLPLearner(const GlobalParameters *o, const LearnerRow &,
                            const LearnerTrainingSet &t, LearnerModel *m, void **) {
  m->mlp = TrainMultiLayerPerceptron(o, t.rows, t.n, t.C, t.F, t.labels, t.mask, t.instance_mask,
                                     t.index);
}
static int MLPLearnerOutput(const GlobalParameters *o, const LearnerRow &, const LearnerQuery &q,
                            const LearnerModel *m, void *const *, double *v) {
  std::vector<double> scratch(q.C > 0 ? q.C : 1);
  return NetworkActualOutput(o, m->mlp, q.x, v ? v : scratch.data(), q.C, q.x_index);
}
static double MLPLearnerMargin(const GlobalParameters *o, const LearnerRow &, const LearnerQuery &q,
                               const LearnerModel *m, void *const *) {
  return MLPMargin(o, m->mlp, q.x, q.C, q.y, q.x_index);
}
static void FreeMLPLearner(const GlobalParameters *o, const LearnerRow &, LearnerModel *m, void **,
                           int C, int) {
  FreeClassifier(o, m->mlp, C);
  FREE(m->mlp);
}

const LearnerFamily kMLPLearners = {"MLP",
                                    LEARNER_MODEL_SLOT,
                                    TrainMLPLearner,
                                    MLPLearnerOutput,
                                    MLPLearnerOutput,
                                    TwoClassFromProbabilities,
                                    MLPLearnerMargin,
                                    FreeMLPLearner,
                                    WarnNoHyperParameterSearch,
                                    kNoRefusal};
