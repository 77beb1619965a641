#pragma once
// A run of whole output rows: what an execution computes, and each strip of it.

#include <cstdint>

namespace gridmill::pipeline {

// Output rows [first, end).
struct RowRange {
    int32_t first = 0;
    int32_t end = 0;
    int32_t count() const { return end - first; }
};

}  // namespace gridmill::pipeline
