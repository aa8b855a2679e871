// Random-fern computations of the _ferns module.
//
// Leaf of an instance (fern over features): leaf = sum over i < depth of
// 2^i * [inst[f_i] >= t_i]; a value equal to its threshold sets the bit and a NaN
// on either side never does. With depth 3, thresholds 0 and tested values 5, -1
// and 0 the leaf is 1 + 4 = 5. Fern over projections: the same with inst[i] in
// place of inst[f_i]. Counts: one int64 matrix of 2^depth rows and n_classes
// columns, entry [l, c] the number of training instances of class c in leaf l.
// Projections: projs[n, d] = sum over j of X[n, f_dj] * w_dj, summed in order of j.
#include "ferns/fern-computations.h"

#include <cstring>

#include "ferns/argument-conversion.h"

static_assert(sizeof(long) == 8, "the long arrays of the module hold 64-bit integers");

namespace {

// Deepest fern whose leaf index fits a 32-bit signed integer (levels 0 to 30).
constexpr int kMaxLeafDepth = 31;

// One line of an array: a 1-D array, or one row of a 2-D array. `axis` is the
// dimension of the original array the line runs along, reported on a bad index.
struct Line {
  const char *data;
  Py_ssize_t length;
  Py_ssize_t stride;
  int axis;
};

Line WholeLine(const StridedView &view) {
  return Line{view.data, view.shape[0], view.strides[0], 0};
}

// Row `row` of a 2-D view; the caller has checked row against the view's rows.
Line RowLine(const StridedView &view, Py_ssize_t row) {
  return Line{view.data + row * view.strides[0], view.shape[1], view.strides[1], 1};
}

// Raises IndexError when index is outside [0, extent).
bool CheckIndex(Py_ssize_t index, Py_ssize_t extent, int axis) {
  if (index < 0 || index >= extent) {
    PyErr_Format(PyExc_IndexError, "Out of bounds on buffer access (axis %d)", axis);
    return false;
  }
  return true;
}

// Element reads go through memcpy: a strided view may be unaligned (a field of a
// structured array), where a typed load would be undefined.
template <typename T>
T ReadElement(const char *address) {
  T value;
  std::memcpy(&value, address, sizeof value);
  return value;
}

// Reads line[index] converted to double, after checking index against its length.
template <typename T>
bool ReadLineValue(const Line &line, Py_ssize_t index, double *value) {
  if (!CheckIndex(index, line.length, line.axis)) return false;
  *value = static_cast<double>(ReadElement<T>(line.data + index * line.stride));
  return true;
}

// Shared leaf loop of both fern kinds. With `rnd_features` a fern over features
// (level i tests inst[rnd_features[i]], a negative number wrapped once by the
// length of inst); without, a fern over projections (level i tests inst[i]).
template <typename T>
bool ComputeLeafGeneric(const Line &inst, const Line *rnd_features, const Line &rnd_thresholds,
                        int depth, int32_t *leaf) {
  if (depth > kMaxLeafDepth) {
    PyErr_Format(PyExc_ValueError, "depth %d is above %d, the deepest fern a leaf index can hold",
                 depth, kMaxLeafDepth);
    return false;
  }
  int32_t sum = 0;
  for (int i = 0; i < depth; i++) {
    Py_ssize_t tested = i;
    if (rnd_features != nullptr) {
      if (!CheckIndex(i, rnd_features->length, rnd_features->axis)) return false;
      const int64_t f = ReadElement<int64_t>(rnd_features->data + i * rnd_features->stride);
      tested = f < 0 ? f + inst.length : f;
    }
    double value;
    double threshold;
    if (!ReadLineValue<T>(inst, tested, &value)) return false;
    if (!ReadLineValue<double>(rnd_thresholds, i, &threshold)) return false;
    if (value >= threshold) sum += static_cast<int32_t>(1) << i;
  }
  *leaf = sum;
  return true;
}

// Rows of the count matrix: 2.0^depth truncated to a 32-bit int. A negative depth
// gives 0; from depth 31 on the power does not fit and, as the x86 conversion
// does, becomes INT32_MIN, which NumPy refuses as a negative dimension.
int32_t LeafCount(int depth) {
  if (depth < 0) return 0;
  if (depth >= kMaxLeafDepth) return INT32_MIN;
  return static_cast<int32_t>(1) << depth;
}

// numpy.zeros([rows, columns], dtype=numpy.<dtype>), looked up at each call.
PyObject *NewZeroMatrix(PyObject *numpy, int64_t rows, int64_t columns, const char *dtype) {
  const PyRef zeros(PyObject_GetAttrString(numpy, "zeros"));
  if (!zeros) return nullptr;
  const PyRef type(PyObject_GetAttrString(numpy, dtype));
  if (!type) return nullptr;
  const PyRef shape(
      Py_BuildValue("[LL]", static_cast<long long>(rows), static_cast<long long>(columns)));
  if (!shape) return nullptr;
  const PyRef args(PyTuple_Pack(1, shape.get()));
  if (!args) return nullptr;
  const PyRef kwargs(Py_BuildValue("{s:O}", "dtype", type.get()));
  if (!kwargs) return nullptr;
  return PyObject_Call(zeros.get(), args.get(), kwargs.get());
}

// leafs[leaf][y[i]] += 1 through Python-level indexing, so NumPy's index rules
// (negative labels from the last column, IndexError outside) apply.
bool AddOneToCount(PyObject *leafs, int32_t leaf, PyObject *y, int64_t i) {
  const PyRef leaf_number(PyLong_FromLong(leaf));
  if (!leaf_number) return false;
  const PyRef row(PyObject_GetItem(leafs, leaf_number.get()));
  if (!row) return false;
  const PyRef instance_number(PyLong_FromLongLong(i));
  if (!instance_number) return false;
  const PyRef label(PyObject_GetItem(y, instance_number.get()));
  if (!label) return false;
  const PyRef count(PyObject_GetItem(row.get(), label.get()));
  if (!count) return false;
  const PyRef one(PyLong_FromLong(1));
  if (!one) return false;
  const PyRef sum(PyNumber_InPlaceAdd(count.get(), one.get()));
  if (!sum) return false;
  return PyObject_SetItem(row.get(), label.get(), sum.get()) == 0;
}

// Shared count loop of both fern kinds (rnd_features NULL for projection ferns).
template <typename T>
PyObject *PopulateLeafsGeneric(PyObject *numpy, const StridedView &X, PyObject *y,
                               int64_t n_classes, int64_t n_instances,
                               const StridedView *rnd_features, const StridedView &rnd_thresholds,
                               int depth) {
  PyRef leafs(NewZeroMatrix(numpy, LeafCount(depth), n_classes, "int64"));
  if (!leafs) return nullptr;
  const Line thresholds = WholeLine(rnd_thresholds);
  Line features_line = {nullptr, 0, 0, 0};
  if (rnd_features != nullptr) features_line = WholeLine(*rnd_features);
  for (int64_t i = 0; i < n_instances; i++) {
    if (!CheckIndex(i, X.shape[0], 0)) return nullptr;
    int32_t leaf;
    if (!ComputeLeafGeneric<T>(RowLine(X, i), rnd_features != nullptr ? &features_line : nullptr,
                               thresholds, depth, &leaf)) {
      return nullptr;
    }
    if (!AddOneToCount(leafs.get(), leaf, y, i)) return nullptr;
  }
  return leafs.release();
}

}  // namespace

