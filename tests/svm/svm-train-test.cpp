// Training, prediction, probabilities and cross-validation on small hand-checked
// problems.
#include <gtest/gtest.h>
#include <omp.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/test-support.h"
#include "svm-fixtures.h"
#include "svm/kernel.h"
#include "svm/solver.h"
#include "svm/svm.h"

namespace {

// Two classes mirrored about x = 0: the widest margin is the line x = 0 with the
// support vectors (-1, 0) and (1, 0); w = (-1, 0) for class 1 as the positive
// class, so each support vector has |alpha| = 1/2 (w = sum alpha_i y_i x_i) and
// rho = 0.
void AddMirroredClasses(Problem *problem) {
  problem->Add(DenseRow({-1, 0}), 1);
  problem->Add(DenseRow({-2, 1}), 1);
  problem->Add(DenseRow({-2, -1}), 1);
  problem->Add(DenseRow({1, 0}), 2);
  problem->Add(DenseRow({2, 1}), 2);
  problem->Add(DenseRow({2, -1}), 2);
}

TEST(SvmTrain, LinearSeparableSetHasTheExpectedSupportVectors) {
  Problem problem;
  AddMirroredClasses(&problem);
  svm_parameter p = DefaultParameter(C_SVC, LINEAR);
  svm_model *model = svm_train(problem.Get(), &p);
  ASSERT_EQ(model->nr_class, 2);
  EXPECT_EQ(model->label[0], 1);
  EXPECT_EQ(model->label[1], 2);
  ASSERT_EQ(model->total_sv, 2);
  EXPECT_EQ(model->nr_sv[0], 1);
  EXPECT_EQ(model->nr_sv[1], 1);
  int indices[2] = {0, 0};
  svm_get_sv_indices(model, indices);
  EXPECT_EQ(indices[0], 1);
  EXPECT_EQ(indices[1], 4);
  EXPECT_NEAR(model->coefficients[0][0], 0.5, 1e-6);
  EXPECT_NEAR(model->coefficients[0][1], -0.5, 1e-6);
  EXPECT_NEAR(model->rho[0], 0.0, 1e-6);
  EXPECT_EQ(model->owns_rows, 0);
  for (int i = 0; i < problem.prob.l; i++)
    EXPECT_EQ(svm_predict(model, problem.x[i]), problem.y[i]) << i;
  // The decision value is -x_1 on this set.
  const std::vector<svm_node> probe = DenseRow({0.375, 5});
  double dec;
  EXPECT_EQ(svm_predict_values(model, probe.data(), &dec), 2);
  EXPECT_NEAR(dec, -0.375, 1e-6);
  svm_free_and_destroy_model(&model);
}

TEST(SvmTrain, RbfSeparableSetIsLearntSymmetrically) {
  Problem problem;
  AddMirroredClasses(&problem);
  svm_parameter p = DefaultParameter(C_SVC, RBF);
  svm_model *model = svm_train(problem.Get(), &p);
  for (int i = 0; i < problem.prob.l; i++)
    EXPECT_EQ(svm_predict(model, problem.x[i]), problem.y[i]);
  // The set is mirrored about x = 0, so the decision value there is 0 and the
  // values of mirrored points are opposite.
  const std::vector<svm_node> middle = DenseRow({0, 0.3});
  const std::vector<svm_node> left = DenseRow({-0.7, 0.2});
  const std::vector<svm_node> right = DenseRow({0.7, 0.2});
  double d_mid, d_left, d_right;
  svm_predict_values(model, middle.data(), &d_mid);
  EXPECT_EQ(svm_predict_values(model, left.data(), &d_left), 1);
  EXPECT_EQ(svm_predict_values(model, right.data(), &d_right), 2);
  EXPECT_NEAR(d_mid, 0, 1e-5);
  EXPECT_NEAR(d_left, -d_right, 1e-5);
  EXPECT_GT(d_left, 0);
  svm_free_and_destroy_model(&model);
}

TEST(SvmTrain, MinusOnePlusOneProblemPutsPlusOneFirst) {
  Problem problem;
  problem.Add(DenseRow({-1}), -1);
  problem.Add(DenseRow({1}), 1);
  svm_parameter p = DefaultParameter(C_SVC, LINEAR);
  svm_model *model = svm_train(problem.Get(), &p);
  EXPECT_EQ(model->label[0], 1);
  EXPECT_EQ(model->label[1], -1);
  EXPECT_EQ(svm_predict(model, problem.x[0]), -1);
  svm_free_and_destroy_model(&model);
}

TEST(SvmTrain, SingleClassModel) {
  Problem problem;
  problem.Add(DenseRow({-1}), 3);
  problem.Add(DenseRow({1}), 3);
  svm_parameter p = DefaultParameter(C_SVC, LINEAR);
  p.probability = 1;
  svm_model *model = svm_train(problem.Get(), &p);
  EXPECT_EQ(model->nr_class, 1);
  EXPECT_EQ(model->total_sv, 0);
  EXPECT_EQ(svm_predict(model, problem.x[0]), 3);
  double prob[1] = {0.25};
  EXPECT_EQ(svm_predict_probability(model, problem.x[0], prob), 3);
  svm_free_and_destroy_model(&model);
}

TEST(SvmTrain, ThreeClassCoefficientLayout) {
  Problem problem;
  const double centres[3][2] = {{0, 0}, {4, 0}, {0, 4}};
  for (int c = 0; c < 3; c++)
    for (int k = 0; k < 4; k++)
      problem.Add(DenseRow({centres[c][0] + 0.5 * (k % 2), centres[c][1] + 0.5 * (k / 2)}), c);
  svm_parameter p = DefaultParameter(C_SVC, LINEAR);
  svm_model *model = svm_train(problem.Get(), &p);
  ASSERT_EQ(model->nr_class, 3);
  EXPECT_EQ(model->nr_sv[0] + model->nr_sv[1] + model->nr_sv[2], model->total_sv);
  for (int i = 0; i < problem.prob.l; i++)
    EXPECT_EQ(svm_predict(model, problem.x[i]), problem.y[i]);
  // Each pair's coefficients add up to 0 (y' alpha = 0): class i's rows hold pair
  // (i, j) in coefficients[j - 1], class j's rows in coefficients[i].
  int start[3] = {0, model->nr_sv[0], model->nr_sv[0] + model->nr_sv[1]};
  for (int i = 0; i < 3; i++) {
    for (int j = i + 1; j < 3; j++) {
      double sum = 0;
      for (int v = 0; v < model->nr_sv[i]; v++) sum += model->coefficients[j - 1][start[i] + v];
      for (int v = 0; v < model->nr_sv[j]; v++) sum += model->coefficients[i][start[j] + v];
      EXPECT_NEAR(sum, 0, 1e-9) << i << j;
    }
  }
  svm_free_and_destroy_model(&model);
}

TEST(SvmTrain, WeightForAMissingLabelWarnsOnce) {
  Problem problem;
  AddMirroredClasses(&problem);
  ChildResult r = RunInChild([&] {
    dup2(1, 2);
    svm_parameter p = DefaultParameter(C_SVC, LINEAR);
    int labels[] = {7};
    double weights[] = {3};
    p.weight_count = 1;
    p.weight_labels = labels;
    p.weight = weights;
    svm_model *model = svm_train(problem.Get(), &p);
    fflush(stderr);
    printf("%.6f\n", model->coefficients[0][0]);
    svm_free_and_destroy_model(&model);
  });
  EXPECT_EQ(r.output, "WARNING: class label 7 specified in weight is not found\n0.500000\n");
}

TEST(SvmTrain, IdenticalRowsAndTinyPairs) {
  // Two identical rows of one class make a pair of zero curvature (1e-12 stands in);
  // the long step is clipped to the box and training still separates the classes.
  Problem problem;
  problem.Add(DenseRow({1, 1}), 1);
  problem.Add(DenseRow({1, 1}), 1);
  problem.Add(DenseRow({-1, -1}), 2);
  svm_parameter p = DefaultParameter(C_SVC, LINEAR);
  p.probability = 1;  // three rows: the sigmoid's five folds include empty ones
  srand(2);
  svm_model *model = svm_train(problem.Get(), &p);
  for (int i = 0; i < 3; i++) EXPECT_EQ(svm_predict(model, problem.x[i]), problem.y[i]);
  // The dual constraint sum alpha_i y_i = 0 holds over the support vectors.
  double sum = 0;
  for (int i = 0; i < model->total_sv; i++) sum += model->coefficients[0][i];
  EXPECT_NEAR(sum, 0, 1e-12);
  ASSERT_NE(model->probA, nullptr);
  EXPECT_TRUE(std::isfinite(model->probA[0]));
  EXPECT_TRUE(std::isfinite(model->probB[0]));
  svm_free_and_destroy_model(&model);
}

TEST(SvmTrain, OtherFormulations) {
  Problem problem;
  AddMirroredClasses(&problem);
  // nu-SVC: alpha and rho divided by r put the decision values on the C-SVC scale
  // of this hard-margin set, where the margin support vectors have value +-1.
  svm_parameter p = DefaultParameter(NU_SVC, LINEAR);
  p.nu = 0.2;
  svm_model *model = svm_train(problem.Get(), &p);
  double dec;
  svm_predict_values(model, problem.x[0], &dec);
  EXPECT_NEAR(dec, 1, 1e-3);
  svm_free_and_destroy_model(&model);

  // One-class with nu l = 3 whole: the model has support vectors and answers +-1.
  p = DefaultParameter(ONE_CLASS, RBF);
  model = svm_train(problem.Get(), &p);
  EXPECT_EQ(model->nr_class, 2);
  EXPECT_EQ(model->label, nullptr);
  EXPECT_GE(model->total_sv, 3);
  const std::vector<svm_node> far = DenseRow({40, 40});
  EXPECT_EQ(svm_predict(model, far.data()), -1);
  svm_free_and_destroy_model(&model);

  // Regression of y = 2 x on a line: both SVR types fit within a few p.
  Problem line;
  for (int i = 0; i < 8; i++) line.Add(DenseRow({i * 0.25}), i * 0.5);
  for (int type : {EPSILON_SVR, NU_SVR}) {
    p = DefaultParameter(type, LINEAR);
    p.C = 100;
    model = svm_train(line.Get(), &p);
    const std::vector<svm_node> x = DenseRow({1.0});
    EXPECT_NEAR(svm_predict(model, x.data()), 2.0, 0.25) << type;
    svm_free_and_destroy_model(&model);
  }
}

TEST(SvmPredict, VotesAndTies) {
  // Models without support vectors: each decision value is -rho.
  double rho2[] = {0};
  int label2[] = {5, 9};
  int nr_sv2[] = {0, 0};
  svm_model model{};
  model.parameters = DefaultParameter(C_SVC, LINEAR);
  model.nr_class = 2;
  model.rho = rho2;
  model.label = label2;
  model.nr_sv = nr_sv2;
  double *coefficients[2] = {nullptr, nullptr};
  model.coefficients = coefficients;
  const std::vector<svm_node> x = DenseRow({1});
  // A decision value of exactly 0 votes for the second class.
  EXPECT_EQ(svm_predict(&model, x.data()), 9);
  // Three classes with one vote each: (0,1) to 0, (0,2) to 2, (1,2) to 1.
  double rho3[] = {-1, 1, -1};
  int label3[] = {4, 5, 6};
  int nr_sv3[] = {0, 0, 0};
  model.nr_class = 3;
  model.rho = rho3;
  model.label = label3;
  model.nr_sv = nr_sv3;
  EXPECT_EQ(svm_predict(&model, x.data()), 4);
  // Without sigmoids the probability array is left as it was.
  double prob[3] = {0.5, 0.25, 0.25};
  EXPECT_EQ(svm_predict_probability(&model, x.data(), prob), 4);
  EXPECT_EQ(prob[0], 0.5);
  // Sigmoid values are clamped to [1e-7, 1 - 1e-7].
  double probA[] = {-1000};
  double probB[] = {0};
  double rho_one[] = {-1};
  model.nr_class = 2;
  model.rho = rho_one;
  model.label = label2;
  model.nr_sv = nr_sv2;
  model.probA = probA;
  model.probB = probB;
  double two[2];
  EXPECT_EQ(svm_predict_probability(&model, x.data(), two), 5);
  EXPECT_EQ(two[0], 1 - 1e-7);
  EXPECT_EQ(two[1], 1 - (1 - 1e-7));
  // A one-class model answers -1 for a decision value of 0.
  model.parameters.svm_type = ONE_CLASS;
  double zero[] = {0};
  model.rho = zero;
  model.total_sv = 0;
  EXPECT_EQ(svm_predict(&model, x.data()), -1);
}

TEST(SvmProbability, ThreeClassProbabilitiesSumToOne) {
  Problem problem;
  const double centres[3][2] = {{0, 0}, {3, 0}, {0, 3}};
  for (int c = 0; c < 3; c++)
    for (int k = 0; k < 6; k++)
      problem.Add(DenseRow({centres[c][0] + 0.7 * (k % 3), centres[c][1] + 0.9 * (k / 3)}), c);
  svm_parameter p = DefaultParameter(C_SVC, RBF);
  p.probability = 1;
  srand(3);
  svm_model *model = svm_train(problem.Get(), &p);
  ASSERT_NE(model->probA, nullptr);
  ASSERT_NE(model->probB, nullptr);
  for (int i = 0; i < problem.prob.l; i++) {
    double prob[3];
    const double predicted = svm_predict_probability(model, problem.x[i], prob);
    EXPECT_NEAR(prob[0] + prob[1] + prob[2], 1.0, 1e-9);
    // The predicted class is the most probable one.
    EXPECT_EQ(prob[static_cast<int>(predicted)], std::max(prob[0], std::max(prob[1], prob[2])));
  }
  // The same seed gives the same sigmoids.
  srand(3);
  svm_model *again = svm_train(problem.Get(), &p);
  for (int q = 0; q < 3; q++) {
    EXPECT_EQ(model->probA[q], again->probA[q]);
    EXPECT_EQ(model->probB[q], again->probB[q]);
  }
  svm_free_and_destroy_model(&again);
  svm_free_and_destroy_model(&model);
}

TEST(SvmProbability, RegressionLaplaceScale) {
  Problem line;
  for (int i = 0; i < 10; i++) line.Add(DenseRow({i * 0.5}), i + 0.1 * ((i * 7) % 3));
  svm_parameter p = DefaultParameter(EPSILON_SVR, LINEAR);
  p.probability = 1;
  srand(5);
  svm_model *model = svm_train(line.Get(), &p);
  ASSERT_NE(model->probA, nullptr);
  EXPECT_EQ(model->probB, nullptr);
  EXPECT_GT(svm_get_svr_probability(model), 0);
  svm_free_and_destroy_model(&model);
}

TEST(SvmCrossValidation, PredictsEveryRowAndWarnsOnTooManyFolds) {
  Problem problem;
  AddMirroredClasses(&problem);
  ChildResult r = RunInChild([&] {
    dup2(1, 2);
    svm_parameter p = DefaultParameter(C_SVC, LINEAR);
    std::vector<double> target(6, -5);
    srand(1);
    svm_cross_validation(problem.Get(), &p, 9, target.data());
    fflush(stderr);
    for (double t : target) printf("%g ", t);
  });
  // Leave-one-out on the mirrored set recovers every label.
  EXPECT_EQ(r.output,
            "WARNING: # folds > # data. Will use # folds = # data instead (i.e., leave-one-out "
            "cross validation)\n1 1 1 2 2 2 ");
  svm_parameter p = DefaultParameter(C_SVC, LINEAR);
  std::vector<double> target(6, -5);
  srand(1);
  svm_cross_validation(problem.Get(), &p, 3, target.data());
  for (int i = 0; i < 6; i++) EXPECT_EQ(target[i], problem.y[i]);
}

// Trains and predicts 40 points of an interleaved two-class set; the same result
// whatever the number of threads predicting in parallel.
std::vector<double> TrainAndPredict(int threads) {
  omp_set_num_threads(threads);
  Problem problem;
  for (int i = 0; i < 40; i++) {
    const double a = 0.3 * i;
    problem.Add(DenseRow({cos(a) * (1 + i % 2), sin(a) * (1 + i % 2)}), i % 2);
  }
  svm_parameter p = DefaultParameter(C_SVC, RBF);
  p.probability = 1;
  srand(11);
  svm_model *model = svm_train(problem.Get(), &p);
  std::vector<double> out(80);
#pragma omp parallel for schedule(dynamic, 1)
  for (int i = 0; i < 40; i++) {
    double prob[2];
    out[2 * i] = svm_predict_probability(model, problem.x[i], prob);
    out[2 * i + 1] = prob[0];
  }
  svm_free_and_destroy_model(&model);
  return out;
}

// Everything a model keeps from training, compared bit for bit.
void ExpectSameModel(const svm_model *a, const svm_model *b) {
  ASSERT_EQ(a->nr_class, b->nr_class);
  ASSERT_EQ(a->total_sv, b->total_sv);
  const int pairs = a->nr_class * (a->nr_class - 1) / 2;
  for (int i = 0; i < pairs; i++) {
    EXPECT_EQ(memcmp(&a->rho[i], &b->rho[i], sizeof(double)), 0);
    if (a->probA != nullptr) {
      EXPECT_EQ(memcmp(&a->probA[i], &b->probA[i], sizeof(double)), 0);
      EXPECT_EQ(memcmp(&a->probB[i], &b->probB[i], sizeof(double)), 0);
    }
  }
  EXPECT_EQ(a->probA == nullptr, b->probA == nullptr);
  for (int i = 0; i < a->total_sv; i++) {
    EXPECT_EQ(a->sv_indices[i], b->sv_indices[i]);
    for (int j = 0; j < a->nr_class - 1; j++)
      EXPECT_EQ(memcmp(&a->coefficients[j][i], &b->coefficients[j][i], sizeof(double)), 0);
  }
}

// Trains the problem with a road's switch off and then on, from the same draws,
// and expects the same model; the switch is left on.
void ExpectSameModelEitherWay(int *road, const svm_problem *problem, const svm_parameter &p,
                              unsigned seed) {
  svm_model *models[2];
  for (int way = 0; way < 2; way++) {
    *road = way;
    srand(seed);
    models[way] = svm_train(problem, &p);
  }
  *road = 1;
  ExpectSameModel(models[0], models[1]);
  for (svm_model *&model : models) svm_free_and_destroy_model(&model);
}

// Training through the kernel tables (the probability fit's shared table, the class
// pairs' table, each solve's own) gives the models of the scalar road, and a
// loaded model's packed support vectors give its decision values and
// probabilities, on dense and sparse rows (the sparse query rows reach past the
// support vectors' width) for every kernel of dot products. A third of the rows
// repeat, as drawn samples do: tables and packs hold them once.
TEST(SvmKernelTables, ModelsAndPredictionsHaveTheBitsOfTheScalarRoad) {
  struct Case {
    int svm_type, kernel, classes, probability;
  };
  const Case cases[] = {{C_SVC, LINEAR, 2, 1}, {C_SVC, RBF, 2, 1},   {C_SVC, POLY, 3, 1},
                        {NU_SVC, SIGMOID, 2, 1}, {C_SVC, LINEAR, 3, 0}, {C_SVC, RBF, 2, 0}};
  TempDir dir;
  for (const bool sparse : {false, true}) {
    for (const Case &c : cases) {
      SCOPED_TRACE(testing::Message() << "sparse " << sparse << " kernel " << c.kernel
                                      << " classes " << c.classes);
      Problem problem;
      AddRandomRows(&problem, 61, 17, c.classes, sparse, 5);
      AddRandomRows(&problem, 30, 17, c.classes, sparse, 5);
      Problem queries;
      AddRandomRows(&queries, 20, 25, c.classes, sparse, 9);
      svm_parameter p = DefaultParameter(c.svm_type, c.kernel);
      p.gamma = 0.05;
      p.coef0 = 0.5;
      p.degree = 2;
      p.eps = 1e-3;
      p.C = 1;
      p.probability = c.probability;
      svm_model *models[2];
      std::string names[2];
      for (int way = 0; way < 2; way++) {
        svm_kernel_tables = way;
        srand(3);
        models[way] = svm_train(problem.Get(), &p);
        names[way] = dir.path() + "/way" + std::to_string(way) + ".model";
        ASSERT_EQ(svm_save_model(names[way].c_str(), models[way]), 0);
      }
      ExpectSameModel(models[0], models[1]);
      EXPECT_EQ(ReadFile(names[0]), ReadFile(names[1]));
      svm_model *loaded[2];
      for (int way = 0; way < 2; way++) {
        svm_kernel_tables = way;
        loaded[way] = svm_load_model(names[way].c_str());
        ASSERT_NE(loaded[way], nullptr);
      }
      svm_kernel_tables = 1;
      EXPECT_EQ(loaded[1]->packed_sv != nullptr, c.kernel != RBF);
      const int pairs = c.classes * (c.classes - 1) / 2;
      const svm_problem *q = queries.Get();
      for (int i = 0; i < q->l; i++) {
        std::vector<double> dec[2], prob[2];
        double answer[2];
        for (int way = 0; way < 2; way++) {
          dec[way].assign(pairs, 0.0);
          prob[way].assign(c.classes, 0.0);
          answer[way] = svm_predict_values(loaded[way], q->x[i], dec[way].data());
          if (c.probability) svm_predict_probability(loaded[way], q->x[i], prob[way].data());
        }
        EXPECT_EQ(answer[0], answer[1]);
        EXPECT_EQ(memcmp(dec[0].data(), dec[1].data(), pairs * sizeof(double)), 0) << i;
        EXPECT_EQ(memcmp(prob[0].data(), prob[1].data(), c.classes * sizeof(double)), 0) << i;
      }
      for (int way = 0; way < 2; way++) {
        svm_free_and_destroy_model(&models[way]);
        svm_free_and_destroy_model(&loaded[way]);
      }
    }
  }
}

// Probability fits over rows a filled table already holds (another label of the
// same rows, a drawn subset in another order with repeats) take that table and
// give the models of fits that fill their own; a row the table lacks, or another
// kernel, finds no table, and a table of fewer rows leaves the larger offered.
TEST(SvmKernelTables, SharedTablesGiveTheModelsOfTablesOfTheirOwn) {
  for (const bool sparse : {false, true}) {
    for (const int kernel : {LINEAR, RBF}) {
      SCOPED_TRACE(testing::Message() << "sparse " << sparse << " kernel " << kernel);
      // A larger table an earlier fit in this process offered would stay offered.
      KernelTable::Withdraw();
      Problem all;
      AddRandomRows(&all, 57, 15, 2, sparse, 31);
      Problem relabelled;  // the same rows, another label's classes
      for (size_t i = 0; i < all.rows.size(); i++)
        relabelled.Add(all.rows[i], (i * 7 / 3) % 2 == 0 ? 1.0 : 0.0);
      Problem drawn;  // a sample of the rows
      for (int k = 0; k < 48; k++) {
        const int i = (k * 13 + k / 4) % 57;
        drawn.Add(all.rows[i], all.y[i]);
      }
      Problem other;  // a row the table does not hold
      for (int i = 0; i < 30; i++) other.Add(all.rows[i], all.y[i]);
      other.rows[4][0].value += 0.5;
      svm_parameter p = DefaultParameter(C_SVC, kernel);
      p.gamma = 0.05;
      p.eps = 1e-3;
      p.C = 1;
      p.probability = 1;
      const svm_problem *problems[] = {all.Get(), relabelled.Get(), drawn.Get(), other.Get()};
      for (const svm_problem *prob : problems) {
        ExpectSameModelEitherWay(&svm_tables_shared, prob, p, 5);
      }
      // The table offered is all's rows' (other's own holds fewer rows and was not
      // offered): other's changed row is not in it, the drawn rows find theirs.
      std::vector<int> ids(57), drawn_ids(48);
      EXPECT_EQ(KernelTable::FindShared(30, other.x.data(), p, ids.data()), nullptr);
      KernelTable *found = KernelTable::FindShared(57, all.x.data(), p, ids.data());
      ASSERT_NE(found, nullptr);
      ASSERT_EQ(KernelTable::FindShared(48, drawn.x.data(), p, drawn_ids.data()), found);
      for (int k = 0; k < 48; k++) EXPECT_EQ(drawn_ids[k], ids[(k * 13 + k / 4) % 57]) << k;
      KernelTable::Release(found);
      KernelTable::Release(found);
      // Another gamma finds none.
      p.gamma = 0.06;
      EXPECT_EQ(KernelTable::FindShared(48, drawn.x.data(), p, drawn_ids.data()), nullptr);
    }
  }
}

// Rows of 13 features, then the first third of them `copies` times over, as drawn
// samples repeat rows.
void AddRowsWithCopies(Problem *problem, int rows, int classes, bool sparse, int copies,
                       unsigned seed) {
  AddRandomRows(problem, rows, 13, classes, sparse, seed);
  for (int copy = 0; copy < copies; copy++)
    AddRandomRows(problem, rows / 3, 13, classes, sparse, seed);
}

// Every fifth row from `rows` on (the copies) given the other class, so that
// copies of a row fall into groups of both labels.
void RelabelCopies(Problem *problem, int rows) {
  for (size_t k = rows; k < problem->y.size(); k += 5) problem->y[k] = 1 - problem->y[k];
}

// Class 1's errors weighed three times.
void WeighClassOne(svm_parameter *p) {
  static int labels[] = {1};
  static double weights[] = {3};
  p->weight_count = 1;
  p->weight_labels = labels;
  p->weight = weights;
}

// The solver cases' settings: a small kernel scale, a quadratic polynomial, C 2
// and a tight tolerance, so that solves run many iterations and shrink.
svm_parameter SolverCaseParameter(int svm_type, int kernel) {
  svm_parameter p = DefaultParameter(svm_type, kernel);
  p.gamma = 0.05;
  p.coef0 = 0.5;
  p.degree = 2;
  p.C = 2;
  p.eps = 1e-4;
  return p;
}

// The solver's working-set scans in lanes of four or eight (entries passed over
// through NaN factors, divisions skipped below the best ratio seen, the first scan
// taken during the last gradient step, the second scan's divisors and masked
// squares formed only in blocks that divide or in every group, the last entries
// after the whole vectors taken as a group of their lanes) choose the pairs of
// the scalar scans: the same models, on sets whose rows repeat (equal gradients
// tie, and a row's copies have curvature 0 with it) and whose sizes leave a scalar
// remainder, for the formulations Solver serves, and on sets large enough for
// many skipped blocks; the last cases repeat a third of their rows many times
// over, as drawn samples do, so that whole blocks tie with the best.
TEST(SvmSolverLanes, ModelsHaveTheBitsOfTheScalarScans) {
  struct Case {
    int svm_type, kernel, classes, rows;
    bool sparse;
    int copies;  // of the first third of the rows
  };
  const Case cases[] = {{C_SVC, LINEAR, 2, 45, false, 1},    {C_SVC, RBF, 2, 38, true, 1},
                        {C_SVC, POLY, 3, 51, false, 1},      {ONE_CLASS, RBF, 1, 42, false, 1},
                        {EPSILON_SVR, LINEAR, 4, 37, true, 1}, {C_SVC, LINEAR, 2, 260, false, 1},
                        {C_SVC, RBF, 2, 230, true, 1},       {C_SVC, LINEAR, 2, 530, false, 1},
                        {C_SVC, LINEAR, 2, 90, false, 12},   {C_SVC, RBF, 2, 75, true, 9}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.svm_type << " kernel " << c.kernel
                                    << " rows " << c.rows);
    Problem problem;
    AddRowsWithCopies(&problem, c.rows, c.classes, c.sparse, c.copies, 21);
    svm_parameter p = SolverCaseParameter(c.svm_type, c.kernel);
    // Scalar, four lanes a vector, and eight where the processor has 512-bit
    // registers (four again elsewhere), each with divisors formed in every group
    // and only in blocks that divide, the eight lanes' scans ending in scalar loops
    // or in a group of the last lanes.
    struct Way {
      int in_lanes, wide, divisors_on_division, ends_in_lanes;
    };
    const Way ways[] = {{0, 0, 1, 0}, {1, 0, 0, 0}, {1, 0, 1, 0}, {1, 1, 0, 0},
                        {1, 1, 1, 0}, {1, 1, 0, 1}, {1, 1, 1, 1}};
    constexpr int kWays = sizeof(ways) / sizeof(ways[0]);
    svm_model *models[kWays];
    for (int way = 0; way < kWays; way++) {
      svm_scan_in_lanes = ways[way].in_lanes;
      svm_scan_lanes_wide = ways[way].wide;
      svm_scan_divisors_on_division = ways[way].divisors_on_division;
      svm_scan_ends_in_lanes = ways[way].ends_in_lanes;
      models[way] = svm_train(problem.Get(), &p);
    }
    svm_scan_in_lanes = 1;
    svm_scan_lanes_wide = 1;
    svm_scan_divisors_on_division = 1;
    svm_scan_ends_in_lanes = 1;
    for (int way = 1; way < kWays; way++) {
      SCOPED_TRACE(testing::Message() << "way " << way);
      ExpectSameModel(models[0], models[way]);
    }
    for (int way = 0; way < kWays; way++) svm_free_and_destroy_model(&models[way]);
  }
}

