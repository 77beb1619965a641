// The block decoder after decompression: byte order, predictors and the conversion to float32, on
// small uncompressed blocks whose values can be checked by hand.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "decode_block_test_support.hpp"
#include "source/decode_block.hpp"

namespace {

using namespace gridmill::source;
using gridmill::source::testing::block_error;

using Bytes = std::vector<uint8_t>;

// The bytes of `values` in little- or big-endian order.
template <typename T>
Bytes bytes_of(const std::vector<T>& values, bool big_endian) {
    // The copy carries the machine's own byte order, so the flag names the result's order on a
    // little-endian machine, where only the big-endian case needs work.
    Bytes bytes(values.size() * sizeof(T));
    std::memcpy(bytes.data(), values.data(), bytes.size());
    if (big_endian) {
        // One sample is reversed at a time, keeping the samples in sequence: int16 1000 is 0x03E8,
        // so E8 03 becomes 03 E8. One-byte samples come out unchanged.
        for (size_t i = 0; i < bytes.size(); i += sizeof(T)) {
            std::reverse(bytes.begin() + i, bytes.begin() + i + sizeof(T));
        }
    }
    return bytes;
}

// Fields not set here keep the defaults of BlockFormat.
BlockFormat format_of(SampleKind kind, int32_t bits, int32_t predictor, bool big_endian,
                      int32_t samples_per_pixel) {
    BlockFormat format;
    format.sample_kind = kind;
    format.bits_per_sample = bits;
    format.predictor = predictor;
    format.big_endian = big_endian;
    format.samples_per_pixel = samples_per_pixel;
    return format;
}

// Runs one block through decode_block with a fresh scratch, so nothing carries over from one call
// to the next. Exceptions pass straight through, which the tests of unsupported formats rely on.
std::vector<float> decode(const Bytes& stored, int32_t width, int32_t rows,
                          const BlockFormat& format) {
    DecodeScratch scratch;
    // The output must have exactly width * rows * samples_per_pixel elements, since decode_block
    // throws on a mismatch. The cast comes first so that the product is computed in size_t and not
    // in int32_t.
    std::vector<float> out(static_cast<size_t>(width) * rows * format.samples_per_pixel);
    decode_block(stored, width, rows, format, scratch, out);
    return out;
}

std::vector<uint32_t> bits_of(const std::vector<float>& values) {
    std::vector<uint32_t> bits;
    for (float value : values) {
        bits.push_back(std::bit_cast<uint32_t>(value));
    }
    return bits;
}

// Three pixels of three samples per row, two rows: stored differences and the sums, per sample
// and modulo 256, worked out by hand.
TEST(HorizontalPredictor, SumsEachSampleOfAPixelAlongItsRow) {
    // Each stored byte is added to the same sample of the pixel before. The first sample of row 0
    // runs 10, 10 + 1 = 11, 11 + 255 = 266, which is 10 modulo 256; the third runs 30, 33, 33 +
    // 250 = 283, which is 27.
    const Bytes stored = {
        10, 20, 30, 1, 2, 3, 255, 0, 250,  // row 0
        0,  0,  0,  5, 6, 7, 1,   1, 1,    // row 1 starts afresh
    };
    // Row 1 begins with zeros, so a sum carried over from row 0 would show at once as 10, 22, 27
    // in its first pixel.
    const std::vector<float> expected = {
        10, 20, 30, 11, 22, 33, 10, 22, 27,  //
        0,  0,  0,  5,  6,  7,  6,  7,  8,
    };
    EXPECT_EQ(decode(stored, 3, 2, format_of(SampleKind::unsigned_integer, 8, 2, false, 3)),
              expected);
}

// The parameter is the big_endian flag. It goes both to bytes_of and to the format, so the stored
// bytes and their description agree.
class HorizontalPredictor16 : public ::testing::TestWithParam<bool> {};

// Int16 samples in either byte order, summed modulo 2^16 as two's complement.
TEST_P(HorizontalPredictor16, SumsInTheMachineOrderAfterSwapping) {
    // The third sample crosses the top of the range: 32767 + 1 wraps to -32768, and one more gives
    // -32767. The second goes below its start: -1000, -999, -1001. Adding before the bytes are
    // swapped would send carries into the wrong byte.
    const std::vector<int16_t> differences = {
        1000, -1000, 32767, 1, 1, 1, 1, -2, 1,
    };
    const std::vector<float> expected = {
        1000, -1000, 32767, 1001, -999, -32768, 1002, -1001, -32767,
    };
    EXPECT_EQ(decode(bytes_of(differences, GetParam()), 3, 1,
                     format_of(SampleKind::signed_integer, 16, 2, GetParam(), 3)),
              expected);
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, HorizontalPredictor16, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "big" : "little"; });

