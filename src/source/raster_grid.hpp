#pragma once
// A raster grid: its size, where its pixels lie and in which CRS. A source has one; so does every
// output (the source's own, or the target grid of a reprojection).

#include <array>
#include <cstdint>
#include <string>

namespace gridmill::source {

struct RasterGrid {
    int32_t width = 0;
    int32_t height = 0;
    std::array<double, 6> geotransform{0.0, 1.0, 0.0, 0.0, 0.0, -1.0};
    // False when the file has none: `geotransform` then holds GDAL's stand-in (0, 1, 0, 0, 0, 1)
    // and outputs are written without one, as GDAL's own tools do.
    bool has_geotransform = true;
    std::string crs_wkt;  // empty when the raster has no CRS
};

}  // namespace gridmill::source
