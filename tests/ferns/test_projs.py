"""Random projections: c_comp_projs on double and 64-bit integer data."""

import numpy as np
import pytest

import _ferns

X = np.array([[1.5, -2.0, 4.0],
              [0.25, 3.0, -1.0]])
X_LONG = np.array([[3, -2, 4],
                   [1, 3, -1]], dtype=np.int64)
# Level 0 combines features 0 and 2, level 1 features -1 (the last, 2) and 1.
FEATURES = np.array([[0, 2], [-1, 1]])
WEIGHTS = np.array([[2.0, 0.5], [1.0, -3.0]])
# projs[n, 0] = 2 X[n, 0] + 0.5 X[n, 2]: 3 + 2 = 5 and 0.5 - 0.5 = 0.
# projs[n, 1] = X[n, 2] - 3 X[n, 1]: 4 + 6 = 10 and -1 - 9 = -10.
PROJS = np.array([[5.0, 10.0], [0.0, -10.0]])
# The same sums on X_LONG: 6 + 2 = 8, 2 - 0.5 = 1.5; 4 + 6 = 10, -1 - 9 = -10.
PROJS_LONG = np.array([[8.0, 10.0], [1.5, -10.0]])


def _check_projs(got, expected):
    assert isinstance(got, np.ndarray)
    assert got.dtype == np.float64
    assert got.flags.c_contiguous
    assert got.shape == expected.shape
    # Every entry here is exact in double arithmetic.
    assert np.array_equal(got, expected)


def test_projections_double(layouts):
    for x_layout, x_view in layouts(X):
        for f_layout, f_view in layouts(FEATURES):
            for w_layout, w_view in layouts(WEIGHTS):
                _check_projs(_ferns.c_comp_projs(x_view, f_view, w_view, 2, 2), PROJS)
    _check_projs(_ferns.c_comp_projs["double"](X, FEATURES, WEIGHTS, 2, 2), PROJS)


def test_projections_long(layouts):
    for x_layout, x_view in layouts(X_LONG):
        _check_projs(_ferns.c_comp_projs(x_view, FEATURES, WEIGHTS, 2, 2), PROJS_LONG)
    _check_projs(_ferns.c_comp_projs["long"](X_LONG, FEATURES, WEIGHTS, 2, 2), PROJS_LONG)
    # Long data projects as the same data converted to double.
    _check_projs(_ferns.c_comp_projs(X_LONG.astype(np.float64), FEATURES, WEIGHTS, 2, 2),
                 PROJS_LONG)


def test_terms_are_summed_in_order():
    # ((0 + 1e16) + 1) + (-1e16) is 0: 1e16 + 1 rounds back to 1e16 (the spacing
    # of doubles there is 2). Any other order of the terms would give 1.
    x = np.array([[1e16, 1.0, -1e16]])
    got = _ferns.c_comp_projs(x, np.array([[0, 1, 2]]), np.ones((1, 3)), 1, 1)
    assert got[0, 0] == 0.0


def test_long_values_beyond_2_53():
    # 2^53 + 3 converts to the double 2^53 + 4 before the product.
    x = np.array([[2**53 + 3]], dtype=np.int64)
    got = _ferns.c_comp_projs(x, np.array([[0]]), np.ones((1, 1)), 1, 1)
    assert got[0, 0] == 2.0**53 + 4


# (name, X, rnd_features, rnd_proj, n_instances, depth, expected)
PROJ_CASES = [
    ("first level only", X, FEATURES, WEIGHTS, 2, 1, PROJS[:, :1]),
    ("first instance only", X, FEATURES, WEIGHTS, 1, 2, PROJS[:1]),
    ("no projection terms", X, np.zeros((2, 0), np.int64), WEIGHTS, 2, 2, np.zeros((2, 2))),
    ("rnd_features None", X, None, None, 3, 2, np.zeros((3, 2))),
    ("X None without terms", None, np.zeros((2, 0), np.int64), None, 1, 2, np.zeros((1, 2))),
    ("no instances", X, FEATURES, WEIGHTS, 0, 2, np.zeros((0, 2))),
    ("depth 0", X, FEATURES, WEIGHTS, 2, 0, np.zeros((2, 0))),
    # Only the first column of the weights is used when one feature is combined.
    ("weights wider than the features", X, FEATURES[:, :1], WEIGHTS, 2, 2,
     [[3.0, 4.0], [0.5, -1.0]]),
]


@pytest.mark.parametrize("name,x,features,weights,n_instances,depth,expected", PROJ_CASES,
                         ids=[c[0] for c in PROJ_CASES])
def test_projection_cases(name, x, features, weights, n_instances, depth, expected):
    got = _ferns.c_comp_projs(x, features, weights, n_instances, depth)
    _check_projs(got, np.array(expected, dtype=np.float64))


def test_inputs_are_not_written():
    arrays = (X, FEATURES, WEIGHTS)
    copies = [a.copy() for a in arrays]
    _ferns.c_comp_projs(X, FEATURES, WEIGHTS, 2, 2)
    for before, after in zip(copies, arrays):
        assert np.array_equal(before, after)


OUT_OF_BOUNDS_0 = "Out of bounds on buffer access (axis 0)"
OUT_OF_BOUNDS_1 = "Out of bounds on buffer access (axis 1)"
projs = _ferns.c_comp_projs

# (name, call, exception, message)
PROJ_ERROR_CASES = [
    ("feature number equal to the column count",
     lambda: projs(X, np.array([[0, 3]]), WEIGHTS, 2, 1), IndexError, OUT_OF_BOUNDS_1),
    ("feature number below minus the column count",
     lambda: projs(X_LONG, np.array([[-4]]), WEIGHTS, 2, 1), IndexError, OUT_OF_BOUNDS_1),
    ("weights narrower than the features",
     lambda: projs(X, FEATURES, WEIGHTS[:, :1], 2, 2), IndexError, OUT_OF_BOUNDS_1),
    ("depth above the feature rows",
     lambda: projs(X, FEATURES[:1], WEIGHTS, 2, 2), IndexError, OUT_OF_BOUNDS_0),
    ("depth above the weight rows",
     lambda: projs(X, FEATURES, WEIGHTS[:1], 2, 2), IndexError, OUT_OF_BOUNDS_0),
    ("instance count above the rows of X",
     lambda: projs(X, FEATURES, WEIGHTS, 3, 2), IndexError, OUT_OF_BOUNDS_0),
    ("X None with terms to sum",
     lambda: projs(None, FEATURES, WEIGHTS, 1, 1), IndexError, OUT_OF_BOUNDS_0),
    ("negative depth",
     lambda: projs(X, FEATURES, WEIGHTS, 2, -1), ValueError, "negative dimensions are not allowed"),
    ("negative instance count",
     lambda: projs(X, FEATURES, WEIGHTS, -1, 2), ValueError, "negative dimensions are not allowed"),
]


@pytest.mark.parametrize("name,call,exception,message", PROJ_ERROR_CASES,
                         ids=[c[0] for c in PROJ_ERROR_CASES])
def test_projection_errors(name, call, exception, message):
    with pytest.raises(exception) as error:
        call()
    assert str(error.value) == message
