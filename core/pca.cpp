// Principal components from the correlation matrix: standardise the columns, form
// R = Z'Z / (n - 1), reduce R to tridiagonal form by Householder reflections with
// the transformations accumulated, diagonalise by QL iterations with implicit
// shifts, and order the eigenpairs by decreasing eigenvalue (Wilkinson and Reinsch,
// "Handbook for Automatic Computation II", 1971, procedures tred2 and tql2).
#include "core/pca.h"

#include <cmath>
#include <utility>

#include "core/constants.h"
#include "core/error.h"
#include "core/matrix.h"

namespace {

// sqrt(a^2 + b^2) without overflow or destructive underflow.
double Hypotenuse(double a, double b) {
  const double x = fabs(a), y = fabs(b);
  // Dividing by the larger magnitude keeps the squared ratio at or below 1, so it cannot overflow.
  // For 3 and 4 the last line gives 4 * sqrt(1 + 0.5625) = 5.
  if (x > y) return x * sqrt(1.0 + (y / x) * (y / x));
  // Reached with y = 0 only when both magnitudes are 0, where the ratio below would be 0 / 0.
  if (y == 0.0) return 0.0;
  return y * sqrt(1.0 + (x / y) * (x / y));
}

// A d x d matrix with the function's own allocation messages.
double **AllocateSquare(int d, const char *rows_name, const char *row_name) {
  double **m = static_cast<double **>(AllocateBlock(static_cast<uint32_t>(d), sizeof(double *),
                                                    "PrincipalComponentsAnalysis", rows_name));
  for (int i = 0; i < d; i++)
    m[i] = static_cast<double *>(AllocateBlock(static_cast<uint32_t>(d), sizeof(double),
                                               "PrincipalComponentsAnalysis", row_name));
  return m;
}

// score[k][j] = sum_f rows[k][f] vectors[f][j] for the c first columns.
void Project(double **rows, int n, int d, int c, double **vectors, double ***scores) {
  // The score matrix is allocated here and stays with the caller. c may not exceed d, because
  // column j of `vectors` is read for each j below c.
  AllocateScalarMatrix(scores, n, c);
  for (int k = 0; k < n; k++)
    for (int j = 0; j < c; j++) {
      double s = 0.0;
      for (int f = 0; f < d; f++) s += rows[k][f] * vectors[f][j];
      (*scores)[k][j] = s;
    }
}

}  // namespace

double Sign2(double a, double b) { return b < 0.0 ? -fabs(a) : fabs(a); }

void MeanCorrect(double **source, double **target, int n, int d) {
  double *cent = static_cast<double *>(
      AllocateBlock(static_cast<uint32_t>(d), sizeof(double), "MeanCorrect", "cent"));
  // All means are taken before any target row changes, which is what lets source and target be the
  // same matrix.
  Centroid(source, n, d, cent);
  for (int k = 0; k < n; k++)
    for (int j = 0; j < d; j++) target[k][j] -= cent[j];
  FREE(cent);
}

// The sum of squares is a variance only if the columns already have mean 0, so MeanCorrect has to
// run first. The divisor needs at least two rows.
void Variance(double **centred, double **variance, int n, int d) {
  ZeroScalarMatrix(variance, d, d);
  for (int j = 0; j < d; j++) {
    double s = 0.0;
    for (int k = 0; k < n; k++) s += centred[k][j] * centred[k][j];
    variance[j][j] = s / (n - 1);
  }
}

// Afterwards the diagonal holds scale factors, no longer variances (4 becomes 0.5), and
// Correlation relies on that. A nearly constant column gets factor 1, which avoids dividing by a
// deviation near 0.
void TypifyData(double **source, double **target, double **variance, int n, int d) {
  for (int j = 0; j < d; j++)
    variance[j][j] = variance[j][j] < kDeviationMinimum ? 1.0 : 1.0 / sqrt(variance[j][j]);
  for (int k = 0; k < n; k++)
    for (int j = 0; j < d; j++) target[k][j] = variance[j][j] * source[k][j];
}

void CrossProducts(double **rows, double **products, int n, int d) {
  for (int i = 0; i < d; i++)
    for (int j = 0; j < d; j++) {
      double s = 0.0;
      for (int k = 0; k < n; k++) s += rows[k][i] * rows[k][j];
      products[i][j] = s;
    }
}

// Expects the cross products of the centred but unscaled rows, since both scale factors are
// applied here. With n = 5 and variance 4 the diagonal product is 16, and 16 * 0.5 * 0.5 / 4 = 1.
void Correlation(double **variance, double **products, double **correlation, int n, int d) {
  for (int i = 0; i < d; i++)
    for (int j = 0; j < d; j++)
      correlation[i][j] = products[i][j] * variance[i][i] * variance[j][j] / (n - 1);
}

