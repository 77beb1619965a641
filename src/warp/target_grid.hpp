#pragma once

#include "source/raster_grid.hpp"
#include "warp/reproject_params.hpp"

namespace gridmill::warp {

// The output grid of a reprojection of `source` with `params`.
source::RasterGrid compute_target_grid(const source::RasterGrid& source,
                                       const ReprojectParams& params);

}  // namespace gridmill::warp
