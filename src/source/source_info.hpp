#pragma once
// What one inspection learns of a source: its grid, how the file stores its bands, and which file
// it was, so that every later open can be checked against it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "source/file_identity.hpp"
#include "source/raster_grid.hpp"

namespace gridmill::source {

struct SourceInfo {
    RasterGrid grid;

    // The storage layout.
    int32_t block_x_size = 512;  // natural block size of band 1
    int32_t block_y_size = 512;
    bool tiled = false;     // false: strips of full raster width
    int32_t data_type = 0;  // GDALDataType of band 1 (0 = unknown)
    int32_t band_count = 1;
    int32_t predictor = 1;  // TIFF predictor: 1 none, 2 horizontal, 3 floating point
    std::string interleave = "BAND";
    std::string compression = "NONE";
    int32_t rows_per_strip = 1;       // strip height of a strip-organised file; 1 when tiled
    std::vector<int32_t> band_types;  // GDALDataType of every band, in band order
    std::vector<std::optional<double>> band_nodata;  // each band's declared nodata value
    // Band 1's reduced-resolution levels in GDAL's order (level 0 first), each described as a
    // raster of its own: its grid as GDAL gives an overview level (the geotransform scaled by the
    // size ratio along each axis), its storage; bands, nodata, CRS and file as here.
    std::vector<SourceInfo> overviews;
    // The level this describes, which GDAL opens as a raster of its own; -1 for the full
    // resolution.
    int32_t overview_level = -1;
    // Byte bands that hold signed 8-bit samples: GDAL before 3.7 has no Int8 type and reports such
    // files as Byte with PIXELTYPE=SIGNEDBYTE, reading the stored bytes as unsigned.
    bool signed_bytes = false;

    // The local file that was inspected; empty for GDAL virtual paths.
    std::optional<FileIdentity> identity;
};

}  // namespace gridmill::source
