#pragma once
// Rasterising a clip's GeoJSON onto the output grid and adding it to the plan's mask.

#include <string>

#include "clip/clip_mask.hpp"
#include "source/raster_grid.hpp"

namespace gridmill::clip {

// Adds to `mask` the pixels of the grid (its width, height and geotransform) whose centre lies
// inside the GeoJSON's polygons; the coordinates are read in `polygon_crs` (any CRS text GDAL
// reads) and transformed to the grid's CRS, or read in the grid's CRS when it is empty. The text
// may be a geometry, a Feature or a FeatureCollection; Polygon and MultiPolygon members count (also
// inside GeometryCollections), with interior rings as holes; other geometry types add nothing.
// Several calls add up to the union of their areas. Throws std::runtime_error "Invalid GeoJSON for
// clip operation." for text that is not GeoJSON of that kind (or holds coordinates that are not
// finite on the grid), and "Cannot clip: the output grid's geotransform is not invertible" for such
// a grid. An unreadable `polygon_crs` throws std::invalid_argument "Invalid clip CRS: <crs>"; a
// grid without a CRS, or a polygon that cannot be transformed, std::runtime_error.
void build_clip_mask(const std::string& geojson, const source::RasterGrid& grid, ClipMask& mask,
                     const std::string& polygon_crs = {});

}  // namespace gridmill::clip
