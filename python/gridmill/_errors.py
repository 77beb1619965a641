"""The errors gridmill raises for failures a user can act on.

Each is a subclass of the built-in exception raised for it before, so that existing `except`
clauses keep working: GridmillError is a RuntimeError, MemoryBudgetError also a MemoryError,
ExpressionError a ValueError and ExpressionRangeError also an IndexError.
"""


class GridmillError(RuntimeError):
    """A failure of gridmill's native work (reading, computing, writing)."""


class SourceChangedError(GridmillError):
    """The source file or S3 object changed after the execution inspected it."""


class S3Error(GridmillError):
    """An S3 read or upload failed; `status` is the server's HTTP status, or None."""

    def __init__(self, message, status=None):
        super().__init__(message)
        self.status = status


class CorruptBlockError(GridmillError):
    """A stored block of the source could not be decoded."""


class InputNotSupportedError(GridmillError):
    """GRIDMILL_INPUT=direct was asked for a layout the direct block input cannot decode."""


class MemoryBudgetError(GridmillError, MemoryError):
    """The work needs more memory than the budget or the memory available allows."""


class CudaError(GridmillError):
    """The CUDA runtime failed, or the CUDA backend was required and cannot be used."""


class ExpressionError(ValueError):
    """A malformed band-algebra expression; `column` is where the fault is, counting from 1."""

    def __init__(self, message, column=None):
        super().__init__(message)
        self.column = column


class ExpressionRangeError(ExpressionError, IndexError):
    """A number in an expression beyond its type's range (a literal beyond float32)."""


__all__ = ["CorruptBlockError", "CudaError", "ExpressionError", "ExpressionRangeError",
           "GridmillError", "InputNotSupportedError", "MemoryBudgetError", "S3Error",
           "SourceChangedError"]
