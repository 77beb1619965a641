/*
 * Expands PackBits runs until the input is used up or the block is full, then rejects a block left
 * short.
 */
#include "source/packbits_block.hpp"

#include <algorithm>
#include <cstring>
#include <string>

#include "source/decode_block.hpp"

namespace gridmill::source {

void unpack_packbits_block(std::span<const uint8_t> stored, std::span<uint8_t> out) {
    size_t read = 0;
    size_t written = 0;
    while (read < stored.size() && written < out.size()) {
        const auto header = static_cast<int8_t>(stored[read++]);
        if (header >= 0) {
            // The smallest of three limits: the run's length, the input left and the room left.
            // Header 4 with 3 bytes remaining copies 3.
            const size_t count = std::min(
                {static_cast<size_t>(header) + 1, stored.size() - read, out.size() - written});
            std::memcpy(out.data() + written, stored.data() + read, count);
            read += count;
            written += count;
        } else if (header != -128 && read < stored.size()) {
            // Header -2 gives 1 + 2 = 3 copies of the next byte. A repeat header that ends the
            // input has no byte to repeat and writes nothing.
            const size_t count = std::min(static_cast<size_t>(1 - header), out.size() - written);
            std::memset(out.data() + written, stored[read++], count);
            written += count;
        }
    }
    if (written < out.size()) {
        throw BlockDecodeError("PackBits stream ends after " + std::to_string(written) + " of " +
                               std::to_string(out.size()) + " bytes");
    }
}

}  // namespace gridmill::source
