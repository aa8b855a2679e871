"""The module interface of _ferns: namespace, documentation texts, argument
binding, version choice and argument conversion, with their errors."""

import array
import copy
import pickle

import numpy as np
import pytest

import _ferns

INST = np.array([5.0, -1.0, 0.0])
FEATURES = np.array([0, 1, 2])
THRESHOLDS = np.zeros(3)
X = np.array([[0.7, -1.2], [0.2, 2.5]])
Y = np.array([0, 1])
PROJ_FEATURES = np.array([[0, 1]])
WEIGHTS = np.array([[1.0, 2.0]])

TWO_VARIANT = ["c_comp_leaf", "c_populate_leafs", "c_comp_projs"]


def test_namespace_holds_the_five_functions():
    names = sorted(n for n in dir(_ferns) if not n.startswith("__"))
    assert names == ["c_comp_leaf", "c_comp_proj_leaf", "c_comp_projs", "c_populate_leafs",
                     "c_populate_proj_leafs"]
    assert _ferns.__doc__ is None


LEAF_DOC = """
    Computes the leaf index of the fern where given instance falls in.

    Parameters
    ----------
    inst : given instance. An instance is an array of features (float values).
{arguments}
    Returns
    -------
    leaf : leaf index where given instance falls in.
    """
POPULATE_DOC = """
    Populates fern leafs using a set of training instances. The population
    process consists in counting the number of instances of each class that
    falls in each leaf. The counts are stored in a matrix of integers with
    2^depth (leafs) rows and and number of classes columns.

    Parameters
    ----------
    X : the set of training instances.
    y : target values, are the class of each instance.
    n_classes : number of different classes.
    n_instances : number of instances.
{arguments}
    Returns
    -------
    leafs : a matrix containing the number of examples of each class in each
            leaf of the fern.
    """
FEATURES_LINE = "    rnd_features : an array of random feature indexes of size the fern depth.\n"
THRESHOLDS_LINE = "    rnd_thresholds : an array of random thresholds for making the decisions.\n"
DEPTH_LINE = "    depth : fern depth.\n"
DOCS = {
    "c_comp_leaf": LEAF_DOC.format(arguments=FEATURES_LINE + THRESHOLDS_LINE + DEPTH_LINE),
    "c_comp_proj_leaf": LEAF_DOC.format(arguments=THRESHOLDS_LINE + DEPTH_LINE),
    "c_populate_leafs": POPULATE_DOC.format(arguments=FEATURES_LINE + THRESHOLDS_LINE +
                                            DEPTH_LINE),
    "c_populate_proj_leafs": POPULATE_DOC.format(arguments=THRESHOLDS_LINE + DEPTH_LINE),
    "c_comp_projs": """
    Computes the random projections of each instance given a set of features
    for each depth level. The resulting matrix will have n_instances rows and
    depth columns. The first column will be the projection for the first depth
    level, and so on.

    Parameters
    ----------
    X : the set of instances
    rnd_features : a matrix of random feature indexes of size the fern depth.
    rnd_proj : a matrix of random projections where to project each instance.
    n_instances : the number of instances to project.
    depth : fern depth.

    Returns
    -------
    projs : a matrix containing the projections of the instances.
    """,
}


@pytest.mark.parametrize("name", sorted(DOCS))
def test_documentation_texts(name):
    function = getattr(_ferns, name)
    assert function.__doc__ == DOCS[name]
    assert function.__doc__.endswith("\n    ")
    if name in TWO_VARIANT:
        assert function["double"].__doc__ == DOCS[name]
        assert function["long"].__doc__ == DOCS[name]


@pytest.mark.parametrize("name", TWO_VARIANT)
def test_versions_by_key(name):
    function = getattr(_ferns, name)
    assert callable(function["double"]) and callable(function["long"])
    assert function["double"] is not function["long"]
    for key in ["float", "int64", "", 0, None]:
        with pytest.raises(KeyError):
            function[key]


@pytest.mark.parametrize("name", TWO_VARIANT)
def test_two_variant_functions_are_made_only_by_the_module(name):
    function = getattr(_ferns, name)
    with pytest.raises(TypeError) as error:
        type(function)()
    assert str(error.value) == "cannot create '_ferns.two_variant_function' instances"
    # Pickling and copying go by the module-level name, as for any function.
    assert pickle.loads(pickle.dumps(function)) is function
    assert copy.deepcopy(function) is function
    assert function.__name__ == name and function.__module__ == "_ferns"


def test_versions_called_directly_take_their_first_argument_as_it_is():
    assert _ferns.c_comp_leaf["long"](INST.astype(np.int64), FEATURES, THRESHOLDS, 3) == 5
    # The double version does not choose: long data is refused by its conversion.
    with pytest.raises(ValueError) as error:
        _ferns.c_comp_leaf["double"](INST.astype(np.int64), FEATURES, THRESHOLDS, 3)
    assert str(error.value) == "Buffer dtype mismatch, expected 'double' but got 'long'"