template <typename T>
bool ComputeLeaf(const StridedView &inst, const StridedView &rnd_features,
                 const StridedView &rnd_thresholds, int depth, int32_t *leaf) {
  const Line features = WholeLine(rnd_features);
  return ComputeLeafGeneric<T>(WholeLine(inst), &features, WholeLine(rnd_thresholds), depth, leaf);
}

bool ComputeProjectionLeaf(const StridedView &inst, const StridedView &rnd_thresholds, int depth,
                           int32_t *leaf) {
  return ComputeLeafGeneric<double>(WholeLine(inst), nullptr, WholeLine(rnd_thresholds), depth,
                                    leaf);
}

template <typename T>
PyObject *PopulateLeafs(PyObject *numpy, const StridedView &X, PyObject *y, int64_t n_classes,
                        int64_t n_instances, const StridedView &rnd_features,
                        const StridedView &rnd_thresholds, int depth) {
  return PopulateLeafsGeneric<T>(numpy, X, y, n_classes, n_instances, &rnd_features, rnd_thresholds,
                                 depth);
}

PyObject *PopulateProjectionLeafs(PyObject *numpy, const StridedView &X, PyObject *y,
                                  int64_t n_classes, int64_t n_instances,
                                  const StridedView &rnd_thresholds, int depth) {
  return PopulateLeafsGeneric<double>(numpy, X, y, n_classes, n_instances, nullptr, rnd_thresholds,
                                      depth);
}

