#pragma once
// How errors name one stored block of a raster: "tile at column 3, row 1", "strip of rows 0-15",
// with " of band 2" where each band is stored in blocks of its own.

#include <cstdint>
#include <optional>
#include <string>

namespace gridmill::source {

struct StoredBlock {
    bool tiled = false;
    int32_t column = 0;  // block column; 0 for strips
    int32_t row = 0;     // block row
    int32_t block_height = 1;
    int32_t raster_height = 1;
    std::optional<int32_t> band;  // 0-based, for band-interleaved files of several bands
};

std::string block_name(const StoredBlock& block);

}  // namespace gridmill::source
