// The _ferns Python extension module: five module-level functions over the fern
// computations of fern-computations.h, for Python scripts that train and apply
// random ferns.
//
// c_comp_proj_leaf and c_populate_proj_leafs read double data only. c_comp_leaf,
// c_populate_leafs and c_comp_projs each hold a "double" and a "long" version
// (the element type of their first argument); calling one of them picks the
// version from its first argument, and indexing it with "double" or "long" gives
// that version as a function of its own. Every failure is a Python exception.
#define NPY_NO_DEPRECATED_API NPY_1_7_API_VERSION
#include <Python.h>
#include <numpy/arrayobject.h>

#include <cstdint>

#include "ferns/argument-conversion.h"
#include "ferns/fern-computations.h"

namespace {

// The numpy module, imported when _ferns is loaded; its zeros function and dtypes
// are looked up in it at each call.
PyObject *numpy_module = nullptr;

// ---------------------------------------------------------------------------
// Documentation texts
// ---------------------------------------------------------------------------

#define FERNS_DOC_PARAMETERS "\n    Parameters\n    ----------\n"
// Each fragment is a plain string literal, so neighbouring ones in the arrays below join into one
// docstring at compile time. A text shared by several functions is edited in one place.
#define FERNS_DOC_RETURNS "\n    Returns\n    -------\n"
#define FERNS_DOC_END "    "

#define FERNS_LEAF_SUMMARY \
  "    Computes the leaf index of the fern where given instance falls in.\n"
#define FERNS_POPULATE_SUMMARY                                                    \
  "    Populates fern leafs using a set of training instances. The population\n"  \
  "    process consists in counting the number of instances of each class that\n" \
  "    falls in each leaf. The counts are stored in a matrix of integers with\n"  \
  "    2^depth (leafs) rows and and number of classes columns.\n"
#define FERNS_PROJS_SUMMARY                                                          \
  "    Computes the random projections of each instance given a set of features\n"   \
  "    for each depth level. The resulting matrix will have n_instances rows and\n"  \
  "    depth columns. The first column will be the projection for the first depth\n" \
  "    level, and so on.\n"

#define FERNS_ARG_INST \
  "    inst : given instance. An instance is an array of features (float values).\n"
#define FERNS_ARG_X_TRAINING "    X : the set of training instances.\n"
#define FERNS_ARG_X_PROJS "    X : the set of instances\n"
#define FERNS_ARG_Y "    y : target values, are the class of each instance.\n"
#define FERNS_ARG_N_CLASSES "    n_classes : number of different classes.\n"
#define FERNS_ARG_N_INSTANCES "    n_instances : number of instances.\n"
#define FERNS_ARG_N_INSTANCES_PROJS "    n_instances : the number of instances to project.\n"
#define FERNS_ARG_FEATURES_ARRAY \
  "    rnd_features : an array of random feature indexes of size the fern depth.\n"
#define FERNS_ARG_FEATURES_MATRIX \
  "    rnd_features : a matrix of random feature indexes of size the fern depth.\n"
#define FERNS_ARG_THRESHOLDS \
  "    rnd_thresholds : an array of random thresholds for making the decisions.\n"
#define FERNS_ARG_PROJ \
  "    rnd_proj : a matrix of random projections where to project each instance.\n"
#define FERNS_ARG_DEPTH "    depth : fern depth.\n"

#define FERNS_RESULT_LEAF "    leaf : leaf index where given instance falls in.\n"
#define FERNS_RESULT_LEAFS                                                         \
  "    leafs : a matrix containing the number of examples of each class in each\n" \
  "            leaf of the fern.\n"
#define FERNS_RESULT_PROJS "    projs : a matrix containing the projections of the instances.\n"

// The docstrings are arrays with static storage because the method tables and definitions below
// keep only a pointer to them; a text built at run time would have to outlive every function
// object.
const char kCompLeafDoc[] =
    "\n" FERNS_LEAF_SUMMARY FERNS_DOC_PARAMETERS FERNS_ARG_INST FERNS_ARG_FEATURES_ARRAY
        FERNS_ARG_THRESHOLDS FERNS_ARG_DEPTH FERNS_DOC_RETURNS FERNS_RESULT_LEAF FERNS_DOC_END;
const char kCompProjLeafDoc[] = "\n" FERNS_LEAF_SUMMARY FERNS_DOC_PARAMETERS FERNS_ARG_INST
    FERNS_ARG_THRESHOLDS FERNS_ARG_DEPTH FERNS_DOC_RETURNS FERNS_RESULT_LEAF FERNS_DOC_END;
const char kPopulateLeafsDoc[] =
    "\n" FERNS_POPULATE_SUMMARY FERNS_DOC_PARAMETERS FERNS_ARG_X_TRAINING FERNS_ARG_Y
        FERNS_ARG_N_CLASSES FERNS_ARG_N_INSTANCES FERNS_ARG_FEATURES_ARRAY FERNS_ARG_THRESHOLDS
            FERNS_ARG_DEPTH FERNS_DOC_RETURNS FERNS_RESULT_LEAFS FERNS_DOC_END;
const char kPopulateProjLeafsDoc[] = "\n" FERNS_POPULATE_SUMMARY FERNS_DOC_PARAMETERS
    FERNS_ARG_X_TRAINING FERNS_ARG_Y FERNS_ARG_N_CLASSES FERNS_ARG_N_INSTANCES FERNS_ARG_THRESHOLDS
        FERNS_ARG_DEPTH FERNS_DOC_RETURNS FERNS_RESULT_LEAFS FERNS_DOC_END;
const char kCompProjsDoc[] = "\n" FERNS_PROJS_SUMMARY FERNS_DOC_PARAMETERS FERNS_ARG_X_PROJS
    FERNS_ARG_FEATURES_MATRIX FERNS_ARG_PROJ FERNS_ARG_N_INSTANCES_PROJS FERNS_ARG_DEPTH
        FERNS_DOC_RETURNS FERNS_RESULT_PROJS FERNS_DOC_END;

// ---------------------------------------------------------------------------
// Argument lists
// ---------------------------------------------------------------------------

const char *const kCompLeafArguments[] = {"inst", "rnd_features", "rnd_thresholds", "depth"};
// The position of a name here is the index of its value in the values array that BindArguments
// fills. Inserting or moving a name means renumbering the values[...] uses in the matching
// function.
const char *const kCompProjLeafArguments[] = {"inst", "rnd_thresholds", "depth"};
const char *const kPopulateLeafsArguments[] = {
    "X", "y", "n_classes", "n_instances", "rnd_features", "rnd_thresholds", "depth"};
const char *const kPopulateProjLeafsArguments[] = {
    "X", "y", "n_classes", "n_instances", "rnd_thresholds", "depth"};
const char *const kCompProjsArguments[] = {"X", "rnd_features", "rnd_proj", "n_instances", "depth"};

// The parameter is a reference to an array, so the length comes from the type and passing a
// pointer does not compile. The result is a constant expression and can size the values arrays
// below.
template <typename T, size_t N>
constexpr int CountOf(T (&)[N]) {
  return static_cast<int>(N);
}

// The primary template answers kDoubleElement for every type without a specialization. A version
// for a further element type therefore needs its own specialization, or its buffers would be
// checked as doubles.
template <typename T>
constexpr ElementType kElementTypeOf = kDoubleElement;
template <>
constexpr ElementType kElementTypeOf<int64_t> = kLongElement;

// Array arguments are requested writable, as the module always has; the
// computations only read them.
constexpr bool kWritableArrays = true;

// `y` must be a NumPy array (a subclass too) or None; tested after every other
// argument was converted.
bool CheckLabels(PyObject *y) {
  // None passes here although it has no labels: AddOneToCount then fails with Python's own
  // TypeError when it indexes None for the first instance, and with n_instances 0 it is never
  // touched.
  if (y == Py_None || PyArray_Check(y)) return true;
  PyErr_Format(PyExc_TypeError,
               "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)", "y",
               PyArray_Type.tp_name, Py_TYPE(y)->tp_name);
  return false;
}

// ---------------------------------------------------------------------------
// The versions of each function
// ---------------------------------------------------------------------------

template <typename T>
PyObject *CompLeafVersion(const char *name, PyObject *args, PyObject *kwargs) {
  // The entries are borrowed from args and kwargs, which the caller keeps alive during the call,
  // so nothing here releases them.
  PyObject *values[CountOf(kCompLeafArguments)];
  if (!BindArguments(name, kCompLeafArguments, CountOf(kCompLeafArguments), args, kwargs, values)) {
    return nullptr;
  }
  // The records are declared ahead of the conversions so that their destructors run on every
  // return below. If the third array is refused, the buffers already held for the first two are
  // released.
  ArrayArgument inst;
  ArrayArgument rnd_features;
  ArrayArgument rnd_thresholds;
  int depth;
  // The chain stops at the first refusal, so with several bad arguments the leftmost one is
  // reported. depth has no value until the whole chain has succeeded, and it is not read before
  // that.
  if (!ConvertArray(values[0], 1, kElementTypeOf<T>, kWritableArrays, &inst) ||
      !ConvertArray(values[1], 1, kLongElement, kWritableArrays, &rnd_features) ||
      !ConvertArray(values[2], 1, kDoubleElement, kWritableArrays, &rnd_thresholds) ||
      !ConvertInt32(values[3], &depth)) {
    return nullptr;
  }
  // Written only when ComputeLeaf returns true; on false the Python exception is already set and
  // NULL passes it on.
  int32_t leaf;
  if (!ComputeLeaf<T>(inst.view, rnd_features.view, rnd_thresholds.view, depth, &leaf)) {
    return nullptr;
  }
  return PyLong_FromLong(leaf);
}

// Projection ferns exist for double data only, so this is a direct entry point with a fixed error
// name instead of a template behind a two-variant function. With no rnd_features in the list, the
// thresholds are values[1] and depth is values[2].
PyObject *CompProjLeaf(PyObject *, PyObject *args, PyObject *kwargs) {
  PyObject *values[CountOf(kCompProjLeafArguments)];
  if (!BindArguments("c_comp_proj_leaf", kCompProjLeafArguments, CountOf(kCompProjLeafArguments),
                     args, kwargs, values)) {
    return nullptr;
  }
  ArrayArgument inst;
  ArrayArgument rnd_thresholds;
  int depth;
  if (!ConvertArray(values[0], 1, kDoubleElement, kWritableArrays, &inst) ||
      !ConvertArray(values[1], 1, kDoubleElement, kWritableArrays, &rnd_thresholds) ||
      !ConvertInt32(values[2], &depth)) {
    return nullptr;
  }
  int32_t leaf;
  if (!ComputeProjectionLeaf(inst.view, rnd_thresholds.view, depth, &leaf)) return nullptr;
  return PyLong_FromLong(leaf);
}

template <typename T>
PyObject *PopulateLeafsVersion(const char *name, PyObject *args, PyObject *kwargs) {
  PyObject *values[CountOf(kPopulateLeafsArguments)];
  if (!BindArguments(name, kPopulateLeafsArguments, CountOf(kPopulateLeafsArguments), args, kwargs,
                     values)) {
    return nullptr;
  }
  ArrayArgument X;
  int64_t n_classes;
  int64_t n_instances;
  ArrayArgument rnd_features;
  ArrayArgument rnd_thresholds;
  int depth;
  // values[1], the labels, is left out of its place in the order and tested last, so a bad depth
  // is reported before a bad y. It stays a Python object because the labels are read through
  // Python indexing, not through a strided view.
  if (!ConvertArray(values[0], 2, kElementTypeOf<T>, kWritableArrays, &X) ||
      !ConvertInt64(values[2], &n_classes) || !ConvertInt64(values[3], &n_instances) ||
      !ConvertArray(values[4], 1, kLongElement, kWritableArrays, &rnd_features) ||
      !ConvertArray(values[5], 1, kDoubleElement, kWritableArrays, &rnd_thresholds) ||
      !ConvertInt32(values[6], &depth) || !CheckLabels(values[1])) {
    return nullptr;
  }
  // The result is a new reference or NULL with the error set, and either goes to Python unchanged.
  // The array buffers are released only after it has been computed.
  return PopulateLeafs<T>(numpy_module, X.view, values[1], n_classes, n_instances,
                          rnd_features.view, rnd_thresholds.view, depth);
}

PyObject *PopulateProjLeafs(PyObject *, PyObject *args, PyObject *kwargs) {
  PyObject *values[CountOf(kPopulateProjLeafsArguments)];
  if (!BindArguments("c_populate_proj_leafs", kPopulateProjLeafsArguments,
                     CountOf(kPopulateProjLeafsArguments), args, kwargs, values)) {
    return nullptr;
  }
  ArrayArgument X;
  int64_t n_classes;
  int64_t n_instances;
  ArrayArgument rnd_thresholds;
  int depth;
  // The indexes from 4 on differ from those in PopulateLeafsVersion: without rnd_features, the
  // thresholds are values[4] and depth is values[5].
  if (!ConvertArray(values[0], 2, kDoubleElement, kWritableArrays, &X) ||
      !ConvertInt64(values[2], &n_classes) || !ConvertInt64(values[3], &n_instances) ||
      !ConvertArray(values[4], 1, kDoubleElement, kWritableArrays, &rnd_thresholds) ||
      !ConvertInt32(values[5], &depth) || !CheckLabels(values[1])) {
    return nullptr;
  }
  return PopulateProjectionLeafs(numpy_module, X.view, values[1], n_classes, n_instances,
                                 rnd_thresholds.view, depth);
}

// Both rnd_features and rnd_proj are 2-D here, one row per depth level and one column per term of
// the sum. Their shapes are not compared with each other or with depth at this point;
// ComputeProjections checks each index as it reads.
template <typename T>
PyObject *CompProjsVersion(const char *name, PyObject *args, PyObject *kwargs) {
  PyObject *values[CountOf(kCompProjsArguments)];
  if (!BindArguments(name, kCompProjsArguments, CountOf(kCompProjsArguments), args, kwargs,
                     values)) {
    return nullptr;
  }
  ArrayArgument X;
  ArrayArgument rnd_features;
  ArrayArgument rnd_proj;
  int64_t n_instances;
  int depth;
  if (!ConvertArray(values[0], 2, kElementTypeOf<T>, kWritableArrays, &X) ||
      !ConvertArray(values[1], 2, kLongElement, kWritableArrays, &rnd_features) ||
      !ConvertArray(values[2], 2, kDoubleElement, kWritableArrays, &rnd_proj) ||
      !ConvertInt64(values[3], &n_instances) || !ConvertInt32(values[4], &depth)) {
    return nullptr;
  }
  return ComputeProjections<T>(numpy_module, X.view, rnd_features.view, rnd_proj.view, n_instances,
                               depth);
}

// The C entry points of the versions, under the names their errors carry.
PyObject *CompLeafDouble(PyObject *, PyObject *args, PyObject *kwargs) {
  // The name given here appears in the binding errors, so a call of c_comp_leaf that lacks an
  // argument is reported under c_comp_leaf_double when the double version was picked.
  return CompLeafVersion<double>("c_comp_leaf_double", args, kwargs);
}
PyObject *CompLeafLong(PyObject *, PyObject *args, PyObject *kwargs) {
  return CompLeafVersion<int64_t>("c_comp_leaf_long", args, kwargs);
}
PyObject *PopulateLeafsDouble(PyObject *, PyObject *args, PyObject *kwargs) {
  return PopulateLeafsVersion<double>("c_populate_leafs_double", args, kwargs);
}
PyObject *PopulateLeafsLong(PyObject *, PyObject *args, PyObject *kwargs) {
  return PopulateLeafsVersion<int64_t>("c_populate_leafs_long", args, kwargs);
}
PyObject *CompProjsDouble(PyObject *, PyObject *args, PyObject *kwargs) {
  return CompProjsVersion<double>("c_comp_projs_double", args, kwargs);
}
PyObject *CompProjsLong(PyObject *, PyObject *args, PyObject *kwargs) {
  return CompProjsVersion<int64_t>("c_comp_projs_long", args, kwargs);
}

// A keyword-taking C function as the PyCFunction a PyMethodDef stores; the cast
// goes through void (*)(void), the one function type GCC lets any other become.
using KeywordFunction = PyObject *(*)(PyObject *, PyObject *, PyObject *);
// The table entry must carry METH_VARARGS | METH_KEYWORDS. Those flags tell the interpreter to
// call the stored pointer with three arguments again; with other flags it would be called through
// the wrong signature.
PyCFunction AsMethod(KeywordFunction function) {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(function));
}

