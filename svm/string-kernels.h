// String kernels of the SVM library over sequences held in svm_node rows: the
// symbol at position p is the value of node p, counting from 0 up to the
// terminator.
//
// Position kernels (weighted degree, with shifts, locality improved, hybrid) compare
// two sequences position by position and keep no state. k-mer kernels (spectrum,
// mismatch, wildcard) compare the sets of length-k substrings of two sequences; each
// row's k-mer list is built once and kept in the SpectrumCache on the row's first
// node. The Smith-Waterman kernel scores the best local alignment.
#pragma once

#include <climits>
#include <cmath>

#include "svm/svm.h"

// A double truncated toward zero into the int range; NaN gives 0. Parameters and
// symbols read from a model file may hold any value.
inline int TruncateToInt(double v) {
  if (std::isnan(v)) return 0;
  if (v >= static_cast<double>(INT_MAX)) return INT_MAX;
  if (v <= static_cast<double>(INT_MIN)) return INT_MIN;
  return static_cast<int>(v);
}

// ---- Position kernels ------------------------------------------------------

// Weighted degree kernel (Raetsch and Sonnenburg 2004) of degree d: the windows of
// length k = 1..d that match, weighted d - k + 1, normalised to [0, 1] by the value
// for two identical sequences of the shorter length. Rows that agree at every
// common position (both empty included) give 1.
double WeightedDegreeKernel(const svm_node *x, const svm_node *y, int d);
// The largest shift at position p: (int)(|p| sigma).
int S(int p, double sigma);
// The unnormalised shift-kernel sum over the first L positions.
double WDSf(const svm_node *x, const svm_node *y, int d, int L, double sigma);
// Weighted degree kernel with shifts, normalised by the two self-sums.
double WeightedDegreeKernelWithShifts(const svm_node *x, const svm_node *y, int d, double sigma);
// The window term (c_p / (2l + 1))^d of position p of the locality-improved kernel.
double WinP(const svm_node *x, const svm_node *y, int p, int l, int d);
// Locality-improved kernel (Zien et al. 2000) with half window l, unnormalised.
double LocalityImprovedKernel(const svm_node *x, const svm_node *y, int d, double l);
// Hybrid kernel `hktype` over rows whose first `offset` nodes are a sequence and
// whose remaining nodes are a sparse real vector: 0 WD times linear, 1 WD plus
// linear over the real part's node count, 2 WD times Gaussian. Any other hktype
// gives 0.
double HybridKernel(const svm_node *x, const svm_node *y, int hktype, int offset, double gamma,
                    int degree);
double WeightedDegreeTimesLinearHybridKernel(const svm_node *x, const svm_node *y, int split,
                                             int d);
double WeightedDegreePlusLinearHybridKernel(const svm_node *x, const svm_node *y, int split, int d);
double WeightedDegreeTimesGaussianHybridKernel(const svm_node *x, const svm_node *y, int split,
                                               int d, double gamma);

// ---- k-mer kernels ---------------------------------------------------------

// Spectrum kernel (Leslie, Eskin and Noble 2002): the normalised product of the
// k-mer counts of the two rows over an alphabet of `alphabet` symbols; a variant
// other than 0 combines it with the rows' symbol frequencies (1 product with their
// cosine, 2 sum with it, 3 product with exp(-c |f_x - f_y|^2), others the sum with
// that term).
double SpectrumKernel(const svm_node *x, const svm_node *y, int k, int alphabet, int variant,
                      double c);
// Mismatch kernel: each k-mer's count also counts the row's other k-mers within m
// differing symbols.
double MismatchKernel(const svm_node *x, const svm_node *y, int k, int alphabet, int m);
// Wildcard kernel: the k-mers extended by their patterns with up to w wildcard
// positions, each weighted lambda^(wildcards).
double WildcardKernel(const svm_node *x, const svm_node *y, int k, int alphabet, int w,
                      double lambda);

// Inserts code with weight at its ordered place, moving the later entries of both
// arrays up by one, and increments *n; the arrays must have room and the code must
// be absent.
void InsertOrdered(double *list, int *n, double *count, double code, double weight);
// Whether the codes a and b differ in at most m of their base-`alphabet` digits.
bool InNeighborhood(int alphabet, int m, double a, double b);
// Extends a row's sorted k-mer list (base alphabet + 1) by its wildcard patterns.
void AddWildCardPatterns(double **list_x, double **count_x, int *n, int k, int alphabet, int w,
                         double lambda, const double *powers);
// Whether the code, read as k digits in base, equals the pattern at every position
// whose wildcard flag is 0.
bool MatchWithWildcard(const int *pattern, const int *wildcard, int k, int base, double code);

// ---- Smith-Waterman --------------------------------------------------------

// Best local alignment score (match 1, mismatch -mu, gap -delta per symbol)
// divided by the shorter length (use_minimum non-zero) or the geometric mean of the
// lengths.
double SmithWatermanKernel(const svm_node *x, const svm_node *y, int use_minimum, double mu,
                           double delta);
// The largest of the n values; the first value when n <= 1.
double FindArrayMax(const double *a, int n);
