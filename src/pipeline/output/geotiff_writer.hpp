#pragma once
// The one place output GeoTIFFs are created, and their checked close.

#include <cstdint>
#include <optional>
#include <string>

#include "source/gdal_errors.hpp"
#include "source/raster_grid.hpp"

namespace gridmill::pipeline {

// Creates the one output layout: `bands` Float32 bands, pixel-interleaved, 512 × 512 DEFLATE
// tiles with the floating-point predictor, BigTIFF, the grid's geotransform (when it has one), CRS
// (when set) and nodata tag on every band (when given). Throws "Cannot create output: <path>".
source::DatasetPtr create_output_tiff(const std::string& path, const source::RasterGrid& info,
                                      int32_t bands = 1,
                                      std::optional<double> nodata = std::nullopt);

// Rows of one tile row of the output layout.
inline constexpr int kOutputTileSize = 512;

// Closes the dataset, flushing it; throws "Write failed: <path>: <GDAL's text>" when GDAL reports
// an error while flushing.
void close_output_checked(source::DatasetPtr dataset, const std::string& path);

}  // namespace gridmill::pipeline