// Scans taking each group of a row's copies once (equal row numbers, labels and
// gradients, at the place of the last copy a scan may take) choose the pairs of
// the scans over every copy: the same models for rows repeated once or many times
// over, some copies with the other label, with and without shrinking, with class
// weights and probability folds, at either lane width, and with room for only two
// rows of Q over the groups (so that rows are dropped and taken again).
TEST(SvmSolverCopies, ModelsHaveTheBitsOfScansOverEveryCopy) {
  struct Case {
    int kernel, rows;
    bool sparse;
    int copies;  // of the first third of the rows
    int shrinking, probability;
    bool weighted, relabelled;  // class weights; every fifth copy takes the other label
    long row_bytes;
  };
  const Case cases[] = {{LINEAR, 90, false, 12, 1, 0, false, false, 16L << 20},
                        {RBF, 120, true, 1, 1, 1, false, false, 16L << 20},
                        {LINEAR, 150, false, 3, 0, 0, true, false, 16L << 20},
                        {POLY, 100, false, 4, 1, 0, false, true, 16L << 20},
                        {LINEAR, 300, false, 2, 1, 1, true, true, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "kernel " << c.kernel << " rows " << c.rows);
    Problem problem;
    AddRowsWithCopies(&problem, c.rows, 2, c.sparse, c.copies, 33);
    if (c.relabelled) RelabelCopies(&problem, c.rows);
    svm_parameter p = SolverCaseParameter(C_SVC, c.kernel);
    p.shrinking = c.shrinking;
    p.probability = c.probability;
    if (c.weighted) WeighClassOne(&p);
    svm_copy_group_row_bytes = c.row_bytes;
    for (const int wide : {0, 1}) {
      SCOPED_TRACE(testing::Message() << "wide " << wide);
      svm_scan_lanes_wide = wide;
      ExpectSameModelEitherWay(&svm_scans_copies_once, problem.Get(), p, 7);
    }
    svm_scan_lanes_wide = 1;
    svm_copy_group_row_bytes = 16L << 20;
  }
}

