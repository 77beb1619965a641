#pragma once
// The layout of a TIFF's first image, or of one of its overviews, as its directory states it, read
// through a byte source: what the direct block input needs to find, fetch and decode every block
// itself.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>

#include "source/byte_source.hpp"

namespace gridmill::source {

// The bytes are not a TIFF (or BigTIFF) whose first directory can be read. The message says why.
struct TiffFormatError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct TiffDirectory {
    bool big_endian = false;
    bool big_tiff = false;
    uint32_t width = 0;
    uint32_t height = 0;
    bool tiled = false;  // TileWidth or TileLength present; otherwise strips
    // Tile size, or for strips width × RowsPerStrip (capped to the height).
    uint32_t block_width = 0;
    uint32_t block_height = 0;
    uint16_t samples_per_pixel = 1;
    std::vector<uint16_t> bits_per_sample;  // one per sample (a single value is repeated)
    std::vector<uint16_t> sample_format;    // one per sample; 1 unsigned, 2 signed, 3 float
    uint16_t planar_configuration = 1;      // 1 samples together, 2 one plane per sample
    uint16_t compression = 1;               // TIFF Compression code
    uint16_t predictor = 1;
    uint16_t photometric = 1;  // 1 when the tag is absent
    bool has_color_map = false;
    uint16_t fill_order = 1;  // 2 reverses bits in every byte
    // Every block in directory order (block column fastest, then block row, then plane).
    std::vector<uint64_t> offsets;
    std::vector<uint64_t> byte_counts;
};

// Reads the header and the first image directory. Throws TiffFormatError when the header, a tag
// or the block tables are malformed or inconsistent (a tag's values outside the source, tables
// shorter than the blocks the image needs), and what the byte source throws when it cannot read.
// Table entries are not checked against the source's size: a block past the end fails when it is
// fetched, naming the block.
TiffDirectory read_tiff_directory(const ByteSource& source);

// The reduced-resolution image of `width` × `height` in the chain of directories after the first
// (an overview as GDAL stores it inside the file; transparency masks are passed over), or nothing
// when the chain holds none. Throws as read_tiff_directory for the directories it reads.
std::optional<TiffDirectory> read_tiff_overview_directory(const ByteSource& source, uint32_t width,
                                                          uint32_t height);

}  // namespace gridmill::source
