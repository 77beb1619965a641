#pragma once
// DEFLATE blocks (TIFF compression 8 and 32946): one zlib stream.

#include <cstdint>
#include <span>

struct libdeflate_decompressor;

namespace gridmill::source {

// Inflates the zlib stream `stored` into exactly out.size() bytes. A stream that holds more is
// cut after those bytes (as libtiff does); one that holds fewer, or is not a valid zlib stream,
// throws BlockDecodeError saying which.
void inflate_block(std::span<const uint8_t> stored, libdeflate_decompressor* inflater,
                   std::span<uint8_t> out);

}  // namespace gridmill::source