// Float samples are summed as their integer bit patterns, as libtiff does.
TEST(HorizontalPredictor, SumsFloatBitPatternsAsIntegers) {
    const std::vector<float> values = {1.5f, -2.25f, 3.0e-3f, 7.0f, 1.0e30f, -0.0f};
    std::vector<uint32_t> differences;
    for (size_t i = 0; i < values.size(); ++i) {
        const uint32_t bits = std::bit_cast<uint32_t>(values[i]);
        // The first pixel is stored whole and the second as an unsigned difference from it, sample
        // by sample. 1.5f is 0x3FC00000 and 7.0f is 0x40E00000, so 0x01200000 is stored. For
        // -2.25f followed by 1.0e30f the subtraction wraps, and the decoder's addition has to wrap
        // back.
        differences.push_back(i < 3 ? bits : bits - std::bit_cast<uint32_t>(values[i - 3]));
    }
    for (bool big_endian : {false, true}) {
        EXPECT_EQ(bits_of(decode(bytes_of(differences, big_endian), 2, 1,
                                 format_of(SampleKind::floating_point, 32, 2, big_endian, 3))),
                  bits_of(values));
    }
}

// The floating point predictor's stored row: the samples' bytes, most significant first, plane
// after plane, then each byte minus the one samples_per_pixel before it.
template <typename Word>
Bytes floating_point_row(const std::vector<Word>& words, size_t samples_per_pixel) {
    // Plane b takes words.size() bytes from offset b * words.size(). Six 32-bit words give 24
    // bytes, with the top bytes at 0 to 5 and the lowest at 18 to 23.
    Bytes planes(words.size() * sizeof(Word));
    for (size_t i = 0; i < words.size(); ++i) {
        for (size_t b = 0; b < sizeof(Word); ++b) {
            // Shifting the value, not reading its memory, makes the layout independent of the
            // machine's byte order. For 1.0f, 0x3F800000, as word 0 of six, 3F lands at 0, 80 at 6
            // and zeros at 12 and 18.
            planes[b * words.size() + i] =
                static_cast<uint8_t>(words[i] >> (8 * (sizeof(Word) - 1 - b)));
        }
    }
    // Going from the end keeps the byte being subtracted still in its original form; a forward
    // pass would subtract differences. The chain runs across plane borders: with six words and
    // three samples, byte 6 subtracts byte 3. The row must not be empty and samples_per_pixel must
    // be at least 1, or the unsigned index would wrap.
    for (size_t i = planes.size() - 1; i >= samples_per_pixel; --i) {
        planes[i] = static_cast<uint8_t>(planes[i] - planes[i - samples_per_pixel]);
    }
    return planes;
}

TEST(FloatingPointPredictor, RebuildsFloat32FromDifferencedBytePlanes) {
    // The values include a subnormal (1.0e-40f), a NaN and, in the next row, a negative zero,
    // which survive only if the bytes are rebuilt exactly.
    const std::vector<float> row0 = {1.0f, -2.5f, 1.0e-40f, 3.25f, NAN, 65504.0f};
    const std::vector<float> row1 = {-0.0f, 0.1f, 1.0e38f, 2.0f, -7.0f, 0.5f};
    Bytes stored;
    std::vector<float> expected;
    for (const auto& row : {row0, row1}) {
        std::vector<uint32_t> words;
        for (float value : row) {
            words.push_back(std::bit_cast<uint32_t>(value));
            expected.push_back(value);
        }
        // Planes and differences are built for one row at a time, so the decoder has to restart
        // both at the second row.
        const Bytes bytes = floating_point_row(words, 3);
        stored.insert(stored.end(), bytes.begin(), bytes.end());
    }
    // The planes are most significant first in either byte order: the flag changes nothing.
    for (bool big_endian : {false, true}) {
        EXPECT_EQ(bits_of(decode(stored, 2, 2,
                                 format_of(SampleKind::floating_point, 32, 3, big_endian, 3))),
                  bits_of(expected));
    }
}

