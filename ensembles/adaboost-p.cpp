// AdaBoost-P: boosting under a Gaussian class prior.
#include "ensembles/adaboost-p.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

#include <immintrin.h>
#include <gsl/gsl_cblas.h>

#include "core/error.h"
#include "core/gsl-bridge.h"
#include "core/matrix.h"
#include "core/openmp.h"
#include "core/parameters.h"
#include "core/vector.h"
#include "ensembles/members.h"
#include "ensembles/shared-set.h"
#include "ensembles/trainer-frame.h"
#include "ensembles/tree-members.h"
#include "single/elm.h"
#include "single/knn-blocks.h"
#include "single/learner.h"

int adaboost_p_model_from_blocks = 1;
int adaboost_p_densities_by_query_block = 1;
int adaboost_p_shares_class_blocks = 1;
int adaboost_p_shares_row_terms = 1;
int adaboost_p_densities_by_query_run = 1;
int adaboost_p_common_terms_together = 1;
int adaboost_p_densities_lanes_refilled = 1;
int adaboost_p_densities_paired_steps = 1;
int adaboost_p_means_with_fingerprint = 1;
int adaboost_p_centres_whole_rows = 1;
int adaboost_p_terms_with_packing = 1;
int adaboost_p_far_rows_together = 1;
int adaboost_p_blocks_on_huge_pages = 1;
int adaboost_p_densities_scaled_rows = 1;
int adaboost_p_scaled_rows_in_lanes = 1;
int adaboost_p_row_loops_in_wide_lanes = 1;
int adaboost_p_entries_by_rank = 1;

namespace {

// The ridge added to a class covariance's diagonal, relative to its mean variance
// (and at least this much absolutely).
constexpr double kCovarianceRidge = 1e-6;

constexpr double kMinusInfinity = -std::numeric_limits<double>::infinity();

// A block of count doubles for a class's covariance or its centred rows: on huge
// pages, or plain without adaboost_p_blocks_on_huge_pages. (The inverses, kept
// by the records, gain nothing there: the faults' zeroing of whole huge pages
// costs what their reads save.)
double *AllocateClassBlock(size_t count, const char *variable) {
  if (adaboost_p_blocks_on_huge_pages)
    return AllocateLargeScalarBlock(static_cast<uint32_t>(count), "TrainAdaBoostP", variable);
  double *p;
  AllocateOrExit(&p, static_cast<uint32_t>(count), "TrainAdaBoostP", variable);
  return p;
}

// The side of the square tiles in which a matrix's triangle is copied across its
// diagonal.
constexpr int kCopyTile = 16;

}  // namespace

// LAPACK's Cholesky factorisation and the inverse from it (OpenBLAS).
extern "C" {
void dpotrf_(const char *uplo, const int *n, double *a, const int *lda, int *info, size_t);
void dpotri_(const char *uplo, const int *n, double *a, const int *lda, int *info, size_t);
}

