#pragma once
// PackBits blocks (TIFF compression 32773).

#include <cstdint>
#include <span>

namespace gridmill::source {

// Unpacks `stored` into exactly out.size() bytes. A header byte n (as int8) of 0..127 copies the
// next n + 1 bytes, -127..-1 repeats the next byte 1 - n times and -128 is skipped. A run reaching
// past the input stops at its end and nothing is written beyond the block; a stream that leaves
// the block short throws BlockDecodeError.
void unpack_packbits_block(std::span<const uint8_t> stored, std::span<uint8_t> out);

}  // namespace gridmill::source