// ---------------------------------------------------------------------------
// Two-variant functions
// ---------------------------------------------------------------------------

// Version numbers, the order of TwoVariantDefinition::versions.
enum VersionId { kNoVersion = -1, kDoubleVersion = 0, kLongVersion = 1 };
// Indexed by VersionId, and the source of both the subscript keys and the __signatures__ keys, so
// its order has to match the versions arrays.
const char *const kVersionNames[] = {"double", "long"};

// Constant description of one two-variant function. Function objects keep a pointer to it and
// their builtin versions keep pointers to its PyMethodDef entries, so a definition has to outlive
// all of them.
struct TwoVariantDefinition {
  const char *name;
  const char *doc;
  const char *first_argument;  // the keyword the first argument may come by
  // Used only in the error text for a call without a first argument; the real count check is made
  // by BindArguments in the chosen version.
  int n_arguments;
  int ndim;                 // declared dimensions of the first argument
  PyMethodDef versions[2];  // double, long
};

// One row per public function; module loading walks this table, so a new row is enough to publish
// another one. The dimension number must agree with what the versions pass to ConvertArray for
// values[0], or a first argument accepted during selection would be refused by the version it
// selects.
TwoVariantDefinition two_variant_definitions[] = {
    {"c_comp_leaf",
     kCompLeafDoc,
     "inst",
     CountOf(kCompLeafArguments),
     1,
     {{"c_comp_leaf_double", AsMethod(CompLeafDouble), METH_VARARGS | METH_KEYWORDS, kCompLeafDoc},
      {"c_comp_leaf_long", AsMethod(CompLeafLong), METH_VARARGS | METH_KEYWORDS, kCompLeafDoc}}},
    {"c_populate_leafs",
     kPopulateLeafsDoc,
     "X",
     CountOf(kPopulateLeafsArguments),
     2,
     {{"c_populate_leafs_double", AsMethod(PopulateLeafsDouble), METH_VARARGS | METH_KEYWORDS,
       kPopulateLeafsDoc},
      {"c_populate_leafs_long", AsMethod(PopulateLeafsLong), METH_VARARGS | METH_KEYWORDS,
       kPopulateLeafsDoc}}},
    {"c_comp_projs",
     kCompProjsDoc,
     "X",
     CountOf(kCompProjsArguments),
     2,
     {{"c_comp_projs_double", AsMethod(CompProjsDouble), METH_VARARGS | METH_KEYWORDS,
       kCompProjsDoc},
      {"c_comp_projs_long", AsMethod(CompProjsLong), METH_VARARGS | METH_KEYWORDS, kCompProjsDoc}}},
};

