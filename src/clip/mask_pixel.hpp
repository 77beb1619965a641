#pragma once
// The per-pixel mask test, one source for the CUDA kernel and the CPU backend.

#include <cstdint>

#include "clip/gpu_span.hpp"
#include "gpu/host_device.hpp"

namespace gridmill::clip {

// Whether `column` lies in one of `count` sorted, disjoint spans (binary search, so rows with
// thousands of spans stay cheap).
GRIDMILL_HOST_DEVICE inline bool column_in_spans(const GpuSpan* spans, int32_t count,
                                                 int32_t column) {
    // Find the last span that starts at or before the column.
    int32_t low = 0;
    int32_t high = count;
    while (low < high) {
        const int32_t middle = low + (high - low) / 2;
        if (spans[middle].x_start <= column) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return low > 0 && column <= spans[low - 1].x_end;
}

// Whether column `column` of row `row` of a strip lies inside the clip.
GRIDMILL_HOST_DEVICE inline bool inside_clip(const GpuSpanRow* rows, const GpuSpan* spans,
                                             int32_t row, int32_t column) {
    const GpuSpanRow descriptor = rows[row];
    return column_in_spans(spans + descriptor.first, descriptor.count, column);
}

}  // namespace gridmill::clip