namespace {

// row - mean into out, k entries, as many at a time as the processor's lanes
// hold.
__attribute__((target_clones("arch=x86-64-v4", "default"))) void CentreRowValues(
    double *out, const double *row, const double *mean, int k) {
#pragma omp simd
  for (int j = 0; j < k; j++) out[j] = row[j] - mean[j];
}

// The features that vary over the m >= 2 rows (into varying, k of them) and the
// lower triangle of their covariance (divisor m - 1) into the row-major k x k
// *product (allocated here, released by the caller; the upper triangle is not
// written): one product of the centred rows with themselves. A feature constant
// over the rows has a covariance row and column of zeros.
void ClassCovarianceBlock(double **rows, int m, int d, const double *mean,
                          std::vector<int> *varying, double **product) {
  varying->clear();
  for (int f = 0; f < d; f++)
    for (int r = 1; r < m; r++)
      if (rows[r][f] != rows[0][f]) {
        varying->push_back(f);
        break;
      }
  const int k = static_cast<int>(varying->size());
  *product = AllocateClassBlock(static_cast<size_t>(k) * k, "product");
  if (k == 0) return;
  const int *v = varying->data();
  double *centred = AllocateClassBlock(static_cast<size_t>(m) * k, "centred");
  // Where every feature varies (a large class) a row is centred as a whole, its
  // values side by side, not each through the list of features.
  const bool whole = k == d && adaboost_p_centres_whole_rows;
  for (int r = 0; r < m; r++) {
    double *out = &centred[static_cast<size_t>(r) * k];
    const double *row = rows[r];
    if (whole && adaboost_p_row_loops_in_wide_lanes) {
      CentreRowValues(out, row, mean, k);
    } else if (whole) {
#pragma omp simd
      for (int j = 0; j < k; j++) out[j] = row[j] - mean[j];
    } else {
      for (int j = 0; j < k; j++) out[j] = row[v[j]] - mean[v[j]];
    }
  }
  cblas_dsyrk(CblasRowMajor, CblasLower, CblasTrans, k, m, 1.0 / (m - 1), centred, k, 0.0,
              *product, k);
  FREE(centred);
}

// The block's covariances into the zeroed d x d cov, both triangles.
void ScatterCovarianceBlock(const std::vector<int> &varying, const double *product,
                            double **cov) {
  const int k = static_cast<int>(varying.size());
  for (int i = 0; i < k; i++)
    for (int j = 0; j <= i; j++)
      cov[varying[i]][varying[j]] = cov[varying[j]][varying[i]] =
          product[static_cast<size_t>(i) * k + j];
}

// x added to sum, d entries: each entry's sum is its own, so the entries are
// taken as many at a time as the processor's lanes hold.
__attribute__((target_clones("arch=x86-64-v4", "default"))) void AddRowValues(
    double *sum, const double *x, int d) {
#pragma omp simd
  for (int f = 0; f < d; f++) sum[f] += x[f];
}

// The class means (sums over the rows in order, then divided) and counts over the
// instances inside the mask, formed row by row: zeroed, each row i added in
// order, then divided; a class without instances keeps zeros.
struct ClassSums {
  double **data;
  const int *labels, *mask;
  int n_classes, d;
  double **means;
  int *counts;
  void Begin() {
    ZeroScalarMatrix(means, n_classes, d);
    for (int c = 0; c < n_classes; c++) counts[c] = 0;
  }
  void Add(int i) {
    if (mask && mask[i] == 0) return;
    counts[labels[i]]++;
    // Each feature's sum is its own (over the rows in order), so the features
    // are taken several at a time.
    double *sum = means[labels[i]];
    const double *x = data[i];
    if (adaboost_p_row_loops_in_wide_lanes) {
      AddRowValues(sum, x, d);
      return;
    }
#pragma omp simd
    for (int f = 0; f < d; f++) sum[f] += x[f];
  }
  void End() {
    for (int c = 0; c < n_classes; c++)
      for (int f = 0; f < d && counts[c] > 0; f++) means[c][f] /= counts[c];
  }
  static void AddRow(void *sums, int i) { static_cast<ClassSums *>(sums)->Add(i); }
};

void ClassMeans(double **data, int n, const int *labels, int n_classes, int d, const int *mask,
                double **means, int *counts) {
  ClassSums sums = {data, labels, mask, n_classes, d, means, counts};
  sums.Begin();
  for (int i = 0; i < n; i++) sums.Add(i);
  sums.End();
}

// The rows of class c inside the mask, in order, into rows; their number.
int ClassRows(double **data, int n, const int *labels, int c, const int *mask, double **rows) {
  int m = 0;
  for (int i = 0; i < n; i++)
    if (labels[i] == c && (mask == nullptr || mask[i] != 0)) rows[m++] = data[i];
  return m;
}

// The inverse and ln det of a ridged class covariance (d x d, positive definite
// but for rounding) from a, its k x k block (row-major, both triangles) over the
// features that are not constant within the class: the others have a row and
// column of zeros but for the ridge on the diagonal, so the matrix is block
// diagonal and their block's inverse is 1 / ridge on the diagonal. Only a is
// factorised, its inverse's lower triangle into packed (entry (i, j), j <= i, at
// i (i + 1) / 2 + j). Returns false when the factorisation finds the block not
// positive definite.
//
// With terms, the block's products with the two vectors p[v] (block order) are
// summed as the triangle is packed, into r[v] (zeroed, k entries): row i of S p
// in order of the features j, each entry (i, j) of the column-major triangle
// being term j of row i and term i of row j. The tiles take the rows in order
// and a row's entries left of and on the diagonal before those right of it, so
// each row's sum is ClassQuadraticForms' own.
struct PackedTerms {
  const double *p[2];
  double *r[2];
};
bool InverseOfBlock(double *a, int k, int d, double ridge, double **packed, double *log_det,
                    const PackedTerms *terms = nullptr) {
  int info = 0;
  if (k > 0) {
    dpotrf_("L", &k, a, &k, &info, 1);
    if (info != 0) return false;
  }
  double ld = 0.0;
  for (int i = 0; i < k; i++) ld += std::log(a[static_cast<size_t>(i) * k + i]);
  ld *= 2.0;
  if (k > 0) {
    dpotri_("L", &k, a, &k, &info, 1);
    if (info != 0) return false;
  }
  ld += (d - k) * std::log(ridge);
  *log_det = ld;
  AllocateOrExit(packed, static_cast<uint32_t>(static_cast<size_t>(k) * (k + 1) / 2),
                 "TrainAdaBoostP", "pboost->inverse_block");
  // Column-major lower triangle: entry (i, j), i >= j, at j * k + i; in tiles, so
  // that the reads down a column and the writes along the packed rows stay within
  // a few cache lines.
  for (int ib = 0; ib < k; ib += kCopyTile)
    for (int jb = 0; jb <= ib; jb += kCopyTile) {
      const int end = std::min(ib + kCopyTile, k);
      if (terms && jb < ib) {
        // Below the diagonal's tiles every entry is right of its column's
        // diagonal: four columns at a time, so that their rows' sums run side by
        // side, a row i still taking its terms j in order.
        const double *q0 = terms->p[0], *q1 = terms->p[1];
        double *r0 = terms->r[0], *r1 = terms->r[1];
        for (int j = jb; j < jb + kCopyTile; j += 4) {
          const double *c0 = &a[static_cast<size_t>(j) * k], *c1 = c0 + k, *c2 = c1 + k,
                       *c3 = c2 + k;
          double a0 = r0[j], a1 = r0[j + 1], a2 = r0[j + 2], a3 = r0[j + 3];
          double b0 = r1[j], b1 = r1[j + 1], b2 = r1[j + 2], b3 = r1[j + 3];
          for (int i = ib; i < end; i++) {
            const double s0 = c0[i], s1 = c1[i], s2 = c2[i], s3 = c3[i];
            double *to = &(*packed)[static_cast<size_t>(i) * (i + 1) / 2 + j];
            to[0] = s0, to[1] = s1, to[2] = s2, to[3] = s3;
            const double x0 = q0[i], x1 = q1[i];
            double t0 = r0[i], t1 = r1[i];
            t0 += s0 * q0[j];
            t0 += s1 * q0[j + 1];
            t0 += s2 * q0[j + 2];
            t0 += s3 * q0[j + 3];
            t1 += s0 * q1[j];
            t1 += s1 * q1[j + 1];
            t1 += s2 * q1[j + 2];
            t1 += s3 * q1[j + 3];
            r0[i] = t0, r1[i] = t1;
            a0 += s0 * x0, a1 += s1 * x0, a2 += s2 * x0, a3 += s3 * x0;
            b0 += s0 * x1, b1 += s1 * x1, b2 += s2 * x1, b3 += s3 * x1;
          }
          r0[j] = a0, r0[j + 1] = a1, r0[j + 2] = a2, r0[j + 3] = a3;
          r1[j] = b0, r1[j + 1] = b1, r1[j + 2] = b2, r1[j + 3] = b3;
        }
        continue;
      }
      for (int j = jb; j < std::min(jb + kCopyTile, k); j++) {
        const double *column = &a[static_cast<size_t>(j) * k];
        if (!terms) {
          for (int i = std::max(ib, j); i < end; i++)
            (*packed)[static_cast<size_t>(i) * (i + 1) / 2 + j] = column[i];
          continue;
        }
        const double p0 = terms->p[0][j], p1 = terms->p[1][j];
        const double *q0 = terms->p[0], *q1 = terms->p[1];
        double *r0 = terms->r[0], *r1 = terms->r[1];
        int i = std::max(ib, j);
        if (i == j) {
          const double s = column[i];
          (*packed)[static_cast<size_t>(i) * (i + 1) / 2 + j] = s;
          r0[i] += s * p0;
          r1[i] += s * p1;
          i++;
        }
        // Row j's terms right of its diagonal, in order, while rows i take their
        // term j.
        double rj0 = r0[j], rj1 = r1[j];
        for (; i < end; i++) {
          const double s = column[i];
          (*packed)[static_cast<size_t>(i) * (i + 1) / 2 + j] = s;
          r0[i] += s * p0;
          r1[i] += s * p1;
          rj0 += s * q0[i];
          rj1 += s * q1[i];
        }
        r0[j] = rj0;
        r1[j] = rj1;
      }
    }
  return true;
}

// InverseOfBlock of the ridged d x d class covariance s, its block's features
// into varying.
bool InverseByCholesky(double **s, double ridge, int d, std::vector<int> *varying,
                       double **packed, double *log_det) {
  varying->clear();
  for (int f = 0; f < d; f++) {
    bool zero = true;
    for (int g = 0; g < d && zero; g++) zero = g == f ? s[f][f] == ridge : s[f][g] == 0.0;
    if (!zero) varying->push_back(f);
  }
  const int k = static_cast<int>(varying->size());
  const int *v = varying->data();
  std::vector<double> a(static_cast<size_t>(k) * k);
  for (int i = 0; i < k; i++)
    for (int j = 0; j < k; j++) a[static_cast<size_t>(i) * k + j] = s[v[i]][v[j]];
  return InverseOfBlock(a.data(), k, d, ridge, packed, log_det);
}

// The same from the class's covariance block alone (RidgedClassBlock, released
// here once read): the ridged d x d matrix has those entries inside the block
// and zeros but for the ridge outside, so the block's rows that are not zeros
// but for the ridge, and the entries handed to the factorisation, are those
// InverseByCholesky finds in it.
// With u (the departures of the two common rows from the class mean, d entries
// each), their block's products are summed as the inverse is packed, into r[v]
// (resized to the block).
bool BlockInverseByCholesky(const std::vector<int> &varying, double **block, double ridge, int d,
                            std::vector<int> *kept, double **packed, double *log_det,
                            const double *const *u = nullptr,
                            std::vector<double> *r = nullptr) {
  const int k = static_cast<int>(varying.size());
  double *ridged = *block;
  *block = nullptr;
  const auto entry = [&](int i, int j) {
    return i >= j ? ridged[static_cast<size_t>(i) * k + j] : ridged[static_cast<size_t>(j) * k + i];
  };
  std::vector<int> rows;
  kept->clear();
  for (int i = 0; i < k; i++) {
    bool zero = entry(i, i) == ridge;
    for (int j = 0; j < k && zero; j++) zero = j == i || entry(i, j) == 0.0;
    if (!zero) {
      rows.push_back(i);
      kept->push_back(varying[i]);
    }
  }
  const int kk = static_cast<int>(rows.size());
  // Every entry is written below; when the block keeps all its rows, in place:
  // an entry of the lower triangle is read before anything but itself (the same
  // value) is written there.
  double *a = ridged;
  if (kk < k)
    a = AllocateClassBlock(static_cast<size_t>(kk) * kk, "a");
  // Both triangles from the lower one, in tiles so that the transposed writes
  // stay within a few cache lines; in place, only the upper one is written.
  for (int ib = 0; ib < kk; ib += kCopyTile)
    for (int jb = 0; jb <= ib; jb += kCopyTile)
      for (int i = ib; i < std::min(ib + kCopyTile, kk); i++) {
        const int end = std::min(jb + kCopyTile, i + 1);
        if (a == ridged) {
          const double *from = &a[static_cast<size_t>(i) * kk];
          for (int j = jb; j < end; j++) a[static_cast<size_t>(j) * kk + i] = from[j];
          continue;
        }
        const double *from = &ridged[static_cast<size_t>(rows[i]) * k];
        for (int j = jb; j < end; j++)
          a[static_cast<size_t>(i) * kk + j] = a[static_cast<size_t>(j) * kk + i] = from[rows[j]];
      }
  if (a != ridged) FREE(ridged);
  std::vector<double> pv[2];
  PackedTerms terms;
  for (int v = 0; u && v < 2; v++) {
    pv[v].resize(kk > 0 ? kk : 1);
    for (int j = 0; j < kk; j++) pv[v][j] = u[v][(*kept)[j]];
    r[v].assign(kk > 0 ? kk : 1, 0.0);
    terms.p[v] = pv[v].data();
    terms.r[v] = r[v].data();
  }
  const bool inverted = InverseOfBlock(a, kk, d, ridge, packed, log_det, u ? &terms : nullptr);
  if (a) FREE(a);
  return inverted;
}

// A class's block (its features and inverse), ridge and ln det depend on nothing
// but the values of its rows, in order, and the number of features: a class of
// the same rows of a set of the same values (BR's labels whose class splits
// agree; every label with a class it never has) takes them from a record that
// formed them and shares its inverse, until the last record that keeps it
// releases it. A set is told apart by its fingerprint (ensembles/shared-set.h).
struct SharedClassBlock {
  unsigned long long fingerprint;
  int n, d;
  std::vector<int> rows;  // the class's rows, in order
  std::vector<int> kept;  // the block's features
  double *packed;         // the block's lower triangle
  double ridge, log_det;
  int holders;            // the record classes that keep packed
};
std::vector<SharedClassBlock *> shared_class_blocks;

// The class model of the class of these rows of a set of this fingerprint when a
// record keeps it (the record taking a share of its block); false otherwise.
bool FindSharedClassBlock(unsigned long long fingerprint, int n, int d,
                          const std::vector<int> &rows, std::vector<int> *kept, double **packed,
                          double *ridge, double *log_det) {
  bool found = false;
#pragma omp critical(adaboost_p_class_blocks)
  for (SharedClassBlock *b : shared_class_blocks)
    if (b->fingerprint == fingerprint && b->n == n && b->d == d && b->rows == rows) {
      b->holders++;
      *kept = b->kept;
      *packed = b->packed;
      *ridge = b->ridge;
      *log_det = b->log_det;
      found = true;
      break;
    }
  return found;
}

// Lets later records of the same class take a class model just formed.
void ShareClassBlock(unsigned long long fingerprint, int n, int d, const std::vector<int> &rows,
                     const std::vector<int> &kept, double *packed, double ridge, double log_det) {
  SharedClassBlock *b = new SharedClassBlock{fingerprint, n, d, rows, kept, packed, ridge,
                                             log_det, 1};
#pragma omp critical(adaboost_p_class_blocks)
  shared_class_blocks.push_back(b);
}

// A record class's release of its inverse block: freed unless another still
// keeps it.
void ReleaseInverseBlock(double **packed) {
  bool others = false;
#pragma omp critical(adaboost_p_class_blocks)
  for (size_t i = 0; i < shared_class_blocks.size(); i++) {
    SharedClassBlock *b = shared_class_blocks[i];
    if (b->packed != *packed) continue;
    others = --b->holders > 0;
    if (!others) {
      shared_class_blocks.erase(shared_class_blocks.begin() + static_cast<long>(i));
      delete b;
    }
    break;
  }
  if (others)
    *packed = nullptr;
  else
    FREE(*packed);
}

// Class c's block of the record from its features and lower triangle (which the
// record takes over).
void KeepInverseBlock(PBoostEnsemble *pboost, int c, int d, const std::vector<int> &varying,
                      double *packed, double ridge) {
  const int k = static_cast<int>(varying.size());
  pboost->block_size[c] = k;
  pboost->inverse_ridge[c] = 1.0 / ridge;
  // A model formed again replaces the block.
  if (pboost->block_features[c]) FREE(pboost->block_features[c]);
  if (pboost->inverse_block[c]) ReleaseInverseBlock(&pboost->inverse_block[c]);
  AllocateOrExit(&pboost->block_features[c], static_cast<uint32_t>(k), "TrainAdaBoostP",
                 "pboost->block_features");
  pboost->inverse_block[c] = packed;
  for (int f = 0; f < d; f++) pboost->block_position[c][f] = -1;
  for (int i = 0; i < k; i++) {
    pboost->block_features[c][i] = varying[i];
    pboost->block_position[c][varying[i]] = i;
  }
}

// Class c's log factor -inf until its model is kept; a class without training
// instances (or features) keeps it, with an empty block, and true is returned.
bool KeptWithoutDensity(PBoostEnsemble *pboost, int c, int d, int count) {
  pboost->log_factor[c] = kMinusInfinity;
  if (count > 0 && d > 0) return false;
  double *none;
  AllocateOrExit(&none, 0, "TrainAdaBoostP", "pboost->inverse_block");
  KeepInverseBlock(pboost, c, d, {}, none, 1.0);
  return true;
}

// S p of class c into sp (d entries) from r, the block's rows of S p (over the
// block features in order), and p' S p over the features in order: outside the
// block S is 1 / ridge on the diagonal.
double QuadraticFormFromBlockSums(const PBoostEnsemble *pboost, int c, const double *p,
                                  const double *r, int d, double *sp) {
  const int k = pboost->block_size[c];
  const int *features = pboost->block_features[c];
  const double inverse_ridge = pboost->inverse_ridge[c];
  for (int f = 0; f < d; f++) sp[f] = inverse_ridge * p[f];
  for (int jj = 0; jj < k; jj++) sp[features[jj]] = r[jj];
  double sum = 0.0;
  for (int f = 0; f < d; f++) sum += p[f] * sp[f];
  return sum;
}

// p' S p of class c, S p into sp (d entries), for each of the N vectors p[v]
// (into sp[v] and q[v]) in one pass over the inverse. Each row of S p is summed
// over the features in order, and p' S p over the rows in order, as over the
// full inverse: the inverse's zeros outside the block add nothing to a sum. The
// vectors' sums are apart from each other, so each is that of its vector alone.
template <int N>
__attribute__((always_inline)) inline void ClassQuadraticForms(const PBoostEnsemble *pboost,
                                                               int c, const double *const *p,
                                                               int d, double *const *sp,
                                                               double *q) {
  const int k = pboost->block_size[c];
  const int *features = pboost->block_features[c];
  const double *B = pboost->inverse_block[c];
  // The vectors' entries of a feature side by side (entry j of vector v at
  // j N + v), so that the N vectors' terms of one entry of the inverse are read
  // and summed together.
  std::vector<double> pv_all(static_cast<size_t>(N) * (k > 0 ? k : 1)),
      r_all(static_cast<size_t>(N) * (k > 0 ? k : 1));
  double *const pv = pv_all.data(), *const r = r_all.data();
  for (int v = 0; v < N; v++)
    for (int j = 0; j < k; j++) pv[static_cast<size_t>(j) * N + v] = p[v][features[j]];
  // Row i's products left of and on the diagonal are row i of the triangle; four
  // rows side by side over their common columns, so that four chains of
  // additions run at once, each still in its own order.
  int i = 0;
  for (; i + 4 <= k; i += 4) {
    const double *a = B + static_cast<size_t>(i) * (i + 1) / 2, *b = a + i + 1, *e = b + i + 2,
                 *h = e + i + 3;
    double ra[N], rb[N], re[N], rh[N];
    for (int v = 0; v < N; v++) ra[v] = rb[v] = re[v] = rh[v] = 0.0;
    for (int j = 0; j < i; j++) {
      const double aj = a[j], bj = b[j], ej = e[j], hj = h[j];
      for (int v = 0; v < N; v++) {
        const double x = pv[static_cast<size_t>(j) * N + v];
        ra[v] += aj * x;
        rb[v] += bj * x;
        re[v] += ej * x;
        rh[v] += hj * x;
      }
    }
    for (int v = 0; v < N; v++) {
      for (int j = i; j < i + 4; j++) {
        const double x = pv[static_cast<size_t>(j) * N + v];
        if (j <= i) ra[v] += a[j] * x;
        if (j <= i + 1) rb[v] += b[j] * x;
        if (j <= i + 2) re[v] += e[j] * x;
        rh[v] += h[j] * x;
      }
      r[static_cast<size_t>(i) * N + v] = ra[v];
      r[static_cast<size_t>(i + 1) * N + v] = rb[v];
      r[static_cast<size_t>(i + 2) * N + v] = re[v];
      r[static_cast<size_t>(i + 3) * N + v] = rh[v];
    }
  }
  for (; i < k; i++) {
    const double *a = B + static_cast<size_t>(i) * (i + 1) / 2;
    for (int v = 0; v < N; v++) {
      double ra = 0.0;
      for (int j = 0; j <= i; j++) ra += a[j] * pv[static_cast<size_t>(j) * N + v];
      r[static_cast<size_t>(i) * N + v] = ra;
    }
  }
  // Right of the diagonal, entry (i, j), j > i, is (j, i) of the triangle: with j
  // outside, each row takes these products in order of j, after the others; four
  // rows j of the triangle at a time, so that each r[l] is read and written once
  // for the four.
  int j = 1;
  for (; j + 4 <= k; j += 4) {
    const double *a = B + static_cast<size_t>(j) * (j + 1) / 2, *b = a + j + 1, *e = b + j + 2,
                 *h = e + j + 3;
    double va[N], vb[N], ve[N], vh[N];
    for (int v = 0; v < N; v++) {
      va[v] = pv[static_cast<size_t>(j) * N + v];
      vb[v] = pv[static_cast<size_t>(j + 1) * N + v];
      ve[v] = pv[static_cast<size_t>(j + 2) * N + v];
      vh[v] = pv[static_cast<size_t>(j + 3) * N + v];
    }
    for (int l = 0; l < j; l++) {
      const double al = a[l], bl = b[l], el = e[l], hl = h[l];
      for (int v = 0; v < N; v++) {
        double t = r[static_cast<size_t>(l) * N + v];
        t += al * va[v];
        t += bl * vb[v];
        t += el * ve[v];
        t += hl * vh[v];
        r[static_cast<size_t>(l) * N + v] = t;
      }
    }
    for (int v = 0; v < N; v++) {
      r[static_cast<size_t>(j) * N + v] += b[j] * vb[v];
      r[static_cast<size_t>(j) * N + v] += e[j] * ve[v];
      r[static_cast<size_t>(j) * N + v] += h[j] * vh[v];
      r[static_cast<size_t>(j + 1) * N + v] += e[j + 1] * ve[v];
      r[static_cast<size_t>(j + 1) * N + v] += h[j + 1] * vh[v];
      r[static_cast<size_t>(j + 2) * N + v] += h[j + 2] * vh[v];
    }
  }
  for (; j < k; j++) {
    const double *a = B + static_cast<size_t>(j) * (j + 1) / 2;
    for (int v = 0; v < N; v++) {
      const double x = pv[static_cast<size_t>(j) * N + v];
      for (int l = 0; l < j; l++) r[static_cast<size_t>(l) * N + v] += a[l] * x;
    }
  }
  std::vector<double> rv(k > 0 ? k : 1);
  for (int v = 0; v < N; v++) {
    for (int j = 0; j < k; j++) rv[j] = r[static_cast<size_t>(j) * N + v];
    q[v] = QuadraticFormFromBlockSums(pboost, c, p[v], rv.data(), d, sp[v]);
  }
}

// ClassQuadraticForms of four vectors, built also for the wider vectors of
// processors that have them: the four vectors' sums of one entry of the inverse
// go side by side in one register, each still its own sum in its own order.
__attribute__((target_clones("arch=x86-64-v3", "default"))) void FourQuadraticForms(
    const PBoostEnsemble *pboost, int c, const double *const *p, int d, double *const *sp,
    double *q) {
  ClassQuadraticForms<4>(pboost, c, p, d, sp, q);
}

// ClassLogGaussian of class c of the N rows x[v] into out, in one pass over the
// inverse: each row's sums are its own.
template <int N>
void ClassLogGaussians(const PBoostEnsemble *pboost, int c, const double *const *x, int d,
                       double *out) {
  const size_t width = d > 0 ? static_cast<size_t>(d) : 1;
  std::vector<double> p_all(N * width), sp_all(N * width);
  const double *p[N];
  double *sp[N], q[N];
  for (int v = 0; v < N; v++) {
    double *pv = &p_all[v * width];
    for (int f = 0; f < d; f++) pv[f] = x[v][f] - pboost->mean[c][f];
    p[v] = pv;
    sp[v] = &sp_all[v * width];
  }
  if constexpr (N == 4)
    FourQuadraticForms(pboost, c, p, d, sp, q);
  else
    ClassQuadraticForms<N>(pboost, c, p, d, sp, q);
  for (int v = 0; v < N; v++) out[v] = pboost->log_factor[c] - 0.5 * q[v];
}

double ClassQuadraticForm(const PBoostEnsemble *pboost, int c, const double *p, int d,
                          double *sp) {
  double q;
  ClassQuadraticForms<1>(pboost, c, &p, d, &sp, &q);
  return q;
}

// A feature's most and second most frequent values, the lowest among equals:
// its runs of equal values in increasing order, each taking the first place when
// longer than the first's run, else the second when longer than the second's.
struct FrequentValues {
  double best[2] = {0.0, 0.0};
  int run[2] = {0, 0};
  void Take(double value, int length) {
    if (length > run[0]) {
      run[1] = run[0];
      best[1] = best[0];
      run[0] = length;
      best[0] = value;
    } else if (length > run[1]) {
      run[1] = length;
      best[1] = value;
    }
  }
  // The two common row entries: the first again for a feature of one value.
  void Keep(double *first, double *second) const {
    *first = best[0];
    *second = run[1] > 0 ? best[1] : best[0];
  }
};

// The distinct values of a column kept with their counts only while they are
// few: beyond this many the column is sorted.
constexpr int kFewDistinctValues = 8;

// A column's distinct values and their counts, in order of first appearance;
// `distinct` -1 once the column has a NaN or a negative zero (which the sort
// places among their equals by its own steps) or more than kFewDistinctValues
// values.
struct FewValues {
  uint64_t bits[kFewDistinctValues];
  double value[kFewDistinctValues];
  int count[kFewDistinctValues];
  int distinct = 0;
  // Without NaNs and negative zeros, equal values are equal bits: a value is
  // looked up by its bits, and checked only when it is new.
  void Add(double x) {
    if (distinct < 0) return;
    uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    int v = 0;
    while (v < distinct && bits[v] != b) v++;
    if (v == distinct) {
      if (distinct == kFewDistinctValues || std::isnan(x) || (x == 0.0 && std::signbit(x))) {
        distinct = -1;
        return;
      }
      bits[distinct] = b;
      value[distinct] = x;
      count[distinct++] = 0;
    }
    count[v]++;
  }
  // The runs of the sorted column: the distinct values in increasing order with
  // their counts.
  void TakeRuns(FrequentValues *frequent) {
    for (int v = 1; v < distinct; v++)
      for (int u = v; u > 0 && value[u] < value[u - 1]; u--) {
        std::swap(value[u], value[u - 1]);
        std::swap(count[u], count[u - 1]);
      }
    for (int v = 0; v < distinct; v++) frequent->Take(value[v], count[v]);
  }
};

// The common rows of n rows (each feature's most frequent and second most
// frequent value, the lowest among equals) into first and second. A column of
// few values is counted (the rows read in order, not column by column), any
// other sorted.
void CommonRows(double *const *data, int n, int d, double *first, double *second) {
  std::vector<FewValues> few(d > 0 && adaboost_p_model_from_blocks ? d : 0);
  for (int i = 0; i < n && !few.empty(); i++)
    for (int f = 0; f < d; f++) few[f].Add(data[i][f]);
  std::vector<double> column(n > 0 ? n : 1);
  for (int f = 0; f < d; f++) {
    FrequentValues frequent;
    if (!few.empty() && few[f].distinct >= 0) {
      few[f].TakeRuns(&frequent);
    } else {
      for (int i = 0; i < n; i++) column[i] = data[i][f];
      std::sort(column.begin(), column.begin() + n);
      for (int i = 0; i < n;) {
        int j = i + 1;
        while (j < n && column[j] == column[i]) j++;
        frequent.Take(column[i], j - i);
        i = j;
      }
    }
    frequent.Keep(&first[f], &second[f]);
  }
}

// Each class's terms of the record's common rows: both rows' in one pass over
// the class's inverse (each row's sums its own), or one row at a time without
// adaboost_p_common_terms_together; a class marked in taken has them already.
void CommonRowClassTerms(int n_classes, int d, PBoostEnsemble *pboost,
                         const char *taken = nullptr) {
  std::vector<double> u(2 * static_cast<size_t>(d > 0 ? d : 1));
  const double *rows[2] = {u.data(), u.data() + (d > 0 ? d : 1)};
  for (int c = 0; c < n_classes; c++) {
    if (taken && taken[c]) continue;
    for (int r = 0; r < 2; r++) {
      pboost->common_form[r][c] = 0.0;
      for (int f = 0; f < d; f++) pboost->common_product[r][c][f] = 0.0;
    }
    if (pboost->log_factor[c] == kMinusInfinity) continue;
    for (int r = 0; r < 2; r++)
      for (int f = 0; f < d; f++)
        u[static_cast<size_t>(r) * (d > 0 ? d : 1) + f] =
            pboost->common[r][f] - pboost->mean[c][f];
    double *products[2] = {pboost->common_product[0][c], pboost->common_product[1][c]};
    double forms[2];
    if (adaboost_p_common_terms_together) {
      ClassQuadraticForms<2>(pboost, c, rows, d, products, forms);
    } else {
      for (int r = 0; r < 2; r++)
        forms[r] = ClassQuadraticForm(pboost, c, rows[r], d, products[r]);
    }
    for (int r = 0; r < 2; r++) pboost->common_form[r][c] = forms[r];
  }
}

// The features counted between two looks at whether x is already far from both
// common rows.
constexpr int kAwayStretch = 64;

// The nearer common row of x (0 or 1) when x leaves it in at most half of the
// features, else -1. The counts only grow, so looking after each stretch of
// features instead of each feature stops with the same answer.
int NearCommonRow(const double *b0, const double *b1, const double *x, int d) {
  int away[2] = {0, 0};
  for (int f0 = 0; f0 < d && (2 * away[0] <= d || 2 * away[1] <= d); f0 += kAwayStretch) {
    int a0 = 0, a1 = 0;
    for (int f = f0; f < std::min(d, f0 + kAwayStretch); f++) {
      a0 += x[f] != b0[f];
      a1 += x[f] != b1[f];
    }
    away[0] += a0;
    away[1] += a1;
  }
  const int near = away[1] < away[0] ? 1 : 0;
  return d > 0 && 2 * away[near] <= d ? near : -1;
}

// The log density of class c of x = b + z, b the common row `near`, from the sums
// of its terms in z: linear = z' S u and quadratic = z' S z, u = b - mean.
double NearLogGaussian(const PBoostEnsemble *pboost, int c, int near, double linear,
                       double quadratic) {
  return pboost->log_factor[c] - 0.5 * (pboost->common_form[near][c] + 2.0 * linear + quadratic);
}

// The log densities in g relative to the largest (their exp after subtracting it;
// all 0 when no class has a density, 0 for a NaN).
void RelativeFromLogs(double *g, int n_classes) {
  double largest = kMinusInfinity;
  for (int c = 0; c < n_classes; c++)
    if (g[c] > largest) largest = g[c];
  for (int c = 0; c < n_classes; c++)
    g[c] = largest == kMinusInfinity || std::isnan(g[c]) ? 0.0 : std::exp(g[c] - largest);
}

// For each of the kb features of a row in the block (rows in_block of the lower
// triangle B, increasing, entries z) the sum of its products with the row's
// block features before it, each in order: below[b] = sum over l < b of
// S(in_block[b], in_block[l]) z[l]. Four features' sums side by side over their
// common l, so that four chains of additions (and their reads of the inverse)
// run at once; one at a time without adaboost_p_model_from_blocks.
void BlockSumsBelow(const double *B, const int *in_block, const double *z, int kb,
                    double *below) {
  const auto row = [B, in_block](int b) {
    return B + static_cast<size_t>(in_block[b]) * (in_block[b] + 1) / 2;
  };
  int b = 0;
  for (; adaboost_p_model_from_blocks && b + 4 <= kb; b += 4) {
    const double *r0 = row(b), *r1 = row(b + 1), *r2 = row(b + 2), *r3 = row(b + 3);
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    for (int l = 0; l < b; l++) {
      const int at = in_block[l];
      const double v = z[l];
      s0 += r0[at] * v;
      s1 += r1[at] * v;
      s2 += r2[at] * v;
      s3 += r3[at] * v;
    }
    s1 += r1[in_block[b]] * z[b];
    s2 += r2[in_block[b]] * z[b];
    s3 += r3[in_block[b]] * z[b];
    s2 += r2[in_block[b + 1]] * z[b + 1];
    s3 += r3[in_block[b + 1]] * z[b + 1];
    s3 += r3[in_block[b + 2]] * z[b + 2];
    below[b] = s0;
    below[b + 1] = s1;
    below[b + 2] = s2;
    below[b + 3] = s3;
  }
  for (; b < kb; b++) {
    const double *r = row(b);
    double sum = 0.0;
    for (int l = 0; l < b; l++) sum += r[in_block[l]] * z[l];
    below[b] = sum;
  }
}

// A row's block feature of row i of the inverse, z its entry and below its sum
// with the row's block features before it: its term of z' S z into quadratic,
// itself at the end of the row's block features (kb of them).
inline void TakeBlockFeature(const double *row, int i, double z, double below, double *quadratic,
                             int *in_block, double *z_block, int *kb) {
  *quadratic += z * (row[i] * z + 2.0 * below);
  in_block[*kb] = i;
  z_block[(*kb)++] = z;
}

bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// A row's product of its l-th block feature before f with row `row` of the
// inverse. With Paired, each feature's departures take two values, and a block
// feature at row i of the inverse is kept as 2 i + s, s which of its feature's
// values (in pair, [2 k]) its departure is, instead of beside its departure:
// the same product, from a third of the bytes read for each row. With Scaled
// (Paired too), row holds the products themselves, entry 2 j + s that of
// block feature j with its feature's value s (ScaleRowByPair).
template <bool Paired, bool Scaled = false>
inline double BlockTerm(const double *row, const int *k, const double *z, const double *pair,
                        int l) {
  if (Scaled) return row[k[l]];
  if (Paired) {
    const int v = k[l];
    return row[v >> 1] * pair[v];
  }
  return row[k[l]] * z[l];
}

// N lanes' sums (below) each taking its next `steps` products, side by side.
template <int N, bool Paired, bool Scaled>
inline void AdvanceLanes(const double *row, const int *const *k, const double *const *zs,
                         const double *pair, int steps, double *below) {
  // The lanes unrolled, so that their sums and pointers stay in registers.
  double b[N];
  const int *kk[N];
  const double *zz[N];
#pragma GCC unroll 4
  for (int u = 0; u < N; u++) b[u] = below[u], kk[u] = k[u], zz[u] = zs[u];
  for (int l = 0; l < steps; l++) {
#pragma GCC unroll 4
    for (int u = 0; u < N; u++) b[u] += BlockTerm<Paired, Scaled>(row, kk[u], zz[u], pair, l);
  }
#pragma GCC unroll 4
  for (int u = 0; u < N; u++) below[u] = b[u];
}

// The terms of feature f (row i of the inverse, its entries first .. end - 1 of
// the rows that leave the common row there) of DensitiesFromDepartures: each
// entry's row's sum of its block features before f, in order, then its term of
// z' S z. Four rows' sums side by side, each in its own order, so that four
// chains of additions run at once; a lane whose row is done takes the next entry
// at once, so that the rows of many block features do not leave one chain
// running alone while the others wait. With Scaled, the products are read
// from scaled (ScaleRowByPair of row), one load each instead of two and a
// multiplication.
template <bool Paired, bool Scaled = false>
void FeatureBlockTerms(const double *row, const double *scaled, int i, const int *row_at,
                       const double *z_at,
                       const int *start, int first_entry, int end,
                       const double *pair, double first_value, int *in_block, double *z_block,
                       int *kb, double *quadratic) {
  const int *k[4];
  const double *zs[4];
  int left[4], at[4], active = 0, next = first_entry;
  double below[4];
  const auto take = [&](int u, int t) {
    const int r = row_at[t];
    k[u] = &in_block[start[r]];
    zs[u] = Paired ? nullptr : &z_block[start[r]];
    left[u] = kb[r];
    at[u] = t;
    below[u] = 0.0;
  };
  while (active < 4 && next < end) take(active++, next++);
  const double *terms = Scaled ? scaled : row;
  while (active > 0) {
    int steps = left[0];
    for (int u = 1; u < active; u++) steps = std::min(steps, left[u]);
    if (active == 4)
      AdvanceLanes<4, Paired, Scaled>(terms, k, zs, pair, steps, below);
    else if (active == 3)
      AdvanceLanes<3, Paired, Scaled>(terms, k, zs, pair, steps, below);
    else if (active == 2)
      AdvanceLanes<2, Paired, Scaled>(terms, k, zs, pair, steps, below);
    else
      AdvanceLanes<1, Paired, Scaled>(terms, k, zs, pair, steps, below);
    for (int u = 0; u < active;) {
      k[u] += steps;
      if (!Paired) zs[u] += steps;
      left[u] -= steps;
      if (left[u] > 0) {
        u++;
        continue;
      }
      const int r = row_at[at[u]];
      const double ze = z_at[at[u]];
      if (Paired) {
        quadratic[r] += ze * (row[i] * ze + 2.0 * below[u]);
        in_block[start[r] + kb[r]++] = 2 * i + !SameBits(ze, first_value);
      } else {
        TakeBlockFeature(row, i, ze, below[u], &quadratic[r], &in_block[start[r]],
                         &z_block[start[r]], &kb[r]);
      }
      if (next < end) {
        take(u++, next++);
        continue;
      }
      // No entry left: the last lane takes this one's place.
      active--;
      k[u] = k[active], zs[u] = zs[active], left[u] = left[active], at[u] = at[active];
      below[u] = below[active];
    }
  }
}

// Entries j < i of a row of the inverse times each of their feature's two
// departures (pair, [2 k]) into scaled (entry 2 j + s): the very products
// BlockTerm<true> forms, once for all the rows that read them.
// Four entries at a time, each beside itself, times their eight values.
__attribute__((target("avx512f"))) void ScaleRowByPairAvx512(const double *row, int i,
                                                             const double *pair,
                                                             double *scaled) {
  const __m512i twice = _mm512_set_epi64(3, 3, 2, 2, 1, 1, 0, 0);
  int j = 0;
  for (; j + 4 <= i; j += 4) {
    const __m512d r =
        _mm512_maskz_permutexvar_pd(0xFF, twice, _mm512_maskz_loadu_pd(0x0F, &row[j]));
    _mm512_storeu_pd(&scaled[2 * j], _mm512_mul_pd(r, _mm512_loadu_pd(&pair[2 * j])));
  }
  for (; j < i; j++)
    _mm_storeu_pd(&scaled[2 * j], _mm_mul_pd(_mm_set1_pd(row[j]), _mm_loadu_pd(&pair[2 * j])));
}

void ScaleRowByPair(const double *row, int i, const double *pair, double *scaled) {
  static const bool avx512 = (__builtin_cpu_init(), __builtin_cpu_supports("avx512f"));
  if (avx512 && adaboost_p_scaled_rows_in_lanes) {
    ScaleRowByPairAvx512(row, i, pair, scaled);
    return;
  }
  // An entry beside itself times its two values: one multiplication for both.
  for (int j = 0; j < i; j++)
    _mm_storeu_pd(&scaled[2 * j], _mm_mul_pd(_mm_set1_pd(row[j]), _mm_loadu_pd(&pair[2 * j])));
}

struct RowDepartures {
  std::vector<int> near, start, at, feature_start, entry, row_of;
  std::vector<double> z;
  // Each feature's entries' rows and departures, in the order of entry: read
  // one after the other, not from wherever their rows keep them.
  std::vector<int> row_at;
  std::vector<double> z_at;
  // Where every feature's departures take at most two values (rows of binary
  // features, however scaled): each feature's first value met and its other
  // ([2 d], the first again for a feature of one), else empty.
  std::vector<double> two_values;
};

// Where each of the m rows leaves the nearer of the common rows b0 and b1: the
// row's nearer one (-1 when far from both), its features that differ from it and
// by how much (at and z from start[r]), and each feature's entries, rows in
// order (entry from feature_start[f], row_of an entry's row). They depend on
// the rows and the common rows alone, so one set's labels share those of its
// training rows, and the records asked about in a query block those of its
// queries.
void FindDepartures(const double *b0, const double *b1, double *const *rows, int m, int d,
                    RowDepartures *out) {
  std::vector<int> &near = out->near, &start = out->start, &at = out->at;
  std::vector<double> &z = out->z;
  near.assign(m > 0 ? m : 1, -1);
  start.assign(m + 1, 0);
  at.clear();
  z.clear();
  for (int r = 0; r < m; r++) {
    const double *x = rows[r];
    near[r] = NearCommonRow(b0, b1, x, d);
    start[r] = static_cast<int>(at.size());
    if (near[r] < 0) continue;
    const double *b = near[r] == 0 ? b0 : b1;
    for (int f = 0; f < d; f++)
      if (x[f] != b[f]) {
        at.push_back(f);
        z.push_back(x[f] - b[f]);
      }
  }
  start[m] = static_cast<int>(at.size());
  // Values are told apart by their bits: a product of the same bits is the same.
  std::vector<double> &two = out->two_values;
  std::vector<char> seen(d > 0 ? 2 * d : 1, 0);
  two.assign(2 * static_cast<size_t>(d), 0.0);
  for (size_t e = 0; e < at.size() && !two.empty(); e++) {
    const size_t f = static_cast<size_t>(at[e]);
    if (!seen[2 * f]) {
      seen[2 * f] = 1;
      two[2 * f] = two[2 * f + 1] = z[e];
    } else if (!SameBits(z[e], two[2 * f])) {
      if (!seen[2 * f + 1]) {
        seen[2 * f + 1] = 1;
        two[2 * f + 1] = z[e];
      } else if (!SameBits(z[e], two[2 * f + 1])) {
        two.clear();
      }
    }
  }
  const int entries = start[m];
  std::vector<int> &feature_start = out->feature_start, &entry = out->entry,
                   &row_of = out->row_of;
  feature_start.assign(d + 1, 0);
  entry.assign(entries > 0 ? entries : 1, 0);
  row_of.assign(entries > 0 ? entries : 1, 0);
  for (int r = 0; r < m; r++)
    for (int e = start[r]; e < start[r + 1]; e++) {
      row_of[e] = r;
      feature_start[at[e] + 1]++;
    }
  for (int f = 0; f < d; f++) feature_start[f + 1] += feature_start[f];
  std::vector<int> next(feature_start.begin(), feature_start.end() - 1);
  for (int e = 0; e < entries; e++) entry[next[at[e]]++] = e;
  out->row_at.resize(entries > 0 ? entries : 1);
  out->z_at.resize(entries > 0 ? entries : 1);
  for (int t = 0; t < entries; t++) {
    out->row_at[t] = row_of[entry[t]];
    out->z_at[t] = z[entry[t]];
  }
  if (!adaboost_p_entries_by_rank) return;
  // Each feature's entries by how many of its row's departures come before
  // them (rows in order among equals): FeatureBlockTerms' lanes then take rows
  // of about as many block terms together, and fewer steps end a lane alone.
  // A row's sums do not depend on the order its feature's rows are taken in.
  std::vector<std::pair<int, int>> ranked;
  for (int f = 0; f < d; f++) {
    ranked.clear();
    for (int t = feature_start[f]; t < feature_start[f + 1]; t++)
      ranked.push_back({entry[t] - start[row_of[entry[t]]], entry[t]});
    std::sort(ranked.begin(), ranked.end());
    for (int t = feature_start[f]; t < feature_start[f + 1]; t++) {
      const int e = ranked[t - feature_start[f]].second;
      out->row_at[t] = row_of[e];
      out->z_at[t] = z[e];
    }
  }
}

// RelativeClassDensities of the m rows into prior, the same sums in the same
// order, taken feature by feature over the rows instead of row by row, from
// the rows' departures from the record's common rows (FindDepartures): a
// feature's row of a class's inverse is read once for every row that leaves the
// common row there, while it is in the cache, instead of once per row from
// wherever it is. Each row's sums still run over its own features in order.
void DensitiesFromDepartures(const PBoostEnsemble *pboost, double *const *data,
                             const RowDepartures &departures, int m, int d, int n_classes,
                             double **prior) {
  const int *near = departures.near.data(), *start = departures.start.data(),
            *feature_start = departures.feature_start.data(), *entry = departures.entry.data(),
            *row_of = departures.row_of.data();
  const double *z = departures.z.data(), *z_at = departures.z_at.data();
  const int *row_at = departures.row_at.data();
  const int entries = start[m];
  const double *two_values = departures.two_values.data();
  const bool paired = !departures.two_values.empty() && adaboost_p_densities_paired_steps &&
                      adaboost_p_densities_lanes_refilled;
  // Where a feature's rows take more products than its row of the inverse has
  // entries before the diagonal, the products are formed once (ScaleRowByPair).
  const bool scaled_rows = paired && adaboost_p_densities_scaled_rows;
  std::vector<double> linear(m > 0 ? m : 1), quadratic(m > 0 ? m : 1),
      z_block(entries > 0 && !paired ? entries : 1), pair, scaled;
  std::vector<int> in_block(entries > 0 ? entries : 1), kb(m > 0 ? m : 1);
  for (int c = 0; c < n_classes; c++) {
    if (pboost->log_factor[c] == kMinusInfinity) {
      for (int r = 0; r < m; r++) prior[r][c] = kMinusInfinity;
      continue;
    }
    std::fill(linear.begin(), linear.end(), 0.0);
    std::fill(quadratic.begin(), quadratic.end(), 0.0);
    std::fill(kb.begin(), kb.end(), 0);
    const int *position = pboost->block_position[c];
    const double *B = pboost->inverse_block[c];
    const double inverse_ridge = pboost->inverse_ridge[c];
    const double *Su[2] = {pboost->common_product[0][c], pboost->common_product[1][c]};
    if (paired) {
      pair.assign(2 * static_cast<size_t>(pboost->block_size[c] > 0 ? pboost->block_size[c] : 1),
                  0.0);
      for (int f = 0; f < d; f++)
        if (position[f] >= 0) {
          pair[2 * static_cast<size_t>(position[f])] = two_values[2 * static_cast<size_t>(f)];
          pair[2 * static_cast<size_t>(position[f]) + 1] =
              two_values[2 * static_cast<size_t>(f) + 1];
        }
      if (scaled_rows) scaled.resize(pair.size());
    }
    for (int f = 0; f < d; f++) {
      const int i = position[f];
      const int first_entry = feature_start[f], end = feature_start[f + 1];
      for (int t = first_entry; t < end; t++) {
        const int r = row_at[t];
        linear[r] += z_at[t] * Su[near[r]][f];
      }
      if (i < 0) {
        for (int t = first_entry; t < end; t++)
          quadratic[row_at[t]] += z_at[t] * (inverse_ridge * z_at[t]);
        continue;
      }
      const double *row = B + static_cast<size_t>(i) * (i + 1) / 2;
      if (adaboost_p_densities_lanes_refilled) {
        long products = 0;
        for (int t = first_entry; scaled_rows && t < end; t++) products += kb[row_at[t]];
        if (scaled_rows && products > i) {
          ScaleRowByPair(row, i, pair.data(), scaled.data());
          FeatureBlockTerms<true, true>(row, scaled.data(), i, row_at, z_at, start, first_entry,
                                        end, pair.data(), two_values[2 * static_cast<size_t>(f)],
                                        in_block.data(), z_block.data(), kb.data(),
                                        quadratic.data());
        } else if (paired) {
          FeatureBlockTerms<true>(row, nullptr, i, row_at, z_at, start, first_entry, end,
                                  pair.data(), two_values[2 * static_cast<size_t>(f)],
                                  in_block.data(), z_block.data(), kb.data(), quadratic.data());
        } else {
          FeatureBlockTerms<false>(row, nullptr, i, row_at, z_at, start, first_entry, end,
                                   nullptr, 0.0, in_block.data(), z_block.data(), kb.data(),
                                   quadratic.data());
        }
        continue;
      }
      // Each row's sum of its block features before f, in order
      // (RelativeClassDensities); four rows' sums side by side, each still in its
      // own order, so that four chains of additions run at once.
      int t = first_entry;
      for (; t + 4 <= end; t += 4) {
        const int r[4] = {row_of[entry[t]], row_of[entry[t + 1]], row_of[entry[t + 2]],
                          row_of[entry[t + 3]]};
        const int *k0 = &in_block[start[r[0]]], *k1 = &in_block[start[r[1]]],
                  *k2 = &in_block[start[r[2]]], *k3 = &in_block[start[r[3]]];
        const double *z0 = &z_block[start[r[0]]], *z1 = &z_block[start[r[1]]],
                     *z2 = &z_block[start[r[2]]], *z3 = &z_block[start[r[3]]];
        const int n0 = kb[r[0]], n1 = kb[r[1]], n2 = kb[r[2]], n3 = kb[r[3]];
        const int together = std::min(std::min(n0, n1), std::min(n2, n3));
        double below[4] = {0.0, 0.0, 0.0, 0.0};
        for (int l = 0; l < together; l++) {
          below[0] += row[k0[l]] * z0[l];
          below[1] += row[k1[l]] * z1[l];
          below[2] += row[k2[l]] * z2[l];
          below[3] += row[k3[l]] * z3[l];
        }
        for (int l = together; l < n0; l++) below[0] += row[k0[l]] * z0[l];
        for (int l = together; l < n1; l++) below[1] += row[k1[l]] * z1[l];
        for (int l = together; l < n2; l++) below[2] += row[k2[l]] * z2[l];
        for (int l = together; l < n3; l++) below[3] += row[k3[l]] * z3[l];
        for (int u = 0; u < 4; u++)
          TakeBlockFeature(row, i, z[entry[t + u]], below[u], &quadratic[r[u]],
                           &in_block[start[r[u]]], &z_block[start[r[u]]], &kb[r[u]]);
      }
      for (; t < end; t++) {
        const int r = row_of[entry[t]];
        const int *blocks = &in_block[start[r]];
        const double *zs = &z_block[start[r]];
        double below = 0.0;
        for (int l = 0; l < kb[r]; l++) below += row[blocks[l]] * zs[l];
        TakeBlockFeature(row, i, z[entry[t]], below, &quadratic[r], &in_block[start[r]],
                         &z_block[start[r]], &kb[r]);
      }
    }
    // Rows far from both common rows take the whole form, four at a time where
    // they can, so that each pass over the inverse serves four.
    int far[4], n_far = 0;
    const auto far_rows = [&](int count) {
      const double *x[4];
      double g[4];
      for (int v = 0; v < count; v++) x[v] = data[far[v]];
      if (count == 4) {
        ClassLogGaussians<4>(pboost, c, x, d, g);
      } else {
        for (int v = 0; v < count; v++) ClassLogGaussians<1>(pboost, c, &x[v], d, &g[v]);
      }
      for (int v = 0; v < count; v++) prior[far[v]][c] = g[v];
    };
    for (int r = 0; r < m; r++) {
      if (near[r] >= 0) {
        prior[r][c] = NearLogGaussian(pboost, c, near[r], linear[r], quadratic[r]);
        continue;
      }
      far[n_far++] = r;
      if (n_far == 4 || !adaboost_p_far_rows_together) far_rows(n_far), n_far = 0;
    }
    far_rows(n_far);
  }
  for (int r = 0; r < m; r++) RelativeFromLogs(prior[r], n_classes);
}

// DensitiesFromDepartures of rows first .. last - 1 into prior.
void RowsRelativeClassDensities(const PBoostEnsemble *pboost, double *const *data, int first,
                                int last, int d, int n_classes, double **prior) {
  RowDepartures departures;
  FindDepartures(pboost->common[0], pboost->common[1], data + first, last - first, d,
                 &departures);
  DensitiesFromDepartures(pboost, data + first, departures, last - first, d, n_classes,
                          prior + first);
}

// A set's common rows and its rows' departures from them (ensembles/shared-set.h).
struct SetRowTerms {
  std::vector<double> common[2];
  RowDepartures rows;
};
SharedSetPlace shared_row_terms;

void *BuildSetRowTerms(const EnsembleSet &s) {
  SetRowTerms *terms = new SetRowTerms;
  const int d = s.n_features;
  for (std::vector<double> &b : terms->common) b.assign(d > 0 ? d : 1, 0.0);
  CommonRows(s.data, s.n, d, terms->common[0].data(), terms->common[1].data());
  FindDepartures(terms->common[0].data(), terms->common[1].data(), s.data, s.n, d,
                 &terms->rows);
  return terms;
}

void FreeSetRowTerms(void *value, int) { delete static_cast<SetRowTerms *>(value); }

// The relative class densities of the queries of an open query block under the
// records asked about in it, kept on the thread that asks (g, or where the block
// belongs to a run, run_g: those of the run's queries, shared by the threads),
// and the queries' departures from the common rows of the last of them (records
// of one set have the same).
struct QueryBlockDensities {
  unsigned long long model = 0;  // the record's serial
  std::vector<double> g;         // [count][n_classes]
  const double *run_g = nullptr;
};
struct QueryBlockMemo {
  unsigned long long block = 0;  // the block's serial
  bool departed = false;
  std::vector<double> common;    // [2 d] the common rows of departures
  RowDepartures departures;
  std::vector<QueryBlockDensities> models;
};
thread_local QueryBlockMemo query_block_memo;

// The fewest queries of a run whose densities are formed together: enough for
// the rows of an inverse to serve many of them while in the cache. A run's
// pieces are as many as the threads that share them, where they hold more.
constexpr int kRunPiece = 128;

// A run's queries' departures from one pair of common rows, piece by piece, each
// formed by the first thread that needs it.
struct RunDepartures {
  std::vector<double> common;  // [2 d]
  std::vector<RowDepartures> piece;
  std::unique_ptr<std::once_flag[]> formed;
};

// What a record's densities of a run's queries read of the run: its queries, and
// its departures from each pair of common rows asked with (a list that only
// grows while the run is open).
struct RunQueryTerms {
  double *const *queries = nullptr;
  int count = 0, piece = 0, pieces = 0;  // piece: the queries of a piece
  std::mutex lock;
  std::vector<std::unique_ptr<RunDepartures>> departures;
};

// A record's relative class densities of a run's queries ([count][n_classes]),
// formed piece by piece (state 0 open, 1 being formed, 2 formed).
struct RunDensities {
  int n_classes = 0;
  std::vector<double> g;
  std::unique_ptr<std::atomic<int>[]> state;
  std::mutex lock;
  std::condition_variable formed;
};

// The tags the run keeps these under (single/knn-blocks.h).
const char run_terms_tag = 0, run_densities_tag = 0;

struct RunAsk {
  const OpenBlockQueries *q;
  int n_classes;
  const RunQueryTerms *terms;
};

void *MakeRunQueryTerms(void *arg) {
  const OpenBlockQueries &q = *static_cast<const RunAsk *>(arg)->q;
  RunQueryTerms *terms = new RunQueryTerms;
  terms->queries = q.run_queries;
  terms->count = q.run_count;
  const int threads = std::max(1, omp_get_num_threads());
  terms->piece = std::max(kRunPiece, (q.run_count + threads - 1) / threads);
  terms->pieces = (q.run_count + terms->piece - 1) / terms->piece;
  return terms;
}

void ReleaseRunQueryTerms(void *value) { delete static_cast<RunQueryTerms *>(value); }

void *MakeRunDensities(void *arg) {
  const RunAsk &ask = *static_cast<const RunAsk *>(arg);
  const int pieces = ask.terms->pieces;
  RunDensities *densities = new RunDensities;
  densities->n_classes = ask.n_classes;
  densities->g.assign(static_cast<size_t>(ask.q->run_count) * ask.n_classes, 0.0);
  densities->state.reset(new std::atomic<int>[pieces > 0 ? pieces : 1]);
  for (int p = 0; p < pieces; p++) densities->state[p].store(0);
  return densities;
}

void ReleaseRunDensities(void *value) { delete static_cast<RunDensities *>(value); }

// The run's departures from the record's common rows (made when first asked).
RunDepartures *RunDeparturesOf(RunQueryTerms *terms, const PBoostEnsemble *pboost, int d) {
  const size_t row_bytes = sizeof(double) * static_cast<size_t>(d);
  std::lock_guard<std::mutex> hold(terms->lock);
  for (const std::unique_ptr<RunDepartures> &r : terms->departures)
    if (r->common.size() == 2 * static_cast<size_t>(d) &&
        (d == 0 || (std::memcmp(r->common.data(), pboost->common[0], row_bytes) == 0 &&
                    std::memcmp(r->common.data() + d, pboost->common[1], row_bytes) == 0)))
      return r.get();
  RunDepartures *r = new RunDepartures;
  r->common.assign(pboost->common[0], pboost->common[0] + d);
  r->common.insert(r->common.end(), pboost->common[1], pboost->common[1] + d);
  r->piece.resize(terms->pieces);
  r->formed.reset(new std::once_flag[terms->pieces > 0 ? terms->pieces : 1]);
  terms->departures.emplace_back(r);
  return r;
}

// The record's densities of piece p of the run's queries into densities
// (DensitiesFromDepartures: each query's sums are those of the query alone).
void FormRunPiece(const PBoostEnsemble *pboost, RunQueryTerms *terms, RunDepartures *departures,
                  RunDensities *densities, int p, int d) {
  const int first = p * terms->piece, count = std::min(terms->piece, terms->count - first);
  const int C = densities->n_classes;
  std::call_once(departures->formed[p], [&] {
    FindDepartures(departures->common.data(), departures->common.data() + d,
                   terms->queries + first, count, d, &departures->piece[p]);
  });
  std::vector<double *> prior(count);
  for (int r = 0; r < count; r++) prior[r] = &densities->g[static_cast<size_t>(first + r) * C];
  DensitiesFromDepartures(pboost, terms->queries + first, departures->piece[p], count, d, C,
                          prior.data());
  {
    std::lock_guard<std::mutex> hold(densities->lock);
    densities->state[p].store(2);
  }
  densities->formed.notify_all();
}

// The record's densities of all of a run's dense queries, shared by the threads
// that answer them and formed piece by piece as the blocks ask for them, so that
// each row of a class's inverse is read once for a piece of the run's queries,
// whatever the threads' blocks; returned once the pieces of the asking block's
// queries are formed. NULL when the run's queries are not all dense.
const double *RunRelativeClassDensities(const PBoostEnsemble *pboost, const OpenBlockQueries &q,
                                        int d, int n_classes) {
  for (int i = 0; q.run_query_index && i < q.run_count; i++)
    if (q.run_query_index[i]) return nullptr;
  RunAsk ask = {&q, n_classes, nullptr};
  RunQueryTerms *terms = static_cast<RunQueryTerms *>(
      HeldByRun(q.run, &run_terms_tag, 0, MakeRunQueryTerms, &ask, ReleaseRunQueryTerms));
  ask.terms = terms;
  RunDensities *densities = static_cast<RunDensities *>(HeldByRun(
      q.run, &run_densities_tag, pboost->serial, MakeRunDensities, &ask, ReleaseRunDensities));
  if (densities->n_classes != n_classes) return nullptr;
  RunDepartures *departures = nullptr;
  const auto form_if_open = [&](int p) {
    int open = 0;
    if (densities->state[p].load() != 0 || !densities->state[p].compare_exchange_strong(open, 1))
      return false;
    if (departures == nullptr) departures = RunDeparturesOf(terms, pboost, d);
    FormRunPiece(pboost, terms, departures, densities, p, d);
    return true;
  };
  // The pieces of the block's queries, which are read from here on without
  // asking again; while another thread forms one of them, the open pieces of
  // the rest of the run, which the other blocks will ask for.
  const int first = q.run_first / terms->piece,
            last = (q.run_first + q.count - 1) / terms->piece;
  for (int p = first; p <= last; p++) form_if_open(p);
  for (int p = first; p <= last; p++) {
    int other = 0;
    while (densities->state[p].load() != 2 && other < terms->pieces)
      if (!form_if_open(other)) other++;
    if (densities->state[p].load() == 2) continue;
    std::unique_lock<std::mutex> hold(densities->lock);
    densities->formed.wait(hold, [&] { return densities->state[p].load() == 2; });
  }
  return densities->g.data();
}

// RelativeClassDensities of x when x is a dense query of a block open on this
// thread (single/knn-blocks.h): those of all the block's queries are taken at
// the first asked, feature by feature over the rows (DensitiesFromDepartures,
// the same sums), so that each row of a class's inverse is read once for the
// block instead of once per query, and kept for the queries asked next; those of
// a block of a run from the run's (RunRelativeClassDensities). NULL when x is no
// such query.
const double *QueryBlockRelativeClassDensities(const PBoostEnsemble *pboost, const double *x,
                                               int d, int n_classes) {
  OpenBlockQueries q;
  if (!adaboost_p_densities_by_query_block || n_classes <= 0 ||
      !FindOpenBlockQueries(x, nullptr, &q))
    return nullptr;
  const bool by_run = adaboost_p_densities_by_query_run && q.run && q.run_count >= 2;
  if (!by_run && q.count < 2) return nullptr;
  QueryBlockMemo &memo = query_block_memo;
  if (memo.block != q.serial) {
    memo.block = q.serial;
    memo.departed = false;
    memo.models.clear();
  }
  for (QueryBlockDensities &m : memo.models)
    if (m.model == pboost->serial)
      return m.run_g ? &m.run_g[static_cast<size_t>(q.run_first + q.query) * n_classes]
                     : &m.g[static_cast<size_t>(q.query) * n_classes];
  if (by_run) {
    const double *run_g = RunRelativeClassDensities(pboost, q, d, n_classes);
    if (run_g) {
      memo.models.emplace_back();
      memo.models.back().model = pboost->serial;
      memo.models.back().run_g = run_g;
      return &run_g[static_cast<size_t>(q.run_first + q.query) * n_classes];
    }
  }
  if (q.count < 2) return nullptr;
  for (int i = 0; q.query_index && i < q.count; i++)
    if (q.query_index[i]) return nullptr;
  const size_t row_bytes = sizeof(double) * static_cast<size_t>(d);
  const bool same_common =
      memo.departed && adaboost_p_shares_row_terms &&
      memo.common.size() == 2 * static_cast<size_t>(d) &&
      (d == 0 || (std::memcmp(memo.common.data(), pboost->common[0], row_bytes) == 0 &&
                  std::memcmp(memo.common.data() + d, pboost->common[1], row_bytes) == 0));
  if (!same_common) {
    memo.common.assign(pboost->common[0], pboost->common[0] + d);
    memo.common.insert(memo.common.end(), pboost->common[1], pboost->common[1] + d);
    FindDepartures(pboost->common[0], pboost->common[1], q.queries, q.count, d,
                   &memo.departures);
    memo.departed = true;
  }
  memo.models.emplace_back();
  QueryBlockDensities &kept = memo.models.back();
  kept.model = pboost->serial;
  kept.g.assign(static_cast<size_t>(q.count) * n_classes, 0.0);
  std::vector<double *> prior(q.count);
  for (int r = 0; r < q.count; r++) prior[r] = &kept.g[static_cast<size_t>(r) * n_classes];
  DensitiesFromDepartures(pboost, q.queries, memo.departures, q.count, d, n_classes,
                          prior.data());
  return &kept.g[static_cast<size_t>(q.query) * n_classes];
}

// Every forming of a record's class model gets a serial of its own.
std::atomic<unsigned long long> class_models_formed{0};

// The ridge of a class covariance of this trace.
double ClassRidge(double trace, int d) {
  return kCovarianceRidge * (trace / d > 1.0 ? trace / d : 1.0);
}

// ClassCovarianceBlock of the class's m rows (no block for fewer than two) with
// the ridge of its trace (that of the d x d covariance: the constant features add
// zeros) on its diagonal.
void RidgedClassBlock(double **rows, int m, int d, const double *mean, std::vector<int> *varying,
                      double **product, double *ridge) {
  varying->clear();
  *product = nullptr;
  if (m >= 2) ClassCovarianceBlock(rows, m, d, mean, varying, product);
  const int k = static_cast<int>(varying->size());
  double trace = 0.0;
  for (int i = 0; i < k; i++) trace += (*product)[static_cast<size_t>(i) * k + i];
  *ridge = ClassRidge(trace, d);
  for (int i = 0; i < k; i++) (*product)[static_cast<size_t>(i) * k + i] += *ridge;
}

// When the factorisation fails: the pseudo-inverse of the ridged d x d class
// covariance s, symmetric but for rounding, as the lower triangle of a block over
// all features, and the ln det of s.
void PseudoInverseBlock(double **s, int d, std::vector<int> *varying, double **packed,
                        double *log_det) {
  double **inverse;
  AllocateScalarMatrix(&inverse, d, d);
  MoorePenroseGeneralizedInverse(s, inverse, d, d);
  *log_det = MatrixLogDeterminant(s, d);
  varying->resize(d);
  AllocateOrExit(packed, static_cast<uint32_t>(static_cast<size_t>(d) * (d + 1) / 2),
                 "TrainAdaBoostP", "pboost->inverse_block");
  for (int f = 0; f < d; f++) {
    (*varying)[f] = f;
    for (int g = 0; g <= f; g++)
      (*packed)[static_cast<size_t>(f) * (f + 1) / 2 + g] = inverse[f][g];
  }
  FreeScalarMatrix(&inverse, d);
}

// Class c's block, ridge and log factor of the record from its inverse and ln det.
void KeepClassModel(PBoostEnsemble *pboost, int c, int d, const std::vector<int> &varying,
                    double *packed, double ridge, double log_det) {
  KeepInverseBlock(pboost, c, d, varying, packed, ridge);
  pboost->log_factor[c] = -0.5 * d * std::log(2.0 * M_PI) - 0.5 * log_det;
}

// The class models of the record through full d x d covariances (tests compare
// the block road with it).
void FullClassModels(double **data, int n, const int *labels, int n_classes, int d,
                     const int *mask, PBoostEnsemble *pboost) {
  double ***covariances;
  Allocate3DScalarMatrix(&covariances, n_classes, d, d);
  std::vector<int> counts(n_classes > 0 ? n_classes : 1);
  GaussianMaximumLikelihoodEstimation(data, n, labels, n_classes, d, mask, pboost->mean,
                                      covariances, counts.data());
  std::vector<int> varying;
  double *packed;
  for (int c = 0; c < n_classes; c++) {
    if (KeptWithoutDensity(pboost, c, d, counts[c])) continue;
    double trace = 0.0;
    for (int f = 0; f < d; f++) trace += covariances[c][f][f];
    const double ridge = ClassRidge(trace, d);
    for (int f = 0; f < d; f++) covariances[c][f][f] += ridge;
    double log_det = 0.0;
    if (!InverseByCholesky(covariances[c], ridge, d, &varying, &packed, &log_det))
      PseudoInverseBlock(covariances[c], d, &varying, &packed, &log_det);
    KeepClassModel(pboost, c, d, varying, packed, ridge, log_det);
  }
  Free3DScalarMatrix(&covariances, n_classes, d);
}

// The same class models from each class's covariance block alone: no d x d
// matrix but where the factorisation fails, and the block released once copied
// for the factorisation; fingerprint that of the n rows. With taken (the
// record's common rows in place), a class whose inverse is formed here takes
// its terms of the common rows as the inverse is packed, and is marked.
void BlockClassModels(double **data, int n, const int *labels, int n_classes, int d,
                      const int *mask, unsigned long long fingerprint, const int *counts,
                      PBoostEnsemble *pboost, char *taken) {
  std::vector<double *> rows(n > 0 ? n : 1);
  std::vector<int> varying, kept, members;
  std::vector<double> u[2], r[2];
  double *packed;
  for (int c = 0; c < n_classes; c++) {
    if (KeptWithoutDensity(pboost, c, d, counts[c])) continue;
    const int m = ClassRows(data, n, labels, c, mask, rows.data());
    double *product, ridge, log_det = 0.0;
    if (adaboost_p_shares_class_blocks) {
      members.clear();
      for (int i = 0; i < n; i++)
        if (labels[i] == c && (mask == nullptr || mask[i] != 0)) members.push_back(i);
      if (FindSharedClassBlock(fingerprint, n, d, members, &kept, &packed, &ridge, &log_det)) {
        KeepClassModel(pboost, c, d, kept, packed, ridge, log_det);
        continue;
      }
    }
    RidgedClassBlock(rows.data(), m, d, pboost->mean[c], &varying, &product, &ridge);
    const double *departures[2] = {nullptr, nullptr};
    for (int v = 0; taken && v < 2; v++) {
      u[v].resize(d);
      for (int f = 0; f < d; f++) u[v][f] = pboost->common[v][f] - pboost->mean[c][f];
      departures[v] = u[v].data();
    }
    const bool inverted = BlockInverseByCholesky(varying, &product, ridge, d, &kept, &packed,
                                                 &log_det, taken ? departures : nullptr, r);
    if (!inverted) {
      // The block was released for the factorisation; formed again, it is the
      // same bit for bit.
      RidgedClassBlock(rows.data(), m, d, pboost->mean[c], &varying, &product, &ridge);
      double **s;
      AllocateScalarMatrix(&s, d, d);
      ZeroScalarMatrix(s, d, d);
      for (int f = 0; f < d; f++) s[f][f] = ridge;
      ScatterCovarianceBlock(varying, product, s);
      if (product) FREE(product);
      PseudoInverseBlock(s, d, &kept, &packed, &log_det);
      FreeScalarMatrix(&s, d);
    }
    if (adaboost_p_shares_class_blocks)
      ShareClassBlock(fingerprint, n, d, members, kept, packed, ridge, log_det);
    KeepClassModel(pboost, c, d, kept, packed, ridge, log_det);
    if (!inverted || !taken) continue;
    for (int v = 0; v < 2; v++)
      pboost->common_form[v][c] = QuadraticFormFromBlockSums(
          pboost, c, u[v].data(), r[v].data(), d, pboost->common_product[v][c]);
    taken[c] = 1;
  }
}

}  // namespace