// Instances are handled as PyObject pointers and cast back to this type, which works only while
// ob_base is the first member.
struct TwoVariantFunction {
  PyObject ob_base;  // what PyObject_HEAD expands to
  const TwoVariantDefinition *definition;
  // Owned references, in VersionId order. They are NULL until NewTwoVariantFunction has made them,
  // which the deallocator has to allow for.
  PyObject *versions[2];  // the versions as builtin functions
  PyObject *module_name;
};

// Picks the version for `first`: a NumPy array of the declared dimensions with an
// 8-byte float or signed-integer dtype, None (double), or any object whose
// memoryview has 8-byte items, the declared dimensions and a double or signed
// 64-bit integer format (read-only buffers qualify here). Returns false only for an
// error that must reach the caller; *version is kNoVersion when nothing matched.
bool SelectVersion(PyObject *first, int ndim, VersionId *version) {
  *version = kNoVersion;
  // -1 means the item size is not known yet. A NumPy array supplies it from its dtype; for other
  // objects it is taken from the memoryview further down.
  Py_ssize_t item_size = -1;
  if (PyArray_Check(first)) {
    PyArrayObject *array = reinterpret_cast<PyArrayObject *>(first);
    const char kind = PyArray_DESCR(array)->kind;
    item_size = PyArray_ITEMSIZE(array);
    // Only the kind and size of the dtype are compared, not its byte order, so a big-endian
    // float64 array selects the double version here and is then refused by that version's
    // ConvertArray. A float32 array has 4-byte items and falls through to the end without a match.
    if (item_size == 8 && PyArray_NDIM(array) == ndim) {
      if (kind == 'f') {
        *version = kDoubleVersion;
        return true;
      }
      if (kind == 'i') {
        *version = kLongVersion;
        return true;
      }
    }
  }
  if (first == Py_None) {
    *version = kDoubleVersion;
    return true;
  }
  // Reached by objects that are not NumPy arrays and by arrays the dtype test did not settle, such
  // as unsigned 64-bit ones.
  const PyRef view(PyMemoryView_FromObject(first));
  if (!view) {
    // A list has no buffer and gives TypeError; a datetime64 array cannot be exported and gives
    // ValueError. Both just mean that no version fits, so the error is cleared and the caller
    // raises its own. Anything else, such as MemoryError, is passed on.
    if (PyErr_ExceptionMatches(PyExc_ValueError) || PyErr_ExceptionMatches(PyExc_TypeError)) {
      PyErr_Clear();
      return true;
    }
    return false;
  }
  // Points into the memoryview object, so it may be used only while view is alive.
  const Py_buffer *buffer = PyMemoryView_GET_BUFFER(view.get());
  if (item_size == -1) item_size = buffer->itemsize;
  if (item_size != 8 || buffer->ndim != ndim) return true;
  const ElementType candidates[] = {kDoubleElement, kLongElement};
  const VersionId ids[] = {kDoubleVersion, kLongVersion};
  // ConvertArray itself serves as the format test, so selection and conversion agree on which
  // formats count as double or long. The probe asks for a read-only buffer; a buffer that cannot
  // be written gets through here and is refused by the version's own writable request.
  for (int c = 0; c < 2; c++) {
    ArrayArgument probe;
    if (ConvertArray(view.get(), ndim, candidates[c], false, &probe)) {
      *version = ids[c];
      return true;
    }
    // A failed probe leaves its exception set. It must be gone before the next probe and before
    // returning true, because a call that succeeds with an exception pending is an error in
    // Python.
    PyErr_Clear();
  }
  return true;
}