TEST(FloatingPointPredictor, RebuildsFloat64AndRoundsToFloat32) {
    // Most of these need rounding. 1.0 + 1.0e-12 becomes 1.0f because floats just above 1 are
    // about 1.2e-7 apart, and -1.0e300 is out of range and becomes negative infinity.
    const std::vector<double> values = {0.1, -1.0e300, 3.0, 1.0 + 1.0e-12, -2.0e-5, 12345.678};
    std::vector<uint64_t> words;
    std::vector<float> expected;
    for (double value : values) {
        words.push_back(std::bit_cast<uint64_t>(value));
        expected.push_back(static_cast<float>(value));
    }
    // Six doubles make eight planes of six bytes, read back as one row of two pixels.
    EXPECT_EQ(bits_of(decode(floating_point_row(words, 3), 2, 1,
                             format_of(SampleKind::floating_point, 64, 3, false, 3))),
              bits_of(expected));
}

// --- Conversion -------------------------------------------------------------------------------

template <typename T>
std::vector<float> converted(const std::vector<T>& values, SampleKind kind, bool big_endian) {
    // The values become a single row of one-sample pixels, and predictor 1 applies no
    // differencing, so only byte order and conversion are at work.
    return decode(bytes_of(values, big_endian), static_cast<int32_t>(values.size()), 1,
                  format_of(kind, sizeof(T) * 8, 1, big_endian, 1));
}

// Expected values come from the language's own conversion, which rounds to nearest with ties to
// even in the default rounding mode.
template <typename T>
std::vector<float> cast(const std::vector<T>& values) {
    std::vector<float> out;
    for (T value : values) {
        out.push_back(static_cast<float>(value));
    }
    return out;
}

class Conversion : public ::testing::TestWithParam<bool> {};

TEST_P(Conversion, GivesIntegersTheirNearestFloat) {
    const bool big = GetParam();
    // Each list holds the ends of its type's range, where a mistaken sign shows: the byte 255 read
    // as signed would give -1.
    const std::vector<uint8_t> u8 = {0, 1, 127, 128, 255};
    const std::vector<int8_t> i8 = {-128, -1, 0, 1, 127};
    const std::vector<uint16_t> u16 = {0, 1, 32768, 65535};
    const std::vector<int16_t> i16 = {-32768, -1, 0, 32767};
    // 16777217 is 2^24 + 1, the first integer a float cannot hold. It lies midway between 16777216
    // and 16777218 and goes to the even 16777216, while 4294967295 rounds up to 2^32.
    const std::vector<uint32_t> u32 = {0, 16777217, 4294967295u, 2147483649u};
    const std::vector<int32_t> i32 = {std::numeric_limits<int32_t>::min(), -16777217, 0,
                                      std::numeric_limits<int32_t>::max()};
    // 9007199254740993 is 2^53 + 1, which even a double cannot hold; as a float it becomes 2^53.
    const std::vector<uint64_t> u64 = {0, std::numeric_limits<uint64_t>::max(), 9007199254740993u};
    const std::vector<int64_t> i64 = {std::numeric_limits<int64_t>::min(), -3, 1234567890123};
    EXPECT_EQ(converted(u8, SampleKind::unsigned_integer, big),
              (std::vector<float>{0, 1, 127, 128, 255}));
    EXPECT_EQ(converted(i8, SampleKind::signed_integer, big),
              (std::vector<float>{-128, -1, 0, 1, 127}));
    EXPECT_EQ(converted(u16, SampleKind::unsigned_integer, big),
              (std::vector<float>{0, 1, 32768, 65535}));
    EXPECT_EQ(converted(i16, SampleKind::signed_integer, big),
              (std::vector<float>{-32768, -1, 0, 32767}));
    EXPECT_EQ(converted(u32, SampleKind::unsigned_integer, big), cast(u32));
    EXPECT_EQ(converted(i32, SampleKind::signed_integer, big), cast(i32));
    EXPECT_EQ(converted(u64, SampleKind::unsigned_integer, big), cast(u64));
    EXPECT_EQ(converted(i64, SampleKind::signed_integer, big), cast(i64));
}

