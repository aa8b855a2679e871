// Random-fern computations of the _ferns module: the leaf an instance falls in,
// the per-leaf class counts of a training set and the random projections of a
// set of instances.
//
// A fern of depth d is a chain of d binary tests; test i holds when the tested
// value is at least the threshold of level i and then sets bit i of the leaf
// index, so an instance falls in one of 2^d leaves (Ozuysal et al., "Fast
// keypoint recognition using random ferns", PAMI 2010). A fern over features
// tests single features; a fern over projections tests value i of an instance
// against threshold i, value i being the instance's projection for level i.
//
// Every input is a strided view of the caller's buffer, read in place. Every read
// is checked against the view's shape: an index outside its array raises
// IndexError "Out of bounds on buffer access (axis %d)" instead of reading
// outside memory. All functions run under the interpreter lock and report
// failures as Python exceptions (a return of false or NULL with the error set).
#pragma once

#include <Python.h>

#include <cstdint>

// Element type of an array argument.
enum ElementType { kDoubleElement, kLongElement };

// A view of an array of 8-byte elements: the address of element [0] or [0, 0],
// and per dimension an extent and a byte stride. An array given as None is a view
// with no elements (data NULL, every extent 0). Unused dimensions have extent 1.
struct StridedView {
  const char *data;
  int ndim;
  Py_ssize_t shape[2];
  Py_ssize_t strides[2];
};

// Leaf index of `inst` (1-D, double or long as T) for a fern over features:
// the sum of 2^i over the levels i < depth with inst[f_i] >= rnd_thresholds[i],
// where f_i = rnd_features[i], plus the length of inst when negative. A depth of
// 0 or less gives 0. On success stores the index in *leaf and returns true; a
// depth above 31 (the index would not fit 32 bits) raises ValueError, an index
// outside its array raises IndexError, and the function returns false.
template <typename T>
bool ComputeLeaf(const StridedView &inst, const StridedView &rnd_features,
                 const StridedView &rnd_thresholds, int depth, int32_t *leaf);

// Leaf index of `inst` (1-D double, one projection per level) for a fern over
// projections: the sum of 2^i over the levels i < depth with
// inst[i] >= rnd_thresholds[i]. Errors as ComputeLeaf.
bool ComputeProjectionLeaf(const StridedView &inst, const StridedView &rnd_thresholds, int depth,
                           int32_t *leaf);

// Class counts per leaf of a fern over features. Creates leafs =
// numpy.zeros([2^depth, n_classes], dtype=numpy.int64) (2^depth truncated to a
// 32-bit int, so 0 rows for a negative depth and a refused negative dimension for
// depth 31 and more), then for every instance i < n_instances adds one to
// leafs[leaf(X[i])][y[i]] through Python-level indexing, so NumPy's index rules
// apply to leaf and label. Negative feature numbers wrap by the number of columns
// of X. Returns the new matrix (owned by the caller), or NULL with the error set
// (NumPy's errors, IndexError for a read outside X or the fern arrays, the
// indexing errors of y); the partly filled matrix is then released.
template <typename T>
PyObject *PopulateLeafs(PyObject *numpy, const StridedView &X, PyObject *y, int64_t n_classes,
                        int64_t n_instances, const StridedView &rnd_features,
                        const StridedView &rnd_thresholds, int depth);

// As PopulateLeafs for a fern over projections: row i of X (double) holds the
// projections of instance i, and its first depth values are tested.
PyObject *PopulateProjectionLeafs(PyObject *numpy, const StridedView &X, PyObject *y,
                                  int64_t n_classes, int64_t n_instances,
                                  const StridedView &rnd_thresholds, int depth);

// Random projections: creates projs = numpy.zeros([n_instances, depth],
// dtype=numpy.float64) and sets projs[n, d] to the sum over j < k (k the columns
// of rnd_features) of X[n, f] * rnd_proj[d, j], f = rnd_features[d, j] wrapped by
// the columns of X, summed in order of j. Returns the new matrix (owned by the
// caller), or NULL with the error set.
template <typename T>
PyObject *ComputeProjections(PyObject *numpy, const StridedView &X, const StridedView &rnd_features,
                             const StridedView &rnd_proj, int64_t n_instances, int depth);
