#pragma once
// The work needs more memory than the host memory budget (or the memory available) allows:
// gridmill.MemoryBudgetError in Python, both a GridmillError and a MemoryError.

#include <stdexcept>

namespace gridmill::runtime {

struct MemoryBudgetError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace gridmill::runtime
