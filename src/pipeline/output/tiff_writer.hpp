#pragma once
// Our GeoTIFF files: tiles are appended as the workers encode them, in any order, and the image
// file directory, written last at the end of the file, records where each one went. Little-endian,
// classic TIFF or BigTIFF, pixel-interleaved bands, tiles of whole rows and columns (edge tiles
// padded).

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <cpl_vsi.h>

#include "pipeline/output/tile_encoding.hpp"
#include "pipeline/pixel_type.hpp"

namespace gridmill::pipeline {

struct TiffLayout {
    int32_t width = 0;
    int32_t height = 0;
    int32_t bands = 1;
    PixelType type = PixelType::Float32;
    int32_t tile_size = 512;
    bool big_tiff = true;
    TileEncoding encoding;

    int64_t tiles_across() const { return (int64_t(width) + tile_size - 1) / tile_size; }
    int64_t tiles_down() const { return (int64_t(height) + tile_size - 1) / tile_size; }
    int64_t tile_count() const { return tiles_across() * tiles_down(); }
    uint64_t tile_bytes() const {
        return uint64_t(tile_size) * uint64_t(tile_size) * uint64_t(bands) * pixel_type_size(type);
    }
};

// The most a file of `layout` can hold: its tiles uncompressed, with room for codecs that expand
// incompressible data and for the directory. It needs BigTIFF where that passes classic TIFF's 4 GB
// of offsets (big_tiff ignored).
uint64_t file_size_bound(const TiffLayout& layout);
bool needs_big_tiff(const TiffLayout& layout);

// One entry of the directory with its values as stored (little-endian).
struct TiffTag {
    uint16_t tag = 0;
    uint16_t type = 0;  // TIFF's type code: 2 ASCII, 3 SHORT, 12 DOUBLE, ...
    uint64_t count = 0;
    std::vector<uint8_t> bytes;
};

struct VsiFileClose {
    void operator()(VSILFILE* file) const;
};

// A file being written. Appending is safe from several threads.
struct TiffWriter {
    std::string path;  // the caller's name for the file, for errors
    TiffLayout layout;
    std::unique_ptr<VSILFILE, VsiFileClose> file;
    std::mutex lock;  // guards the file handle and `end`
    uint64_t end = 0;
    std::vector<uint64_t> offsets;  // by tile index (row-major), set once each
    std::vector<uint64_t> sizes;
    // When set, told after each tile that the file's bytes below `end` are final (the header
    // apart) and in the file, not in a buffer; what it throws stops the writing.
    std::function<void(uint64_t end)> grew;
};

// The pieces of a file: the header's size and bytes, the entries that describe an image of
// `layout` whose tiles lie at `offsets` with `sizes`, and a directory of `tags` stored at `at`
// (even) followed by the values that do not fit in its entries, pointing at the directory `next`
// (0: none).
uint64_t header_size(bool big_tiff);
std::vector<uint8_t> header_bytes(bool big_tiff, uint64_t first_directory);
std::vector<TiffTag> image_tags(const TiffLayout& layout, const std::vector<uint64_t>& offsets,
                                const std::vector<uint64_t>& sizes);
std::vector<uint8_t> directory_bytes(std::vector<TiffTag> tags, uint64_t at, bool big_tiff,
                                     uint64_t next);

// Creates `write_path` (any GDAL file name, open for reading too) for `layout`, leaving room for
// the header. Throws
// std::runtime_error "Cannot create output: <path>".
void open_tiff_writer(TiffWriter& writer, const std::string& write_path, const std::string& path,
                      const TiffLayout& layout);

// Stores the encoded bytes of tile `index`. Throws "Write failed: <path>: ..." when the file
// cannot take them, or when a classic TIFF would outgrow its 4 GB.
void append_tile(TiffWriter& writer, int64_t index, std::span<const uint8_t> bytes);

// Writes the directory, with `extra` entries (georeferencing, nodata) besides the image's own, and
// the header; closes the file. Throws "Write failed: <path>: ...".
void finish_tiff(TiffWriter& writer, const std::vector<TiffTag>& extra);

}  // namespace gridmill::pipeline
