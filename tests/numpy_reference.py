"""gridmill's results against NumPy's float32 evaluation of the same expression, on either backend.

The backends differ in one operation only: the CPU backend divides exactly, so its results equal
NumPy's bit for bit; CUDA's division is approximate, within 2 units in the last place (ulp) of the
exact quotient.
"""

import itertools

import numpy as np

import gridmill

EPS = np.float32(1e-6)
CUDA_DIVISION_ULP = 2


def divide(a, b):
    """The kernels' division, a / (b + 1e-6), exactly as the CPU backend computes it."""
    return a / (b + EPS)


def assert_equals_numpy(actual, reference):
    """Checks gridmill's `actual` against `reference(divide)`, NumPy's evaluation of the same
    expression, which divides through the function it is given and nowhere else.

    Bitwise where the CPU backend runs. On CUDA, `actual` must lie between the lowest and the
    highest evaluation with each quotient moved 2 ulp down or up, in every combination: the
    expressions tested are monotone in each quotient (or step, where a comparison of one flips),
    so that range holds every result that CUDA's division can give.
    """
    with np.errstate(all="ignore"):
        expected = reference(divide)
        if gridmill.backend() != "cuda":
            np.testing.assert_array_equal(actual, expected)
            return
        moves = itertools.product((-CUDA_DIVISION_ULP, CUDA_DIVISION_ULP),
                                  repeat=division_count(reference))
        outcomes = np.stack([reference(moved_quotients(steps)) for steps in moves])
    np.testing.assert_array_equal(np.isnan(actual), np.isnan(expected))
    low, high = outcomes.min(axis=0), outcomes.max(axis=0)
    outside = ~np.isnan(expected) & ((actual < low) | (actual > high))
    if outside.any():
        first = tuple(np.argwhere(outside)[0])
        raise AssertionError(
            f"{outside.sum()} results beyond CUDA's division error, the first at {first}: "
            f"{actual[first]!r} outside [{low[first]!r}, {high[first]!r}]")


def division_count(reference):
    """How many divisions one evaluation of `reference` makes."""
    count = 0

    def counting(a, b):
        nonlocal count
        count += 1
        return divide(a, b)

    reference(counting)
    return count


def moved_quotients(steps):
    """A division whose k-th call moves its finite, non-zero quotients steps[k] ulp (a zero or
    infinite quotient is exact on CUDA too)."""
    calls = iter(steps)

    def moved(a, b):
        quotient = divide(a, b)
        step = next(calls)
        toward = np.float32(np.inf if step > 0 else -np.inf)
        movable = np.isfinite(quotient) & (quotient != 0)
        for _ in range(abs(step)):
            quotient = np.where(movable, np.nextafter(quotient, toward), quotient)
        return quotient

    return moved