# (name, first argument of c_comp_leaf, leaf or the TypeError text). The other
# arguments make the leaf 5 for [5, -1, 0] and 1 for a one-item instance [x >= 0].
CHOICE_CASES = [
    ("float64 array selects double", INST, 5),
    ("int64 array selects long", INST.astype(np.int64), 5),
    ("float64 subclass selects double", INST.view(type("Subclass", (np.ndarray,), {})), 5),
    ("float32 array", INST.astype(np.float32), "No matching signature found"),
    ("int32 array", INST.astype(np.int32), "No matching signature found"),
    ("uint64 array", INST.astype(np.uint64), "No matching signature found"),
    ("2-D float64 array", INST.reshape(1, 3), "No matching signature found"),
    ("Python list", [5.0, -1.0, 0.0], "No matching signature found"),
    ("Python float", 2.385, "No matching signature found"),
    ("array.array of doubles", array.array("d", [5.0, -1.0, 0.0]), 5),
    ("array.array of 64-bit ints", array.array("q", [5, -1, 0]), 5),
    ("array.array of C longs", array.array("l", [5, -1, 0]), 5),
    ("array.array of 32-bit ints", array.array("i", [5, -1, 0]), "No matching signature found"),
    ("writable memoryview cast to doubles",
     memoryview(bytearray(np.array([5.0, -1.0, 0.0]).tobytes())).cast("d"), 5),
    ("non-contiguous memoryview", memoryview(np.array([5.0, 7.0, -1.0, 7.0, 0.0]))[::2], 5),
]


@pytest.mark.parametrize("name,first,expected", CHOICE_CASES, ids=[c[0] for c in CHOICE_CASES])
def test_version_choice(name, first, expected):
    if isinstance(expected, int):
        assert _ferns.c_comp_leaf(first, FEATURES, THRESHOLDS, 3) == expected
    else:
        with pytest.raises(TypeError) as error:
            _ferns.c_comp_leaf(first, FEATURES, THRESHOLDS, 3)
        assert str(error.value) == expected


def test_version_choice_of_the_matrix_functions():
    # As integers X is [[0, -1], [0, 2]]: feature 1 against 0.5 puts instance 0
    # (class 0) in leaf 0 and instance 1 (class 1) in leaf 1.
    assert np.array_equal(_ferns.c_populate_leafs(X.astype(np.int64), Y, 2, 2,
                                                  np.array([1]), np.array([0.5]), 1),
                          [[1, 0], [0, 1]])
    # 1 * 0 + 2 * (-1) = -2 and 1 * 0 + 2 * 2 = 4.
    assert np.array_equal(_ferns.c_comp_projs(X.astype(np.int64), PROJ_FEATURES, WEIGHTS, 2, 1),
                          [[-2.0], [4.0]])
    for function, args in [(_ferns.c_populate_leafs, (Y, 2, 2, FEATURES, THRESHOLDS, 1)),
                           (_ferns.c_comp_projs, (PROJ_FEATURES, WEIGHTS, 2, 1))]:
        for first in [X[0], X.astype(np.float32), X.astype(np.uint64)]:
            with pytest.raises(TypeError) as error:
                function(first, *args)
            assert str(error.value) == "No matching signature found"


def test_keywords_in_any_order_match_positions():
    assert _ferns.c_comp_leaf(depth=3, rnd_thresholds=THRESHOLDS, inst=INST,
                              rnd_features=FEATURES) == 5
    assert _ferns.c_comp_leaf(INST, FEATURES, depth=3, rnd_thresholds=THRESHOLDS) == 5
    assert _ferns.c_comp_proj_leaf(rnd_thresholds=THRESHOLDS, depth=3, inst=INST) == 5
    by_position = _ferns.c_populate_leafs(X, Y, 2, 2, FEATURES, THRESHOLDS, 1)
    by_keyword = _ferns.c_populate_leafs(depth=1, rnd_thresholds=THRESHOLDS, n_instances=2,
                                         rnd_features=FEATURES, y=Y, n_classes=2, X=X)
    assert np.array_equal(by_position, by_keyword)
    by_keyword = _ferns.c_populate_proj_leafs(y=Y, X=X, depth=1, n_classes=2, n_instances=2,
                                              rnd_thresholds=THRESHOLDS)
    assert np.array_equal(by_position, by_keyword)
    assert np.array_equal(_ferns.c_comp_projs(X, PROJ_FEATURES, WEIGHTS, 2, 1),
                          _ferns.c_comp_projs(depth=1, n_instances=2, rnd_proj=WEIGHTS,
                                              X=X, rnd_features=PROJ_FEATURES))


