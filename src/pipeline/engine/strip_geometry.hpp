#pragma once
// How the engines cut the output grid into strips of full-width rows, and which rows of a strip a
// run computes.

#include <cstdint>

#include "pipeline/row_range.hpp"

namespace gridmill::pipeline {

// Per-band-slice cap: keeps queued and in-flight strips small and streams fine-grained.
inline constexpr uint64_t kMaxSliceBytes = uint64_t{32} << 20;
// Strips are whole block rows up to this size of a band slice; taller blocks are cut.
inline constexpr uint64_t kMaxBlockRowSliceBytes = uint64_t{128} << 20;
// Each worker should get at least this many strips, so that no worker idles at the end.
inline constexpr int32_t kMinStripsPerWorker = 4;

struct StripGeometry {
    int32_t strip_rows = 0;  // rows of a full strip; only the last one can be shorter
    int64_t strip_count = 0;
    uint64_t slice_bytes = 0;  // width × strip_rows × 4: one band of one strip
};

// Strips lie on multiples of strip_rows of the whole grid, whatever the first row of a range; a
// range of rows is covered by strips first_strip .. end_strip − 1, each cut to the range.
struct StripSpan {
    int64_t first_strip = 0;
    int64_t end_strip = 0;
    int64_t count() const { return end_strip - first_strip; }
};
StripSpan strips_covering(int32_t strip_rows, RowRange range);

// The rows of strip `strip`, cut to `range`.
RowRange rows_of_strip(int64_t strip, int32_t strip_rows, RowRange range);

// The strip engine's strips over `height` rows: whole block rows of the source, as tall as the
// memory budget, the slice cap and the per-worker strip count allow, but never less than one block
// row (nor more than `height` rows). Where one block row does not fit the budget, or its band
// slice would exceed kMaxBlockRowSliceBytes, strips cut the blocks instead: as tall as the budget
// and the slice cap allow. Each worker holds band_count input and output_count output slices.
StripGeometry plan_strips(int32_t width, int32_t height, int32_t block_y_size, int32_t band_count,
                          int32_t workers, uint64_t ram_budget_bytes, int32_t output_count = 1);

}  // namespace gridmill::pipeline