// Rows of Q over the groups gathered from the stretch before over the rows
// before, in one block, give the models of rows gathered into a second block;
// a stretch whose groups are those of the stretch before, in their order, keeping
// its rows where they lie gives the models of rows gathered again. Copies sharing
// rows across shrinks, with room for every row, for a few and for two, with
// shrinking (and the unshrinking near the end that lengthens the rows), with and
// without probability folds.
TEST(SvmSolverCopies, RowsOverGroupsGiveTheModelsOfRowsGatheredApart) {
  struct Case {
    int *road;
    int kernel, rows, copies, probability;
    bool relabelled;
    long row_bytes;
    unsigned seed;
  };
  int *const in_place = &svm_group_rows_gathered_in_place;
  int *const unmoved = &svm_group_rows_kept_unmoved;
  const Case cases[] = {{in_place, LINEAR, 90, 12, 1, false, 16L << 20, 33},
                        {in_place, POLY, 100, 4, 1, true, 16L << 20, 33},
                        {in_place, LINEAR, 300, 2, 1, true, 8L * 40 * 64, 33},
                        {in_place, LINEAR, 300, 2, 1, true, 1, 33},
                        {unmoved, LINEAR, 90, 12, 1, false, 16L << 20, 41},
                        {unmoved, RBF, 120, 3, 0, false, 16L << 20, 41},
                        {unmoved, POLY, 100, 4, 1, false, 8L * 16 * 64, 41},
                        {unmoved, LINEAR, 300, 2, 1, false, 8L * 40 * 64, 41}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "unmoved " << (c.road == unmoved) << " kernel "
                                    << c.kernel << " rows " << c.rows);
    Problem problem;
    AddRowsWithCopies(&problem, c.rows, 2, false, c.copies, c.seed);
    if (c.relabelled) RelabelCopies(&problem, c.rows);
    svm_parameter p = SolverCaseParameter(C_SVC, c.kernel);
    p.probability = c.probability;
    svm_copy_group_row_bytes = c.row_bytes;
    ExpectSameModelEitherWay(c.road, problem.Get(), p, 5);
    svm_copy_group_row_bytes = 16L << 20;
  }
}

