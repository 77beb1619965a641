#pragma once
// LZW blocks (TIFF compression 5) as TIFF 6.0 describes them and libtiff and GDAL write them:
// MSB-first codes of 9 to 12 bits, Clear 256, EndOfInformation 257, the code width growing one
// code early. Streams of the old libtiff variant (LSB-first codes, width growing on time), which
// start with the bytes 0x00 0x01, decode too.

#include <cstdint>
#include <span>

namespace gridmill::source {

// Decodes `stored` into exactly out.size() bytes, stopping there or at EndOfInformation. A code
// beyond the next free table entry, or a stream that ends before the block is full, throws
// BlockDecodeError.
void decode_lzw_block(std::span<const uint8_t> stored, std::span<uint8_t> out);

}  // namespace gridmill::source
