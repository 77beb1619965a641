#pragma once
// Byte order of stored samples.

#include <cstdint>
#include <span>

namespace gridmill::source {

// Reverses the bytes of every sample of `bytes_per_sample` bytes (2, 4 or 8; 1 leaves them) in
// place: big-endian samples to the machine's little-endian order and back.
void swap_sample_bytes(std::span<uint8_t> bytes, int32_t bytes_per_sample);

}  // namespace gridmill::source