// Refreshing the groups of only the entries whose bound state a step changed
// gives the models of refreshing both entries' groups every step: rows repeated
// many times or twice, some copies with the other label (groups of one row
// number apart), with class weights, with and without shrinking.
TEST(SvmSolverCopies, GroupsRefreshedOnChangeGiveTheModelsOfEveryStep) {
  struct Case {
    int kernel, rows, copies, shrinking;
    bool weighted, relabelled;
  };
  const Case cases[] = {{LINEAR, 90, 12, 1, false, false},
                        {RBF, 120, 3, 0, true, true},
                        {POLY, 100, 4, 1, false, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "kernel " << c.kernel << " rows " << c.rows);
    Problem problem;
    AddRowsWithCopies(&problem, c.rows, 2, false, c.copies, 43);
    if (c.relabelled) RelabelCopies(&problem, c.rows);
    svm_parameter p = SolverCaseParameter(C_SVC, c.kernel);
    p.shrinking = c.shrinking;
    p.probability = 1;
    if (c.weighted) WeighClassOne(&p);
    ExpectSameModelEitherWay(&svm_groups_refresh_on_change, problem.Get(), p, 9);
  }
}

// The gradient step over groups of copies scanning in four chains of lanes gives
// the models of two chains: group counts that leave vectors after the last four
// (taken by the first chain alone), rows repeated many times or twice, copies with
// the other label, with class weights and probability folds, at either width.
TEST(SvmSolverCopies, StepsInFourChainsGiveTheModelsOfTwo) {
  struct Case {
    int kernel, rows, copies;
    bool weighted, relabelled;
  };
  const Case cases[] = {{LINEAR, 90, 12, false, false},
                        {RBF, 170, 3, true, true},
                        {POLY, 100, 4, false, true},
                        {LINEAR, 300, 2, true, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "kernel " << c.kernel << " rows " << c.rows);
    Problem problem;
    AddRowsWithCopies(&problem, c.rows, 2, false, c.copies, 47);
    if (c.relabelled) RelabelCopies(&problem, c.rows);
    svm_parameter p = SolverCaseParameter(C_SVC, c.kernel);
    p.probability = 1;
    if (c.weighted) WeighClassOne(&p);
    for (const int wide : {0, 1}) {
      SCOPED_TRACE(testing::Message() << "wide " << wide);
      svm_scan_lanes_wide = wide;
      ExpectSameModelEitherWay(&svm_group_steps_in_four_chains, problem.Get(), p, 11);
    }
    svm_scan_lanes_wide = 1;
  }
}

