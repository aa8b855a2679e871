// Argument binding and conversion for the functions of the _ferns module.
#include "ferns/argument-conversion.h"

#include <climits>
#include <cstring>

namespace {

// Element size of every array the module reads: double and 64-bit long.
constexpr Py_ssize_t kElementSize = 8;

// Type group of a struct-module format character, as buffer formats use them:
// 'I' signed integer, 'U' unsigned integer, 'R' real, 'C' complex, 'H' character,
// 'O' Python object, 'P' pointer, 0 for anything else.
char TypeGroup(char code, bool is_complex) {
  switch (code) {
    case 'c':
      return 'H';
    case 'b':
    case 'h':
    case 'i':
    case 'l':
    case 'q':
    case 's':
    case 'p':
      return 'I';
    case '?':
    case 'B':
    case 'H':
    case 'I':
    case 'L':
    case 'Q':
      return 'U';
    case 'f':
    case 'd':
    case 'g':
      return is_complex ? 'C' : 'R';
    case 'O':
      return 'O';
    case 'P':
      return 'P';
    default:
      return 0;
  }
}

// Size in bytes of a format character: the native size after '@' or '^' (or no
// prefix), the standard size of the struct module after '=', '<', '>' or '!'.
Py_ssize_t TypeSize(char code, bool native, bool is_complex) {
  const Py_ssize_t factor = is_complex ? 2 : 1;
  switch (code) {
    case 'c':
    case 'b':
    case 'B':
    case 's':
    case 'p':
    case '?':
      return 1;
    case 'h':
    case 'H':
      return 2;
    case 'i':
    case 'I':
      return 4;
    case 'l':
    case 'L':
      return native ? static_cast<Py_ssize_t>(sizeof(long)) : 4;
    case 'q':
    case 'Q':
      return 8;
    case 'f':
      return 4 * factor;
    case 'd':
      return 8 * factor;
    case 'g':
      return (native ? static_cast<Py_ssize_t>(sizeof(long double)) : 16) * factor;
    case 'O':
    case 'P':
      return static_cast<Py_ssize_t>(sizeof(void *));
    default:
      return 0;
  }
}

// Name of the element type a format character denotes, quoted where it is a C
// type name ("'float'"), as the dtype-mismatch message prints it.
const char *DescribeTypeCode(char code, bool is_complex) {
  switch (code) {
    case 'c':
      return "'char'";
    case 'b':
      return "'signed char'";
    case 'B':
      return "'unsigned char'";
    case 'h':
      return "'short'";
    case 'H':
      return "'unsigned short'";
    case 'i':
      return "'int'";
    case 'I':
      return "'unsigned int'";
    case 'l':
      return "'long'";
    case 'L':
      return "'unsigned long'";
    case 'q':
      return "'long long'";
    case 'Q':
      return "'unsigned long long'";
    case '?':
      return "'bool'";
    case 'f':
      return is_complex ? "'complex float'" : "'float'";
    case 'd':
      return is_complex ? "'complex double'" : "'double'";
    case 'g':
      return is_complex ? "'complex long double'" : "'long double'";
    case 'T':
      return "a struct";
    case 'O':
      return "Python object";
    case 'P':
      return "a pointer";
    case 's':
    case 'p':
      return "a string";
    case 0:
      return "end";
    default:
      return "unparseable format string";
  }
}

const char *ElementTypeName(ElementType type) {
  switch (type) {
    case kDoubleElement:
      return "double";
    case kLongElement:
      return "long";
  }
  return "";
}

// Checks that a buffer format names one element of `type`: a double ('d', or 'f'
// or 'g' of the same size) or a signed 64-bit integer ('l' or 'q' of that size).
bool CheckFormat(const char *format, ElementType type) {
  // A buffer without a format holds unsigned bytes.
  const char *at = format != nullptr ? format : "B";
  bool native = true;
  if (*at == '@' || *at == '^' || *at == '=' || *at == '<' || *at == '>' || *at == '!') {
    if (*at == '>' || *at == '!') {
      PyErr_SetString(PyExc_ValueError,
                      "Big-endian buffer not supported on little-endian compiler");
      return false;
    }
    native = (*at == '@' || *at == '^');
    at++;
  }
  bool is_complex = false;
  if (*at == 'Z') {
    is_complex = true;
    at++;
  }
  const char code = *at;
  const char wanted_group = type == kDoubleElement ? 'R' : 'I';
  if (TypeGroup(code, is_complex) != wanted_group ||
      TypeSize(code, native, is_complex) != kElementSize) {
    PyErr_Format(PyExc_ValueError, "Buffer dtype mismatch, expected %s%s%s but got %s", "'",
                 ElementTypeName(type), "'", DescribeTypeCode(code, is_complex));
    return false;
  }
  // One element per item: anything after the type character is a second field.
  if (at[1] != '\0') {
    PyErr_Format(PyExc_ValueError, "Buffer dtype mismatch, expected %s%s%s but got %s", "", "end",
                 "", DescribeTypeCode(at[1] == 'Z' ? at[2] : at[1], at[1] == 'Z'));
    return false;
  }
  return true;
}

// Converts an object that is not a Python int through its __int__.
PyObject *IntegerOf(PyObject *object) {
  if (PyLong_Check(object)) {
    Py_INCREF(object);
    return object;
  }
  PyNumberMethods *number = Py_TYPE(object)->tp_as_number;
  if (number == nullptr || number->nb_int == nullptr) {
    PyErr_SetString(PyExc_TypeError, "an integer is required");
    return nullptr;
  }
  PyObject *result = number->nb_int(object);
  if (result != nullptr && !PyLong_Check(result)) {
    PyErr_Format(PyExc_TypeError, "__int__ returned non-int (type %.200s)",
                 Py_TYPE(result)->tp_name);
    Py_DECREF(result);
    return nullptr;
  }
  return result;
}

bool NameMatches(PyObject *key, const char *name) {
  return PyUnicode_CompareWithASCIIString(key, name) == 0;
}

bool RaiseArgumentCount(const char *function, int n_names, Py_ssize_t given) {
  PyErr_Format(PyExc_TypeError, "%.200s() takes %.8s %zd positional argument%.1s (%zd given)",
               function, "exactly", static_cast<Py_ssize_t>(n_names), n_names == 1 ? "" : "s",
               given);
  return false;
}

}  // namespace

