#pragma once
// Where a source raster lands in another coordinate reference system: the extent of sample points
// of the raster that the transformation maps.

#include <optional>
#include <vector>

#include <ogr_spatialref.h>

#include "source/raster_grid.hpp"
#include "warp/extent.hpp"

namespace gridmill::warp {

// Points in the source's CRS, x and y in separate arrays as OGR transforms them.
struct SamplePoints {
    std::vector<double> x;
    std::vector<double> y;
};

// `per_edge` evenly spaced points along each of the four edges of the raster, corners included,
// at pixel-edge positions mapped through the source geotransform (rotation terms included).
SamplePoints edge_points(const source::RasterGrid& source, int per_edge);

// A `per_side` × `per_side` lattice over the whole raster, edges included.
SamplePoints lattice_points(const source::RasterGrid& source, int per_side);

// Points on the edge of the part of the raster that maps, where it ends inside the raster:
// between each pair of neighbouring points of the `per_side` lattice of which one maps and the
// other fails, the last point that maps, found by halving the interval.
SamplePoints domain_edge_points(OGRCoordinateTransformation& transform,
                                const source::RasterGrid& source, int per_side);

struct MappedExtent {
    std::optional<Extent> extent;  // of the points that map; nullopt when none does
    bool every_point_mapped = false;
};

// The extent of those `points` that `transform` maps to finite coordinates.
MappedExtent mapped_extent(OGRCoordinateTransformation& transform, SamplePoints points);

// The extent of the raster in the target CRS of `transform`. Edges alone catch a projection that
// bends them outward; when an edge point fails (a pole, the far side of the globe) a lattice over
// the interior finds the part that does map. A geographic target also reaches the poles inside the
// raster. Where edge points fail, the edge of the part that maps is found between the lattice's
// points. nullopt when no sample point maps.
std::optional<Extent> source_footprint(OGRCoordinateTransformation& transform,
                                       const source::RasterGrid& source);

}  // namespace gridmill::warp
