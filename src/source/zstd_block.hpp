#pragma once
// ZSTD blocks (TIFF compression 50000): Zstandard frames.

#include <cstdint>
#include <span>

struct ZSTD_DCtx_s;

namespace gridmill::source {

// Decompresses `stored` into exactly out.size() bytes, reusing `context`. Content beyond those
// bytes is ignored; less content, or bytes that are not Zstandard frames, throw BlockDecodeError
// saying which.
void decompress_zstd_block(std::span<const uint8_t> stored, ZSTD_DCtx_s* context,
                           std::span<uint8_t> out);

}  // namespace gridmill::source
