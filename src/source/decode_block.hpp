#pragma once
// Turns the stored bytes of one GeoTIFF block into float32 samples: decompression, predictor undo,
// byte order and conversion of every supported sample type to its exact float32 value (Float64
// rounded to nearest).

#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <vector>

#include "source/block_format.hpp"

struct libdeflate_decompressor;
struct ZSTD_DCtx_s;

namespace gridmill::source {

// A block whose stored bytes do not decode to the samples the block needs. The message says why
// ("invalid DEFLATE stream", "LZW stream ends after 100 of 4096 bytes", ...); the caller adds the
// path and the block.
struct BlockDecodeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// What a worker reuses for every block it decodes: the decompressors and the decoded bytes,
// sized once for the largest block.
struct DecodeScratch {
    DecodeScratch();
    ~DecodeScratch();
    DecodeScratch(const DecodeScratch&) = delete;
    DecodeScratch& operator=(const DecodeScratch&) = delete;

    libdeflate_decompressor* inflater = nullptr;
    ZSTD_DCtx_s* zstd = nullptr;
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> spare;  // samples rebuilt from the floating point predictor's planes
};

// The block's samples in the machine's byte order with the predictor undone, of the type they are
// stored as (the first step of decode_block): block_width × block_rows × samples_per_pixel samples
// of format.bits_per_sample bits in the same order. The span points into `stored` or `scratch` and
// is valid until either changes. Throws as decode_block does.
std::span<const uint8_t> decode_block_samples(std::span<const uint8_t> stored, int32_t block_width,
                                              int32_t block_rows, const BlockFormat& format,
                                              DecodeScratch& scratch);

// Decodes a block of block_width × block_rows pixels of format.samples_per_pixel samples into
// `out`, which holds exactly that many float32 values: sample s of the pixel in block row r and
// column c is out[(r × block_width + c) × samples_per_pixel + s]. Throws BlockDecodeError when the
// bytes are not a valid stream of the format's compression or decode to fewer bytes than the block
// needs; bytes beyond what the block needs are ignored.
void decode_block(std::span<const uint8_t> stored, int32_t block_width, int32_t block_rows,
                  const BlockFormat& format, DecodeScratch& scratch, std::span<float> out);

}  // namespace gridmill::source
