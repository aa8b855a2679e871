#include <gsl/gsl_matrix.h>
#include <gsl/gsl_statistics_double.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

#include "core/error.h"
#include "core/gsl-bridge.h"
#include "core/matrix.h"
#include "core/pca.h"
#include "core/svd.h"
#include "support/test-support.h"

namespace {

// A row-pointer matrix filled from a table, freed with the holder.
class Matrix {
 public:
  Matrix(int rows, int columns, std::initializer_list<double> cells = {})
      : rows_(rows), columns_(columns) {
    AllocateScalarMatrix(&m_, rows, columns);
    ZeroScalarMatrix(m_, rows, columns);
    int k = 0;
    for (double x : cells) {
      m_[k / columns][k % columns] = x;
      k++;
    }
  }
  ~Matrix() { FreeScalarMatrix(&m_, rows_); }
  Matrix(const Matrix &) = delete;
  Matrix &operator=(const Matrix &) = delete;
  double **get() const { return m_; }
  double *operator[](int i) const { return m_[i]; }
  int rows() const { return rows_; }
  int columns() const { return columns_; }

 private:
  double **m_ = nullptr;
  int rows_, columns_;
};

// A small fixed generator for test inputs, independent of random().
double Fixture(unsigned *state) {
  *state = *state * 1103515245u + 12345u;
  return static_cast<double>((*state >> 8) % 10000) / 1000.0 - 5.0;
}

}  // namespace

// ==== GSL bridge ====

TEST(GslBridge, DeterminantInverseAndCovariance) {
  struct Case {
    const char *name;
    Matrix *a;
    double determinant;
  };
  Matrix a1(2, 2, {1, 2, 3, 4}), a2(2, 2, {1, 2, 2, 4}), a3(1, 1, {2.385});
  const Case cases[] = {
      {"(1 2; 3 4)", &a1, -2.0}, {"singular (1 2; 2 4)", &a2, 0.0}, {"1 x 1", &a3, 2.385}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(MatrixDeterminant(c.a->get(), c.a->rows()), c.determinant, 8 * DBL_EPSILON);
  }

  Matrix d(2, 2, {2, 0, 0, 4}), inverse(2, 2);
  InvertMatrix(d.get(), inverse.get(), 2);
  EXPECT_DOUBLE_EQ(inverse[0][0], 0.5);
  EXPECT_DOUBLE_EQ(inverse[1][1], 0.25);
  EXPECT_EQ(inverse[0][1], 0.0);
  EXPECT_EQ(d[0][0], 2.0);  // the input is not changed

  // A A^-1 = I for a well-conditioned 3 x 3 matrix.
  Matrix a(3, 3, {4, 1, 2.385, 1, 3, 0.5, -1, 0.25, 5}), ai(3, 3);
  InvertMatrix(a.get(), ai.get(), 3);
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) {
      double s = 0.0;
      for (int k = 0; k < 3; k++) s += a[i][k] * ai[k][j];
      EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 64 * DBL_EPSILON);
    }

  // Columns (1, 2, 3) and (2, 4, 6): variances 1 and 4, covariance 2.
  Matrix data(3, 2, {1, 2, 2, 4, 3, 6}), cov(2, 2);
  CovarianceMatrixGSL(data.get(), cov.get(), 3, 2);
  EXPECT_NEAR(cov[0][0], 1.0, 1e-14);
  EXPECT_NEAR(cov[0][1], 2.0, 1e-14);
  EXPECT_NEAR(cov[1][0], 2.0, 1e-14);
  EXPECT_NEAR(cov[1][1], 4.0, 1e-14);
}

TEST(GslBridge, CovarianceMatrixIsTheLibrarysCovarianceOfEveryPair) {
  // Every entry bit for bit the library's covariance of the two columns, on
  // values of many magnitudes, repeats and a constant column.
  const int rows = 37, columns = 11;
  Matrix data(rows, columns), cov(columns, columns);
  for (int r = 0; r < rows; r++)
    for (int c = 0; c < columns; c++)
      data[r][c] = c == 4 ? 2.5 : std::sin(1.7 * r * (c + 1) + c) * std::pow(10.0, c - 2) + (r % 3);
  CovarianceMatrixGSL(data.get(), cov.get(), rows, columns);
  std::vector<double> x(rows), y(rows);
  for (int i = 0; i < columns; i++)
    for (int j = 0; j < columns; j++) {
      for (int r = 0; r < rows; r++) {
        x[r] = data[r][i];
        y[r] = data[r][j];
      }
      EXPECT_EQ(cov[i][j], gsl_stats_covariance(x.data(), 1, y.data(), 1, rows)) << i << " " << j;
    }
}

