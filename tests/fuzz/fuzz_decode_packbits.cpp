// libFuzzer target for PackBits blocks (see decode_block_fuzz_input.hpp for the input's layout).

#include "decode_block_fuzz_input.hpp"
#include "source/packbits_block.hpp"

using namespace gridmill::source;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return fuzzing::decode_fuzz_input(data, size, BlockCompression::packbits,
                                      unpack_packbits_block);
}
