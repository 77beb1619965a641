#pragma once
// How a saved GeoTIFF is laid out and encoded, as the caller asked (rasterio's profile names).

#include <cstdint>
#include <optional>
#include <string_view>

#include "pipeline/output/overview_pyramid.hpp"
#include "pipeline/output/tile_encoding.hpp"

namespace gridmill::pipeline {

enum class BigTiff { Auto, Yes, No };

struct SaveOptions {
    Compression compression = Compression::Deflate;
    std::optional<int32_t> level;      // the codec's default when unset
    std::optional<int32_t> predictor;  // the type's default when unset
    int32_t blocksize = 512;           // tiles of blocksize × blocksize pixels
    BigTiff bigtiff = BigTiff::Auto;   // Auto: BigTIFF only where classic TIFF may not hold it
    bool cog = false;                  // the Cloud-Optimized layout, with overviews
    OverviewResampling overview_resampling = OverviewResampling::Average;
};

// "auto", "yes" or "no", in any case. Throws std::invalid_argument naming the value.
BigTiff bigtiff_from_name(std::string_view name);

// Throws std::invalid_argument "blocksize <n> is not a multiple of 16 from 16 to 8192".
void check_blocksize(int32_t blocksize);

}  // namespace gridmill::pipeline