bool ConvertArray(PyObject *object, int ndim, ElementType type, bool writable,
                  ArrayArgument *argument) {
  StridedView &view = argument->view;
  view.ndim = ndim;
  if (object == Py_None) {
    view.data = nullptr;
    view.shape[0] = view.shape[1] = 0;
    view.strides[0] = view.strides[1] = 0;
    return true;
  }
  // Strides, no sub-offsets (direct), format; writable on request.
  const int flags = writable ? PyBUF_RECORDS : PyBUF_RECORDS_RO;
  if (PyObject_GetBuffer(object, &argument->buffer, flags) != 0) return false;
  argument->held = true;
  const Py_buffer &buffer = argument->buffer;
  if (buffer.ndim != ndim) {
    PyErr_Format(PyExc_ValueError, "Buffer has wrong number of dimensions (expected %d, got %d)",
                 ndim, buffer.ndim);
    return false;
  }
  if (!CheckFormat(buffer.format, type)) return false;
  if (buffer.itemsize != kElementSize) {
    PyErr_Format(PyExc_ValueError,
                 "Item size of buffer (%zd byte%s) does not match size of '%s' (%zd byte%s)",
                 buffer.itemsize, buffer.itemsize == 1 ? "" : "s", ElementTypeName(type),
                 kElementSize, "s");
    return false;
  }
  view.data = static_cast<const char *>(buffer.buf);
  view.shape[1] = 1;
  view.strides[1] = kElementSize;
  for (int axis = 0; axis < ndim; axis++) {
    if (buffer.suboffsets != nullptr && buffer.suboffsets[axis] >= 0) {
      PyErr_Format(PyExc_ValueError, "Buffer not compatible with direct access in dimension %d.",
                   axis);
      return false;
    }
    view.shape[axis] = buffer.shape[axis];
  }
  if (buffer.strides != nullptr) {
    for (int axis = 0; axis < ndim; axis++) view.strides[axis] = buffer.strides[axis];
  } else {
    // An exporter may leave strides out for a C-contiguous buffer.
    view.strides[ndim - 1] = kElementSize;
    if (ndim == 2) view.strides[0] = kElementSize * view.shape[1];
  }
  return true;
}

bool ConvertInt64(PyObject *object, int64_t *value) {
  const PyRef integer(IntegerOf(object));
  if (!integer) return false;
  const long result = PyLong_AsLong(integer.get());
  if (result == -1 && PyErr_Occurred()) return false;
  *value = result;
  return true;
}

bool ConvertInt32(PyObject *object, int *value) {
  int64_t wide;
  if (!ConvertInt64(object, &wide)) return false;
  if (wide < INT_MIN || wide > INT_MAX) {
    PyErr_SetString(PyExc_OverflowError, "value too large to convert to int");
    return false;
  }
  *value = static_cast<int>(wide);
  return true;
}

bool BindArguments(const char *function, const char *const *names, int n_names, PyObject *args,
                   PyObject *kwargs, PyObject **values) {
  const Py_ssize_t n_positional = PyTuple_GET_SIZE(args);
  const bool has_keywords = kwargs != nullptr && PyDict_GET_SIZE(kwargs) > 0;
  if (n_positional > n_names || (!has_keywords && n_positional != n_names)) {
    return RaiseArgumentCount(function, n_names, n_positional);
  }
  for (Py_ssize_t i = 0; i < n_positional; i++) values[i] = PyTuple_GET_ITEM(args, i);
  if (!has_keywords) return true;

  // The remaining arguments come from the keywords, in list order; the first one
  // missing reports how many were filled before it.
  Py_ssize_t keywords_left = PyDict_GET_SIZE(kwargs);
  for (Py_ssize_t i = n_positional; i < n_names; i++) {
    PyObject *value = PyDict_GetItemString(kwargs, names[i]);
    if (value == nullptr) {
      if (PyErr_Occurred()) return false;
      return RaiseArgumentCount(function, n_names, i);
    }
    values[i] = value;
    keywords_left--;
  }
  if (keywords_left == 0) return true;

  // Some keyword is not one of the arguments taken from the keywords.
  Py_ssize_t position = 0;
  PyObject *key;
  PyObject *unused;
  while (PyDict_Next(kwargs, &position, &key, &unused)) {
    if (!PyUnicode_Check(key)) {
      PyErr_Format(PyExc_TypeError, "%.200s() keywords must be strings", function);
      return false;
    }
    bool taken = false;
    for (Py_ssize_t i = n_positional; i < n_names && !taken; i++)
      taken = NameMatches(key, names[i]);
    if (taken) continue;
    for (Py_ssize_t i = 0; i < n_positional; i++) {
      if (NameMatches(key, names[i])) {
        PyErr_Format(PyExc_TypeError, "%s() got multiple values for keyword argument '%U'",
                     function, key);
        return false;
      }
    }
    PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", function, key);
    return false;
  }
  return true;
}