template <typename T>
PyObject *ComputeProjections(PyObject *numpy, const StridedView &X, const StridedView &rnd_features,
                             const StridedView &rnd_proj, int64_t n_instances, int depth) {
  PyRef projs(NewZeroMatrix(numpy, n_instances, depth, "float64"));
  if (!projs) return nullptr;
  // The sums go straight into the new matrix, through its own buffer.
  ArrayArgument out;
  if (!ConvertArray(projs.get(), 2, kDoubleElement, true, &out)) return nullptr;
  if (out.view.shape[0] != n_instances || out.view.shape[1] != depth) {
    PyErr_SetString(PyExc_ValueError, "numpy.zeros gave a matrix of another shape");
    return nullptr;
  }
  char *const projs_data = static_cast<char *>(out.buffer.buf);
  const Py_ssize_t n_terms = rnd_features.shape[1];
  for (int d = 0; d < depth; d++) {
    for (int64_t n = 0; n < n_instances; n++) {
      char *const cell = projs_data + n * out.view.strides[0] + d * out.view.strides[1];
      for (Py_ssize_t j = 0; j < n_terms; j++) {
        if (!CheckIndex(d, rnd_features.shape[0], 0)) return nullptr;
        const int64_t f = ReadElement<int64_t>(rnd_features.data + d * rnd_features.strides[0] +
                                               j * rnd_features.strides[1]);
        const Py_ssize_t column = f < 0 ? f + X.shape[1] : f;
        if (!CheckIndex(n, X.shape[0], 0) || !CheckIndex(column, X.shape[1], 1)) return nullptr;
        if (!CheckIndex(d, rnd_proj.shape[0], 0) || !CheckIndex(j, rnd_proj.shape[1], 1)) {
          return nullptr;
        }
        const double x =
            static_cast<double>(ReadElement<T>(X.data + n * X.strides[0] + column * X.strides[1]));
        const double weight =
            ReadElement<double>(rnd_proj.data + d * rnd_proj.strides[0] + j * rnd_proj.strides[1]);
        const double sum = ReadElement<double>(cell) + x * weight;
        std::memcpy(cell, &sum, sizeof sum);
      }
    }
  }
  return projs.release();
}

template bool ComputeLeaf<double>(const StridedView &, const StridedView &, const StridedView &,
                                  int, int32_t *);
template bool ComputeLeaf<int64_t>(const StridedView &, const StridedView &, const StridedView &,
                                   int, int32_t *);
template PyObject *PopulateLeafs<double>(PyObject *, const StridedView &, PyObject *, int64_t,
                                         int64_t, const StridedView &, const StridedView &, int);
template PyObject *PopulateLeafs<int64_t>(PyObject *, const StridedView &, PyObject *, int64_t,
                                          int64_t, const StridedView &, const StridedView &, int);
template PyObject *ComputeProjections<double>(PyObject *, const StridedView &, const StridedView &,
                                              const StridedView &, int64_t, int);
template PyObject *ComputeProjections<int64_t>(PyObject *, const StridedView &, const StridedView &,
                                               const StridedView &, int64_t, int);