// Looks only at the first argument to choose a version, then forwards args and kwargs untouched.
// Missing, duplicate and unknown arguments are therefore reported by the version's BindArguments.
PyObject *TwoVariantCall(PyObject *self, PyObject *args, PyObject *kwargs) {
  const TwoVariantFunction *function = reinterpret_cast<TwoVariantFunction *>(self);
  const TwoVariantDefinition *definition = function->definition;
  const Py_ssize_t n_positional = PyTuple_GET_SIZE(args);
  PyObject *first = nullptr;
  // Both lookups give borrowed references. A positional argument takes precedence; if the same
  // argument also comes by keyword, the version reports the duplicate.
  if (n_positional > 0) {
    first = PyTuple_GET_ITEM(args, 0);
  } else if (kwargs != nullptr) {
    first = PyDict_GetItemString(kwargs, definition->first_argument);
  }
  // The count covers positional arguments only, so c_comp_leaf(depth=3) says "Expected at least 4
  // arguments, got 0".
  if (first == nullptr) {
    PyErr_Format(PyExc_TypeError, "Expected at least %d argument%s, got %d",
                 definition->n_arguments, definition->n_arguments == 1 ? "" : "s",
                 static_cast<int>(n_positional));
    return nullptr;
  }
  VersionId version;
  if (!SelectVersion(first, definition->ndim, &version)) return nullptr;
  if (version == kNoVersion) {
    PyErr_SetString(PyExc_TypeError, "No matching signature found");
    return nullptr;
  }
  // The version number is used directly as the array index, which is why kNoVersion (-1) has to be
  // ruled out first.
  return PyObject_Call(function->versions[version], args, kwargs);
}