void GaussianMaximumLikelihoodEstimation(double **data, int n, const int *labels, int n_classes,
                                         int d, const int *mask, double **means,
                                         double ***covariances, int *counts) {
  ClassMeans(data, n, labels, n_classes, d, mask, means, counts);
  double **xdata;
  AllocateOrExit(&xdata, static_cast<uint32_t>(n), "GaussianMaximumLikelihoodEstimation", "xdata");
  std::vector<int> varying;
  for (int c = 0; c < n_classes; c++) {
    ZeroScalarMatrix(covariances[c], d, d);
    const int m = ClassRows(data, n, labels, c, mask, xdata);
    if (m < 2 || d == 0) continue;
    double *product;
    ClassCovarianceBlock(xdata, m, d, means[c], &varying, &product);
    ScatterCovarianceBlock(varying, product, covariances[c]);
    FREE(product);
  }
  FREE(xdata);
}

namespace {

// GetGaussianPrior; true when it took the fingerprint of the n rows (into
// *fingerprint_taken).
bool GaussianPrior(double **data, int n, const int *labels, int n_classes, int d,
                   const int *mask, double **prior, PBoostEnsemble *pboost,
                   unsigned long long *fingerprint_taken) {
  pboost->serial = ++class_models_formed;
  const EnsembleSet set = {data, n, labels, d, n_classes, nullptr, nullptr, nullptr};
  const bool blocks = adaboost_p_model_from_blocks != 0;
  const bool fingerprinted =
      blocks && (adaboost_p_shares_class_blocks || adaboost_p_shares_row_terms);
  unsigned long long fingerprint = 0;
  std::vector<int> counts(n_classes > 0 ? n_classes : 1);
  if (blocks) {
    ClassSums sums = {data, labels, mask, n_classes, d, pboost->mean, counts.data()};
    sums.Begin();
    if (fingerprinted && adaboost_p_means_with_fingerprint) {
      fingerprint = SharedSetFingerprintVisitingRows(set, ClassSums::AddRow, &sums);
    } else {
      if (fingerprinted) fingerprint = SharedSetFingerprint(set);
      for (int i = 0; i < n; i++) sums.Add(i);
    }
    sums.End();
  }
  *fingerprint_taken = fingerprint;
  // The common rows and the rows' departures from them, shared by the labels of
  // one set; the common rows are in place before the class models, whose terms
  // of them may be taken as the inverses are packed.
  SetRowTerms *held = nullptr;
  if (blocks && adaboost_p_shares_row_terms && n > 0 && d > 0)
    held = static_cast<SetRowTerms *>(HoldSharedSetValue(&shared_row_terms, set, fingerprint,
                                                         BuildSetRowTerms, FreeSetRowTerms));
  if (held) {
    std::copy(held->common[0].begin(), held->common[0].begin() + d, pboost->common[0]);
    std::copy(held->common[1].begin(), held->common[1].begin() + d, pboost->common[1]);
  } else {
    CommonRows(data, n, d, pboost->common[0], pboost->common[1]);
  }
  std::vector<char> taken(n_classes > 0 ? n_classes : 1, 0);
  if (blocks)
    BlockClassModels(data, n, labels, n_classes, d, mask, fingerprint, counts.data(), pboost,
                     adaboost_p_terms_with_packing ? taken.data() : nullptr);
  else
    FullClassModels(data, n, labels, n_classes, d, mask, pboost);
  CommonRowClassTerms(n_classes, d, pboost, taken.data());
  if (!blocks) {
#pragma omp parallel for schedule(dynamic, 1) if (n >= kParallelInstanceMinimum)
    for (int i = 0; i < n; i++) RelativeClassDensities(pboost, data[i], d, n_classes, prior[i]);
    return fingerprinted;
  }
  // Whole parts of the rows, one to a thread, where the threads are free.
  const int parts = n >= kParallelInstanceMinimum && !omp_in_parallel()
                        ? std::max(1, std::min(omp_get_max_threads(), n / 64))
                        : 1;
  if (held && parts == 1) {
    DensitiesFromDepartures(pboost, data, held->rows, n, d, n_classes, prior);
  } else {
#pragma omp parallel for schedule(dynamic, 1) if (parts > 1)
    for (int t = 0; t < parts; t++)
      RowsRelativeClassDensities(pboost, data,
                                 static_cast<int>(static_cast<long>(n) * t / parts),
                                 static_cast<int>(static_cast<long>(n) * (t + 1) / parts), d,
                                 n_classes, prior);
  }
  if (held) ReleaseSharedSetValue(&shared_row_terms);
  return fingerprinted;
}

}  // namespace

