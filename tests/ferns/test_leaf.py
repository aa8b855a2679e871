"""Leaf index of one instance: c_comp_leaf (features) and c_comp_proj_leaf
(projections), on double and 64-bit integer data."""

import math

import numpy as np
import pytest

import _ferns

NAN = math.nan

# (name, inst, rnd_features, rnd_thresholds, depth, leaf). The leaf is the sum of
# 2^i over the levels i whose tested value is at least threshold i.
LEAF_CASES = [
    # 5 >= 0 sets bit 0, -1 < 0 leaves bit 1, 0 >= 0 sets bit 2: 1 + 4.
    ("values 5, -1, 0 against 0", [5.0, -1.0, 0.0, 2.385], [0, 1, 2], [0.0, 0.0, 0.0], 3, 5),
    ("value equal to its threshold sets the bit", [2.385], [0], [2.385], 1, 1),
    ("NaN value never sets the bit", [NAN], [0], [-math.inf], 1, 0),
    ("NaN threshold never sets the bit", [2.385], [0], [NAN], 1, 0),
    ("depth 0 gives 0", [2.385, 1.5], [0, 1], [0.0, 0.0], 0, 0),
    ("negative depth gives 0", [2.385, 1.5], [0, 1], [0.0, 0.0], -4, 0),
    # -1 tests 7.75 >= 7 (bit 0); 0 tests -3.5 >= -3.5 (bit 1): 1 + 2.
    ("feature -1 tests the last feature", [-3.5, 0.25, 7.75], [-1, 0], [7.0, -3.5], 2, 3),
    ("feature -3 of three tests the first", [1.5, -2.0, -2.0], [-3], [1.0], 1, 1),
    # Levels test 3.5, 2.5, 1.5, 0.5 against 3 (only bit 0), then 3.5 >= 0 (bit 4).
    ("repeated features", [0.5, 1.5, 2.5, 3.5], [3, 2, 1, 0, 3], [3.0, 3.0, 3.0, 3.0, 0.0], 5, 17),
    ("depth below the array lengths", [1.0, 1.0], [0, 1], [0.0, 0.0], 1, 1),
    # Every one of the 31 levels holds: 2^31 - 1, the largest 32-bit leaf.
    ("depth 31, every bit set", [1.0], [0] * 31, [0.0] * 31, 31, 2**31 - 1),
]

LONG_LEAF_CASES = [
    ("values 5, -1, 0 against 0", [5, -1, 0], [0, 1, 2], [0.0, 0.0, 0.0], 3, 5),
    # 2 < 2.5 leaves bit 0, 3 >= 2.5 sets bit 1.
    ("thresholds between integers", [2, 3], [0, 1], [2.5, 2.5], 2, 2),
    ("feature -1 tests the last feature", [-8, 4, 9], [-1], [9.0], 1, 1),
    # 2^53 + 3 becomes the double 2^53 + 4 (ties round to even) and so reaches
    # the threshold 2^53 + 4, which the exact integer would not.
    ("2^53 + 3 compared as 2^53 + 4", [2**53 + 3], [0], [2.0**53 + 4], 1, 1),
    ("2^53 + 1 compared as 2^53", [2**53 + 1], [0], [2.0**53], 1, 1),
]

# (name, inst, rnd_thresholds, depth, leaf): level i tests inst[i].
PROJ_LEAF_CASES = [
    ("values 5, -1, 0 against 0", [5.0, -1.0, 0.0], [0.0, 0.0, 0.0], 3, 5),
    ("value equal to its threshold sets the bit", [-2.385, 2.385], [0.0, 2.385], 2, 2),
    ("NaN on either side never sets the bit", [NAN, 1.0], [0.0, NAN], 2, 0),
    ("depth 0 gives 0", [1.0], [0.0], 0, 0),
    ("negative depth gives 0", [1.0], [0.0], -1, 0),
    ("depth below the array lengths", [1.0, 1.0, 1.0], [0.0, 0.0, 0.0], 2, 3),
]


def _arrays(inst, features, thresholds, inst_dtype=np.float64):
    return (np.array(inst, dtype=inst_dtype), np.array(features, dtype=np.int64),
            np.array(thresholds, dtype=np.float64))


@pytest.mark.parametrize("name,inst,features,thresholds,depth,leaf", LEAF_CASES,
                         ids=[c[0] for c in LEAF_CASES])
def test_leaf_double(name, inst, features, thresholds, depth, leaf, layouts):
    inst, features, thresholds = _arrays(inst, features, thresholds)
    for inst_layout, inst_view in layouts(inst):
        for features_layout, features_view in layouts(features):
            for thresholds_layout, thresholds_view in layouts(thresholds):
                got = _ferns.c_comp_leaf(inst_view, features_view, thresholds_view, depth)
                assert got == leaf, (inst_layout, features_layout, thresholds_layout)
                assert type(got) is int
    assert _ferns.c_comp_leaf["double"](inst, features, thresholds, depth) == leaf


@pytest.mark.parametrize("name,inst,features,thresholds,depth,leaf", LONG_LEAF_CASES,
                         ids=[c[0] for c in LONG_LEAF_CASES])
def test_leaf_long(name, inst, features, thresholds, depth, leaf, layouts):
    inst, features, thresholds = _arrays(inst, features, thresholds, np.int64)
    for inst_layout, inst_view in layouts(inst):
        assert _ferns.c_comp_leaf(inst_view, features, thresholds, depth) == leaf, inst_layout
    assert _ferns.c_comp_leaf["long"](inst, features, thresholds, depth) == leaf
    # The long version reads each value as the double it converts to.
    assert _ferns.c_comp_leaf(inst.astype(np.float64), features, thresholds, depth) == leaf


