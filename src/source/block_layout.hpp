#pragma once
// How a GeoTIFF's blocks cover its raster, as its own directory says: what the direct block input
// needs to find every block and decode it, or why it cannot.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "source/block_format.hpp"
#include "source/source_info.hpp"
#include "source/tiff_directory.hpp"

namespace gridmill::source {

struct BlockLayout {
    bool tiled = false;
    int32_t width = 0;
    int32_t height = 0;
    // A tile, or a file strip of `width` × rows per strip; the last file strip is cut to the
    // raster while stored edge tiles keep the full size.
    int32_t block_width = 0;
    int32_t block_height = 0;
    int64_t blocks_across = 0;
    int64_t blocks_down = 0;
    bool pixel_interleaved = false;  // one block holds every band; otherwise one band per block
    // The block of column c, row r and plane p (always 0 when pixel-interleaved) has index
    // c + (r + p × blocks_down) × blocks_across in these tables.
    std::vector<uint64_t> offsets;
    std::vector<uint64_t> byte_counts;
};

struct DirectLayout {
    BlockLayout blocks;
    BlockFormat format;
};

// The layout and format of the blocks of `directory`, or, when the block decoder cannot read them
// exactly as GDAL reads the file described by `inspected`, what stands in the way ("JPEG
// compression", "12-bit samples", ...).
std::variant<DirectLayout, std::string> direct_layout(TiffDirectory directory,
                                                      const SourceInfo& inspected);

}  // namespace gridmill::source
