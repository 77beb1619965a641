// libFuzzer target for DEFLATE blocks (see decode_block_fuzz_input.hpp for the input's layout).

#include <libdeflate.h>

#include "decode_block_fuzz_input.hpp"
#include "source/inflate_block.hpp"

using namespace gridmill::source;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // One decompressor for every input, as a worker reuses its own.
    static libdeflate_decompressor* const inflater = libdeflate_alloc_decompressor();
    return fuzzing::decode_fuzz_input(
        data, size, BlockCompression::deflate,
        [](std::span<const uint8_t> stored, std::span<uint8_t> bytes) {
            inflate_block(stored, inflater, bytes);
        });
}
