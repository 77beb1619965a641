// libFuzzer target for LZW blocks, both variants (see decode_block_fuzz_input.hpp for the
// input's layout).

#include "decode_block_fuzz_input.hpp"
#include "source/lzw_block.hpp"

using namespace gridmill::source;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return fuzzing::decode_fuzz_input(data, size, BlockCompression::lzw, decode_lzw_block);
}
