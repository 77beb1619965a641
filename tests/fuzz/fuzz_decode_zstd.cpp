// libFuzzer target for ZSTD blocks (see decode_block_fuzz_input.hpp for the input's layout).

#include <zstd.h>

#include "decode_block_fuzz_input.hpp"
#include "source/zstd_block.hpp"

using namespace gridmill::source;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // One context for every input, as a worker reuses its own.
    static ZSTD_DCtx* const context = ZSTD_createDCtx();
    return fuzzing::decode_fuzz_input(
        data, size, BlockCompression::zstd,
        [](std::span<const uint8_t> stored, std::span<uint8_t> bytes) {
            decompress_zstd_block(stored, context, bytes);
        });
}
