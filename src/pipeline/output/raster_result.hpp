#pragma once
// A whole output raster held in memory.

#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace gridmill::pipeline {

struct RasterResult {
    int32_t width = 0;
    int32_t height = 0;
    std::string proj;  // WKT of the output CRS; empty when there is none
    std::array<double, 6> geotransform{0.0, 1.0, 0.0, 0.0, 0.0, -1.0};
    // width × height pixels, row-major, row 0 first. Left uninitialised until the execution
    // writes every row, so that the pages are first touched by the workers that fill them.
    std::unique_ptr<float[]> data;

    size_t pixel_count() const { return size_t(width) * size_t(height); }
};

}  // namespace gridmill::pipeline
