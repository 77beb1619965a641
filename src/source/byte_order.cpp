/*
 * Swaps sample bytes in place: swap_sample_bytes picks an unsigned word as wide as the sample, and
 * swap_words runs the buffer through the reversed overload for that word. Floats are swapped as
 * plain bits, so no value is interpreted on the way.
 */
#include "source/byte_order.hpp"

#include <cstring>

namespace gridmill::source {

namespace {

uint16_t reversed(uint16_t value) {
    return __builtin_bswap16(value);
}
uint32_t reversed(uint32_t value) {
    return __builtin_bswap32(value);
}
uint64_t reversed(uint64_t value) {
    return __builtin_bswap64(value);
}

template <typename Word>
void swap_words(std::span<uint8_t> bytes) {
    uint8_t* data = bytes.data();
    // Rounds down: 10 bytes taken as uint32_t make 2 words, and the last 2 bytes stay untouched.
    const size_t count = bytes.size() / sizeof(Word);
    for (size_t i = 0; i < count; ++i) {
        Word word;
        // Copied out and back because the span need not be aligned for Word.
        std::memcpy(&word, data + i * sizeof(Word), sizeof(Word));
        word = reversed(word);
        std::memcpy(data + i * sizeof(Word), &word, sizeof(Word));
    }
}

}  // namespace

void swap_sample_bytes(std::span<uint8_t> bytes, int32_t bytes_per_sample) {
    switch (bytes_per_sample) {
        case 2:
            swap_words<uint16_t>(bytes);
            break;
        case 4:
            swap_words<uint32_t>(bytes);
            break;
        case 8:
            swap_words<uint64_t>(bytes);
            break;
        default:
            break;
    }
}

}  // namespace gridmill::source
