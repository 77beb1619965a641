#include "clip/clip_mask.hpp"

#include <algorithm>
#include <cstddef>
#include <utility>

namespace gridmill::clip {

namespace {

// Sorts one row's spans (unless they already are) and merges those that overlap or touch.
void normalize_row(std::vector<GpuSpan>& spans) {
    const auto by_start = [](const GpuSpan& a, const GpuSpan& b) { return a.x_start < b.x_start; };
    if (!std::is_sorted(spans.begin(), spans.end(), by_start)) {
        std::sort(spans.begin(), spans.end(), by_start);
    }
    std::size_t kept = 0;
    for (const GpuSpan& span : spans) {
        // Compare in 64 bits: x_end + 1 must not overflow for a span ending at INT32_MAX.
        if (kept > 0 && int64_t{span.x_start} <= int64_t{spans[kept - 1].x_end} + 1) {
            spans[kept - 1].x_end = std::max(spans[kept - 1].x_end, span.x_end);
        } else {
            spans[kept++] = span;
        }
    }
    spans.resize(kept);
}

}  // namespace

std::span<const GpuSpan> mask_row_spans(const ClipMask& mask, int32_t row) {
    if (row < 0 || static_cast<std::size_t>(row) >= mask.rows.size()) {
        return {};
    }
    return mask.rows[static_cast<std::size_t>(row)];
}

std::optional<ColumnRange> kept_columns(const ClipMask& mask, int32_t first_row, int32_t rows) {
    std::optional<ColumnRange> kept;
    for (int32_t row = std::max(first_row, 0); row < first_row + rows; ++row) {
        const std::span<const GpuSpan> spans = mask_row_spans(mask, row);
        if (spans.empty()) {
            continue;
        }
        // Sorted and disjoint: the first span starts the row, the last one ends it.
        const ColumnRange here{spans.front().x_start, spans.back().x_end};
        kept = kept
                   ? ColumnRange{std::min(kept->first, here.first), std::max(kept->last, here.last)}
                   : here;
    }
    return kept;
}

bool keeps_any(const ClipMask& mask, int32_t first_row, int32_t rows, ColumnRange columns) {
    for (int32_t row = std::max(first_row, 0); row < first_row + rows; ++row) {
        const std::span<const GpuSpan> spans = mask_row_spans(mask, row);
        // The first span that ends at or after the range's first column.
        const auto reaching = std::lower_bound(
            spans.begin(), spans.end(), columns.first,
            [](const GpuSpan& span, int32_t column) { return span.x_end < column; });
        if (reaching != spans.end() && reaching->x_start <= columns.last) {
            return true;
        }
    }
    return false;
}

void add_to_mask(ClipMask& mask, RowSpans rows) {
    if (mask.rows.size() < rows.size()) {
        mask.rows.resize(rows.size());
    }
    for (std::size_t row = 0; row < rows.size(); ++row) {
        std::vector<GpuSpan>& added = rows[row];
        std::erase_if(added, [](const GpuSpan& span) { return span.x_end < span.x_start; });
        if (added.empty()) {
            continue;
        }
        std::vector<GpuSpan>& target = mask.rows[row];
        if (target.empty()) {
            target = std::move(added);
        } else {
            target.insert(target.end(), added.begin(), added.end());
        }
        normalize_row(target);
    }
}

}  // namespace gridmill::clip
