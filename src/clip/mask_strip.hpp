#pragma once
// One worker's device-visible copy of the mask for the strip it is processing.

#include <cstdint>

#include "clip/clip_mask.hpp"
#include "clip/gpu_span.hpp"
#include "gpu/device.hpp"

namespace gridmill::clip {

struct MaskStripBuffer {
    gpu::MappedBuffer row_buffer;   // row_capacity GpuSpanRow records
    gpu::MappedBuffer span_buffer;  // span_capacity GpuSpan records
    int32_t row_capacity = 0;
    int32_t span_capacity = 0;
    const GpuSpanRow* rows_device = nullptr;  // what launch_apply_mask reads
    const GpuSpan* spans_device = nullptr;
};

// The span capacity a strip buffer needs so that any run of up to strip_rows consecutive rows of
// the mask fits (at least 1). Throws std::runtime_error when a run holds more spans than a strip
// can index.
int32_t mask_strip_span_capacity(const ClipMask& mask, int32_t strip_rows);

// Allocates the buffers (mapped, write-combined: the host only writes them). Throws what
// gpu::allocate_mapped throws, having released what was already made.
MaskStripBuffer create_mask_strip_buffer(int32_t row_capacity, int32_t span_capacity);

// Releases the buffers; safe on an empty or already released record.
void release_mask_strip_buffer(MaskStripBuffer& buffer) noexcept;

// Writes the descriptors and spans of rows y0 .. y0 + rows - 1 into the buffer: descriptor j
// describes row y0 + j, its spans indexed from the start of the span buffer. Throws
// std::runtime_error when the strip does not fit the buffer's capacities.
void pack_mask_strip(const ClipMask& mask, int32_t y0, int32_t rows, MaskStripBuffer& buffer);

}  // namespace gridmill::clip
