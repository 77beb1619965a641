#pragma once
// The one error type of malformed expressions, so that every message has the same shape.

#include <stdexcept>
#include <string>

namespace gridmill::algebra {

// std::invalid_argument (ValueError in Python) with the message
// "Invalid expression: <what> at column <column>"; column counts bytes from 1.
std::invalid_argument invalid_expression(const std::string& what, int column);

}  // namespace gridmill::algebra