// The gradient step over every active entry scanning in four chains of lanes
// gives the models of two chains: sizes that leave vectors after the last four
// and entries after the last vector (in scalar loops or a group of their lanes),
// rows that repeat (equal gradients tie), the formulations Solver serves, at
// either width.
TEST(SvmSolverLanes, StepsInFourChainsGiveTheModelsOfTwo) {
  struct Case {
    int svm_type, kernel, rows, copies;
  };
  const Case cases[] = {{C_SVC, LINEAR, 45, 1}, {C_SVC, RBF, 230, 1},     {C_SVC, LINEAR, 90, 12},
                        {ONE_CLASS, RBF, 42, 1}, {EPSILON_SVR, LINEAR, 37, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.svm_type << " rows " << c.rows);
    Problem problem;
    AddRowsWithCopies(&problem, c.rows, c.svm_type == EPSILON_SVR ? 4 : 2, false, c.copies, 53);
    svm_parameter p = SolverCaseParameter(c.svm_type, c.kernel);
    svm_scans_copies_once = 0;
    for (const int wide : {0, 1})
      for (const int ends : {0, 1}) {
        SCOPED_TRACE(testing::Message() << "wide " << wide << " ends " << ends);
        svm_scan_lanes_wide = wide;
        svm_scan_ends_in_lanes = ends;
        ExpectSameModelEitherWay(&svm_steps_in_four_chains, problem.Get(), p, 13);
      }
    svm_scans_copies_once = 1;
    svm_scan_lanes_wide = 1;
    svm_scan_ends_in_lanes = 1;
  }
}

