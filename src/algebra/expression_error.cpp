/*
 * Builds the error for malformed expressions, putting the column both in the message and in the
 * exception's own field.
 */
#include "algebra/expression_error.hpp"

namespace gridmill::algebra {

ExpressionError invalid_expression(const std::string& what, int column) {
    std::string message = "Invalid expression: ";
    message += what;
    message += " at column ";
    message += std::to_string(column);
    return ExpressionError(message, column);
}

}  // namespace gridmill::algebra
