"""The expression language end to end: each expression run by gridmill against NumPy's float32
evaluation of the same pixels, NaN and infinities included."""

import numpy as np
import pytest

import gridmill
from numpy_reference import assert_equals_numpy
from rasters import write_raster


@pytest.fixture(scope="module")
def special_raster(tmp_path_factory):
    """Three float32 bands: ordinary values plus NaN, ±inf, ±0 and ties between the bands."""
    rng = np.random.default_rng(21)
    bands = rng.uniform(-100, 100, size=(3, 24, 37)).astype(np.float32)
    specials = np.array([np.nan, np.inf, -np.inf, 0.0, -0.0, 1.0], dtype=np.float32)
    for band in bands:
        band.flat[rng.choice(band.size, 120, replace=False)] = rng.choice(specials, 120)
    bands[1, :3] = bands[0, :3]  # equal pixels for the comparisons
    path = write_raster(tmp_path_factory.mktemp("special") / "special.tif", bands)
    return path, bands


def truth(x):
    """Truth as the kernels take it: any value other than 0.0, NaN included."""
    return x != 0


def as_float(flags):
    return flags.astype(np.float32)


CASES = [
    ("B1 + B2 * B3", lambda b1, b2, b3: b1 + b2 * b3),
    ("(B1 + B2) * B3", lambda b1, b2, b3: (b1 + b2) * b3),
    ("B1 - B2 - B3", lambda b1, b2, b3: (b1 - b2) - b3),
    ("-B1 * 2.5e1 + 0x10", lambda b1, b2, b3: -b1 * np.float32(25) + np.float32(16)),
    ("-(B1 - B2)", lambda b1, b2, b3: -(b1 - b2)),
    ("B1 * -.5", lambda b1, b2, b3: b1 * np.float32(-0.5)),
    ("B1 > B2", lambda b1, b2, b3: as_float(b1 > b2)),
    ("B1 <= B2 + 1", lambda b1, b2, b3: as_float(b1 <= b2 + 1)),
    ("B1 == B2", lambda b1, b2, b3: as_float(b1 == b2)),
    ("B1 != B2", lambda b1, b2, b3: as_float(b1 != b2)),
    ("B1 > 0 and B2 < 0 or not B3",
     lambda b1, b2, b3: as_float((truth(as_float(b1 > 0)) & truth(as_float(b2 < 0)))
                                 | ~truth(b3))),
    ("B1 and B2", lambda b1, b2, b3: as_float(truth(b1) & truth(b2))),
    ("not B1", lambda b1, b2, b3: as_float(~truth(b1))),
    ("where(B1 > B2, B1, B3)", lambda b1, b2, b3: np.where(b1 > b2, b1, b3)),
    ("where(B3, B1 * 2, B2)", lambda b1, b2, b3: np.where(truth(b3), b1 * 2, b2)),
    ("between(B1, -50, B2)", lambda b1, b2, b3: as_float((b1 >= -50) & (b1 <= b2))),
    ("clamp(B1, -10, 10)",
     lambda b1, b2, b3: np.fmax(np.float32(-10), np.fmin(b1, np.float32(10)))),
    ("min(B1, B2) + max(B2, B3)", lambda b1, b2, b3: np.fmin(b1, b2) + np.fmax(b2, b3)),
]

# Division is the one operation whose results differ between the backends (numpy_reference.py):
# each reference divides through the `divide` it is given.
DIVISION_CASES = [
    ("B1 / B2 / B3", lambda divide, b1, b2, b3: divide(divide(b1, b2), b3)),
    ("(B1 - B2) / (B1 + B2)", lambda divide, b1, b2, b3: divide(b1 - b2, b1 + b2)),
    ("where((B1 - B2) / (B1 + B2) > 0.2, clamp(B3 * 2 - B1, 0, 1), clamp(B2 / B3, -1, 1) + B1)",
     lambda divide, b1, b2, b3: np.where(
         divide(b1 - b2, b1 + b2) > np.float32(0.2),
         np.fmax(np.float32(0), np.fmin(b3 * 2 - b1, np.float32(1))),
         np.fmax(np.float32(-1), np.fmin(divide(b2, b3), np.float32(1))) + b1)),
]


@pytest.mark.parametrize("expression, reference", CASES, ids=[c[0] for c in CASES])
def test_expression_equals_numpy(special_raster, expression, reference):
    path, bands = special_raster
    with np.errstate(all="ignore"):
        expected = reference(*bands).astype(np.float32)
    result = gridmill.open(path).algebra(expression).to_memory().data()
    np.testing.assert_array_equal(result, expected)


@pytest.mark.parametrize("expression, reference", DIVISION_CASES,
                         ids=[c[0] for c in DIVISION_CASES])
def test_expression_with_division_equals_numpy(special_raster, expression, reference):
    path, bands = special_raster
    result = gridmill.open(path).algebra(expression).to_memory().data()
    assert_equals_numpy(result, lambda divide: reference(divide, *bands))


@pytest.mark.parametrize(
    "expression, error, message",
    [
        ("B1 +", ValueError, r"^Invalid expression: .* at column 5$"),
        ("b1 + B2", ValueError, r"^Invalid expression: .* at column 1$"),
        ("B1 foo", ValueError, r"^Invalid expression: .* at column 4$"),
        ("B1 < B2 < B3", ValueError, r"^Invalid expression: .* at column 9$"),
        ("1e-3 + .", ValueError, r"^invalid stof argument$"),
        ("B1 * 1e39", IndexError, r"^stof argument out of range$"),
        ("B4294967296", IndexError, r"^stoi argument out of range$"),
    ],
)
def test_malformed_expressions_raise_when_run(special_raster, expression, error, message):
    path, _ = special_raster
    with pytest.raises(error, match=message):
        gridmill.open(path).algebra(expression).to_memory()
