#pragma once
// Pixel-centre rasterisation of one polygon into row spans, the rule GDAL's rasteriser uses.

#include <cstdint>
#include <span>
#include <vector>

#include "clip/clip_mask.hpp"

namespace gridmill::clip {

// A point in pixel space: x counts columns, y counts rows; pixel (c, r) covers [c, c + 1) x
// [r, r + 1), so its centre is (c + 0.5, r + 0.5).
struct PixelPoint {
    double x;
    double y;
};
using PixelRing = std::vector<PixelPoint>;

// Appends to rows[r] (rows has `height` entries) the spans of the pixels of row r of a width x
// height grid whose centre lies inside the polygon, in column order. The crossings of all rings
// with a row's centre line are taken together (even-odd), so interior rings are holes and a concave
// ring keeps every part. Each ring is closed implicitly; rings with fewer than three distinct
// points add nothing. A centre exactly on the boundary is inside when the polygon lies to its right
// or below it (left and top edges inside, right and bottom edges outside): edges count on the
// centre line y = r + 0.5 when y_low <= r + 0.5 < y_high, and a pixel lies between crossings x_a
// and x_b when x_a <= c + 0.5 < x_b. Coordinates must be finite.
void rasterize_polygon(std::span<const PixelRing> rings, int32_t width, int32_t height,
                       RowSpans& rows);

}  // namespace gridmill::clip
