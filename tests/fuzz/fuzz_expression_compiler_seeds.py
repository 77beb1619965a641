"""Writes the fuzz seeds of the expression compiler into a directory, one file per expression:
the first string of each table row ('{"B1 + B2", ...}') of the native expression and literal
tests, so that the seeds follow those tables as they grow, and the expressions at the compiler's
limits, which mutations take just past them."""

import hashlib
import re
import sys
from pathlib import Path

NATIVE_TESTS = Path(__file__).resolve().parent.parent / "native"
TABLES = ["test_expression_*.cpp", "test_number_literal.cpp"]
ROW = re.compile(r'\{"((?:[^"\\]|\\.)*)"\s*,')


def table_rows():
    for pattern in TABLES:
        for source in sorted(NATIVE_TESTS.glob(pattern)):
            for literal in ROW.findall(source.read_text()):
                # C escapes (\t, \xC3, \") to the bytes they stand for.
                yield literal.encode("latin-1").decode("unicode_escape").encode("latin-1")


def at_the_limits():
    deepest_stack = "B1"  # B1 + (B1 + (...)): 24 values on the stack, the kernels' whole stack
    for _ in range(23):
        deepest_stack = f"B1 + ({deepest_stack})"
    yield deepest_stack.encode()
    yield b"(" * 100 + b"B1" + b")" * 100  # the deepest nesting
    yield b"-" * 100 + b"B1"


def main():
    out = Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    for expression in {*table_rows(), *at_the_limits()}:
        (out / hashlib.sha1(expression).hexdigest()).write_bytes(expression)


if __name__ == "__main__":
    main()
