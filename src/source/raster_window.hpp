#pragma once
// A rectangle of a source raster, in its pixels: the part of the source that a strip reads.

#include <cstdint>

namespace gridmill::source {

// Columns x_off .. x_off + width − 1 of rows y_off .. y_off + height − 1 (width or height 0: none).
struct RasterWindow {
    int32_t x_off = 0;
    int32_t y_off = 0;
    int32_t width = 0;
    int32_t height = 0;

    bool operator==(const RasterWindow&) const = default;
};

}  // namespace gridmill::source