TEST(GslBridge, CopiesRoundTrip) {
  Matrix a(2, 3, {1, 2.385, 3, -4, 5, 6}), b(2, 3);
  gsl_matrix *g = CopyToGslMatrix(a.get(), 2, 3);
  EXPECT_EQ(gsl_matrix_get(g, 0, 1), 2.385);
  EXPECT_EQ(gsl_matrix_get(g, 1, 0), -4.0);
  CopyFromGslMatrix(g, b.get());
  gsl_matrix_free(g);
  for (int i = 0; i < 2; i++)
    for (int j = 0; j < 3; j++) EXPECT_EQ(b[i][j], a[i][j]);
  const double v[] = {0.5, -1.5};
  double w[2];
  gsl_vector *gv = CopyToGslVector(v, 2);
  CopyFromGslVector(gv, w);
  gsl_vector_free(gv);
  EXPECT_EQ(w[0], 0.5);
  EXPECT_EQ(w[1], -1.5);
}

TEST(GslBridge, GslErrorsEndTheRunWithStatusEight) {
  ChildResult singular = RunInChild([] {
    InstallGslErrorHandler();
    Matrix a(2, 2, {1, 2, 2, 4}), out(2, 2);
    InvertMatrix(a.get(), out.get(), 2);
  });
  EXPECT_EQ(singular.status, 8);
  EXPECT_EQ(singular.output, "Numerical error: matrix is singular\n");

  // Any GSL error, not only the bridge's own: a copy between matrices of two shapes.
  ChildResult raw = RunInChild([] {
    InstallGslErrorHandler();
    gsl_matrix *a = gsl_matrix_calloc(2, 3);
    gsl_matrix *b = gsl_matrix_calloc(3, 2);
    gsl_matrix_memcpy(b, a);
  });
  EXPECT_EQ(raw.status, 8);
  EXPECT_EQ(raw.output, "Numerical error: matrix sizes are different\n");
}

TEST(GslBridge, MaskedProducts) {
  const double a[] = {1, 2, 3}, b[] = {4, 5, 6};
  const int mask[] = {1, 0, 1};
  EXPECT_EQ(MaskedDotProduct(a, b, 3, mask), 22.0);  // 4 + 18
  EXPECT_EQ(MaskedDotProduct(a, b, 0, mask), 0.0);
  Matrix m(3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9});
  double out[3] = {-1, -1, -1};
  MaskedMatrixVectorProduct(m.get(), a, out, 3, mask);
  EXPECT_EQ(out[0], 1 * 1 + 3 * 3.0);  // column 1 masked out
  EXPECT_EQ(out[1], 0.0);              // row 1 masked out
  EXPECT_EQ(out[2], 7 * 1 + 9 * 3.0);
}

// Least squares: an exact line is recovered; an overdetermined noisy system meets
// the normal equations X^T (y - X c) = 0; fewer rows than coefficients give an
// exact fit instead of GSL's refusal.
TEST(GslBridge, LinearLeastSquares) {
  {
    // y = 2.385 + 3 x at x = 0, 1, 2, 3.
    Matrix x(4, 2, {0, 1, 1, 1, 2, 1, 3, 1});
    const double y[] = {2.385, 5.385, 8.385, 11.385};
    double c[2];
    LinearLeastSquares(x.get(), y, 4, 2, c);
    EXPECT_NEAR(c[0], 3.0, 1e-12);
    EXPECT_NEAR(c[1], 2.385, 1e-12);
  }
  {
    unsigned state = 7;
    Matrix x(12, 3);
    double y[12];
    for (int i = 0; i < 12; i++) {
      for (int j = 0; j < 3; j++) x[i][j] = Fixture(&state);
      y[i] = Fixture(&state);
    }
    double c[3];
    LinearLeastSquares(x.get(), y, 12, 3, c);
    for (int j = 0; j < 3; j++) {
      double g = 0.0;
      for (int i = 0; i < 12; i++)
        g += x[i][j] * (y[i] - x[i][0] * c[0] - x[i][1] * c[1] - x[i][2] * c[2]);
      EXPECT_NEAR(g, 0.0, 1e-9);
    }
  }
  {
    Matrix x(1, 2, {1, 2});
    const double y[] = {5.0};
    double c[2];
    LinearLeastSquares(x.get(), y, 1, 2, c);
    EXPECT_NEAR(c[0] + 2.0 * c[1], 5.0, 1e-12);
  }
}

