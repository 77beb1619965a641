/*
 * Words a stored block's position for error messages, counting columns and rows from 0 but bands
 * from 1.
 */
#include "source/block_name.hpp"

#include <algorithm>

namespace gridmill::source {

std::string block_name(const StoredBlock& block) {
    std::string text;
    if (block.tiled) {
        text =
            "tile at column " + std::to_string(block.column) + ", row " + std::to_string(block.row);
    } else {
        const int64_t first = int64_t(block.row) * block.block_height;
        // The last strip ends with the raster: row 2 of 16-row strips in 40 rows gives "32-39".
        const int64_t last = std::min<int64_t>(first + block.block_height, block.raster_height) - 1;
        text = "strip of rows " + std::to_string(first) + "-" + std::to_string(last);
    }
    if (block.band) {
        text += " of band " + std::to_string(*block.band + 1);
    }
    return text;
}

}  // namespace gridmill::source
