/*
 * Checks the pseudo-inverse first on plain matrices and then the ELM models, whose training is
 * tested on small labelled fixtures. Matrices are written as nested vectors, converted to row
 * pointers for the call and converted back, so results can be compared with literals or multiplied
 * out. The model tests go through one helper that creates and trains a network from dense or
 * sparse rows. Initial weights are drawn from random(), so the tests call srandom right before
 * creating a model, and two models are comparable only when both start from the same seed.
 */
#include "single/elm.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "core/matrix.h"
#include "learner-fixtures.h"
#include "support/test-support.h"

namespace {

using Matrix = std::vector<std::vector<double>>;

// Pseudo-inverse of a row-pointer copy of `a` through MoorePenroseGeneralizedInverse.
Matrix PseudoInverse(const Matrix &a) {
  const int rows = static_cast<int>(a.size());
  // The width is read from the first row, so `a` needs at least one row and all its rows must be
  // equally long.
  const int cols = static_cast<int>(a[0].size());
  double **m, **inv;
  AllocateScalarMatrix(&m, rows, cols);
  // The inverse has the transposed shape: a 4 x 3 input needs 3 rows of 4. It is therefore
  // released below with `cols` as its row count, not `rows`.
  AllocateScalarMatrix(&inv, cols, rows);
  for (int i = 0; i < rows; i++)
    for (int j = 0; j < cols; j++) m[i][j] = a[i][j];
  MoorePenroseGeneralizedInverse(m, inv, rows, cols);
  Matrix result(cols, std::vector<double>(rows));
  for (int i = 0; i < cols; i++)
    for (int j = 0; j < rows; j++) result[i][j] = inv[i][j];
  FreeScalarMatrix(&m, rows);
  FreeScalarMatrix(&inv, cols);
  return result;
}

// Plain triple loop adding into a zero-filled result. The row count of `b` must equal the column
// count of `a`, and `b` must not be empty because its width comes from b[0].
Matrix Multiply(const Matrix &a, const Matrix &b) {
  Matrix c(a.size(), std::vector<double>(b[0].size(), 0.0));
  for (size_t i = 0; i < a.size(); i++)
    for (size_t j = 0; j < b[0].size(); j++)
      for (size_t k = 0; k < b.size(); k++) c[i][j] += a[i][k] * b[k][j];
  return c;
}

void ExpectMatrixNear(const Matrix &expected, const Matrix &actual, double tolerance) {
  // A failed ASSERT leaves only this helper, so the calling test goes on; here it keeps the loops
  // from indexing past the shorter matrix.
  ASSERT_EQ(expected.size(), actual.size());
  for (size_t i = 0; i < expected.size(); i++) {
    ASSERT_EQ(expected[i].size(), actual[i].size());
    for (size_t j = 0; j < expected[i].size(); j++)
      EXPECT_NEAR(expected[i][j], actual[i][j], tolerance) << "at " << i << "," << j;
  }
}

TEST(PseudoInverse, HandComputedMatrices) {
  struct Case {
    const char *name;
    Matrix a;
    Matrix expected;
  };
  const Case cases[] = {
      // 1 / 4.
      {"1 x 1", {{4.0}}, {{0.25}}},
      // The tolerance is 0 x rcond and no singular value lies above it.
      {"zero 2 x 3", {{0, 0, 0}, {0, 0, 0}}, {{0, 0}, {0, 0}, {0, 0}}},
      // Inverse of a diagonal matrix: the reciprocals.
      {"diagonal", {{2.0, 0.0}, {0.0, 0.5}}, {{0.5, 0.0}, {0.0, 2.0}}},
      // Rank one: A+ = A^T / ||A||_F^2 = A^T / 25.
      {"rank one", {{1.0, 2.0}, {2.0, 4.0}}, {{0.04, 0.08}, {0.08, 0.16}}},
      // Wide row vector (decomposed through its transpose): v^T / (v v^T).
      {"wide 1 x 2", {{1.0, 1.0}}, {{0.5}, {0.5}}},
      // Tall column vector: v^T / (v^T v) = (3, 4) / 25.
      {"tall 2 x 1", {{3.0}, {4.0}}, {{0.12, 0.16}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ExpectMatrixNear(c.expected, PseudoInverse(c.a), 1e-12);
  }
}

TEST(PseudoInverse, PenroseIdentitiesOnTallWideAndDeficientMatrices) {
  // In the last matrix the second row is twice the first (1.5 to 3.0, -2.25 to -4.5, 0.75 to 1.5),
  // so it has no ordinary inverse and its smallest singular value is zero up to rounding.
  const Matrix cases[] = {
      {{2.385, -0.417, 1.203},
       {0.662, 1.981, -0.344},
       {-1.119, 0.508, 0.927},
       {0.271, -1.662, 2.014}},                                        // tall 4 x 3
      {{2.385, -0.417, 1.203, 0.5}, {0.662, 1.981, -0.344, -2.25}},    // wide 2 x 4
      {{1.5, -2.25, 0.75}, {3.0, -4.5, 1.5}, {0.313, 1.127, -0.871}},  // rank 2
  };
  for (const Matrix &a : cases) {
    const Matrix p = PseudoInverse(a);
    ExpectMatrixNear(a, Multiply(Multiply(a, p), a), 1e-10);  // A A+ A = A
    ExpectMatrixNear(p, Multiply(Multiply(p, a), p), 1e-10);  // A+ A A+ = A+
  }
}

TEST(PseudoInverse, ManyRowsNeedOnlyTheThinDecomposition) {
  // 400 x 3 and its transpose: A A+ A = A without any 400 x 400 work matrix.
  Matrix tall(400, std::vector<double>(3));
  // The 0.01 * j term matters: sin(t + 0.7 * j) alone is a mix of sin t and cos t for every j,
  // which would leave the three columns with rank 2. The constant offset adds the third direction.
  for (int i = 0; i < 400; i++)
    for (int j = 0; j < 3; j++) tall[i][j] = sin(2.385 * (i + 1) + 0.7 * j) + 0.01 * j;
  Matrix wide(3, std::vector<double>(400));
  for (int i = 0; i < 400; i++)
    for (int j = 0; j < 3; j++) wide[j][i] = tall[i][j];
  for (const Matrix *a : {&tall, &wide}) {
    const Matrix p = PseudoInverse(*a);
    ExpectMatrixNear(*a, Multiply(Multiply(*a, p), *a), 1e-9);
  }
}

TEST(PseudoInverse, GslFormLeavesItsArgumentUnchanged) {
  gsl_matrix *a = gsl_matrix_alloc(3, 2);
  const double values[] = {2.385, -0.417, 0.662, 1.981, -1.119, 0.508};
  // Fills row by row: i = 3 goes to row 1, column 1 and stores 1.981. The comparison after the
  // call uses the same mapping.
  for (int i = 0; i < 6; i++) gsl_matrix_set(a, i / 2, i % 2, values[i]);
  // The result is a separate 2 x 3 matrix that the caller has to free along with `a`.
  gsl_matrix *p = moore_penrose_pinv(a, 1e-5);
  EXPECT_EQ(p->size1, 2u);
  EXPECT_EQ(p->size2, 3u);
  for (int i = 0; i < 6; i++) EXPECT_EQ(gsl_matrix_get(a, i / 2, i % 2), values[i]);
  gsl_matrix_free(p);
  gsl_matrix_free(a);
}

TEST(GslCheck, FindsNaN) {
  gsl_matrix *m = gsl_matrix_calloc(2, 2);
  gsl_vector *v = gsl_vector_calloc(3);
  EXPECT_EQ(GSLCheckMatrix(m), 1);
  EXPECT_EQ(GSLCheckVector(v), 1);
  // The checks return 1 for the zero-filled data and 0 once a NaN is present. The NaN sits in the
  // second row and in the last vector element, so looking at the first entries alone would not
  // find it.
  gsl_matrix_set(m, 1, 0, NAN);
  gsl_vector_set(v, 2, NAN);
  EXPECT_EQ(GSLCheckMatrix(m), 0);
  EXPECT_EQ(GSLCheckVector(v), 0);
  gsl_matrix_free(m);
  gsl_vector_free(v);
}

// Trains an ELM with the given options on `d` and returns the model.
ELMModel TrainOn(const GlobalParameters &options, LearnerData &d, const int *subset,
                 const int *features, bool sparse) {
  // Creating the model draws its random weights, so a caller wanting repeatable results must seed
  // before this helper. The model is returned by value and the caller releases it with DestroyELM.
  ELMModel elm;
  CreateAndInitializeELM(&options, &elm, d.features, d.classes);
  TrainELM(&elm, sparse ? d.ValueRows() : d.Rows(), d.Labels(), d.n, d.features, d.classes, subset,
           features, sparse ? d.IndexRows() : nullptr);
  return elm;
}

TEST(ELM, SeparableFixturesAreLearntExactly) {
  GlobalParameters options = DefaultOptions();
  options.elm_hidden_nodes = 20;
  LearnerData fixtures[] = {TwoClassFixture(), ThreeClassFixture()};
  for (LearnerData &d : fixtures) {
    // Seeding inside the loop keeps the second fixture's weights independent of how many numbers
    // the first one drew.
    srandom(11);
    ELMModel elm = TrainOn(options, d, nullptr, nullptr, false);
    for (int i = 0; i < d.n; i++) {
      EXPECT_EQ(ELMPredictClass(&elm, d.rows[i], d.features, d.classes, nullptr, nullptr, nullptr),
                d.labels[i]);
      EXPECT_GT(ELMMargin(&elm, d.rows[i], d.features, d.classes, nullptr, d.labels[i], nullptr),
                0.0);
    }
    DestroyELM(&elm, d.classes);
  }
}

TEST(ELM, FewerInstancesThanHiddenNodesAndSparseRowsAgree) {
  // 8 instances and 20 hidden nodes: the pseudo-inverse goes through the transpose.
  GlobalParameters options = DefaultOptions();
  options.elm_hidden_nodes = 20;
  LearnerData d = TwoClassFixture();
  srandom(5);
  ELMModel dense = TrainOn(options, d, nullptr, nullptr, false);
  srandom(5);
  ELMModel sparse = TrainOn(options, d, nullptr, nullptr, true);
  // Compared within 1e-9 rather than exactly, which leaves room for rounding differences between
  // the two row forms.
  for (int c = 0; c < d.classes; c++)
    for (int i = 0; i < dense.n_hidden; i++) EXPECT_NEAR(dense.ho_w[c][i], sparse.ho_w[c][i], 1e-9);
  DestroyELM(&dense, d.classes);
  DestroyELM(&sparse, d.classes);
}

TEST(ELM, MaskedFeatureNeverInfluencesAnOutput) {
  GlobalParameters options = DefaultOptions();
  options.elm_hidden_nodes = 10;
  LearnerData d = TwoClassFixture();
  LearnerData changed = TwoClassFixture();
  for (auto &r : changed.dense) r[1] = 7.5 * r[1] - 3.25;  // only the masked feature moves
  // NaN times 0 is still NaN, so a masked feature has to be skipped; multiplying it by a zero
  // weight or mask would spoil the sums and fail the comparisons below.
  changed.dense[5][1] = NAN;  // a masked value that is not even a number
  const int mask[] = {1, 0};
  srandom(3);
  ELMModel a = TrainOn(options, d, nullptr, mask, false);
  srandom(3);
  ELMModel b = TrainOn(options, changed, nullptr, mask, false);
  double out_a[2], out_b[2];
  for (int i = 0; i < d.n; i++) {
    // The mask is passed again at prediction, since changed.rows still holds the altered column
    // and the NaN.
    ELMPredictClass(&a, d.rows[i], 2, 2, mask, out_a, nullptr);
    ELMPredictClass(&b, changed.rows[i], 2, 2, mask, out_b, nullptr);
    EXPECT_DOUBLE_EQ(out_a[0], out_b[0]);
    EXPECT_DOUBLE_EQ(out_a[1], out_b[1]);
  }
  DestroyELM(&a, 2);
  DestroyELM(&b, 2);
}

TEST(ELM, NoSelectedFeatureStillTrainsOnTheBiases) {
  // With every feature masked out each hidden node sees only its bias, so the
  // hidden-output matrix is m x n_hidden (not empty) and every instance gets the
  // same scores.
  GlobalParameters options = DefaultOptions();
  options.elm_hidden_nodes = 4;
  LearnerData d = TwoClassFixture();
  const int none[] = {0, 0};
  srandom(2);
  ELMModel elm = TrainOn(options, d, nullptr, none, false);
  double first[2], other[2];
  ELMPredictClass(&elm, d.rows[0], 2, 2, none, first, nullptr);
  // Row 0 supplies the reference scores, so the loop starts at 1. Equality is exact because the
  // same biases go through the same arithmetic for each row.
  for (int i = 1; i < d.n; i++) {
    ELMPredictClass(&elm, d.rows[i], 2, 2, none, other, nullptr);
    EXPECT_EQ(first[0], other[0]);
    EXPECT_EQ(first[1], other[1]);
  }
  DestroyELM(&elm, 2);
}

TEST(ELM, SameSeedGivesTheSameModel) {
  GlobalParameters options = DefaultOptions();
  options.elm_hidden_nodes = 6;
  LearnerData d = ThreeClassFixture();
  srandom(42);
  ELMModel a = TrainOn(options, d, nullptr, nullptr, false);
  srandom(42);
  ELMModel b = TrainOn(options, d, nullptr, nullptr, false);
  // The bound is <= because each hidden node has one weight per feature plus a bias.
  for (int i = 0; i < a.n_hidden; i++)
    for (int j = 0; j <= d.features; j++) EXPECT_EQ(a.ih_w[i][j], b.ih_w[i][j]);
  for (int c = 0; c < d.classes; c++)
    for (int i = 0; i < a.n_hidden; i++) EXPECT_EQ(a.ho_w[c][i], b.ho_w[c][i]);
  DestroyELM(&a, 3);
  DestroyELM(&b, 3);
}

TEST(ELM, InitialWeightsFollowTheDrawOrder) {
  // Every weight is 2u - 1 with u = (random() - 1) / 2147483647, ih_w row by row first.
  GlobalParameters options = DefaultOptions();
  options.elm_hidden_nodes = 2;
  srandom(1);
  std::vector<double> expected;
  // Ten draws: 2 hidden nodes with 2 inputs and a bias each make 6, then 2 classes with 2 hidden
  // nodes make 4. A draw of 0 gives a weight slightly below -1.
  for (int i = 0; i < 2 * 3 + 2 * 2; i++)
    expected.push_back(2.0 * ((static_cast<double>(random()) - 1.0) / 2147483647.0) - 1.0);
  srandom(1);
  ELMModel elm;
  // The model is created but not trained, so ho_w still holds its initial draws; `k` runs on
  // across both loops and ho_w starts at expected[6].
  CreateAndInitializeELM(&options, &elm, 2, 2);
  int k = 0;
  for (int i = 0; i < 2; i++)
    for (int j = 0; j < 3; j++) EXPECT_EQ(elm.ih_w[i][j], expected[k++]);
  for (int c = 0; c < 2; c++)
    for (int i = 0; i < 2; i++) EXPECT_EQ(elm.ho_w[c][i], expected[k++]);
  DestroyELM(&elm, 2);
}

}  // namespace