// A flat matrix is addressable by rows and lies row-major in its first row's block.
TEST(Matrix, FlatMatrixRowsLieBackToBack) {
  double **m = nullptr;
  AllocateFlatScalarMatrix(&m, 3, 4);
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 4; j++) m[i][j] = 10.0 * i + j;
  for (int k = 0; k < 12; k++) EXPECT_EQ(m[0][k], 10.0 * (k / 4) + k % 4);
  FreeFlatScalarMatrix(&m);
  EXPECT_EQ(m, nullptr);
  const ChildResult r = RunInChild([] {
    double **none = nullptr;
    FreeFlatScalarMatrix(&none);
  });
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.output, "Memory error: Attempt to free NULL pointer\n");
}

TEST(GslBridge, IncompleteBeta) {
  struct Case {
    const char *name;
    double a, b, x, expected;
  };
  const Case cases[] = {
      {"uniform", 1, 1, 0.3, 0.3},
      {"x = 0", 2, 3, 0.0, 0.0},
      {"x = 1", 2, 3, 1.0, 1.0},
      // I_x(2, 3) = 6x^2 - 8x^3 + 3x^4 (integrating 12 t (1 - t)^2): 0.6875 at x = 0.5,
      // which lies above (a + 1) / (a + b + 2) = 3/7 and so goes through the symmetry.
      {"(2, 3) at 0.5", 2, 3, 0.5, 0.6875},
      {"(2, 3) at 0.2", 2, 3, 0.2, 6 * 0.04 - 8 * 0.008 + 3 * 0.0016},
      // I_x(a, 1) = x^a.
      {"(2.385, 1) at 0.7", 2.385, 1, 0.7, pow(0.7, 2.385)},
      {"x above 1", 2, 3, 1.5, INFINITY},
      {"x below 0", 2, 3, -0.1, INFINITY},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const double v = incbeta(c.a, c.b, c.x);
    if (std::isinf(c.expected))
      EXPECT_TRUE(std::isinf(v) && v > 0);
    else
      EXPECT_NEAR(v, c.expected, 1e-8);
  }
}

// ==== Principal components ====

TEST(PrincipalComponents, PerfectlyCorrelatedColumns) {
  // The second column is twice the first: correlation matrix (1 1; 1 1), eigenvalues
  // 2 and 0, first direction (1, 1) / sqrt(2) up to sign.
  Matrix data(4, 2, {1, 2, 2, 4, 3, 6, 4.5, 9}), directions(2, 2);
  directions[1][0] = directions[1][1] = 123.0;  // must stay: one component asked for
  PrincipalComponentsAnalysis(data.get(), 4, 2, 1, nullptr, directions.get(), nullptr, nullptr, 0);
  EXPECT_NEAR(fabs(directions[0][0]), M_SQRT1_2, 1e-12);
  EXPECT_NEAR(directions[0][0], directions[0][1], 1e-12);
  EXPECT_EQ(directions[1][0], 123.0);
  // The caller's rows are centred and scaled: column means 0, sample variances 1.
  for (int j = 0; j < 2; j++) {
    double sum = 0, squares = 0;
    for (int k = 0; k < 4; k++) sum += data[k][j], squares += data[k][j] * data[k][j];
    EXPECT_NEAR(sum, 0.0, 1e-12);
    EXPECT_NEAR(squares / 3.0, 1.0, 1e-12);
  }
}

