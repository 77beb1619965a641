/*
 * Derives the corner grid from a copy, changing only its size and origin.
 */
#include "warp/corner_grid.hpp"

namespace gridmill::warp {

source::RasterGrid corner_grid(const source::RasterGrid& grid) {
    source::RasterGrid corners = grid;
    corners.width = grid.width + 1;
    corners.height = grid.height + 1;
    auto& gt = corners.geotransform;
    // Includes the rotation term: gt[1] = 10 and gt[2] = 2 move the origin back by 6.
    gt[0] -= 0.5 * (grid.geotransform[1] + grid.geotransform[2]);
    gt[3] -= 0.5 * (grid.geotransform[4] + grid.geotransform[5]);
    return corners;
}

}  // namespace gridmill::warp
