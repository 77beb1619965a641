/*
 * Flattens a run of clip mask rows into two arrays in mapped memory, row descriptors and spans,
 * for a device to read. mask_strip_span_capacity gives a span capacity that suits every strip, so
 * one buffer can be created once and packed again for each strip. Every pack starts at the front
 * and overwrites the previous contents, so work still reading them has to finish first.
 */
#include "clip/mask_strip.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace gridmill::clip {

int32_t mask_strip_span_capacity(const ClipMask& mask, int32_t strip_rows) {
    // Largest span count over every window of strip_rows consecutive rows.
    const auto window = static_cast<std::size_t>(std::max(strip_rows, 1));
    int64_t in_window = 0;
    int64_t largest = 1;
    for (std::size_t row = 0; row < mask.rows.size(); ++row) {
        in_window += static_cast<int64_t>(mask.rows[row].size());
        // Drops the row that has just left the window. With strip_rows = 2 and rows of 3, 1 and 4
        // spans, the sums are 3, 4 and 5, so the result is 5.
        if (row >= window) {
            in_window -= static_cast<int64_t>(mask.rows[row - window].size());
        }
        largest = std::max(largest, in_window);
    }
    // Descriptors index spans with int32_t, which caps what one strip can hold.
    if (largest > std::numeric_limits<int32_t>::max()) {
        throw std::runtime_error("Cannot clip: too many clip spans in one strip");
    }
    return static_cast<int32_t>(largest);
}

MaskStripBuffer create_mask_strip_buffer(int32_t row_capacity, int32_t span_capacity) {
    MaskStripBuffer buffer;
    buffer.row_capacity = std::max(row_capacity, 1);
    buffer.span_capacity = std::max(span_capacity, 1);
    try {
        buffer.row_buffer = gpu::allocate_mapped(
            static_cast<std::size_t>(buffer.row_capacity) * sizeof(GpuSpanRow), true);
        buffer.span_buffer = gpu::allocate_mapped(
            static_cast<std::size_t>(buffer.span_capacity) * sizeof(GpuSpan), true);
    } catch (...) {
        // If the second allocation throws, the first is already in the record and is freed here.
        release_mask_strip_buffer(buffer);
        throw;
    }
    buffer.rows_device = static_cast<const GpuSpanRow*>(buffer.row_buffer.device);
    buffer.spans_device = static_cast<const GpuSpan*>(buffer.span_buffer.device);
    return buffer;
}

void release_mask_strip_buffer(MaskStripBuffer& buffer) noexcept {
    gpu::release_mapped(buffer.row_buffer);
    gpu::release_mapped(buffer.span_buffer);
    // Clearing the record lets a second release find nothing left to free.
    buffer = MaskStripBuffer{};
}

void pack_mask_strip(const ClipMask& mask, int32_t y0, int32_t rows, MaskStripBuffer& buffer) {
    if (rows > buffer.row_capacity) {
        throw std::runtime_error("Clip mask strip buffer holds fewer rows than the strip");
    }
    // Written front to back and never read back: the buffers are write-combined.
    auto* descriptors = static_cast<GpuSpanRow*>(buffer.row_buffer.host);
    auto* spans = static_cast<GpuSpan*>(buffer.span_buffer.host);
    int64_t used = 0;
    for (int32_t j = 0; j < rows; ++j) {
        const std::span<const GpuSpan> row = mask_row_spans(mask, y0 + j);
        const auto count = static_cast<int64_t>(row.size());
        // Tested before the copy, so nothing is written past the span array.
        if (used + count > buffer.span_capacity) {
            throw std::runtime_error("Clip mask strip buffer holds fewer spans than the strip");
        }
        // Rows with 2, 0 and 3 spans get {0, 2}, {2, 0} and {2, 3}; a row without spans still
        // needs its descriptor.
        descriptors[j] = GpuSpanRow{static_cast<int32_t>(used), static_cast<int32_t>(count)};
        if (count > 0) {
            std::memcpy(spans + used, row.data(), row.size_bytes());
        }
        used += count;
    }
}

}  // namespace gridmill::clip