void GetGaussianPrior(double **data, int n, const int *labels, int n_classes, int d,
                      const int *mask, double **prior, PBoostEnsemble *pboost) {
  unsigned long long fingerprint;
  GaussianPrior(data, n, labels, n_classes, d, mask, prior, pboost, &fingerprint);
}

double LogGaussian(const double *x, const double *mean, double **inverse_covariance, int d,
                   double log_factor) {
  std::vector<double> p(d > 0 ? d : 1);
  for (int f = 0; f < d; f++) p[f] = x[f] - mean[f];
  // Four rows of the form at a time: each row's products are still summed in
  // their own order, so every row sum and q are those of one row at a time, but
  // the four chains of additions run side by side instead of each waiting for
  // the one before.
  double q = 0.0;
  int f = 0;
  for (; f + 4 <= d; f += 4) {
    const double *a = inverse_covariance[f], *b = inverse_covariance[f + 1],
                 *c = inverse_covariance[f + 2], *e = inverse_covariance[f + 3];
    double row_a = 0.0, row_b = 0.0, row_c = 0.0, row_e = 0.0;
    for (int g = 0; g < d; g++) {
      const double v = p[g];
      row_a += a[g] * v;
      row_b += b[g] * v;
      row_c += c[g] * v;
      row_e += e[g] * v;
    }
    q += p[f] * row_a;
    q += p[f + 1] * row_b;
    q += p[f + 2] * row_c;
    q += p[f + 3] * row_e;
  }
  for (; f < d; f++) {
    double row = 0.0;
    for (int g = 0; g < d; g++) row += inverse_covariance[f][g] * p[g];
    q += p[f] * row;
  }
  return log_factor - 0.5 * q;
}

