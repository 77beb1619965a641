#pragma once
// How the samples of a GeoTIFF's blocks are stored: what the block decoder needs besides the bytes.

#include <cstdint>

namespace gridmill::source {

enum class BlockCompression { none, deflate, zstd, lzw, packbits };
enum class SampleKind { unsigned_integer, signed_integer, floating_point };

struct BlockFormat {
    BlockCompression compression = BlockCompression::none;
    int32_t predictor = 1;  // 1 none, 2 horizontal differencing, 3 floating point
    SampleKind sample_kind = SampleKind::unsigned_integer;
    int32_t bits_per_sample = 8;    // 8, 16, 32 or 64
    bool big_endian = false;        // the file's byte order
    int32_t samples_per_pixel = 1;  // samples of one pixel stored together in a block
};

}  // namespace gridmill::source
