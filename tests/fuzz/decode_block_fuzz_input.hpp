#pragma once
// What the block decoder's fuzz targets share: the first four bytes of an input choose the block
// and the rest are its stored bytes; the block is decompressed by the target's decompressor and
// turned into samples as decode_block does. Only BlockDecodeError may come out, and the
// sanitizers catch any read or write outside the buffers, which are sized exactly.
//   byte 0: width - 1 (mod 64)      byte 2: samples per pixel - 1 (mod 4), high bit big-endian
//   byte 1: rows - 1 (mod 16)       byte 3: low nibble sample type (mod 10, kSampleTypes),
//                                           high nibble predictor - 1 (mod 3)

#include <cstdint>
#include <span>
#include <vector>

#include "source/block_samples.hpp"
#include "source/decode_block.hpp"

namespace gridmill::source::fuzzing {

struct SampleType {
    SampleKind kind;
    int32_t bits;
};

inline constexpr SampleType kSampleTypes[] = {
    {SampleKind::unsigned_integer, 8},  {SampleKind::signed_integer, 8},
    {SampleKind::unsigned_integer, 16}, {SampleKind::signed_integer, 16},
    {SampleKind::unsigned_integer, 32}, {SampleKind::signed_integer, 32},
    {SampleKind::unsigned_integer, 64}, {SampleKind::signed_integer, 64},
    {SampleKind::floating_point, 32},   {SampleKind::floating_point, 64},
};

// Runs one input: `decompress(stored, bytes)` fills `bytes`, the block's decompressed size.
template <typename Decompress>
int decode_fuzz_input(const uint8_t* data, size_t size, BlockCompression compression,
                      Decompress decompress) {
    if (size < 4) {
        return 0;
    }
    const int32_t width = data[0] % 64 + 1;
    const int32_t rows = data[1] % 16 + 1;
    BlockFormat format;
    format.compression = compression;
    format.samples_per_pixel = (data[2] & 0x7F) % 4 + 1;
    format.big_endian = (data[2] & 0x80) != 0;
    const SampleType type = kSampleTypes[(data[3] & 0x0F) % 10];
    format.sample_kind = type.kind;
    format.bits_per_sample = type.bits;
    format.predictor = (data[3] >> 4) % 3 + 1;
    // A copy of its own, so that reading past the stored bytes is an overflow.
    const std::vector<uint8_t> stored(data + 4, data + size);
    std::vector<float> out(static_cast<size_t>(width) * rows * format.samples_per_pixel);
    try {
        check_block_format(format);
        std::vector<uint8_t> bytes(block_byte_count(width, rows, format));
        decompress(std::span<const uint8_t>(stored), std::span<uint8_t>(bytes));
        std::vector<uint8_t> spare;
        decode_samples(bytes, width, rows, format, spare, out);
    } catch (const BlockDecodeError&) {
    }
    return 0;
}

}  // namespace gridmill::source::fuzzing