double ClassLogGaussian(const PBoostEnsemble *pboost, int c, const double *x, int d) {
  double g;
  ClassLogGaussians<1>(pboost, c, &x, d, &g);
  return g;
}

void UnpackInverseCovariance(const PBoostEnsemble *pboost, int c, int d, double **inverse) {
  ZeroScalarMatrix(inverse, d, d);
  for (int f = 0; f < d; f++) inverse[f][f] = pboost->inverse_ridge[c];
  const int *features = pboost->block_features[c];
  const double *B = pboost->inverse_block[c];
  for (int i = 0; i < pboost->block_size[c]; i++)
    for (int j = 0; j <= i; j++)
      inverse[features[i]][features[j]] = inverse[features[j]][features[i]] =
          B[static_cast<size_t>(i) * (i + 1) / 2 + j];
}

void RelativeClassDensities(const PBoostEnsemble *pboost, const double *x, int d, int n_classes,
                            double *g) {
  const int near = NearCommonRow(pboost->common[0], pboost->common[1], x, d);
  const bool few = near >= 0;
  std::vector<int> at;
  std::vector<double> z;
  if (few) {
    const double *b = pboost->common[near];
    for (int f = 0; f < d; f++)
      if (x[f] != b[f]) {
        at.push_back(f);
        z.push_back(x[f] - b[f]);
      }
  }
  const int k = static_cast<int>(at.size());
  std::vector<int> in_block(k > 0 ? k : 1), slot(k > 0 ? k : 1);
  std::vector<double> z_block(k > 0 ? k : 1), below(k > 0 ? k : 1);
  for (int c = 0; c < n_classes; c++) {
    if (pboost->log_factor[c] == kMinusInfinity) {
      g[c] = kMinusInfinity;
    } else if (few) {
      // (u + z)' S (u + z) = u' S u + 2 z' S u + z' S z, u = b - mean, S symmetric.
      const double *Su = pboost->common_product[near][c];
      const int *position = pboost->block_position[c];
      const double *B = pboost->inverse_block[c];
      double linear = 0.0;
      // The differing features of the block, in order, and their rows in it.
      int kb = 0;
      for (int j = 0; j < k; j++) {
        linear += z[j] * Su[at[j]];
        const int i = position[at[j]];
        slot[j] = i < 0 ? -1 : kb;
        if (i < 0) continue;
        in_block[kb] = i;
        z_block[kb++] = z[j];
      }
      BlockSumsBelow(B, in_block.data(), z_block.data(), kb, below.data());
      // z' S z from the lower triangle, each pair below the diagonal counted twice;
      // a pair with a feature outside the block is a zero of S and adds nothing.
      double quadratic = 0.0;
      for (int j = 0; j < k; j++) {
        if (slot[j] < 0) {
          quadratic += z[j] * (pboost->inverse_ridge[c] * z[j]);
          continue;
        }
        const int i = in_block[slot[j]];
        const double *row = B + static_cast<size_t>(i) * (i + 1) / 2;
        quadratic += z[j] * (row[i] * z[j] + 2.0 * below[slot[j]]);
      }
      g[c] = NearLogGaussian(pboost, c, near, linear, quadratic);
    } else {
      g[c] = ClassLogGaussian(pboost, c, x, d);
    }
  }
  RelativeFromLogs(g, n_classes);
}

