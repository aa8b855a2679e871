"""Leaf class counts of a training set: c_populate_leafs (features, double and
64-bit integer data) and c_populate_proj_leafs (projections)."""

import numpy as np
import pytest

import _ferns

# Five instances of three classes. The fern tests feature 0 against 0.5 (bit 0)
# and feature 1 against 0 (bit 1), so the rows fall in leaves 1, 2, 3, 0 and 3.
X = np.array([[0.7, -1.2, 3.0],
              [0.2, 2.5, 1.0],
              [0.9, 0.4, -2.0],
              [0.1, -0.3, 0.5],
              [0.6, 1.1, 2.385]])
Y = np.array([0, 1, 2, 1, 0])
FEATURES = np.array([0, 1])
THRESHOLDS = np.array([0.5, 0.0])
# Row l counts the classes of the instances in leaf l: leaf 0 holds instance 3
# (class 1), leaf 1 instance 0 (class 0), leaf 2 instance 1 (class 1), leaf 3
# instances 2 (class 2) and 4 (class 0).
COUNTS = np.array([[0, 1, 0],
                   [1, 0, 0],
                   [0, 1, 0],
                   [1, 0, 1]])

# The same leaves from integer data: feature 0 against 1.5 and feature -2
# (column 1) against 0.
X_LONG = np.array([[3, -2, 7],
                   [0, 5, 1],
                   [4, 4, -2],
                   [-1, -3, 0],
                   [2, 1, 9]], dtype=np.int64)
FEATURES_LONG = np.array([0, -2])
THRESHOLDS_LONG = np.array([1.5, 0.0])


def _check_counts(got, expected):
    assert isinstance(got, np.ndarray)
    assert got.dtype == np.int64
    assert got.flags.c_contiguous
    assert got.shape == expected.shape
    assert np.array_equal(got, expected)


def test_counts_double(layouts):
    for x_layout, x_view in layouts(X):
        for y_layout, y_view in layouts(Y):
            for f_layout, f_view in layouts(FEATURES):
                got = _ferns.c_populate_leafs(x_view, y_view, 3, 5, f_view, THRESHOLDS, 2)
                _check_counts(got, COUNTS)
    _check_counts(_ferns.c_populate_leafs["double"](X, Y, 3, 5, FEATURES, THRESHOLDS, 2), COUNTS)


def test_counts_long(layouts):
    for x_layout, x_view in layouts(X_LONG):
        got = _ferns.c_populate_leafs(x_view, Y, 3, 5, FEATURES_LONG, THRESHOLDS_LONG, 2)
        _check_counts(got, COUNTS)
    got = _ferns.c_populate_leafs["long"](X_LONG, Y, 3, 5, FEATURES_LONG, THRESHOLDS_LONG, 2)
    _check_counts(got, COUNTS)
    # The long version reads each value as the double it converts to.
    got = _ferns.c_populate_leafs(X_LONG.astype(np.float64), Y, 3, 5, FEATURES_LONG,
                                  THRESHOLDS_LONG, 2)
    _check_counts(got, COUNTS)


def test_counts_over_projections(layouts):
    # Row i of X holds the projections of instance i; depth 2 tests its first two
    # values, which are the two features the feature fern above tests.
    for x_layout, x_view in layouts(X):
        _check_counts(_ferns.c_populate_proj_leafs(x_view, Y, 3, 5, THRESHOLDS, 2), COUNTS)
    _check_counts(_ferns.c_populate_proj_leafs(X[:, :2], Y, 3, 5, THRESHOLDS, 2), COUNTS)


# (name, n_classes, n_instances, y, depth, expected counts) for the data above.
COUNT_CASES = [
    ("first three instances only", 3, 3, Y, 2, [[0, 0, 0], [1, 0, 0], [0, 1, 0], [0, 0, 1]]),
    # Depth 0: one leaf, which holds the class histogram 2, 2, 1.
    ("depth 0 has one leaf", 3, 5, Y, 0, [[2, 2, 1]]),
    ("no instances, y None", 3, 0, None, 2, np.zeros((4, 3), np.int64)),
    ("negative instance count, y None", 3, -2, None, 1, np.zeros((2, 3), np.int64)),
    ("no classes, no instances", 0, 0, None, 1, np.zeros((2, 0), np.int64)),
    # Label -1 counts in the last column, NumPy's rule; at depth 1 instance 0
    # (0.7 >= 0.5) falls in leaf 1 and instance 1 (0.2) in leaf 0.
    ("label -1 counts in the last column", 3, 2, np.array([-1, -1]), 1,
     [[0, 0, 1], [0, 0, 1]]),
    ("more classes than labels", 5, 5, Y, 0, [[2, 2, 1, 0, 0]]),
]


@pytest.mark.parametrize("name,n_classes,n_instances,y,depth,expected", COUNT_CASES,
                         ids=[c[0] for c in COUNT_CASES])
