#pragma once
// The error types of malformed expressions, so that every message has the same shape and names
// the column where the fault is.

#include <stdexcept>
#include <string>

namespace gridmill::algebra {

// A malformed expression: gridmill.ExpressionError, a ValueError. column counts bytes from 1.
struct ExpressionError : std::invalid_argument {
    ExpressionError(const std::string& message, int error_column)
        : std::invalid_argument(message), column(error_column) {}
    int column = 0;
};

// A number in an expression beyond its type's range (a literal beyond float32, a band number
// beyond int32): gridmill.ExpressionRangeError, both an ExpressionError and an IndexError.
struct ExpressionRangeError : ExpressionError {
    using ExpressionError::ExpressionError;
};

// ExpressionError with the message "Invalid expression: <what> at column <column>".
ExpressionError invalid_expression(const std::string& what, int column);

}  // namespace gridmill::algebra
