#pragma once

#include <string>

#include "source/source_info.hpp"

class GDALDataset;

namespace gridmill::source {

// Opens `path` with GDAL, describes it and closes it again; reads no pixels. The block tables
// are read only when asked for. Messages name the source `name` (the path when empty): GDAL may be
// opening a virtual file standing for it.
// Throws std::runtime_error "Cannot open: <name>" when GDAL cannot open it, or the reason a
// registered byte source gave for a failed read.
SourceInfo inspect_source(const std::string& path, bool with_block_tables = false,
                          const std::string& name = {});

// The PREDICTOR value of one IMAGE_STRUCTURE entry text after "PREDICTOR=": leading digits as an
// int32, like std::stoi. Throws std::invalid_argument "invalid stoi argument" when no digit
// starts it, std::out_of_range "stoi argument out of range" beyond int32.
int32_t parse_predictor(const std::string& text);

// Byte offsets and sizes of every block of a GeoTIFF, in TIFF directory order, read from GDAL's
// "TIFF" metadata domain into the tile or strip tables that `info.tiled` selects.
void read_block_tables(GDALDataset& dataset, SourceInfo& info);

}  // namespace gridmill::source