def test_count_cases(name, n_classes, n_instances, y, depth, expected):
    expected = np.array(expected, dtype=np.int64)
    got = _ferns.c_populate_leafs(X, y, n_classes, n_instances, FEATURES, THRESHOLDS, depth)
    _check_counts(got, expected)
    got = _ferns.c_populate_proj_leafs(X, y, n_classes, n_instances, THRESHOLDS, depth)
    _check_counts(got, expected)


def test_inputs_are_not_written():
    arrays = (X, Y, FEATURES, THRESHOLDS)
    copies = [a.copy() for a in arrays]
    _ferns.c_populate_leafs(X, Y, 3, 5, FEATURES, THRESHOLDS, 2)
    _ferns.c_populate_proj_leafs(X, Y, 3, 5, THRESHOLDS, 2)
    for before, after in zip(copies, arrays):
        assert np.array_equal(before, after)


OUT_OF_BOUNDS_0 = "Out of bounds on buffer access (axis 0)"
OUT_OF_BOUNDS_1 = "Out of bounds on buffer access (axis 1)"
populate = _ferns.c_populate_leafs
populate_proj = _ferns.c_populate_proj_leafs

# (name, call, exception, message): errors inside the counting; nothing is returned.
COUNT_ERROR_CASES = [
    ("label equal to the class count",
     lambda: populate(X, np.array([3]), 3, 1, FEATURES, THRESHOLDS, 2),
     IndexError, "index 3 is out of bounds for axis 0 with size 3"),
    ("label equal to the class count, projections",
     lambda: populate_proj(X, np.array([0, 3]), 3, 2, THRESHOLDS, 2),
     IndexError, "index 3 is out of bounds for axis 0 with size 3"),
    ("y None with an instance to count",
     lambda: populate(X, None, 3, 1, FEATURES, THRESHOLDS, 2),
     TypeError, "'NoneType' object is not subscriptable"),
    ("y shorter than the instance count",
     lambda: populate(X, np.array([0]), 3, 2, FEATURES, THRESHOLDS, 2),
     IndexError, "index 1 is out of bounds for axis 0 with size 1"),
    ("negative depth gives no leaf row",
     lambda: populate(X, Y, 3, 1, FEATURES, THRESHOLDS, -1),
     IndexError, "index 0 is out of bounds for axis 0 with size 0"),
    ("depth 31 has too many leaves",
     lambda: populate(X, Y, 3, 1, FEATURES, THRESHOLDS, 31),
     ValueError, "negative dimensions are not allowed"),
    ("depth 31 has too many leaves, projections",
     lambda: populate_proj(X, Y, 3, 1, THRESHOLDS, 31),
     ValueError, "negative dimensions are not allowed"),
    ("negative class count",
     lambda: populate(X, Y, -1, 1, FEATURES, THRESHOLDS, 2),
     ValueError, "negative dimensions are not allowed"),
    ("instance count above the rows of X",
     lambda: populate(X, Y, 3, 6, FEATURES, THRESHOLDS, 2),
     IndexError, OUT_OF_BOUNDS_0),
    ("instance count above the rows of X, projections",
     lambda: populate_proj(X, np.zeros(9, np.int64), 3, 6, THRESHOLDS, 2),
     IndexError, OUT_OF_BOUNDS_0),
    ("X None with an instance to count",
     lambda: populate(None, Y, 3, 1, FEATURES, THRESHOLDS, 2),
     IndexError, OUT_OF_BOUNDS_0),
    ("feature number equal to the column count",
     lambda: populate(X, Y, 3, 5, np.array([0, 3]), THRESHOLDS, 2),
     IndexError, OUT_OF_BOUNDS_1),
    ("feature number below minus the column count",
     lambda: populate(X_LONG, Y, 3, 5, np.array([-4, 0]), THRESHOLDS, 2),
     IndexError, OUT_OF_BOUNDS_1),
    ("depth above the feature count",
     lambda: populate(X, Y, 3, 5, np.array([0]), np.zeros(3), 3),
     IndexError, OUT_OF_BOUNDS_0),
    ("depth above the threshold count",
     lambda: populate(X, Y, 3, 5, np.array([0, 1, 2]), THRESHOLDS, 3),
     IndexError, OUT_OF_BOUNDS_0),
    ("projection depth above the columns of X",
     lambda: populate_proj(X, Y, 3, 5, np.zeros(4), 4),
     IndexError, OUT_OF_BOUNDS_1),
]


@pytest.mark.parametrize("name,call,exception,message", COUNT_ERROR_CASES,
                         ids=[c[0] for c in COUNT_ERROR_CASES])
def test_count_errors(name, call, exception, message):
    with pytest.raises(exception) as error:
        call()
    assert str(error.value) == message
