// Back-propagation network and the MLP learner (see bp-network.h).
//
// Known results: with a single hidden unit (the constant-zero one) every output is
// the output transfer of 0, 0.5 for the default Log transfer with amplitude 1, and
// the predicted class is 0; an epoch of no presentations leaves the weights as drawn.
#include "single/bp-network.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "core/error.h"
#include "core/matrix.h"
#include "core/names.h"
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

// Hidden-unit outputs of a dense row already scaled by subspace, into hidden[0 ..
// n_hidden-1] (the last one 0.0).
void HiddenFromScaledRow(const GlobalParameters *options, const NetworkClassifier *network,
                         const double *row, double *hidden) {
  for (int h = 0; h < network->n_hidden - 1; h++) {
    double net = 0.0;
    for (int j = 0; j < network->n_inputs; j++) net += row[j] * network->ih[h][j];
    hidden[h] = TransferFunction(options->transfer_hidden, net, options->a, options->b);
  }
  hidden[network->n_hidden - 1] = 0.0;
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
  for (int h = 0; h < network->n_hidden - 1; h++) {
    double net = 0.0;
    if (x_index == nullptr) {
      for (int j = 0; j < network->n_inputs; j++)
        if (network->subspace[j] != 0.0) net += x[j] * network->ih[h][j] * network->subspace[j];
    } else {
      for (int k = 1; x_index[k] != -1; k++) {
        const int f = x_index[k] - 1;
        if (f < 0 || f >= network->n_inputs || network->subspace[f] == 0.0) continue;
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
  if (n <= 0 || epochs <= 0) return;
  const int n_hidden = network->n_hidden;
  const int ni = network->n_inputs;

  double **mom_hid, **change_ih, **mom_out, **change_ho;
  ALLOCATE(mom_hid, n_hidden);
  for (int i = 0; i < n_hidden; i++) ALLOCATE(mom_hid[i], ni);
  ALLOCATE(change_ih, n_hidden);
  for (int i = 0; i < n_hidden; i++) ALLOCATE(change_ih[i], ni);
  ALLOCATE(mom_out, n_outputs);
  for (int i = 0; i < n_outputs; i++) ALLOCATE(mom_out[i], n_hidden);
  ALLOCATE(change_ho, n_outputs);
  for (int i = 0; i < n_outputs; i++) ALLOCATE(change_ho[i], n_hidden);
  ZeroScalarMatrix(mom_hid, n_hidden, ni);
  ZeroScalarMatrix(change_ih, n_hidden, ni);
  ZeroScalarMatrix(mom_out, n_outputs, n_hidden);
  ZeroScalarMatrix(change_ho, n_outputs, n_hidden);
  double *error, *delta, *output, *cum_probs;
  ALLOCATE(error, n_hidden + n_outputs);
  ALLOCATE(delta, n_hidden + n_outputs);
  ALLOCATE(output, n_hidden + n_outputs);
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
    if (index_rows != nullptr) {
      for (int k = 1; index_rows[i][k] != -1; k++) {
        const int f = index_rows[i][k] - 1;
        if (f >= 0 && f < ni && network->subspace[f] != 0.0)
          row[f] = rows[i][k] * network->subspace[f];
      }
    } else {
      const int width = std::min(ni, n_inputs);
      for (int j = 0; j < width; j++)
        if (network->subspace[j] != 0.0) row[j] = rows[i][j] * network->subspace[j];
    }
  }

  double running = 0.0;
  for (int i = 0; i < n; i++) {
    running += network->sample[i];
    cum_probs[i] = running;
  }

  const int first_output = n_hidden;
  for (int epoch = 0; epoch < epochs; epoch++) {
    for (int p = 0; p < epoch_size; p++) {
      const int r = RouletteSelection(cum_probs, n);
      const double *x = training_data[r];
      HiddenFromScaledRow(options, network, x, output);
      OutputsFromHidden(options, network, output, output + first_output, n_outputs);

      for (int o = 0; o < n_outputs; o++) {
        error[o] = targets[r][o] - output[first_output + o];
        const double y = output[first_output + o];
        delta[first_output + o] =
            error[o] * TransferDerivative(options->transfer_output, y, options->a_output,
                                          options->b_output, options->flat_spot);
      }
      for (int h = n_hidden - 2; h >= 0; h--) {
        double s = 0.0;
        for (int o = 0; o < n_outputs; o++) s += network->ho[o][h] * delta[first_output + o];
        delta[h] = s * TransferDerivative(options->transfer_hidden, output[h], options->a,
                                          options->b, options->flat_spot);
      }

      for (int h = 0; h < n_hidden - 1; h++)
        for (int j = 0; j < ni; j++)
          change_ih[h][j] += options->eta * delta[h] * x[j] - options->lambda * network->ih[h][j];
      for (int o = 0; o < n_outputs; o++)
        for (int h = 0; h < n_hidden; h++)
          change_ho[o][h] += options->eta * delta[first_output + o] * output[h] -
                             options->lambda * network->ho[o][h];
    }

    for (int h = 0; h < n_hidden - 1; h++)
      for (int j = 0; j < ni; j++) {
        mom_hid[h][j] = options->alpha_2 * mom_hid[h][j] + change_ih[h][j];
        change_ih[h][j] = 0.0;
        network->ih[h][j] += mom_hid[h][j];
      }
    for (int o = 0; o < n_outputs; o++)
      for (int h = 0; h < n_hidden; h++) {
        mom_out[o][h] = options->alpha_2 * mom_out[o][h] + change_ho[o][h];
        change_ho[o][h] = 0.0;
        network->ho[o][h] += mom_out[o][h];
      }
  }

  FreeScalarMatrix(&mom_hid, n_hidden);
  FreeScalarMatrix(&change_ih, n_hidden);
  FreeScalarMatrix(&mom_out, n_outputs);
  FreeScalarMatrix(&change_ho, n_outputs);
  FreeScalarMatrix(&training_data, n);
  FREE(error);
  FREE(delta);
  FREE(output);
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

  AllocateClassifier(options, classifier, n_features, options->nodes, true, n, n_classes, 0);
  GenerateNewClassifier(options, classifier, true, m, n_features, n_classes);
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