void Centroid(double **rows, int n, int d, double *output) {
  for (int j = 0; j < d; j++) {
    double s = 0.0;
    for (int k = 0; k < n; k++) s += rows[k][j];
    output[j] = s / n;
  }
}

// C must not share storage with A or B, because its entries are written while theirs are still
// being read.
void MatrixProduct(double **A, double **B, double **C, int r, int m, int c) {
  for (int i = 0; i < r; i++)
    for (int j = 0; j < c; j++) {
      double s = 0.0;
      for (int k = 0; k < m; k++) s += A[i][k] * B[k][j];
      C[i][j] = s;
    }
}

// Works from the last row up and reads only the lower triangle of the input. The freed upper part
// of column i keeps the scaled Householder vector for the accumulation at the end.
void TridiagonalizeHH(double **a, double *diagonal, double *off_diagonal, int d) {
  double *e = off_diagonal;
  for (int i = d - 1; i > 0; i--) {
    const int l = i - 1;
    double h = 0.0;
    if (l > 0) {
      double scale = 0.0;
      // Scaling the row by its absolute sum keeps the squares in h from overflowing or vanishing.
      for (int k = 0; k <= l; k++) scale += fabs(a[i][k]);
      if (scale == 0.0) {
        e[i] = a[i][l];  // the row is already reduced
      } else {
        for (int k = 0; k <= l; k++) {
          a[i][k] /= scale;
          h += a[i][k] * a[i][k];
        }
        double f = a[i][l];
        // g takes the sign opposite to f, so f - g adds magnitudes and loses no digits. For a row
        // (3, 4) the scale is 7, f = 4/7, g = -5/7 and the off-diagonal entry becomes -5.
        double g = f >= 0.0 ? -sqrt(h) : sqrt(h);
        e[i] = scale * g;
        h -= f * g;
        a[i][l] = f - g;
        f = 0.0;
        for (int j = 0; j <= l; j++) {
          a[j][i] = a[i][j] / h;  // kept for the accumulation below
          g = 0.0;
          // The product of the symmetric matrix with the vector is split at the diagonal, so that
          // only the lower triangle is read.
          for (int k = 0; k <= j; k++) g += a[j][k] * a[i][k];
          for (int k = j + 1; k <= l; k++) g += a[k][j] * a[i][k];
          // e[0..l] is scratch space here; the later, smaller steps overwrite it with the final
          // entries.
          e[j] = g / h;
          f += e[j] * a[i][j];
        }
        const double hh = f / (h + h);
        for (int j = 0; j <= l; j++) {
          f = a[i][j];
          // e[j] must be corrected before the inner loop, which uses e[0..j] in corrected form for
          // the rank-two update of row j.
          e[j] = g = e[j] - hh * f;
          for (int k = 0; k <= j; k++) a[j][k] -= f * e[k] + g * a[i][k];
        }
      }
    } else {
      e[i] = a[i][l];
    }
    // Holds h for now, as a mark for the accumulation: 0 means that row i needed no
    // transformation.
    diagonal[i] = h;
  }
  diagonal[0] = 0.0;
  e[0] = 0.0;
  // Accumulate the transformations into the matrix itself.
  for (int i = 0; i < d; i++) {
    const int l = i - 1;
    if (diagonal[i] != 0.0) {
      for (int j = 0; j <= l; j++) {
        double g = 0.0;
        for (int k = 0; k <= l; k++) g += a[i][k] * a[k][j];
        for (int k = 0; k <= l; k++) a[k][j] -= g * a[k][i];
      }
    }
    // The tridiagonal diagonal is saved before row and column i are reset to those of the
    // identity, from which the next larger step starts.
    diagonal[i] = a[i][i];
    a[i][i] = 1.0;
    for (int j = 0; j <= l; j++) a[j][i] = a[i][j] = 0.0;
  }
}

