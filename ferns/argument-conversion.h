// Argument binding and conversion for the functions of the _ferns module.
//
// The functions take their arguments by position or by keyword; array arguments
// become strided views of the caller's buffer (held for the length of the call)
// and integer arguments become native integers. Every failure sets a Python
// exception whose type and text match the ones the module documents, and the
// converting function returns false.
#pragma once

#include <Python.h>

#include <cstdint>
#include <memory>

#include "ferns/fern-computations.h"

// Owned reference to a Python object, released when it goes out of scope.
struct PyObjectDecref {
  void operator()(PyObject *object) const { Py_XDECREF(object); }
};
using PyRef = std::unique_ptr<PyObject, PyObjectDecref>;

// The buffer behind one array argument. Filled by ConvertArray; the destructor
// releases the buffer, so the view stays valid exactly as long as this record.
struct ArrayArgument {
  Py_buffer buffer;
  bool held = false;
  StridedView view = {nullptr, 0, {0, 0}, {0, 0}};

  ArrayArgument() = default;
  ArrayArgument(const ArrayArgument &) = delete;
  ArrayArgument &operator=(const ArrayArgument &) = delete;
  ~ArrayArgument() {
    if (held) PyBuffer_Release(&buffer);
  }
};

// Turns `object` into a strided view of `ndim` dimensions (1 or 2) of `type`
// elements. None gives a view without elements and is never refused. Otherwise
// the object's buffer is requested as a strided, direct buffer with its format,
// writable when `writable` is true (the request's own error on refusal), and then
// checked: ValueError "Buffer has wrong number of dimensions (expected %d, got
// %d)", ValueError "Buffer dtype mismatch, expected %s%s%s but got %s", ValueError
// "Big-endian buffer not supported on little-endian compiler" for a byte order
// this machine does not read.
bool ConvertArray(PyObject *object, int ndim, ElementType type, bool writable,
                  ArrayArgument *argument);

// Converts an integer argument: a Python int as it is, any other object through
// its __int__ (a float truncates toward zero); TypeError "an integer is required"
// for an object without one. OverflowError "value too large to convert to int"
// outside the 32-bit range; the host's own OverflowError outside the 64-bit range.
bool ConvertInt32(PyObject *object, int *value);

// As ConvertInt32 for a 64-bit signed argument.
bool ConvertInt64(PyObject *object, int64_t *value);

// Binds positional `args` and keyword `kwargs` (may be NULL) to the `n_names`
// arguments named `names` of function `function`; all are required. On success
// values[i] is a borrowed reference to argument i. Refusals raise TypeError with
// the texts "%.200s() takes %.8s %zd positional argument%.1s (%zd given)",
// "%s() got an unexpected keyword argument '%U'" and
// "%s() got multiple values for keyword argument '%U'".
bool BindArguments(const char *function, const char *const *names, int n_names, PyObject *args,
                   PyObject *kwargs, PyObject **values);