// function["double"] and function["long"] give the versions; any other key raises
// KeyError.
PyObject *TwoVariantSubscript(PyObject *self, PyObject *key) {
  const TwoVariantFunction *function = reinterpret_cast<TwoVariantFunction *>(self);
  // The comparison below accepts only str objects, so keys of other types skip the loop and go
  // straight to the KeyError.
  if (PyUnicode_Check(key)) {
    for (int v = 0; v < 2; v++) {
      if (PyUnicode_CompareWithASCIIString(key, kVersionNames[v]) == 0) {
        // The caller receives a reference of its own, while the object keeps the one it holds.
        Py_INCREF(function->versions[v]);
        return function->versions[v];
      }
    }
  }
  PyErr_SetObject(PyExc_KeyError, key);
  return nullptr;
}

// Also runs on a half-built object when NewTwoVariantFunction fails, hence the decrefs that accept
// NULL. PyObject_Free matches the PyObject_New that allocated the object.
void TwoVariantDealloc(PyObject *self) {
  TwoVariantFunction *function = reinterpret_cast<TwoVariantFunction *>(self);
  Py_XDECREF(function->versions[0]);
  Py_XDECREF(function->versions[1]);
  Py_XDECREF(function->module_name);
  PyObject_Free(self);
}

PyObject *TwoVariantRepr(PyObject *self) {
  return PyUnicode_FromFormat("<function %s>",
                              reinterpret_cast<TwoVariantFunction *>(self)->definition->name);
}

