#pragma once
// What a block's decompressed bytes hold and how they become float32 samples: the steps of block
// decoding that follow decompression, whatever the compression.

#include <cstdint>
#include <span>
#include <vector>

#include "source/block_format.hpp"

namespace gridmill::source {

// Throws BlockDecodeError for a format the decoder cannot do: a predictor other than 1, 2 or 3,
// samples other than 8-, 16-, 32- or 64-bit integers or 32- or 64-bit floats, the floating point
// predictor on anything but those floats.
void check_block_format(const BlockFormat& format);

// The decompressed size of a block of block_width × block_rows pixels. Throws
// std::invalid_argument (a caller's mistake, not the file's) for an empty block or one whose size
// does not fit in memory.
size_t block_byte_count(int32_t block_width, int32_t block_rows, const BlockFormat& format);

// Throws std::invalid_argument unless `out` holds exactly one value per sample of the block.
void check_output_size(int32_t block_width, int32_t block_rows, const BlockFormat& format,
                       std::span<const float> out);

// Whether decode_samples rewrites the bytes (byte order or predictor) rather than only read them.
bool samples_need_rewriting(const BlockFormat& format);

// Turns a block's decompressed bytes (block_byte_count of them, in the file's byte order, the
// predictor still applied) into its samples in the machine's byte order, rewriting `bytes` on the
// way; returns where they are: in `bytes`, or in `spare` (the floating point predictor).
std::span<const uint8_t> native_samples(std::span<uint8_t> bytes, int32_t block_width,
                                        int32_t block_rows, const BlockFormat& format,
                                        std::vector<uint8_t>& spare);

// native_samples, then their conversion to float32 in `out`.
void decode_samples(std::span<uint8_t> bytes, int32_t block_width, int32_t block_rows,
                    const BlockFormat& format, std::vector<uint8_t>& spare, std::span<float> out);

}  // namespace gridmill::source