void EigenValuesVectors(double *diagonal, double *off_diagonal, int d, double **vectors,
                        int *failed) {
  double *dd = diagonal;
  double *e = off_diagonal;
  *failed = 0;
  // Shifts the entries down so that e[i] couples i and i + 1; the last slot becomes a zero
  // sentinel.
  for (int i = 1; i < d; i++) e[i - 1] = e[i];
  e[d - 1] = 0.0;
  for (int l = 0; l < d; l++) {
    int iterations = 0;
    int m;
    do {
      // A negligible off-diagonal entry splits the matrix at m.
      for (m = l; m < d - 1; m++)
        if (fabs(e[m]) + fabs(dd[m]) + fabs(dd[m + 1]) == fabs(dd[m]) + fabs(dd[m + 1])) break;
      if (m == l) break;
      // The count restarts for each l. Thirty sweeps are allowed, and needing another one gives up
      // with the values and vectors only partly rotated.
      if (iterations++ == 30) {
        *failed = 1;
        return;
      }
      // The shift is the eigenvalue of the leading 2 x 2 block nearer to dd[l]. For diagonal 2, 2
      // and coupling 1, g = 0 and r = 1, so the shift is 2 - 1 = 1, and the block's eigenvalues
      // are 1 and 3. Sign2 keeps the divisor at magnitude 1 or more.
      double g = (dd[l + 1] - dd[l]) / (2.0 * e[l]);
      double r = Hypotenuse(g, 1.0);
      g = dd[m] - dd[l] + e[l] / (g + Sign2(r, g));
      double s = 1.0, c = 1.0, p = 0.0;
      int i;
      for (i = m - 1; i >= l; i--) {
        double f = s * e[i];
        const double b = c * e[i];
        e[i + 1] = r = Hypotenuse(f, g);
        if (r == 0.0) {  // recover from underflow
          // Takes back the pending shift p and cuts the coupling at m, after which the search for
          // a split starts again.
          dd[i + 1] -= p;
          e[m] = 0.0;
          break;
        }
        s = f / r;
        c = g / r;
        g = dd[i + 1] - p;
        r = (dd[i] - g) * s + 2.0 * c * b;
        p = s * r;
        dd[i + 1] = g + p;
        g = c * r - b;
        // Applies the same rotation to columns i and i + 1. As `vectors` starts as the Householder
        // transformation, its columns end as eigenvectors of the original matrix rather than of
        // the tridiagonal one.
        for (int k = 0; k < d; k++) {
          f = vectors[k][i + 1];
          vectors[k][i + 1] = s * vectors[k][i] + c * f;
          vectors[k][i] = c * vectors[k][i] - s * f;
        }
      }
      // The test on i tells the early exit above from a completed sweep whose last r happens to be
      // 0; only the latter goes on to store its results.
      if (r == 0.0 && i >= l) continue;
      dd[l] -= p;
      e[l] = g;
      e[m] = 0.0;
    } while (m != l);
  }
}

void PrincipalComponentsAnalysis(double **data, int n, int d, int c, double ***scores,
                                 double **directions, double **test, double ***test_scores,
                                 int n_test) {
  double **cor = AllocateSquare(d, "cor", "cor[i]");
  double **variance = AllocateSquare(d, "variance", "variance[i]");
  double **products = AllocateSquare(d, "products", "products[i]");
  double *eigenvalues = static_cast<double *>(
      AllocateBlock(static_cast<uint32_t>(d), sizeof(double), "PrincipalComponentsAnalysis", "d"));
  double *off_diagonal = static_cast<double *>(
      AllocateBlock(static_cast<uint32_t>(d), sizeof(double), "PrincipalComponentsAnalysis", "e"));

  // The caller's rows are overwritten, here and again by TypifyData.
  MeanCorrect(data, data, n, d);
  Variance(data, variance, n, d);
  // Must come before TypifyData: products of already scaled rows would be scaled a second time in
  // Correlation.
  CrossProducts(data, products, n, d);
  TypifyData(data, data, variance, n, d);
  Correlation(variance, products, cor, n, d);

  int failed = 0;
  // From here on `cor` holds the transformation, and after the QL step the eigenvectors in its
  // columns.
  TridiagonalizeHH(cor, eigenvalues, off_diagonal, d);
  // A QL iteration that did not converge leaves usable, if rough, components.
  EigenValuesVectors(eigenvalues, off_diagonal, d, cor, &failed);

  // Largest eigenvalue first, by passes of adjacent exchanges with their columns.
  for (bool exchanged = true; exchanged;) {
    exchanged = false;
    for (int i = 0; i + 1 < d; i++) {
      // The strict comparison leaves equal eigenvalues in place, so the passes end. Values 1, 3, 2
      // become 3, 2, 1 in one pass, and a second pass finds nothing to exchange.
      if (eigenvalues[i + 1] > eigenvalues[i]) {
        std::swap(eigenvalues[i], eigenvalues[i + 1]);
        for (int k = 0; k < d; k++) std::swap(cor[k][i], cor[k][i + 1]);
        exchanged = true;
      }
    }
  }

  if (scores != nullptr) {
    // `data` is standardised by now, so these scores belong to the scaled columns. `directions` is
    // not touched on this path.
    Project(data, n, d, c, cor, scores);
    if (test != nullptr && test_scores != nullptr) Project(test, n_test, d, c, cor, test_scores);
  } else {
    // Transposes: eigenvectors are columns of `cor` but rows of `directions`.
    for (int j = 0; j < c; j++)
      for (int f = 0; f < d; f++) directions[j][f] = cor[f][j];
  }

  FreeScalarMatrix(&cor, d);
  FreeScalarMatrix(&variance, d);
  FreeScalarMatrix(&products, d);
  FREE(eigenvalues);
  FREE(off_diagonal);
}
