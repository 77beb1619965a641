#pragma once
// A whole output raster held in memory.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "pipeline/pixel_type.hpp"

namespace gridmill::pipeline {

struct RasterResult {
    int32_t width = 0;
    int32_t height = 0;
    int32_t count = 1;             // bands
    bool band_axis = false;        // shown with a leading band axis, even for one band
    std::optional<double> nodata;  // the pixels' nodata tag
    PixelType type = PixelType::Float32;
    std::string proj;  // WKT of the output CRS; empty when there is none
    std::array<double, 6> geotransform{0.0, 1.0, 0.0, 0.0, 0.0, -1.0};
    // count planes of width × height pixels, row-major, row 0 first. Left uninitialised until
    // the execution writes every row, so that the pages are first touched by the workers that
    // fill them.
    std::unique_ptr<std::byte[]> data;

    size_t plane_pixels() const { return size_t(width) * size_t(height); }
    size_t pixel_count() const { return plane_pixels() * size_t(count); }
    size_t byte_count() const { return pixel_count() * pixel_type_size(type); }
};

}  // namespace gridmill::pipeline
