/*
 * Turns predicted rows back into samples. Both entry points share one running-sum pass over each
 * row: horizontal differencing needs only that, on words of the sample's size, while the
 * floating-point predictor sums single bytes and then regroups the byte planes into whole samples
 * in a separate buffer.
 */
#include "source/predictor.hpp"

#include <cstring>

namespace gridmill::source {

namespace {

template <typename Word>
Word load(const uint8_t* bytes, size_t index) {
    Word word;
    // memcpy lets a word be read at any alignment and without breaking aliasing rules, as the
    // block is a plain byte buffer.
    std::memcpy(&word, bytes + index * sizeof(Word), sizeof(Word));
    return word;
}

template <typename Word>
void store(uint8_t* bytes, size_t index, Word word) {
    std::memcpy(bytes + index * sizeof(Word), &word, sizeof(Word));
}

// Each component is summed on its own, its running sum kept in a register rather than read back
// from the sample just written.
template <typename Word>
void sum_rows(uint8_t* bytes, size_t row_words, int32_t rows, int32_t stride) {
    for (int32_t row = 0; row < rows; ++row) {
        uint8_t* words = bytes + static_cast<size_t>(row) * row_words * sizeof(Word);
        for (size_t component = 0; component < static_cast<size_t>(stride); ++component) {
            // The first pixel is stored as is and seeds the sum. With stride 3, component 1 starts
            // at word 1 and goes on with 4, 7 and so on.
            Word sum = load<Word>(words, component);
            for (size_t i = component + stride; i < row_words; i += stride) {
                // The cast wraps the sum to the word size, undoing differences that wrapped: for
                // bytes, 250 + 10 gives 4.
                sum = static_cast<Word>(sum + load<Word>(words, i));
                store(words, i, sum);
            }
        }
    }
}

// One summed row's byte planes back into samples: byte b of sample i (most significant first)
// is at plane b, position i.
template <typename Word>
void gather_planes(const uint8_t* planes, size_t count, uint8_t* out) {
    for (size_t i = 0; i < count; ++i) {
        Word word = 0;
        for (size_t b = 0; b < sizeof(Word); ++b) {
            // With 2 samples of 4 bytes, sample 1 is built from bytes 1, 3, 5 and 7. Shifting
            // builds the value itself, so storing it yields the machine's byte order.
            word = static_cast<Word>((word << 8) | planes[b * count + i]);
        }
        store(out, i, word);
    }
}

}  // namespace

void undo_horizontal_differencing(std::span<uint8_t> bytes, int32_t width, int32_t rows,
                                  int32_t samples_per_pixel, int32_t bytes_per_sample) {
    const size_t row_words = static_cast<size_t>(width) * samples_per_pixel;
    switch (bytes_per_sample) {
        case 1:
            sum_rows<uint8_t>(bytes.data(), row_words, rows, samples_per_pixel);
            break;
        case 2:
            sum_rows<uint16_t>(bytes.data(), row_words, rows, samples_per_pixel);
            break;
        case 4:
            sum_rows<uint32_t>(bytes.data(), row_words, rows, samples_per_pixel);
            break;
        case 8:
            sum_rows<uint64_t>(bytes.data(), row_words, rows, samples_per_pixel);
            break;
        // Other sample sizes leave the bytes unchanged.
        default:
            break;
    }
}

void undo_floating_point_predictor(std::span<uint8_t> bytes, int32_t width, int32_t rows,
                                   int32_t samples_per_pixel, int32_t bytes_per_sample,
                                   std::span<uint8_t> out) {
    const size_t row_samples = static_cast<size_t>(width) * samples_per_pixel;
    const size_t row_bytes = row_samples * bytes_per_sample;
    // Must come before the gathering, because the differences run along the row's bytes in plane
    // order, across plane boundaries.
    sum_rows<uint8_t>(bytes.data(), row_bytes, rows, samples_per_pixel);
    for (int32_t row = 0; row < rows; ++row) {
        const size_t offset = static_cast<size_t>(row) * row_bytes;
        if (bytes_per_sample == 4) {
            gather_planes<uint32_t>(bytes.data() + offset, row_samples, out.data() + offset);
        } else {
            gather_planes<uint64_t>(bytes.data() + offset, row_samples, out.data() + offset);
        }
    }
}

}  // namespace gridmill::source
