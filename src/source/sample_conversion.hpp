#pragma once
// Stored sample values to float32.

#include <cstdint>
#include <span>

#include "source/block_format.hpp"

namespace gridmill::source {

// Converts out.size() samples of `kind` and `bits_per_sample` in the machine's byte order to
// float32: integers to their nearest float32 (exact up to 16 bits), float32 bit for bit (NaN
// payloads kept), float64 rounded to nearest. `bytes` holds at least that many samples.
void convert_samples(std::span<const uint8_t> bytes, SampleKind kind, int32_t bits_per_sample,
                     std::span<float> out);

}  // namespace gridmill::source
