#pragma once
// The plan-wide clip mask: for every output row, the column spans that lie inside some clip.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "clip/gpu_span.hpp"

namespace gridmill::clip {

struct ClipMask {
    // rows[y]: the spans of output row y, sorted by x_start, disjoint and not touching. Rows past
    // the end of the vector have no spans; an empty mask keeps no pixel at all.
    std::vector<std::vector<GpuSpan>> rows;
};

// Spans per output row, as the rasteriser produces them: rows[y] holds spans of row y in any
// order, possibly overlapping.
using RowSpans = std::vector<std::vector<GpuSpan>>;

// The spans of one row; empty for rows the mask does not reach (and negative rows).
std::span<const GpuSpan> mask_row_spans(const ClipMask& mask, int32_t row);

// Columns first .. last (inclusive) of output rows.
struct ColumnRange {
    int32_t first = 0;
    int32_t last = -1;
};

// The columns from the first to the last that the mask keeps in rows first_row .. first_row +
// rows − 1; nothing when it keeps no pixel there.
std::optional<ColumnRange> kept_columns(const ClipMask& mask, int32_t first_row, int32_t rows);

// Whether the mask keeps a pixel of columns `columns` in rows first_row .. first_row + rows − 1.
bool keeps_any(const ClipMask& mask, int32_t first_row, int32_t rows, ColumnRange columns);

// Adds the spans to the mask as a union: overlapping and touching spans merge, the rows stay
// sorted. Empty spans (x_end < x_start) are ignored.
void add_to_mask(ClipMask& mask, RowSpans rows);

}  // namespace gridmill::clip