def test_integer_arguments_convert_through_int():
    # 3.9 truncates to 3; NumPy integer scalars and bools are integers.
    assert _ferns.c_comp_leaf(INST, FEATURES, THRESHOLDS, 3.9) == 5
    assert _ferns.c_comp_leaf(INST, FEATURES, THRESHOLDS, np.int32(3)) == 5
    assert _ferns.c_comp_leaf(INST, FEATURES, THRESHOLDS, True) == 1
    # Both instances have feature 0 at least 0, so both fall in leaf 1.
    counts = _ferns.c_populate_leafs(X, Y, np.int64(2), 2.5, FEATURES, THRESHOLDS, 1.0)
    assert np.array_equal(counts, [[0, 0], [1, 1]])


def test_labels_as_none_without_instances():
    assert np.array_equal(_ferns.c_populate_leafs(X, None, 2, 0, FEATURES, THRESHOLDS, 1),
                          np.zeros((2, 2)))


leaf = _ferns.c_comp_leaf
proj_leaf = _ferns.c_comp_proj_leaf
populate = _ferns.c_populate_leafs
populate_proj = _ferns.c_populate_proj_leafs
projs = _ferns.c_comp_projs
READ_ONLY = np.zeros(3)
READ_ONLY.flags.writeable = False
BIG_ENDIAN = INST.astype(">f8")

