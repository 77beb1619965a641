#include "algebra/expression_error.hpp"

namespace gridmill::algebra {

std::invalid_argument invalid_expression(const std::string& what, int column) {
    std::string message = "Invalid expression: ";
    message += what;
    message += " at column ";
    message += std::to_string(column);
    return std::invalid_argument(message);
}

}  // namespace gridmill::algebra
