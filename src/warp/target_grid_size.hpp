#pragma once
// The size and resolution of a reprojection's target grid, worked out from its extent, and the
// checks on the numbers they are made from. No coordinate system is involved here.

#include <cstdint>
#include <string>

#include "warp/extent.hpp"
#include "warp/reproject_params.hpp"

namespace gridmill::warp {

struct GridSize {
    int32_t width = 1;
    int32_t height = 1;
    double res_x = 0.0;
    double res_y = 0.0;
};

// Raises std::runtime_error naming the first resolution or extent value of `params` that cannot
// describe a grid: a non-finite number, or (when an extent is given) an empty or inverted extent.
void check_grid_numbers(const ReprojectParams& params);

// The number of pixels of `resolution` across `span`: rounded half away from zero, a result below
// 2 becomes 1. Raises std::runtime_error naming `axis` ("columns" or "rows") beyond int32.
int32_t pixels_across(double span, double resolution, const char* axis);

// Resolutions and size of the grid covering `extent`: the resolutions of `params` when both are
// positive, otherwise both derived from the extent and the source's size.
GridSize target_grid_size(const Extent& extent, const ReprojectParams& params, int32_t source_width,
                          int32_t source_height);

// `value` as messages show it: whole numbers written out, others in their shortest exact form.
std::string number_text(double value);

}  // namespace gridmill::warp