PBoostEnsemble *TrainAdaBoostP(const GlobalParameters *params, double **data, int n,
                               const int *labels, int n_features, int n_classes, int **sparse,
                               const int *subset, const int *features) {
  RefuseSparseData(sparse, "AdaBoost-P for sparse data");
  RefusePartialFeatureMask(features, n_features, "AdaBoost-P for subspaces");
  const EnsembleSet set = {data, n, labels, n_features, n_classes, sparse, subset, features};
  // The class models and the members' shared values tell the set apart by one
  // fingerprint, taken with the class means' pass over the rows and told from
  // there on (no value shared with other trainers is asked for before).
  const bool told_first = !adaboost_p_means_with_fingerprint;
  SharedSetTold told;
  if (told_first) told = TellSharedSetFingerprint(set);
  const int C = n_classes, d = n_features;
  MemberArrays m{};
  AllocateMemberArrays(&m, set, "TrainAdaBoostP", true);

  const int T = params->ensemble_size > 0 ? params->ensemble_size : 0;
  PBoostEnsemble *pboost;
  AllocateOrExit(&pboost, 1, "TrainAdaBoostP", "pboost");
  pboost->T = T;
  pboost->extra = 0;
  pboost->base = params->multi_classifier_base_learner;
  AllocateOrExit(&pboost->alpha, static_cast<uint32_t>(T), "TrainAdaBoostP", "pboost->alpha");
  AllocateOrExit(&pboost->bcs, static_cast<uint32_t>(T), "TrainAdaBoostP", "pboost->bcs");
  for (int t = 0; t < T; t++) {
    pboost->alpha[t] = 1.0;
    pboost->bcs[t].any = nullptr;
  }
  AllocateScalarMatrix(&pboost->mean, C, d);
  AllocateOrExit(&pboost->block_size, static_cast<uint32_t>(C), "TrainAdaBoostP",
                 "pboost->block_size");
  AllocateOrExit(&pboost->block_features, static_cast<uint32_t>(C), "TrainAdaBoostP",
                 "pboost->block_features");
  AllocateOrExit(&pboost->inverse_block, static_cast<uint32_t>(C), "TrainAdaBoostP",
                 "pboost->inverse_block");
  AllocateOrExit(&pboost->inverse_ridge, static_cast<uint32_t>(C), "TrainAdaBoostP",
                 "pboost->inverse_ridge");
  for (int c = 0; c < C; c++) {
    pboost->block_features[c] = nullptr;
    pboost->inverse_block[c] = nullptr;
  }
  AllocateIntegerMatrix(&pboost->block_position, C, d);
  AllocateOrExit(&pboost->log_factor, static_cast<uint32_t>(C), "TrainAdaBoostP", "pboost->factor");
  for (int r = 0; r < 2; r++) {
    AllocateOrExit(&pboost->common[r], static_cast<uint32_t>(d), "TrainAdaBoostP",
                   "pboost->common");
    AllocateOrExit(&pboost->common_form[r], static_cast<uint32_t>(C), "TrainAdaBoostP",
                   "pboost->common_form");
    AllocateScalarMatrix(&pboost->common_product[r], C, d);
  }

  double *D_t, *Dtemp, *cdf;
  int *prior_e;
  AllocateOrExit(&D_t, static_cast<uint32_t>(n), "TrainAdaBoostP", "D_t");
  AllocateOrExit(&Dtemp, static_cast<uint32_t>(n), "TrainAdaBoostP", "Dtemp");
  AllocateOrExit(&cdf, static_cast<uint32_t>(n), "TrainAdaBoostP", "cdf");
  AllocateOrExit(&prior_e, static_cast<uint32_t>(n), "TrainAdaBoostP", "prior_e");
  double **prior;
  AllocateScalarMatrix(&prior, n, C);
  for (int i = 0; i < n; i++) D_t[i] = 1.0 / n;
  unsigned long long fingerprint;
  const bool fingerprinted = GaussianPrior(data, n, labels, C, d, subset, prior, pboost,
                                           &fingerprint);
  if (!told_first)
    told = fingerprinted ? TellSharedSetFingerprint(set, fingerprint)
                         : TellSharedSetFingerprint(set);
  for (int i = 0; i < n; i++)
    prior_e[i] = IndexOfMaximumOfVector(prior[i], nullptr, C) != labels[i];

  std::vector<int> classes(n > 0 ? n : 1);
  std::vector<double> scores(static_cast<size_t>(n > 0 ? n : 1) * (C > 0 ? C : 1));
  for (int t = 0; t < T; t++) {
    double e_p = 0.0;
    for (int i = 0; i < n; i++) e_p += prior_e[i] * D_t[i];
    const double beta = LogRatioAlpha(params, e_p, false, 0.5);
    for (int i = 0; i < n; i++) Dtemp[i] = D_t[i] * std::exp(prior_e[i] ? beta : -beta);
    NormalizeVector(Dtemp, n);
    RunningSums(Dtemp, cdf, n);
    DrawMemberArrays(&m, set, cdf);
    TrainMember(params, pboost->base, m, set, &pboost->bcs[t], nullptr);

    // A tree member's scores of the training instances are those of the leaves
    // its training reached them with.
    const DTNode *const *leaves = KeptMemberLeaves(m, set, &pboost->bcs[t]);
    if (leaves)
      for (int i = 0; i < n; i++)
        classes[i] = LeafScores(leaves[i], C, &scores[static_cast<size_t>(i) * C]);
    else
      MemberAnswers(params, pboost->base, &pboost->bcs[t], set, classes.data(), scores.data());
    double U = 0.0;
    for (int i = 0; i < n; i++) {
      double *s = &scores[static_cast<size_t>(i) * C];
      for (int c = 0; c < C; c++) s[c] *= prior[i][c];
      if (IndexOfMaximumOfScalarVector(s, C) != labels[i]) U += D_t[i];
    }
    const double a = pboost->alpha[t] = LogRatioAlpha(params, U, false, 0.5);
    for (int i = 0; i < n; i++)
      D_t[i] *= std::exp(-a * scores[static_cast<size_t>(i) * C + labels[i]]);
    NormalizeVector(D_t, n);
  }
  FreeScalarMatrix(&prior, n);
  FREE(D_t);
  FREE(Dtemp);
  FREE(cdf);
  FREE(prior_e);
  FreeMemberArrays(&m);
  RestoreSharedSetFingerprint(told);
  return pboost;
}