PyObject *TwoVariantGetName(PyObject *self, void *) {
  return PyUnicode_FromString(reinterpret_cast<TwoVariantFunction *>(self)->definition->name);
}

// The text is read through the definition because all the two-variant functions share one type,
// and a docstring on the type could not differ between them.
PyObject *TwoVariantGetDoc(PyObject *self, void *) {
  return PyUnicode_FromString(reinterpret_cast<TwoVariantFunction *>(self)->definition->doc);
}

PyObject *TwoVariantGetModule(PyObject *self, void *) {
  PyObject *name = reinterpret_cast<TwoVariantFunction *>(self)->module_name;
  Py_INCREF(name);
  return name;
}

// Maps each version name to its function, as the keys the subscript accepts.
PyObject *TwoVariantGetSignatures(PyObject *self, void *) {
  // The dictionary is built anew at each access, so a script that changes it does not alter the
  // function. It takes its own references to the versions.
  const TwoVariantFunction *function = reinterpret_cast<TwoVariantFunction *>(self);
  PyRef signatures(PyDict_New());
  if (!signatures) return nullptr;
  for (int v = 0; v < 2; v++) {
    if (PyDict_SetItemString(signatures.get(), kVersionNames[v], function->versions[v]) != 0) {
      return nullptr;
    }
  }
  return signatures.release();
}