# (name, call, exception, message): wrong inputs, refused before any computation.
WRONG_INPUTS = [
    # Argument counts and keywords.
    ("too few positional arguments", lambda: proj_leaf(INST, THRESHOLDS),
     TypeError, "c_comp_proj_leaf() takes exactly 3 positional arguments (2 given)"),
    ("keywords leaving an argument unfilled", lambda: proj_leaf(inst=INST, depth=3),
     TypeError, "c_comp_proj_leaf() takes exactly 3 positional arguments (1 given)"),
    ("too many positional arguments", lambda: proj_leaf(INST, THRESHOLDS, 3, 4),
     TypeError, "c_comp_proj_leaf() takes exactly 3 positional arguments (4 given)"),
    ("unexpected keyword", lambda: proj_leaf(INST, THRESHOLDS, 3, level=2),
     TypeError, "c_comp_proj_leaf() got an unexpected keyword argument 'level'"),
    ("keyword for a positional argument", lambda: proj_leaf(INST, THRESHOLDS, 3, inst=INST),
     TypeError, "c_comp_proj_leaf() got multiple values for keyword argument 'inst'"),
    ("too few arguments, version's name", lambda: leaf(INST, FEATURES),
     TypeError, "c_comp_leaf_double() takes exactly 4 positional arguments (2 given)"),
    ("too many arguments, long version", lambda: leaf(FEATURES, FEATURES, THRESHOLDS, 3, 4),
     TypeError, "c_comp_leaf_long() takes exactly 4 positional arguments (5 given)"),
    ("unexpected keyword, version's name",
     lambda: populate(X, Y, 2, 2, FEATURES, THRESHOLDS, 1, classes=2),
     TypeError, "c_populate_leafs_double() got an unexpected keyword argument 'classes'"),
    ("c_comp_leaf without its first argument", lambda: leaf(rnd_features=FEATURES),
     TypeError, "Expected at least 4 arguments, got 0"),
    ("c_populate_leafs without any argument", lambda: populate(),
     TypeError, "Expected at least 7 arguments, got 0"),
    ("c_comp_projs without X", lambda: projs(depth=1),
     TypeError, "Expected at least 5 arguments, got 0"),
    ("first argument selecting no version", lambda: projs("X", PROJ_FEATURES, WEIGHTS, 2, 1),
     TypeError, "No matching signature found"),
    # Array arguments.
    ("1-D instance as a matrix", lambda: proj_leaf(X, THRESHOLDS, 1),
     ValueError, "Buffer has wrong number of dimensions (expected 1, got 2)"),
    ("matrix X as a vector", lambda: populate_proj(INST, Y, 2, 2, THRESHOLDS, 1),
     ValueError, "Buffer has wrong number of dimensions (expected 2, got 1)"),
    ("1-D rnd_features of projections", lambda: projs(X, FEATURES, WEIGHTS, 2, 1),
     ValueError, "Buffer has wrong number of dimensions (expected 2, got 1)"),
    ("int32 rnd_features", lambda: leaf(INST, FEATURES.astype(np.int32), THRESHOLDS, 3),
     ValueError, "Buffer dtype mismatch, expected 'long' but got 'int'"),
    ("float64 rnd_features", lambda: leaf(INST, THRESHOLDS, THRESHOLDS, 3),
     ValueError, "Buffer dtype mismatch, expected 'long' but got 'double'"),
    ("uint64 rnd_features", lambda: leaf(INST, FEATURES.astype(np.uint64), THRESHOLDS, 3),
     ValueError, "Buffer dtype mismatch, expected 'long' but got 'unsigned long'"),
    ("float32 thresholds", lambda: leaf(INST, FEATURES, THRESHOLDS.astype(np.float32), 3),
     ValueError, "Buffer dtype mismatch, expected 'double' but got 'float'"),
    ("int64 thresholds", lambda: proj_leaf(INST, FEATURES, 3),
     ValueError, "Buffer dtype mismatch, expected 'double' but got 'long'"),
    ("int64 weights", lambda: projs(X, PROJ_FEATURES, PROJ_FEATURES, 2, 1),
     ValueError, "Buffer dtype mismatch, expected 'double' but got 'long'"),
    ("complex X", lambda: populate_proj(X.astype(np.complex64), Y, 2, 2, THRESHOLDS, 1),
     ValueError, "Buffer dtype mismatch, expected 'double' but got 'complex float'"),
    ("bytearray thresholds", lambda: leaf(INST, FEATURES, bytearray(24), 3),
     ValueError, "Buffer dtype mismatch, expected 'double' but got 'unsigned char'"),
    ("big-endian float64 instance", lambda: leaf(BIG_ENDIAN, FEATURES, THRESHOLDS, 3),
     ValueError, "Big-endian buffer not supported on little-endian compiler"),
    ("list as thresholds", lambda: leaf(INST, FEATURES, [0.0, 0.0, 0.0], 3),
     TypeError, "a bytes-like object is required, not 'list'"),
    ("read-only float64 instance", lambda: leaf(READ_ONLY, FEATURES, THRESHOLDS, 3),
     ValueError, "buffer source array is read-only"),
    ("read-only thresholds", lambda: proj_leaf(INST, READ_ONLY, 3),
     ValueError, "buffer source array is read-only"),
    ("read-only memoryview instance",
     lambda: leaf(memoryview(bytes(24)).cast("d"), FEATURES, THRESHOLDS, 3),
     BufferError, "memoryview: underlying buffer is not writable"),
    # Integer arguments.
    ("depth as a string", lambda: leaf(INST, FEATURES, THRESHOLDS, "3"),
     TypeError, "an integer is required"),
    ("depth None", lambda: proj_leaf(INST, THRESHOLDS, None),
     TypeError, "an integer is required"),
    ("n_classes None", lambda: populate(X, Y, None, 2, FEATURES, THRESHOLDS, 1),
     TypeError, "an integer is required"),
    ("depth 2^31", lambda: leaf(INST, FEATURES, THRESHOLDS, 2**31),
     OverflowError, "value too large to convert to int"),
    ("depth -2^31 - 1", lambda: projs(X, PROJ_FEATURES, WEIGHTS, 2, -2**31 - 1),
     OverflowError, "value too large to convert to int"),
    ("depth 2^63", lambda: leaf(INST, FEATURES, THRESHOLDS, 2**63),
     OverflowError, "Python int too large to convert to C long"),
    ("n_classes 2^63", lambda: populate(X, Y, 2**63, 2, FEATURES, THRESHOLDS, 1),
     OverflowError, "Python int too large to convert to C long"),
    ("n_instances -2^63 - 1", lambda: projs(X, PROJ_FEATURES, WEIGHTS, -2**63 - 1, 1),
     OverflowError, "Python int too large to convert to C long"),
    # Labels.
    ("y as a list", lambda: populate(X, [0, 1], 2, 2, FEATURES, THRESHOLDS, 1),
     TypeError, "Argument 'y' has incorrect type (expected numpy.ndarray, got list)"),
    ("y as a tuple, projections", lambda: populate_proj(X, (0, 1), 2, 2, THRESHOLDS, 1),
     TypeError, "Argument 'y' has incorrect type (expected numpy.ndarray, got tuple)"),
    # The type of y is tested after every other argument was converted.
    ("y as a list and a string depth", lambda: populate(X, [0, 1], 2, 2, FEATURES, THRESHOLDS, "1"),
     TypeError, "an integer is required"),
    # Arguments convert in list order: the first failure is the one reported.
    ("two bad arrays", lambda: leaf(INST, FEATURES.astype(np.int32), [0.0], 3),
     ValueError, "Buffer dtype mismatch, expected 'long' but got 'int'"),
]


@pytest.mark.parametrize("name,call,exception,message", WRONG_INPUTS,
                         ids=[c[0] for c in WRONG_INPUTS])
def test_wrong_inputs(name, call, exception, message):
    with pytest.raises(exception) as error:
        call()
    assert type(error.value) is exception
    assert str(error.value) == message
