/*
 * Works out a target grid's resolution and pixel counts from its extent, and rejects numbers that
 * cannot describe a grid. check_grid_numbers has to run first, because target_grid_size tests only
 * the resolutions it derives and the final counts. Rejected values are thrown as
 * std::runtime_error, their text made by number_text.
 */
#include "warp/target_grid_size.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace gridmill::warp {
namespace {

void check_finite(double value, const std::string& what) {
    if (!std::isfinite(value)) {
        throw std::runtime_error(what + ": " + number_text(value));
    }
}

void check_increasing(double low, const char* low_name, double high, const char* high_name) {
    if (!(high > low)) {
        throw std::runtime_error(std::string("Invalid target extent: ") + high_name + " (" +
                                 number_text(high) + ") must be greater than " + low_name + " (" +
                                 number_text(low) + ")");
    }
    // Two finite ends can still overflow: -1e308 to 1e308 spans 2e308, which a double holds as
    // infinity.
    if (!std::isfinite(high - low)) {
        throw std::runtime_error(std::string("Invalid target extent: ") + high_name + " - " +
                                 low_name + " is not finite (" + number_text(high - low) + ")");
    }
}

// An extent taken from the source's footprint never passes check_increasing, so a zero span is
// caught here; the negated test also catches NaN.
double derived_resolution(double span, int32_t source_pixels, const char* name) {
    const double resolution = span / double(source_pixels);
    if (!(resolution > 0.0) || !std::isfinite(resolution)) {
        throw std::runtime_error(std::string("Cannot derive the reprojection resolution ") + name +
                                 " from a target extent " + number_text(span) + " units across");
    }
    return resolution;
}

}  // namespace

// Zero and negative resolutions pass, since target_grid_size then derives both.
void check_grid_numbers(const ReprojectParams& params) {
    check_finite(params.res_x, "Invalid reprojection resolution res_x");
    check_finite(params.res_y, "Invalid reprojection resolution res_y");
    if (!params.has_extent) {
        return;
    }
    check_finite(params.te_xmin, "Invalid target extent te_xmin");
    check_finite(params.te_ymin, "Invalid target extent te_ymin");
    check_finite(params.te_xmax, "Invalid target extent te_xmax");
    check_finite(params.te_ymax, "Invalid target extent te_ymax");
    check_increasing(params.te_xmin, "te_xmin", params.te_xmax, "te_xmax");
    check_increasing(params.te_ymin, "te_ymin", params.te_ymax, "te_ymax");
}

int32_t pixels_across(double span, double resolution, const char* axis) {
    const double pixels = std::round(span / resolution);  // half away from zero
    // Written negated so that NaN throws too; converting NaN or an out-of-range double to int32_t
    // is undefined.
    if (!(pixels <= double(std::numeric_limits<int32_t>::max()))) {
        throw std::runtime_error("Target grid too large: " + number_text(pixels) + " " + axis);
    }
    // A span of 100 at resolution 30 gives 3.33, so 3 pixels; a span of 10 rounds to 0 and becomes
    // 1.
    return pixels < 2.0 ? 1 : int32_t(pixels);
}

GridSize target_grid_size(const Extent& extent, const ReprojectParams& params, int32_t source_width,
                          int32_t source_height) {
    const double span_x = extent.xmax - extent.xmin;
    const double span_y = extent.ymax - extent.ymin;
    GridSize size;
    if (params.res_x > 0.0 && params.res_y > 0.0) {
        size.res_x = params.res_x;
        size.res_y = params.res_y;
    } else {
        // Both left out: the grid keeps the source's pixel counts.
        size.res_x = derived_resolution(span_x, source_width, "res_x");
        size.res_y = derived_resolution(span_y, source_height, "res_y");
    }
    size.width = pixels_across(span_x, size.res_x, "columns");
    size.height = pixels_across(span_y, size.res_y, "rows");
    return size;
}

std::string number_text(double value) {
    char text[64];
    // The shortest form of 100000 is 1e+05, hence fixed notation for whole numbers; the 1e15 limit
    // keeps them well within the buffer.
    const bool whole = std::isfinite(value) && std::abs(value) < 1e15 && value == std::trunc(value);
    const auto written =
        whole ? std::to_chars(text, text + sizeof text, value, std::chars_format::fixed)
              : std::to_chars(text, text + sizeof text, value);
    // to_chars writes no terminator, so the returned end pointer sets the length.
    return std::string(text, written.ptr);
}

}  // namespace gridmill::warp