// Pickles and copies by reference, as the module-level name, like any function.
PyObject *TwoVariantReduce(PyObject *self, PyObject *) { return TwoVariantGetName(self, nullptr); }

// A string returned from __reduce__ is taken by pickle as a global name, looked up in the module
// that __module__ names. For c_comp_leaf that is the attribute c_comp_leaf of _ferns, so the name
// in the definition must equal the name the module publishes.
PyMethodDef two_variant_methods[] = {
    {"__reduce__", TwoVariantReduce, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// Only the subscript slot is filled: len() and item assignment on a function raise TypeError.
PyMappingMethods two_variant_mapping{nullptr, TwoVariantSubscript, nullptr};

// No entry has a setter, so assigning to one of these attributes from Python raises
// AttributeError.
PyGetSetDef two_variant_getset[] = {
    {"__name__", TwoVariantGetName, nullptr, nullptr, nullptr},
    {"__qualname__", TwoVariantGetName, nullptr, nullptr, nullptr},
    {"__doc__", TwoVariantGetDoc, nullptr, nullptr, nullptr},
    {"__module__", TwoVariantGetModule, nullptr, nullptr, nullptr},
    {"__signatures__", TwoVariantGetSignatures, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The type of the two-variant functions, filled in when the module loads.
PyTypeObject two_variant_type{};

bool ReadyTwoVariantType() {
  // A repeated call in the same process leaves the finished type alone, since existing function
  // objects may already depend on it.
  if (two_variant_type.tp_flags & Py_TPFLAGS_READY) return true;
  // A static type starts with one reference that is never dropped.
  Py_SET_REFCNT(reinterpret_cast<PyObject *>(&two_variant_type), 1);
  // The slots have to be set before PyType_Ready, which builds the type's attribute dictionary
  // from them and inherits the empty ones from object.
  two_variant_type.tp_name = "_ferns.two_variant_function";
  two_variant_type.tp_basicsize = sizeof(TwoVariantFunction);
  two_variant_type.tp_dealloc = TwoVariantDealloc;
  two_variant_type.tp_repr = TwoVariantRepr;
  two_variant_type.tp_as_mapping = &two_variant_mapping;
  two_variant_type.tp_call = TwoVariantCall;
  // Only the module makes instances: one made from Python would have no definition.
  two_variant_type.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION;
  two_variant_type.tp_methods = two_variant_methods;
  two_variant_type.tp_getset = two_variant_getset;
  return PyType_Ready(&two_variant_type) == 0;
}

PyObject *NewTwoVariantFunction(const TwoVariantDefinition *definition, PyObject *module_name) {
  TwoVariantFunction *function = PyObject_New(TwoVariantFunction, &two_variant_type);
  if (function == nullptr) return nullptr;
  function->definition = definition;
  // PyObject_New sets up only the object header. The fields need values before owner exists,
  // because from then on a failure runs TwoVariantDealloc, which reads them.
  function->versions[0] = function->versions[1] = nullptr;
  Py_INCREF(module_name);
  function->module_name = module_name;
  // Takes over the single reference, so a failed version below frees the object together with
  // whatever it already holds.
  PyRef owner(reinterpret_cast<PyObject *>(function));
  for (int v = 0; v < 2; v++) {
    // PyMethodDef::ml_meth of a keyword-taking function is stored as a
    // PyCFunction; the definitions live for the whole process.
    function->versions[v] = PyCFunction_NewEx(const_cast<PyMethodDef *>(&definition->versions[v]),
                                              nullptr, module_name);
    if (function->versions[v] == nullptr) return nullptr;
  }
  return owner.release();
}

// ---------------------------------------------------------------------------
// The module
// ---------------------------------------------------------------------------

PyMethodDef module_methods[] = {
    {"c_comp_proj_leaf", AsMethod(CompProjLeaf), METH_VARARGS | METH_KEYWORDS, kCompProjLeafDoc},
    {"c_populate_proj_leafs", AsMethod(PopulateProjLeafs), METH_VARARGS | METH_KEYWORDS,
     kPopulateProjLeafsDoc},
    {nullptr, nullptr, 0, nullptr},
};

// Lists only the two functions without versions; the other three are added during initialization.
// The size -1 declares that the module keeps its state in globals, here numpy_module and
// two_variant_type.
PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT,
    "_ferns",
    nullptr,
    -1,
    module_methods,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

// Module entry: imports NumPy with its C interface (NumPy's own error makes the
// import of _ferns fail) and fills the namespace with the five functions.
PyMODINIT_FUNC PyInit__ferns(void) {
  // Fills the table of NumPy's C functions and types. PyArray_Check and PyArray_Type read that
  // table, so this must come before any function of the module can be called.
  if (_import_array() < 0) return nullptr;
  // The reference is held for the rest of the process; the test keeps a second initialization from
  // taking another one.
  if (numpy_module == nullptr) {
    numpy_module = PyImport_ImportModule("numpy");
    if (numpy_module == nullptr) return nullptr;
  }
  // Has to precede the loop below, which allocates objects of this type.
  if (!ReadyTwoVariantType()) return nullptr;
  PyRef module(PyModule_Create(&module_definition));
  if (!module) return nullptr;
  const PyRef module_name(PyUnicode_FromString("_ferns"));
  if (!module_name) return nullptr;
  // Iterates by reference because each function stores the address of its definition; the address
  // of a loop copy would dangle after the iteration.
  for (const TwoVariantDefinition &definition : two_variant_definitions) {
    PyObject *function = NewTwoVariantFunction(&definition, module_name.get());
    if (function == nullptr) return nullptr;
    // PyModule_AddObject takes over the reference only when it succeeds, so the failure branch has
    // to drop it by hand.
    if (PyModule_AddObject(module.get(), definition.name, function) != 0) {
      Py_DECREF(function);
      return nullptr;
    }
  }
  return module.release();
}
