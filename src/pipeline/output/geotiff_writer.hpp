#pragma once
// The one place output GeoTIFFs are created, and their checked close.

#include <cstdint>
#include <optional>
#include <string>

#include <gdal.h>

#include "pipeline/pixel_type.hpp"
#include "source/gdal_errors.hpp"
#include "source/raster_grid.hpp"

namespace gridmill::pipeline {

// Creates the one output layout: `bands` bands of `type`, pixel-interleaved, 512 × 512 DEFLATE
// tiles with the predictor of the type (horizontal for integers, floating-point for floats),
// BigTIFF, the grid's geotransform (when it has one), CRS (when set) and nodata tag on every band
// (when given). Throws "Cannot create output: <path>".
source::DatasetPtr create_output_tiff(const std::string& path, const source::RasterGrid& info,
                                      int32_t bands = 1,
                                      std::optional<double> nodata = std::nullopt,
                                      PixelType type = PixelType::Float32);

// The GDAL type that carries pixels of `type` in and out of the output file: int8 travels as
// Byte where GDAL has no Int8 (the file's bands are then signed bytes).
GDALDataType gdal_data_type(PixelType type);

// Rows of one tile row of the output layout.
inline constexpr int kOutputTileSize = 512;

// Closes the dataset, flushing it; throws "Write failed: <path>: <GDAL's text>" when GDAL reports
// an error while flushing.
void close_output_checked(source::DatasetPtr dataset, const std::string& path);

}  // namespace gridmill::pipeline