@pytest.mark.parametrize("name,inst,thresholds,depth,leaf", PROJ_LEAF_CASES,
                         ids=[c[0] for c in PROJ_LEAF_CASES])
def test_projection_leaf(name, inst, thresholds, depth, leaf, layouts):
    inst = np.array(inst)
    thresholds = np.array(thresholds)
    for inst_layout, inst_view in layouts(inst):
        for thresholds_layout, thresholds_view in layouts(thresholds):
            got = _ferns.c_comp_proj_leaf(inst_view, thresholds_view, depth)
            assert got == leaf, (inst_layout, thresholds_layout)


def test_leaf_of_a_matrix_column_and_row():
    # Column 1 of a column-major matrix is [5, -1, 0]: leaf 5 as in the first case.
    matrix = np.asfortranarray([[9.0, 5.0], [9.0, -1.0], [9.0, 0.0]])
    features = np.array([0, 1, 2])
    thresholds = np.zeros(3)
    assert _ferns.c_comp_leaf(matrix[:, 1], features, thresholds, 3) == 5
    assert _ferns.c_comp_proj_leaf(matrix[:, 1], thresholds, 3) == 5
    assert _ferns.c_comp_leaf(matrix.T[1], features, thresholds, 3) == 5


def test_none_arrays_at_depth_zero():
    # None selects the double version and stands for an empty array; depth 0
    # reads nothing.
    assert _ferns.c_comp_leaf(None, None, None, 0) == 0
    assert _ferns.c_comp_proj_leaf(None, None, 0) == 0


def test_inputs_are_not_written():
    inst, features, thresholds = _arrays([5.0, -1.0, 0.0], [0, 1, 2], [0.0, 0.0, 0.0])
    copies = [a.copy() for a in (inst, features, thresholds)]
    _ferns.c_comp_leaf(inst, features, thresholds, 3)
    _ferns.c_comp_proj_leaf(inst, thresholds, 3)
    for before, after in zip(copies, (inst, features, thresholds)):
        assert np.array_equal(before, after)


OUT_OF_BOUNDS = "Out of bounds on buffer access (axis 0)"

# (name, call, exception, message): every index outside its array is refused
# before anything is read there.
LEAF_BOUNDS_CASES = [
    ("feature number equal to the length",
     lambda: _ferns.c_comp_leaf(np.zeros(3), np.array([3]), np.zeros(1), 1),
     IndexError, OUT_OF_BOUNDS),
    ("feature number below minus the length",
     lambda: _ferns.c_comp_leaf(np.zeros(3), np.array([-4]), np.zeros(1), 1),
     IndexError, OUT_OF_BOUNDS),
    ("feature number far beyond the length",
     lambda: _ferns.c_comp_leaf(np.zeros(3), np.array([2**62]), np.zeros(1), 1),
     IndexError, OUT_OF_BOUNDS),
    ("most negative feature number",
     lambda: _ferns.c_comp_leaf(np.zeros(3), np.array([-2**63]), np.zeros(1), 1),
     IndexError, OUT_OF_BOUNDS),
    ("long data, feature number beyond the length",
     lambda: _ferns.c_comp_leaf(np.zeros(2, np.int64), np.array([0, 2]), np.zeros(2), 2),
     IndexError, OUT_OF_BOUNDS),
    ("depth above the feature count",
     lambda: _ferns.c_comp_leaf(np.zeros(3), np.array([0]), np.zeros(2), 2),
     IndexError, OUT_OF_BOUNDS),
    ("depth above the threshold count",
     lambda: _ferns.c_comp_leaf(np.zeros(3), np.array([0, 1]), np.zeros(1), 2),
     IndexError, OUT_OF_BOUNDS),
    ("instance None at depth 1",
     lambda: _ferns.c_comp_leaf(None, np.array([0]), np.zeros(1), 1),
     IndexError, OUT_OF_BOUNDS),
    ("depth 32 does not fit a 32-bit leaf",
     lambda: _ferns.c_comp_leaf(np.zeros(1), np.zeros(32, np.int64), np.zeros(32), 32),
     ValueError, "depth 32 is above 31, the deepest fern a leaf index can hold"),
    ("projection leaf, depth above the instance length",
     lambda: _ferns.c_comp_proj_leaf(np.zeros(2), np.zeros(3), 3),
     IndexError, OUT_OF_BOUNDS),
    ("projection leaf, depth above the threshold count",
     lambda: _ferns.c_comp_proj_leaf(np.zeros(3), np.zeros(2), 3),
     IndexError, OUT_OF_BOUNDS),
    ("projection leaf, thresholds None",
     lambda: _ferns.c_comp_proj_leaf(np.zeros(3), None, 1),
     IndexError, OUT_OF_BOUNDS),
    ("projection leaf, depth 40",
     lambda: _ferns.c_comp_proj_leaf(np.zeros(40), np.zeros(40), 40),
     ValueError, "depth 40 is above 31, the deepest fern a leaf index can hold"),
]


@pytest.mark.parametrize("name,call,exception,message", LEAF_BOUNDS_CASES,
                         ids=[c[0] for c in LEAF_BOUNDS_CASES])
def test_leaf_indexes_outside_their_arrays(name, call, exception, message):
    with pytest.raises(exception) as error:
        call()
    assert str(error.value) == message
