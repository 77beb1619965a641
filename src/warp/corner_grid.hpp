#pragma once
// The grid whose pixel centres are another grid's pixel corners: the area methods map their
// lattice over it, so that each target pixel's corners have positions of their own.

#include "source/raster_grid.hpp"

namespace gridmill::warp {

// One pixel wider and taller than `grid`, shifted half a pixel back along both axes: its pixel
// (i, j) is centred on corner (i, j) of `grid`.
source::RasterGrid corner_grid(const source::RasterGrid& grid);

}  // namespace gridmill::warp
