"""Random ferns against a plain-Python reference of the same computations, on
every memory layout: the module must agree exactly (the reference performs the
same double operations in the same order)."""

import numpy as np

import _ferns

# A fixed seed keeps the trials, and any failure, reproducible.
SEED = 20261214
TRIALS = 25


def reference_leaf(values, features, thresholds, depth):
    # Python indexing wraps a negative feature number once, as the module does.
    leaf = 0
    for i in range(depth):
        tested = values[features[i]] if features is not None else values[i]
        if float(tested) >= thresholds[i]:
            leaf += 1 << i
    return leaf


def reference_counts(X, y, n_classes, features, thresholds, depth):
    counts = np.zeros((2**depth, n_classes), dtype=np.int64)
    for i in range(X.shape[0]):
        counts[reference_leaf(X[i], features, thresholds, depth), y[i]] += 1
    return counts


def reference_projections(X, features, weights, depth):
    projs = np.zeros((X.shape[0], depth))
    for d in range(depth):
        for n in range(X.shape[0]):
            total = 0.0
            for j in range(features.shape[1]):
                total += float(X[n, features[d, j]]) * weights[d, j]
            projs[n, d] = total
    return projs


def random_problem(rng, dtype):
    n = int(rng.integers(1, 7))
    m = int(rng.integers(1, 5))
    depth = int(rng.integers(0, 5))
    # One decimal makes values equal to thresholds common.
    X = rng.normal(scale=2.0, size=(n, m)).round(1)
    if dtype == np.int64:
        X = rng.integers(-3, 4, size=(n, m))
    X = X.astype(dtype)
    features = rng.integers(-m, m, size=depth)
    thresholds = rng.normal(size=depth).round(1)
    y = rng.integers(0, 3, size=n)
    return X, y, features, thresholds, depth


def test_leaves_and_counts_match_the_reference(layouts):
    rng = np.random.default_rng(SEED)
    for trial in range(TRIALS):
        for dtype in (np.float64, np.int64):
            X, y, features, thresholds, depth = random_problem(rng, dtype)
            expected = reference_counts(X, y, 3, features, thresholds, depth)
            for layout, view in layouts(X):
                got = _ferns.c_populate_leafs(view, y, 3, X.shape[0], features, thresholds, depth)
                assert np.array_equal(got, expected), (trial, dtype, layout)
                for i in range(X.shape[0]):
                    assert _ferns.c_comp_leaf(view[i], features, thresholds, depth) == \
                        reference_leaf(X[i], features, thresholds, depth), (trial, layout, i)
            if dtype == np.float64 and depth <= X.shape[1]:
                expected = reference_counts(X, y, 3, None, thresholds, depth)
                for layout, view in layouts(X):
                    got = _ferns.c_populate_proj_leafs(view, y, 3, X.shape[0], thresholds, depth)
                    assert np.array_equal(got, expected), (trial, layout)


def test_projections_match_the_reference(layouts):
    rng = np.random.default_rng(SEED + 1)
    for trial in range(TRIALS):
        for dtype in (np.float64, np.int64):
            X, _, _, _, depth = random_problem(rng, dtype)
            k = int(rng.integers(0, 4))
            m = X.shape[1]
            features = rng.integers(-m, m, size=(depth, k))
            weights = rng.normal(size=(depth, k))
            expected = reference_projections(X, features, weights, depth)
            for layout, view in layouts(X):
                got = _ferns.c_comp_projs(view, features, weights, X.shape[0], depth)
                assert np.array_equal(got, expected), (trial, dtype, layout)