TEST(PrincipalComponents, ScoresAndConstantColumn) {
  // Column 2 is constant: it stays 0 after centring and has no weight in the first
  // components; columns 0 and 1 are correlated but not perfectly.
  Matrix data(5, 3, {1, 2, 7, 2, 1, 7, 3, 4, 7, 4, 3, 7, 5, 5.5, 7});
  Matrix test(1, 3, {1, 1, 0});
  double **scores = nullptr, **test_scores = nullptr;
  PrincipalComponentsAnalysis(data.get(), 5, 3, 2, &scores, nullptr, test.get(), &test_scores, 1);
  for (int k = 0; k < 5; k++) EXPECT_EQ(data[k][2], 0.0);
  // Scores of the first component carry its eigenvalue: sum of squares / (n - 1).
  double first = 0, second = 0, cross = 0;
  for (int k = 0; k < 5; k++) {
    first += scores[k][0] * scores[k][0];
    second += scores[k][1] * scores[k][1];
    cross += scores[k][0] * scores[k][1];
  }
  EXPECT_GT(first, second);                         // ordered by decreasing eigenvalue
  EXPECT_NEAR(first / 4 + second / 4, 2.0, 1e-10);  // trace of the 2 x 2 correlation block
  EXPECT_NEAR(cross, 0.0, 1e-10);                   // uncorrelated components
  // The raw test row (1, 1, 0) projects onto (1, 1) / sqrt(2) as sqrt(2), up to sign.
  EXPECT_NEAR(fabs(test_scores[0][0]), M_SQRT2, 1e-10);
  FreeScalarMatrix(&scores, 5);
  FreeScalarMatrix(&test_scores, 1);
}

TEST(PrincipalComponents, EigenDecompositionIdentity) {
  // A v = lambda v for every eigenpair of a symmetric 4 x 4 matrix.
  unsigned state = 7;
  Matrix a(4, 4), z(4, 4);
  for (int i = 0; i < 4; i++)
    for (int j = 0; j <= i; j++) a[i][j] = a[j][i] = z[i][j] = z[j][i] = Fixture(&state);
  double d[4], e[4];
  int failed = -1;
  TridiagonalizeHH(z.get(), d, e, 4);
  EXPECT_EQ(e[0], 0.0);
  EigenValuesVectors(d, e, 4, z.get(), &failed);
  EXPECT_EQ(failed, 0);
  for (int c = 0; c < 4; c++)
    for (int i = 0; i < 4; i++) {
      double av = 0.0;
      for (int k = 0; k < 4; k++) av += a[i][k] * z[k][c];
      EXPECT_NEAR(av, d[c] * z[i][c], 1e-10);
    }
}

TEST(PrincipalComponents, SmallSteps) {
  Matrix variance(2, 2, {4, 0, 0, 1e-7}), source(1, 2, {3, 5}), target(1, 2);
  TypifyData(source.get(), target.get(), variance.get(), 1, 2);
  EXPECT_EQ(variance[0][0], 0.5);
  EXPECT_EQ(variance[1][1], 1.0);
  EXPECT_EQ(target[0][0], 1.5);
  EXPECT_EQ(target[0][1], 5.0);
  EXPECT_EQ(Sign2(-3, 0), 3.0);
  EXPECT_EQ(Sign2(3, -0.5), -3.0);

  Matrix rows(2, 2, {1, 2, 3, 4}), products(2, 2), b(2, 1, {1, -1}), c(2, 1);
  double centroid[2];
  Centroid(rows.get(), 2, 2, centroid);
  EXPECT_EQ(centroid[0], 2.0);
  EXPECT_EQ(centroid[1], 3.0);
  CrossProducts(rows.get(), products.get(), 2, 2);
  EXPECT_EQ(products[0][1], 1 * 2 + 3 * 4.0);
  MatrixProduct(rows.get(), b.get(), c.get(), 2, 2, 1);
  EXPECT_EQ(c[0][0], -1.0);
  EXPECT_EQ(c[1][0], -1.0);
  Variance(rows.get(), variance.get(), 2, 2);  // not centred: sums of squares / 1
  EXPECT_EQ(variance[0][0], 10.0);
  EXPECT_EQ(variance[0][1], 0.0);
}

