#pragma once
// How the caller wants one execution run: which output rows, with progress or not, and how the
// waiting thread learns that it should give up (Ctrl-C).

#include <cstdint>
#include <functional>
#include <optional>

namespace gridmill::pipeline {

// Output rows [first, end).
struct RowRange {
    int32_t first = 0;
    int32_t end = 0;
    int32_t count() const { return end - first; }
};

struct RunOptions {
    bool verbose = false;
    std::optional<RowRange> rows;  // the whole output grid when empty
    // Called on the calling thread about every 100 ms while the workers run. Whatever it throws
    // (KeyboardInterrupt) stops the workers within a strip and leaves the execution.
    std::function<void()> check_interrupt;
};

}  // namespace gridmill::pipeline
