// Golub-Reinsch singular value decomposition (Golub and Reinsch, "Singular value
// decomposition and least squares solutions", Numer. Math. 14, 1970), in the compact
// form: Householder reduction to bidiagonal form with the left transformations kept
// in a and the right ones accumulated into v, then implicitly shifted QR sweeps on
// the bidiagonal form, one singular value at a time from the last.
#include "core/svd.h"

#include <cmath>
#include <cstdio>

#include "core/error.h"

namespace {

// sqrt(p^2 + q^2) as |p| sqrt(1 + (q/p)^2) with the larger magnitude as p.
double Norm2(double a, double b) {
  const double x = fabs(a), y = fabs(b);
  if (x > y) return x * sqrt(1.0 + (y / x) * (y / x));
  if (y == 0.0) return 0.0;
  return y * sqrt(1.0 + (x / y) * (x / y));
}

double WithSign(double a, double b) { return b >= 0.0 ? fabs(a) : -fabs(a); }

// Householder reduction to bidiagonal form; returns the largest row norm of the
// bidiagonal form, the scale of the convergence tests.
double Bidiagonalize(double **a, int m, int n, double *w, double *rv1) {
  double g = 0.0, scale = 0.0, norm = 0.0;
  for (int i = 0; i < n; i++) {
    const int l = i + 1;
    rv1[i] = scale * g;
    double s = 0.0;
    g = scale = 0.0;
    for (int k = i; k < m; k++) scale += fabs(a[k][i]);
    if (scale != 0.0) {
      for (int k = i; k < m; k++) {
        a[k][i] /= scale;
        s += a[k][i] * a[k][i];
      }
      const double f = a[i][i];
      g = -WithSign(sqrt(s), f);
      const double h = f * g - s;
      a[i][i] = f - g;
      for (int j = l; j < n; j++) {
        double t = 0.0;
        for (int k = i; k < m; k++) t += a[k][i] * a[k][j];
        const double factor = t / h;
        for (int k = i; k < m; k++) a[k][j] += factor * a[k][i];
      }
      for (int k = i; k < m; k++) a[k][i] *= scale;
    }
    w[i] = scale * g;
    s = 0.0;
    g = scale = 0.0;
    if (i != n - 1) {
      for (int k = l; k < n; k++) scale += fabs(a[i][k]);
      if (scale != 0.0) {
        for (int k = l; k < n; k++) {
          a[i][k] /= scale;
          s += a[i][k] * a[i][k];
        }
        const double f = a[i][l];
        g = -WithSign(sqrt(s), f);
        const double h = f * g - s;
        a[i][l] = f - g;
        for (int k = l; k < n; k++) rv1[k] = a[i][k] / h;
        for (int j = l; j < m; j++) {
          double t = 0.0;
          for (int k = l; k < n; k++) t += a[j][k] * a[i][k];
          for (int k = l; k < n; k++) a[j][k] += t * rv1[k];
        }
        for (int k = l; k < n; k++) a[i][k] *= scale;
      }
    }
    const double row = fabs(w[i]) + fabs(rv1[i]);
    if (row > norm) norm = row;
  }
  return norm;
}

// Accumulates the right-hand transformations into v.
void AccumulateRight(double **a, int n, double **v, const double *rv1) {
  double g = 0.0;
  int l = n;
  for (int i = n - 1; i >= 0; i--) {
    if (i < n - 1) {
      if (g != 0.0) {
        // Two divisions rather than one avoid a possible underflow.
        for (int j = l; j < n; j++) v[j][i] = (a[i][j] / a[i][l]) / g;
        for (int j = l; j < n; j++) {
          double s = 0.0;
          for (int k = l; k < n; k++) s += a[i][k] * v[k][j];
          for (int k = l; k < n; k++) v[k][j] += s * v[k][i];
        }
      }
      for (int j = l; j < n; j++) v[i][j] = v[j][i] = 0.0;
    }
    v[i][i] = 1.0;
    g = rv1[i];
    l = i;
  }
}

// Accumulates the left-hand transformations into a, which becomes U.
void AccumulateLeft(double **a, int m, int n, const double *w) {
  for (int i = n - 1; i >= 0; i--) {
    const int l = i + 1;
    double g = w[i];
    for (int j = l; j < n; j++) a[i][j] = 0.0;
    if (g != 0.0) {
      g = 1.0 / g;
      for (int j = l; j < n; j++) {
        double s = 0.0;
        for (int k = l; k < m; k++) s += a[k][i] * a[k][j];
        const double f = (s / a[i][i]) * g;
        for (int k = i; k < m; k++) a[k][j] += f * a[k][i];
      }
      for (int j = i; j < m; j++) a[j][i] *= g;
    } else {
      for (int j = i; j < m; j++) a[j][i] = 0.0;
    }
    a[i][i] += 1.0;
  }
}

// Plane rotation of columns p and q of the rows x cols matrix x.
void RotateColumns(double **x, int rows, int p, int q, double c, double s) {
  for (int j = 0; j < rows; j++) {
    const double y = x[j][p];
    const double z = x[j][q];
    x[j][p] = y * c + z * s;
    x[j][q] = z * c - y * s;
  }
}

// Diagonalises the bidiagonal form (w, rv1) by implicitly shifted QR sweeps.
void Diagonalize(double **a, int m, int n, double *w, double **v, double *rv1, double norm) {
  for (int k = n - 1; k >= 0; k--) {
    for (int sweep = 1; sweep <= 30; sweep++) {
      // Split off at l where rv1[l] is negligible (rv1[0] is always 0), or cancel
      // rv1[l] first when w[l - 1] is negligible.
      bool cancel = true;
      int l;
      for (l = k; l >= 0; l--) {
        if (fabs(rv1[l]) + norm == norm) {
          cancel = false;
          break;
        }
        if (fabs(w[l - 1]) + norm == norm) break;
      }
      if (cancel) {
        const int nm = l - 1;
        double c = 0.0, s = 1.0;
        for (int i = l; i <= k; i++) {
          const double f = s * rv1[i];
          rv1[i] = c * rv1[i];
          if (fabs(f) + norm == norm) break;
          const double g = w[i];
          double h = Norm2(f, g);
          w[i] = h;
          h = 1.0 / h;
          c = g * h;
          s = -f * h;
          RotateColumns(a, m, nm, i, c, s);
        }
      }
      const double z_k = w[k];
      if (l == k) {  // converged: make the value non-negative
        if (z_k < 0.0) {
          w[k] = -z_k;
          for (int j = 0; j < n; j++) v[j][k] = -v[j][k];
        }
        break;
      }
      // Shift from the bottom 2 x 2 minor, then chase the bulge down.
      double x = w[l];
      const int nm = k - 1;
      double y = w[nm];
      double g = rv1[nm];
      double h = rv1[k];
      double f = ((y - z_k) * (y + z_k) + (g - h) * (g + h)) / (2.0 * h * y);
      g = Norm2(f, 1.0);
      f = ((x - z_k) * (x + z_k) + h * ((y / (f + WithSign(g, f))) - h)) / x;
      double c = 1.0, s = 1.0;
      for (int j = l; j <= nm; j++) {
        const int i = j + 1;
        g = rv1[i];
        y = w[i];
        h = s * g;
        g = c * g;
        double z = Norm2(f, h);
        rv1[j] = z;
        c = f / z;
        s = h / z;
        f = x * c + g * s;
        g = g * c - x * s;
        h = y * s;
        y *= c;
        RotateColumns(v, n, j, i, c, s);
        z = Norm2(f, h);
        w[j] = z;
        if (z != 0.0) {
          z = 1.0 / z;
          c = f * z;
          s = h * z;
        }
        f = c * g + s * y;
        x = c * y - s * g;
        RotateColumns(a, m, j, i, c, s);
      }
      rv1[l] = 0.0;
      rv1[k] = f;
      w[k] = x;
    }
  }
}

}  // namespace

int SingularValueDecomposition(double **a, int m, int n, double *w, double **v) {
  if (m < n) {
    fprintf(stderr, "#rows must be > #cols \n");
    return 0;
  }
  double *rv1 = static_cast<double *>(AllocateExactZeroed(sizeof(double) * static_cast<size_t>(n),
                                                          "SingularValueDecomposition", "rv1"));
  const double norm = Bidiagonalize(a, m, n, w, rv1);
  AccumulateRight(a, n, v, rv1);
  AccumulateLeft(a, m, n, w);
  Diagonalize(a, m, n, w, v, rv1, norm);
  FREE(rv1);
  return 1;
}
