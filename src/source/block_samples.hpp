#pragma once
// What a block's decompressed bytes hold and how they become float32 samples: the steps of block
// decoding that follow decompression, whatever the compression.

#include <cstdint>
#include <span>

#include "source/block_format.hpp"

namespace gridmill::source {

// Throws BlockDecodeError for a format the decoder cannot do: a predictor other than 1, 2 or 3,
// samples other than 8-, 16-, 32- or 64-bit integers or 32- or 64-bit floats, the floating point
// predictor on anything but those floats.
void check_block_format(const BlockFormat& format);

// The decompressed size of a block of block_width × block_rows pixels, after checking that `out`
// holds exactly its samples (std::invalid_argument otherwise: a caller's mistake, not the file's).
size_t block_byte_count(int32_t block_width, int32_t block_rows, const BlockFormat& format,
                        std::span<const float> out);

// Whether decode_samples rewrites the bytes (byte order or predictor) rather than only read them.
bool samples_need_rewriting(const BlockFormat& format);

// Turns a block's decompressed bytes (block_byte_count of them, in the file's byte order, the
// predictor still applied) into float32 samples in `out`, rewriting `bytes` on the way.
void decode_samples(std::span<uint8_t> bytes, int32_t block_width, int32_t block_rows,
                    const BlockFormat& format, std::span<float> out);

}  // namespace gridmill::source
