#pragma once

#include <cstdint>
#include <string>

#include "source/source_info.hpp"

namespace gridmill::source {

// Opens `path` with GDAL, describes it and closes it again; reads no pixels. Messages name the
// source `name` (the path when empty): GDAL may be opening a virtual file standing for it. Throws
// std::runtime_error "Cannot open: <name>: <why>" when GDAL cannot open it (the OS's reason, "is a
// directory", "not a raster GDAL can read" or GDAL's own text), or the reason a registered
// byte source gave for a failed read.
SourceInfo inspect_source(const std::string& path, const std::string& name = {});

// The PREDICTOR value of one IMAGE_STRUCTURE entry text after "PREDICTOR=": leading digits as an
// int32, like std::stoi. Throws std::invalid_argument "invalid stoi argument" when no digit
// starts it, std::out_of_range "stoi argument out of range" beyond int32.
int32_t parse_predictor(const std::string& text);

// GDAL's name of a GDALDataType value ("Byte", "UInt16", "Float32", ...).
std::string data_type_name(int32_t gdal_type);

}  // namespace gridmill::source
