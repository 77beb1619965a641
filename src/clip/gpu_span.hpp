#pragma once
// The clip spans as the mask kernel reads them: fixed 8-byte layouts shared by host and device.

#include <cstddef>
#include <cstdint>

namespace gridmill::clip {

// Columns x_start .. x_end (both inclusive) of one output row lie inside the clip.
struct GpuSpan {
    int32_t x_start;
    int32_t x_end;
};
static_assert(sizeof(GpuSpan) == 8 && offsetof(GpuSpan, x_end) == 4,
              "GpuSpan is an 8-byte record shared with the mask kernel");

// One row of a strip: its spans are spans[first] .. spans[first + count - 1] of the strip's span
// array, sorted by x_start, disjoint and not touching.
struct GpuSpanRow {
    int32_t first;
    int32_t count;
};
static_assert(sizeof(GpuSpanRow) == 8 && offsetof(GpuSpanRow, count) == 4,
              "GpuSpanRow is an 8-byte record shared with the mask kernel");

}  // namespace gridmill::clip
