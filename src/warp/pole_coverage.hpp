#pragma once
// A geographic target grid must reach a pole that lies inside the source raster: every longitude
// meets there, so the raster's edges never come near the pole's latitude or the full circle of
// longitudes that the grid has to hold.

#include <optional>

#include <ogr_spatialref.h>

#include "source/raster_grid.hpp"
#include "warp/extent.hpp"

namespace gridmill::warp {

// `extent`, grown to each pole of the geographic target CRS of `forward` that falls inside the
// source raster, with the whole range of longitudes; unchanged for a projected target.
std::optional<Extent> with_covered_poles(std::optional<Extent> extent,
                                         OGRCoordinateTransformation& forward,
                                         const source::RasterGrid& source);

}  // namespace gridmill::warp
