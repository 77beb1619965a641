#pragma once
// What makes our TIFF files GeoTIFFs: the georeferencing and nodata entries, exactly as GDAL
// writes them for the same grid, and the GDAL type that carries each pixel type.

#include <optional>
#include <vector>

#include <gdal.h>

#include "pipeline/output/tiff_writer.hpp"
#include "pipeline/pixel_type.hpp"
#include "source/raster_grid.hpp"

namespace gridmill::pipeline {

// The GeoTIFF entries (model transformation or tie point and pixel scale, GeoKeys and their
// parameters) of the grid's geotransform and CRS, where it has them, and GDAL's nodata entry for
// `nodata` in bands of `type`. GDAL writes them into a one-pixel file in memory with the same
// grid, from which they are copied: the CRS reads back exactly as GDAL would have written it.
std::vector<TiffTag> georeferencing_tags(const source::RasterGrid& grid,
                                         std::optional<double> nodata, PixelType type);

// The GDAL type that carries pixels of `type` in and out of GDAL: int8 travels as Byte where GDAL
// has no Int8 (its files' bands are then signed bytes).
GDALDataType gdal_data_type(PixelType type);

}  // namespace gridmill::pipeline
