#include "pipeline/engine/strip_geometry.hpp"

#include <algorithm>

namespace gridmill::pipeline {

StripSpan strips_covering(int32_t strip_rows, RowRange range) {
    return StripSpan{range.first / strip_rows, (int64_t(range.end) + strip_rows - 1) / strip_rows};
}

RowRange rows_of_strip(int64_t strip, int32_t strip_rows, RowRange range) {
    const int64_t start = strip * int64_t(strip_rows);
    return RowRange{int32_t(std::max<int64_t>(start, range.first)),
                    int32_t(std::min<int64_t>(start + strip_rows, range.end))};
}

StripGeometry plan_strips(int32_t width, int32_t height, int32_t block_y_size, int32_t band_count,
                          int32_t workers, uint64_t ram_budget_bytes, int32_t output_count) {
    StripGeometry geometry;
    if (width <= 0 || height <= 0) {
        return geometry;
    }
    const uint64_t row_bytes = uint64_t(width) * 4;
    // Every worker holds band_count input slices and output_count output slices.
    const uint64_t rows_fit =
        ram_budget_bytes /
        (uint64_t(workers) * (uint64_t(band_count) + uint64_t(output_count)) * row_bytes);
    const uint64_t rows_slice_cap = kMaxSliceBytes / row_bytes;
    const uint64_t rows_per_worker_share =
        uint64_t(height) / (uint64_t(workers) * kMinStripsPerWorker);
    const uint64_t cap = std::min({rows_fit, rows_slice_cap, rows_per_worker_share});

    const uint64_t block = uint64_t(std::max(block_y_size, 1));
    // Blocks too tall for a strip are cut: memory stays bounded whatever the block shape, and the
    // blocks strips share are decoded again where the workers' caches cannot hold them.
    const bool cut_blocks = block > rows_fit || block * row_bytes > kMaxBlockRowSliceBytes;
    const uint64_t rows = cut_blocks ? std::max(std::min(rows_fit, rows_slice_cap), uint64_t{1})
                                     : std::max(cap / block, uint64_t{1}) * block;
    geometry.strip_rows = int32_t(std::min(rows, uint64_t(height)));
    geometry.strip_count = (int64_t(height) + geometry.strip_rows - 1) / geometry.strip_rows;
    geometry.slice_bytes = row_bytes * uint64_t(geometry.strip_rows);
    return geometry;
}

}  // namespace gridmill::pipeline