// Cached rows taking the shrinks' swaps when they are next asked for give the
// models of rows taking them in one walk before the next miss: with room for a few
// rows (so that rows are evicted, dropped by swaps and left stale over many
// shrinks) and with room for all, for the formulations and kernels the solver
// serves, with probability folds, on rows that repeat.
TEST(SvmCache, SwapsTakenOnRequestGiveTheModelsOfTheWalk) {
  struct Case {
    int svm_type, kernel, rows;
    bool sparse;
    double cache_mb;
    int copies;  // of the first third of the rows
  };
  const Case cases[] = {{C_SVC, LINEAR, 300, false, 0.02, 1},
                        {C_SVC, RBF, 260, true, 0.02, 1},
                        {EPSILON_SVR, RBF, 180, false, 0.03, 1},
                        {NU_SVC, POLY, 150, false, 0.02, 1},
                        {C_SVC, LINEAR, 90, false, 1, 6}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.svm_type << " kernel " << c.kernel
                                    << " rows " << c.rows);
    Problem problem;
    AddRowsWithCopies(&problem, c.rows, c.svm_type == EPSILON_SVR ? 4 : 2, c.sparse, c.copies,
                      23);
    svm_parameter p = SolverCaseParameter(c.svm_type, c.kernel);
    p.nu = 0.4;
    p.cache_size = c.cache_mb;
    p.probability = c.svm_type == C_SVC;
    ExpectSameModelEitherWay(&svm_cache_swaps_on_fetch, problem.Get(), p, 9);
  }
}

TEST(SvmThreads, SameResultWithOneAndTwoThreads) {
  const std::vector<double> one = TrainAndPredict(1);
  const std::vector<double> two = TrainAndPredict(2);
  EXPECT_EQ(one, two);
  omp_set_num_threads(1);
}

}  // namespace
