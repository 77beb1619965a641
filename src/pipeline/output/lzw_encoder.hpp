#pragma once
// TIFF's LZW compression: codes of 9 to 12 bits, most significant bit first, a Clear code first and
// whenever the table fills, an End of Information code last. The width grows as the decoders that
// change "early" (libtiff's) expect it.

#include <cstdint>
#include <span>
#include <vector>

namespace gridmill::pipeline {

std::vector<uint8_t> lzw_encode(std::span<const uint8_t> bytes);

}  // namespace gridmill::pipeline