int AdaBoostPOutput(const GlobalParameters *params, const PBoostEnsemble *pboost, const double *x,
                    int n_features, int n_classes, const int *x_index, const int *features,
                    double **train_data, int n_train, const int *train_labels,
                    const int *train_subset, int true_label, int **train_sparse,
                    double *probabilities, double *margin) {
  const int K = n_classes > 0 ? n_classes : 1;
  std::vector<double> g(K), score(K, 0.0);
  const double *kept = QueryBlockRelativeClassDensities(pboost, x, n_features, n_classes);
  if (kept)
    std::copy(kept, kept + n_classes, g.begin());
  else
    RelativeClassDensities(pboost, x, n_features, n_classes, g.data());
  AddWeightedMemberScores(params, pboost->base, pboost->bcs, pboost->alpha, pboost->T, x,
                          n_features, n_classes, x_index, features, train_data, n_train,
                          train_labels, train_subset, true_label, train_sparse, g.data(),
                          score.data());
  return ScoreOutput(score.data(), n_classes, true_label, probabilities, margin);
}

void FreeAdaBoostP(PBoostEnsemble *pboost, const GlobalParameters *params, int n_classes,
                   int n_features) {
  FREE(pboost->alpha);
  if (pboost->bcs == nullptr) OnErrorExit(kMemoryError, "Attempt to free NULL pointer");
  for (int t = 0; t < pboost->T; t++)
    ClassifierFree(params, &pboost->bcs[t], pboost->base, n_classes, n_features, nullptr);
  FREE(pboost->bcs);
  FREE(pboost->log_factor);
  for (int r = 0; r < 2; r++) {
    FREE(pboost->common[r]);
    FREE(pboost->common_form[r]);
    FreeScalarMatrix(&pboost->common_product[r], n_classes);
  }
  FreeScalarMatrix(&pboost->mean, n_classes);
  for (int c = 0; c < n_classes; c++) {
    FREE(pboost->block_features[c]);
    ReleaseInverseBlock(&pboost->inverse_block[c]);
  }
  FREE(pboost->block_features);
  FREE(pboost->inverse_block);
  FREE(pboost->block_size);
  FREE(pboost->inverse_ridge);
  FreeIntegerMatrix(&pboost->block_position, n_classes);
}

// ---- The record of the learner table ----------------------------------------------

const LearnerFamily kAdaBoostPLearners = EnsembleFamily(
    "AdaBoost-P", TrainFrameLearner<TrainAdaBoostP>, FrameLearnerOutput<AdaBoostPOutput>,
    FrameLearnerMargin<AdaBoostPOutput>, FreeFrameLearner<FreeAdaBoostP>);
