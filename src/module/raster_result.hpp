#pragma once
// A whole output raster held in memory.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "source/source_info.hpp"

namespace gridmill::module {

struct RasterResult {
    int32_t width = 0;
    int32_t height = 0;
    source::SourceInfo info;
    std::string proj;  // WKT of the output CRS; empty when there is none
    std::array<double, 6> geotransform{0.0, 1.0, 0.0, 0.0, 0.0, -1.0};
    std::vector<float> data;  // width × height, row-major, row 0 first
};

}  // namespace gridmill::module
