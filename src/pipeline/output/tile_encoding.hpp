#pragma once
// How an output file's tiles are stored, and the encoding of one tile: the predictor, then the
// compression, each as TIFF defines it. Called by the engine's workers concurrently.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "pipeline/pixel_type.hpp"

namespace gridmill::pipeline {

enum class Compression { Deflate, Zstd, Lzw, None };

struct TileEncoding {
    Compression compression = Compression::Deflate;
    int32_t level = 6;      // libdeflate's 1..12 or Zstandard's 1..22; unused otherwise
    int32_t predictor = 3;  // 1 none, 2 horizontal differencing, 3 floating point
};

// The name rasterio and GDAL use ("deflate", ...), in any case; and TIFF's code for it.
Compression compression_from_name(std::string_view name);  // throws std::invalid_argument
const char* compression_name(Compression compression);
uint16_t tiff_compression_code(Compression compression);

// The encoding of an output of `type` from the caller's options: `level` and `predictor` unset for
// the defaults (GDAL's levels 6 for DEFLATE and 9 for ZSTD; predictor 2 for integers and 3 for
// floats when compressed, 1 when not). Throws std::invalid_argument naming a value that does not
// apply: a level out of range or given without a codec that takes it, a predictor other than 1,
// 2 or 3, 3 for integers, or a predictor without compression.
TileEncoding choose_tile_encoding(Compression compression, std::optional<int32_t> level,
                                  std::optional<int32_t> predictor, PixelType type);

// Encodes one tile: `pixels` holds rows × width pixels of `samples` samples of `type` each,
// interleaved, in the machine's (little-endian) order; `pixels` is used as scratch. The bytes
// returned are the calling thread's (or `pixels` themselves, uncompressed) and stay valid until
// it encodes its next tile: each worker keeps one buffer, where a fresh one per tile would cost
// the kernel's zeroing of its pages tile after tile.
std::span<const uint8_t> encode_tile(std::span<uint8_t> pixels, int32_t width, int32_t rows,
                                     int32_t samples, PixelType type, const TileEncoding& encoding);

}  // namespace gridmill::pipeline
