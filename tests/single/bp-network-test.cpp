#include "single/bp-network.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "core/error.h"
#include "core/matrix.h"
#include "learner-fixtures.h"

namespace {

double U(long r) { return (static_cast<double>(r) - 1.0) / 2147483647.0; }

NetworkClassifier *Train(const GlobalParameters &options, LearnerData &d, const int *features,
                         const int *subset, bool sparse) {
  return TrainMultiLayerPerceptron(&options, sparse ? d.ValueRows() : d.Rows(), d.n, d.classes,
                                   d.features, d.Labels(), features, subset,
                                   sparse ? d.IndexRows() : nullptr);
}

void Release(const GlobalParameters &options, NetworkClassifier *network, int n_outputs) {
  FreeClassifier(&options, network, n_outputs);
  FREE(network);
}

void ExpectSameWeights(const NetworkClassifier *a, const NetworkClassifier *b, int n_outputs) {
  ASSERT_EQ(a->n_hidden, b->n_hidden);
  ASSERT_EQ(a->n_inputs, b->n_inputs);
  for (int h = 0; h < a->n_hidden; h++)
    for (int j = 0; j < a->n_inputs; j++) EXPECT_EQ(a->ih[h][j], b->ih[h][j]);
  for (int o = 0; o < n_outputs; o++)
    for (int h = 0; h < a->n_hidden; h++) EXPECT_EQ(a->ho[o][h], b->ho[o][h]);
}

GlobalParameters SmallNetworkOptions() {
  GlobalParameters options = DefaultOptions();
  options.nodes = 11;  // "Nodes" 10, stored plus one
  options.number_of_epochs = 3000;
  return options;
}

TEST(MLP, SeparableFixturesAreLearnt) {
  GlobalParameters options = SmallNetworkOptions();
  LearnerData fixtures[] = {TwoClassFixture(), ThreeClassFixture()};
  for (LearnerData &d : fixtures) {
    srandom(17);
    NetworkClassifier *net = Train(options, d, nullptr, nullptr, false);
    for (int i = 0; i < d.n; i++) {
      double out[3];
      EXPECT_EQ(NetworkActualOutput(&options, net, d.rows[i], out, d.classes, nullptr),
                d.labels[i]);
      EXPECT_GT(MLPMargin(&options, net, d.rows[i], d.classes, d.labels[i], nullptr), 0.0);
    }
    Release(options, net, d.classes);
  }
}

TEST(MLP, SameSeedGivesTheSameNetwork) {
  GlobalParameters options = SmallNetworkOptions();
  options.number_of_epochs = 50;
  LearnerData d = ThreeClassFixture();
  srandom(8);
  NetworkClassifier *a = Train(options, d, nullptr, nullptr, false);
  srandom(8);
  NetworkClassifier *b = Train(options, d, nullptr, nullptr, false);
  ExpectSameWeights(a, b, 3);
  Release(options, a, 3);
  Release(options, b, 3);
}

// The fault: sparse value rows hold only their stored values (the fixture allocates
// them at exactly that size), so training must not read them as dense rows of
// n_inputs values. Trained on the same instances in sparse and dense form with the
// same seed, the networks must be identical; with a subset, the index rows must
// travel with their own value rows.
TEST(MLP, SparseRowsTrainLikeTheirDenseForm) {
  GlobalParameters options = SmallNetworkOptions();
  options.number_of_epochs = 200;
  LearnerData d({{0.0, 2.385, 0.0, -1.25},
                 {1.5, 0.0, 0.0, 0.0},
                 {0.0, 0.0, -0.75, 0.0},
                 {-2.25, 0.0, 0.0, 1.125},
                 {0.0, 0.0, 0.0, 0.0}},
                {0, 1, 1, 0, 1}, 2);
  const int subsets[][5] = {{1, 1, 1, 1, 1}, {0, 1, 0, 1, 1}};
  for (const int *subset : subsets) {
    srandom(23);
    NetworkClassifier *dense = Train(options, d, nullptr, subset, false);
    srandom(23);
    NetworkClassifier *sparse = Train(options, d, nullptr, subset, true);
    ExpectSameWeights(dense, sparse, 2);
    for (int i = 0; i < d.n; i++) {
      double out_dense[2], out_sparse[2];
      NetworkActualOutput(&options, dense, d.rows[i], out_dense, 2, nullptr);
      NetworkActualOutput(&options, sparse, d.value_rows[i], out_sparse, 2, d.index_rows[i]);
      EXPECT_EQ(out_dense[0], out_sparse[0]);
      EXPECT_EQ(out_dense[1], out_sparse[1]);
    }
    Release(options, dense, 2);
    Release(options, sparse, 2);
  }
}

TEST(MLP, MaskedFeatureNeverInfluencesAnOutput) {
  GlobalParameters options = SmallNetworkOptions();
  options.number_of_epochs = 100;
  LearnerData d = TwoClassFixture();
  LearnerData changed = TwoClassFixture();
  for (auto &r : changed.dense) r[0] = -3.0 * r[0] + 0.5;
  changed.dense[2][0] = NAN;  // a masked value that is not even a number
  const int mask[] = {0, 1};
  srandom(4);
  NetworkClassifier *a = Train(options, d, mask, nullptr, false);
  srandom(4);
  NetworkClassifier *b = Train(options, changed, mask, nullptr, false);
  for (int i = 0; i < d.n; i++) {
    double out_a[2], out_b[2];
    NetworkActualOutput(&options, a, d.rows[i], out_a, 2, nullptr);
    NetworkActualOutput(&options, b, changed.rows[i], out_b, 2, nullptr);
    EXPECT_EQ(out_a[0], out_b[0]);
    EXPECT_EQ(out_a[1], out_b[1]);
  }
  Release(options, a, 2);
  Release(options, b, 2);
}

TEST(Network, InitialWeightsFollowTheDrawOrder) {
  struct Case {
    const char *name;
    double initial_weight;
    double d;  // the half-width actually used
  };
  // 1e-4 and below ask for sqrt(3) / n_inputs with 2 inputs.
  const Case cases[] = {{"given half-width", 0.25, 0.25},
                        {"zero", 0.0, 1.7320508075688772 / 2},
                        {"at the threshold", 1e-4, 1.7320508075688772 / 2}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    GlobalParameters options = DefaultOptions();
    options.initial_weight = c.initial_weight;
    NetworkClassifier net;
    AllocateClassifier(&options, &net, 2, 3, true, 4, 2, 0);
    srandom(1);
    std::vector<double> expected;
    for (int i = 0; i < 3 * 2 + 2 * 3; i++) expected.push_back(U(random()) * 2.0 * c.d - c.d);
    srandom(1);
    GenerateNewClassifier(&options, &net, true, 4, 2, 2);
    int k = 0;
    for (int h = 0; h < 3; h++)
      for (int j = 0; j < 2; j++) EXPECT_EQ(net.ih[h][j], expected[k++]);
    for (int o = 0; o < 2; o++)
      for (int h = 0; h < 3; h++) EXPECT_EQ(net.ho[o][h], expected[k++]);
    for (int i = 0; i < 4; i++) EXPECT_EQ(net.sample[i], 1.0);
    FreeClassifier(&options, &net, 2);
  }
}

TEST(Network, OneHiddenUnitGivesHalfOnEveryOutputAndZeroMargins) {
  // The only hidden unit is the constant-zero one: every output is Log(0) = 0.5.
  GlobalParameters options = DefaultOptions();
  NetworkClassifier net;
  AllocateClassifier(&options, &net, 2, 1, true, 1, 3, 0);
  GenerateNewClassifier(&options, &net, true, 1, 2, 3);
  const double x[] = {2.385, -1.5};
  double out[3];
  EXPECT_EQ(NetworkActualOutput(&options, &net, x, out, 3, nullptr), 0);
  for (double v : out) EXPECT_EQ(v, 0.5);
  // The true class ties with the others: margin 0 whether it is predicted or not.
  EXPECT_EQ(MLPMargin(&options, &net, x, 3, 0, nullptr), 0.0);
  EXPECT_EQ(MLPMargin(&options, &net, x, 3, 2, nullptr), 0.0);
  FreeClassifier(&options, &net, 3);
}

TEST(Network, NoPresentationsAndTheLastHiddenUnitChangeNothing) {
  GlobalParameters options = DefaultOptions();
  LearnerData d = TwoClassFixture();
  NetworkClassifier net;
  AllocateClassifier(&options, &net, 2, 4, true, d.n, 2, 0);
  GenerateNewClassifier(&options, &net, true, d.n, 2, 2);
  std::vector<double> before;
  for (int h = 0; h < 4; h++)
    for (int j = 0; j < 2; j++) before.push_back(net.ih[h][j]);
  double **targets;
  AllocateScalarMatrix(&targets, d.n, 2);
  for (int i = 0; i < d.n; i++) targets[i][0] = 1.0 - (targets[i][1] = d.labels[i]);
  BP(&options, &net, false, 5, 0, d.Rows(), d.n, targets, 2, 2, nullptr);
  int k = 0;
  for (int h = 0; h < 4; h++)
    for (int j = 0; j < 2; j++) EXPECT_EQ(net.ih[h][j], before[k++]);
  // The last hidden unit outputs 0.0, so its output weights do not matter.
  double out_a[2], out_b[2];
  NetworkActualOutput(&options, &net, d.rows[0], out_a, 2, nullptr);
  net.ho[0][3] = 123.0;
  net.ho[1][3] = -45.0;
  NetworkActualOutput(&options, &net, d.rows[0], out_b, 2, nullptr);
  EXPECT_EQ(out_a[0], out_b[0]);
  EXPECT_EQ(out_a[1], out_b[1]);
  FreeScalarMatrix(&targets, d.n);
  FreeClassifier(&options, &net, 2);
}

// Every row lies around the origin and most hold class 1. Without the constant
// input every tanh hidden unit gives 0 at the origin, both outputs tie there and
// the first class won, so the majority around the origin was never predicted.
TEST(MLP, TheConstantInputLearnsAClassAtTheOrigin) {
  GlobalParameters options = SmallNetworkOptions();
  std::vector<std::vector<double>> x;
  std::vector<int> y;
  for (int i = 0; i < 20; i++) {
    x.push_back({0.01 * (i % 5 - 2), 0.01 * (i % 4 - 1.5)});
    y.push_back(i % 5 == 0 ? 0 : 1);
  }
  LearnerData d(x, y, 2);
  for (bool sparse : {false, true}) {
    SCOPED_TRACE(sparse ? "sparse" : "dense");
    srandom(5);
    NetworkClassifier *net = Train(options, d, nullptr, nullptr, sparse);
    EXPECT_EQ(net->n_inputs, d.features + 1);
    const double origin[] = {0.0, 0.0};
    double out[2];
    EXPECT_EQ(NetworkActualOutput(&options, net, origin, out, 2, nullptr), 1);
    EXPECT_GT(out[1], out[0]);
    Release(options, net, 2);
  }
}

TEST(MLP, NoSelectedRowLeavesTheInitialWeights) {
  // An empty roulette has nothing to draw: the network keeps the weights it drew.
  GlobalParameters options = SmallNetworkOptions();
  LearnerData d = TwoClassFixture();
  const int none[8] = {0};
  srandom(31);
  NetworkClassifier *trained = Train(options, d, nullptr, none, false);
  srandom(31);
  // The MLP's network has the constant input after the features.
  NetworkClassifier drawn;
  AllocateClassifier(&options, &drawn, d.features + 1, options.nodes, true, d.n, 2, 0);
  GenerateNewClassifier(&options, &drawn, true, 0, d.features + 1, 2);
  ExpectSameWeights(trained, &drawn, 2);
  Release(options, trained, 2);
  FreeClassifier(&options, &drawn, 2);
}

TEST(Network, ReallocateKeepsWeights) {
  GlobalParameters options = DefaultOptions();
  NetworkClassifier net;
  AllocateClassifier(&options, &net, 2, 3, true, 1, 2, 0);
  GenerateNewClassifier(&options, &net, true, 1, 2, 2);
  const double kept = net.ho[1][2];
  const double ih_kept = net.ih[1][1];
  ReallocateNetwork(&net, 5, 2);
  EXPECT_EQ(net.n_hidden, 5);
  EXPECT_EQ(net.ho[1][2], kept);
  EXPECT_EQ(net.ih[1][1], ih_kept);
  ReallocateNetwork(&net, 2, 2);
  EXPECT_EQ(net.n_hidden, 2);
  FreeClassifier(&options, &net, 2);
}

}  // namespace