TEST_P(Conversion, KeepsFloat32BitForBit) {
    // In order: a quiet NaN with a payload, a negative signalling NaN, the smallest subnormal,
    // negative zero, infinity and 1.0f. Arithmetic on the second would typically set its quiet bit
    // and give 0xFFE00001, so the samples must be moved as bits.
    const std::vector<uint32_t> patterns = {0x7FC12345u, 0xFFA00001u, 0x00000001u,
                                            0x80000000u, 0x7F800000u, 0x3F800000u};
    std::vector<float> values;
    for (uint32_t bits : patterns) {
        values.push_back(std::bit_cast<float>(bits));
    }
    EXPECT_EQ(bits_of(converted(values, SampleKind::floating_point, GetParam())), patterns);
}

TEST_P(Conversion, RoundsFloat64ToNearestFloat32) {
    // 1 + 2^-24 is exactly midway between 1 and the next float, 1 + 2^-23, and goes to the even
    // 1.0f; half as much again, 0x1.8p-24, passes the midpoint and rounds up. -1.0e300 becomes
    // negative infinity and 1.0e-50 becomes zero.
    const std::vector<double> values = {
        0.1,      1.0 + 0x1.0p-24, 1.0 + 0x1.8p-24,
        -1.0e300, 1.0e-50,         std::numeric_limits<double>::infinity()};
    EXPECT_EQ(bits_of(converted(values, SampleKind::floating_point, GetParam())),
              bits_of(cast(values)));
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, Conversion, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "big" : "little"; });

// --- Formats the decoder cannot do ------------------------------------------------------------

struct UnsupportedCase {
    // Becomes part of the test's name, so it may hold only letters, digits and underscores.
    const char* name;
    BlockFormat format;
    const char* message;
};

// The last entry isolates the combination: 16-bit unsigned samples decode with predictor 1, and
// predictor 3 decodes on floats, but the two together are refused.
const UnsupportedCase kUnsupported[] = {
    {"float16", format_of(SampleKind::floating_point, 16, 1, false, 1),
     "unsupported 16-bit floating point samples"},
    {"twelve_bits", format_of(SampleKind::unsigned_integer, 12, 1, false, 1),
     "unsupported sample size of 12 bits"},
    {"predictor_4", format_of(SampleKind::unsigned_integer, 8, 4, false, 1),
     "unsupported predictor 4"},
    {"floating_point_predictor_on_integers",
     format_of(SampleKind::unsigned_integer, 16, 3, false, 1),
     "the floating point predictor on integer samples"},
};

class Unsupported : public ::testing::TestWithParam<UnsupportedCase> {};

TEST_P(Unsupported, IsABlockDecodeError) {
    // 64 bytes are more than the four samples of any listed format need, at most 8, so the error
    // cannot be about short input. The whole message is compared.
    EXPECT_EQ(block_error([] { decode(Bytes(64), 2, 2, GetParam().format); }), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(Formats, Unsupported, ::testing::ValuesIn(kUnsupported),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DecodeBlock, RejectsAnOutputOfTheWrongSize) {
    DecodeScratch scratch;
    // A 4 by 3 block needs a multiple of 12 values whatever the number of samples per pixel, so 11
    // can never fit.
    std::vector<float> out(11);
    const Bytes stored(64);
    EXPECT_THROW(decode_block(stored, 4, 3, BlockFormat{}, scratch, out), std::invalid_argument);
    // With a width of 0 the empty output has the matching size, so the exception has to come from
    // the check on the width itself.
    EXPECT_THROW(decode_block(stored, 0, 3, BlockFormat{}, scratch, std::span<float>()),
                 std::invalid_argument);
}

}  // namespace
