#pragma once
// gridmill's C++ error types as the Python classes of gridmill._errors.

#include <pybind11/pybind11.h>

namespace gridmill::module {

// Registers the translation of every error type of ours: each typed error to its class (with its
// column or HTTP status), any other std::runtime_error of ours to GridmillError. pybind11's own
// exceptions keep their translation.
void register_error_translation();

}  // namespace gridmill::module
