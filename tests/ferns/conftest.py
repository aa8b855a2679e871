"""Shared fixtures of the _ferns tests: the same values in several memory layouts."""

import numpy as np
import pytest


def _unaligned(a):
    """The values of a as a field of a packed structured array: every item sits
    one byte past an 8-byte boundary."""
    packed = np.zeros(a.shape, dtype=[("pad", "u1"), ("value", a.dtype)])
    packed["value"] = a
    return packed["value"]


def _vector_layouts(a):
    """A 1-D array as a contiguous copy, every other item of a longer array, a
    reversed view of reversed data and an unaligned field view."""
    spread = np.empty(2 * len(a), dtype=a.dtype)
    spread[::2] = a
    spread[1::2] = np.array(-7, dtype=a.dtype)  # filler that must never be read
    return [
        ("contiguous", np.ascontiguousarray(a)),
        ("step 2", spread[::2]),
        ("reversed", np.ascontiguousarray(a[::-1])[::-1]),
        ("unaligned", _unaligned(a)),
    ]


def _matrix_layouts(a):
    """A 2-D array as a C-order copy, a column-major copy, every other row and
    column of a larger matrix, the transpose of a transposed copy and an
    unaligned field view."""
    rows, columns = a.shape
    larger = np.full((2 * rows, 2 * columns), -7, dtype=a.dtype)
    larger[::2, ::2] = a
    return [
        ("contiguous", np.ascontiguousarray(a)),
        ("column-major", np.asfortranarray(a)),
        ("step 2 in both axes", larger[::2, ::2]),
        ("transposed twice", np.ascontiguousarray(a.T).T),
        ("unaligned", _unaligned(a)),
    ]


@pytest.fixture
def layouts():
    """layouts(a) gives (name, array) pairs holding the values of a in different
    layouts; all but the first are non-contiguous or column-major."""

    def make(a):
        a = np.asarray(a)
        pairs = _vector_layouts(a) if a.ndim == 1 else _matrix_layouts(a)
        for name, view in pairs:
            assert np.array_equal(view, a, equal_nan=a.dtype.kind == "f"), name
        return pairs

    return make
