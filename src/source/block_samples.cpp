/*
 * Turns the decompressed bytes of a block into floats, and holds the checks that must come first.
 * check_block_format rejects formats the decoding steps cannot handle, while block_byte_count and
 * check_output_size tie the buffers to the block's shape. decode_samples calls none of these
 * checks itself; it undoes byte order and predictor through native_samples, then converts.
 */
#include "source/block_samples.hpp"

#include <stdexcept>
#include <string>

#include "source/byte_order.hpp"
#include "source/decode_block.hpp"
#include "source/predictor.hpp"
#include "source/sample_conversion.hpp"

namespace gridmill::source {

void check_block_format(const BlockFormat& format) {
    const int32_t bits = format.bits_per_sample;
    if (bits != 8 && bits != 16 && bits != 32 && bits != 64) {
        throw BlockDecodeError("unsupported sample size of " + std::to_string(bits) + " bits");
    }
    const bool floating = format.sample_kind == SampleKind::floating_point;
    // Floating point samples are therefore 32 or 64 bits wide, while integers may have any of the
    // four sizes.
    if (floating && bits < 32) {
        throw BlockDecodeError("unsupported " + std::to_string(bits) +
                               "-bit floating point samples");
    }
    if (format.predictor < 1 || format.predictor > 3) {
        throw BlockDecodeError("unsupported predictor " + std::to_string(format.predictor));
    }
    if (format.predictor == 3 && !floating) {
        throw BlockDecodeError("the floating point predictor on integer samples");
    }
}

size_t block_byte_count(int32_t block_width, int32_t block_rows, const BlockFormat& format) {
    if (block_width < 1 || block_rows < 1 || format.samples_per_pixel < 1) {
        throw std::invalid_argument("a block needs at least one row, column and sample");
    }
    size_t bytes = 0;
    // Each builtin returns true on overflow, and the chain stops there. A 256 × 256 block of 3
    // samples at 16 bits grows from 65536 to 196608 to 393216 bytes.
    if (__builtin_mul_overflow(size_t(block_width), size_t(block_rows), &bytes) ||
        __builtin_mul_overflow(bytes, size_t(format.samples_per_pixel), &bytes) ||
        __builtin_mul_overflow(bytes, size_t(format.bits_per_sample / 8), &bytes)) {
        throw std::invalid_argument("a block larger than memory");
    }
    return bytes;
}

void check_output_size(int32_t block_width, int32_t block_rows, const BlockFormat& format,
                       std::span<const float> out) {
    if (block_width < 1 || block_rows < 1 || format.samples_per_pixel < 1) {
        throw std::invalid_argument("a block needs at least one row, column and sample");
    }
    // Compared by division, which cannot overflow.
    const size_t per_row = out.size() / static_cast<size_t>(block_rows);
    // The remainders matter because integer division would hide a few surplus values. For 2 rows
    // of 2 columns and 3 samples, 12 values give 6 per row and 6 / 3 = 2 columns; 13 fail the
    // first test.
    if (per_row * block_rows != out.size() || per_row % format.samples_per_pixel != 0 ||
        per_row / format.samples_per_pixel != static_cast<size_t>(block_width)) {
        throw std::invalid_argument("the output does not hold one value per sample of the block");
    }
}

// Tells whether native_samples would change the bytes. Single-byte samples have no byte order, so
// big-endian 8-bit data without a predictor can be used as it is.
bool samples_need_rewriting(const BlockFormat& format) {
    return format.predictor != 1 || (format.big_endian && format.bits_per_sample > 8);
}

// The result is a view into `bytes`, which may be altered in place, or into `spare` for predictor
// 3. It is valid only while that buffer is neither resized nor reused.
std::span<const uint8_t> native_samples(std::span<uint8_t> bytes, int32_t block_width,
                                        int32_t block_rows, const BlockFormat& format,
                                        std::vector<uint8_t>& spare) {
    const int32_t bytes_per_sample = format.bits_per_sample / 8;
    if (format.predictor == 3) {
        // Its byte planes are most significant first in either byte order: no swap.
        spare.resize(bytes.size());
        undo_floating_point_predictor(bytes, block_width, block_rows, format.samples_per_pixel,
                                      bytes_per_sample, spare);
        return spare;
    }
    // Swapped before differencing is undone, because the sums carry between the bytes of a sample.
    // Big-endian 00 FF, 00 01 means 255 and then +1, giving 256; added unswapped on a
    // little-endian host, the carry would be lost and give 0.
    if (format.big_endian) {
        swap_sample_bytes(bytes, bytes_per_sample);
    }
    if (format.predictor == 2) {
        undo_horizontal_differencing(bytes, block_width, block_rows, format.samples_per_pixel,
                                     bytes_per_sample);
    }
    return bytes;
}

// Uses `bytes` as working space, so the caller must not expect its contents to survive. `spare` is
// resized only for predictor 3 and can be passed again for the next block to reuse its memory.
void decode_samples(std::span<uint8_t> bytes, int32_t block_width, int32_t block_rows,
                    const BlockFormat& format, std::vector<uint8_t>& spare, std::span<float> out) {
    convert_samples(native_samples(bytes, block_width, block_rows, format, spare),
                    format.sample_kind, format.bits_per_sample, out);
}

}  // namespace gridmill::source