TEST(PrincipalComponents, AllocationMessages) {
  struct Case {
    long countdown;
    const char *line;
  };
  const Case cases[] = {
      {0, "Memory error: PrincipalComponentsAnalysis: cor\n"},
      {1, "Memory error: PrincipalComponentsAnalysis: cor[i]\n"},
      {3, "Memory error: PrincipalComponentsAnalysis: variance\n"},
      {9, "Memory error: PrincipalComponentsAnalysis: d\n"},
      {10, "Memory error: PrincipalComponentsAnalysis: e\n"},
      {11, "Memory error: MeanCorrect: cent\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    ChildResult r = RunInChild([&] {
      Matrix data(3, 2, {1, 2, 2, 1, 3, 3}), directions(1, 2);
      SetAllocationFailureCountdown(c.countdown);
      PrincipalComponentsAnalysis(data.get(), 3, 2, 1, nullptr, directions.get(), nullptr, nullptr,
                                  0);
    });
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.output, c.line);
  }
}

// ==== Singular value decomposition ====

TEST(SingularValues, SmallCases) {
  {
    Matrix a(2, 2, {1, 0, 0, 1}), v(2, 2);
    double w[2];
    ASSERT_EQ(SingularValueDecomposition(a.get(), 2, 2, w, v.get()), 1);
    EXPECT_NEAR(w[0], 1.0, 1e-15);
    EXPECT_NEAR(w[1], 1.0, 1e-15);
    for (int i = 0; i < 2; i++)
      for (int j = 0; j < 2; j++) {
        EXPECT_NEAR(fabs(a[i][j]), i == j ? 1.0 : 0.0, 1e-15);
        EXPECT_NEAR(fabs(v[i][j]), i == j ? 1.0 : 0.0, 1e-15);
      }
  }
  {
    Matrix a(3, 2, {3, 0, 0, 4, 0, 0}), v(2, 2);
    double w[2];
    ASSERT_EQ(SingularValueDecomposition(a.get(), 3, 2, w, v.get()), 1);
    std::vector<double> values = {w[0], w[1]};
    std::sort(values.begin(), values.end());
    EXPECT_NEAR(values[0], 3.0, 1e-14);
    EXPECT_NEAR(values[1], 4.0, 1e-14);
  }
}

TEST(SingularValues, ReconstructsTheMatrix) {
  // U W V' = A, U'U = I and V'V = I for a 5 x 3 matrix, all values non-negative.
  unsigned state = 11;
  const int m = 5, n = 3;
  Matrix a(m, n), u(m, n), v(n, n);
  for (int i = 0; i < m; i++)
    for (int j = 0; j < n; j++) a[i][j] = u[i][j] = Fixture(&state);
  double w[n];
  ASSERT_EQ(SingularValueDecomposition(u.get(), m, n, w, v.get()), 1);
  for (int j = 0; j < n; j++) EXPECT_GE(w[j], 0.0);
  for (int i = 0; i < m; i++)
    for (int j = 0; j < n; j++) {
      double s = 0.0;
      for (int k = 0; k < n; k++) s += u[i][k] * w[k] * v[j][k];
      EXPECT_NEAR(s, a[i][j], 1e-12);
    }
  for (int p = 0; p < n; p++)
    for (int q = 0; q < n; q++) {
      double uu = 0.0, vv = 0.0;
      for (int i = 0; i < m; i++) uu += u[i][p] * u[i][q];
      for (int i = 0; i < n; i++) vv += v[i][p] * v[i][q];
      EXPECT_NEAR(uu, p == q ? 1.0 : 0.0, 1e-12);
      EXPECT_NEAR(vv, p == q ? 1.0 : 0.0, 1e-12);
    }
}

TEST(SingularValues, MoreColumnsThanRowsIsRefused) {
  ChildResult r = RunInChild([] {
    dup2(1, 2);  // the refusal is written on standard error
    Matrix a(2, 3, {1, 2, 3, 4, 5, 6}), v(3, 3);
    double w[3] = {-1, -1, -1};
    const int result = SingularValueDecomposition(a.get(), 2, 3, w, v.get());
    printf("%d %g %g\n", result, a[0][1], w[0]);  // arguments unchanged
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, "#rows must be > #cols \n0 2 -1\n");
}
