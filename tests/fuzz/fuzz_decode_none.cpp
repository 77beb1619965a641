// libFuzzer target for uncompressed blocks: byte order, predictors and the conversion to float32
// on any bytes (see decode_block_fuzz_input.hpp for the input's layout).

#include <algorithm>
#include <cstring>
#include <string>

#include "decode_block_fuzz_input.hpp"

using namespace gridmill::source;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return fuzzing::decode_fuzz_input(
        data, size, BlockCompression::none,
        [](std::span<const uint8_t> stored, std::span<uint8_t> bytes) {
            if (stored.size() < bytes.size()) {
                throw BlockDecodeError("stored block has " + std::to_string(stored.size()) +
                                       " of " + std::to_string(bytes.size()) + " bytes");
            }
            std::copy_n(stored.begin(), bytes.size(), bytes.begin());
        });
}
