// The block decoder's decompressors against data compressed here by zlib, libdeflate and zstd,
// and against LZW and PackBits streams built by hand.

#include <libdeflate.h>
#include <zlib.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "decode_block_test_support.hpp"
#include "source/decode_block.hpp"
#include "source/inflate_block.hpp"
#include "source/lzw_block.hpp"
#include "source/packbits_block.hpp"
#include "source/zstd_block.hpp"

namespace {

using namespace gridmill::source;
using gridmill::source::testing::block_error;
using gridmill::source::testing::sample_bytes;

using Bytes = std::vector<uint8_t>;

// Gives compress2 a buffer of compressBound's worst-case size, then cuts it to the length really
// written. The check is an EXPECT because ASSERT returns void and cannot stand in a function with
// a result.
Bytes zlib_compressed(const Bytes& data, int level) {
    // Used in both directions by compress2: the capacity going in, the compressed length coming
    // out.
    uLongf size = compressBound(data.size());
    Bytes out(size);
    EXPECT_EQ(compress2(out.data(), &size, data.data(), data.size(), level), Z_OK);
    out.resize(size);
    return out;
}

// Writes the zlib wrapping (header and Adler-32), not bare DEFLATE, so its streams can take the
// same deflate branch as zlib's own.
Bytes libdeflate_compressed(const Bytes& data, int level) {
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(level);
    Bytes out(libdeflate_zlib_compress_bound(compressor, data.size()));
    // The compression is resize's argument and so runs first, while the buffer still has its full
    // size. It returns 0 when the output does not fit, which the check for an empty result
    // catches.
    out.resize(
        libdeflate_zlib_compress(compressor, data.data(), data.size(), out.data(), out.size()));
    libdeflate_free_compressor(compressor);
    EXPECT_FALSE(out.empty());
    return out;
}

// ZSTD_compress returns a length or an error code in the same size_t, so ZSTD_isError has to tell
// them apart.
Bytes zstd_compressed(const Bytes& data, int level) {
    Bytes out(ZSTD_compressBound(data.size()));
    const size_t size = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), level);
    EXPECT_FALSE(ZSTD_isError(size));
    out.resize(size);
    return out;
}

// decode_block on Byte samples: the decoded bytes are the values.
Bytes decode_bytes(const Bytes& stored, BlockCompression compression, int32_t width, int32_t rows) {
    // A new scratch per call keeps decompressor state from passing between cases; sharing one is
    // tested separately below.
    DecodeScratch scratch;
    std::vector<float> out(static_cast<size_t>(width) * rows);
    BlockFormat format;
    format.compression = compression;
    decode_block(stored, width, rows, format, scratch, out);
    // Whole numbers from 0 to 255 are exact in a float, so the way back to bytes loses nothing.
    return Bytes(out.begin(), out.end());
}

// One compressor at one level. The function pointer gives the three libraries a common signature,
// so the test bodies need no branch to compress; level counts on the scale of the library called.
struct CompressorCase {
    // Ends up in the test's name, so it must be unique in the table and hold only letters, digits
    // and underscores.
    const char* name;
    BlockCompression compression;
    Bytes (*compress)(const Bytes&, int);
    int level;
};

// Levels vary the structure of the streams, not just their size: zlib's level 0 stores the data
// uncompressed inside a valid zlib stream.
const CompressorCase kCompressors[] = {
    {"zlib_fastest", BlockCompression::deflate, zlib_compressed, 1},
    {"zlib_default", BlockCompression::deflate, zlib_compressed, 6},
    {"zlib_stored", BlockCompression::deflate, zlib_compressed, 0},
    {"libdeflate_best", BlockCompression::deflate, libdeflate_compressed, 12},
    {"zstd_fastest", BlockCompression::zstd, zstd_compressed, 1},
    {"zstd_strong", BlockCompression::zstd, zstd_compressed, 19},
};

class Decompressor : public ::testing::TestWithParam<CompressorCase> {};

// The block is exactly as long as the stream's content: 64 * 48 = 3072 bytes.
TEST_P(Decompressor, GivesTheBlockBack) {
    const Bytes data = sample_bytes(64 * 48, 7);
    const Bytes stored = GetParam().compress(data, GetParam().level);
    EXPECT_EQ(decode_bytes(stored, GetParam().compression, 64, 48), data);
}

// The block takes 64 * 20 = 1280 of the 3072 bytes, so the decoder must stop when the block is
// full and accept that the stream goes on.
TEST_P(Decompressor, TakesTheFirstBytesOfALongerStream) {
    const Bytes data = sample_bytes(64 * 48, 8);
    const Bytes stored = GetParam().compress(data, GetParam().level);
    EXPECT_EQ(decode_bytes(stored, GetParam().compression, 64, 20),
              Bytes(data.begin(), data.begin() + 64 * 20));
}

// The stream is whole and valid but holds 100 bytes for a block of 64 * 64 = 4096, so its regular
// end is the error.
TEST_P(Decompressor, RejectsAShorterStream) {
    const Bytes stored = GetParam().compress(sample_bytes(100, 9), GetParam().level);
    const std::string name =
        GetParam().compression == BlockCompression::deflate ? "DEFLATE stream" : "ZSTD frame";
    EXPECT_EQ(block_error([&] { decode_bytes(stored, GetParam().compression, 64, 64); }),
              name + " ends after 100 of 4096 bytes");
}

// How many bytes come out of half a stream depends on codec and level, so the count in the middle
// of the message is left open.
TEST_P(Decompressor, RejectsATruncatedStream) {
    Bytes stored = GetParam().compress(sample_bytes(4096, 10), GetParam().level);
    stored.resize(stored.size() / 2);
    const std::string name =
        GetParam().compression == BlockCompression::deflate ? "DEFLATE stream" : "ZSTD frame";
    const std::string message =
        block_error([&] { decode_bytes(stored, GetParam().compression, 64, 64); });
    // Searching backwards from position 0 can only match at the start, which makes this a prefix
    // test.
    EXPECT_EQ(message.rfind(name + " ends after ", 0), 0u) << message;
    EXPECT_TRUE(message.ends_with(" of 4096 bytes")) << message;
}

// Checks that some error is reported, not its wording.
TEST_P(Decompressor, RejectsAnEmptyBlock) {
    const std::string message =
        block_error([&] { decode_bytes({}, GetParam().compression, 8, 8); });
    EXPECT_FALSE(message.empty());
}

INSTANTIATE_TEST_SUITE_P(Streams, Decompressor, ::testing::ValuesIn(kCompressors),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(InflateBlock, RejectsBytesThatAreNoZlibStream) {
    // 78 9c is a valid zlib header (0x789c is a multiple of 31), so the failure lies in the body:
    // the low bits of 0xff announce a final block of the reserved type 3.
    const Bytes garbage = {0x78, 0x9c, 0xff, 0xff, 0xff, 0x00, 0x12, 0x34};
    EXPECT_EQ(block_error([&] {
                  decode_bytes(garbage, BlockCompression::deflate, 4, 4);
              }).rfind("invalid DEFLATE stream", 0),
              0u);
    // Fails at the header itself: 0x0102 = 258 leaves 10 when divided by 31, and a zlib header
    // must leave 0.
    const Bytes no_header = {0x01, 0x02, 0x03, 0x04};
    EXPECT_EQ(block_error([&] { decode_bytes(no_header, BlockCompression::deflate, 4, 4); }),
              "invalid DEFLATE stream: incorrect header check");
}

// The 256 bytes all decode correctly, so the error can only appear if the decoder reads on to the
// trailer once the block is full.
TEST(InflateBlock, RejectsAWrongChecksum) {
    const Bytes data = sample_bytes(256, 11);
    Bytes stored = zlib_compressed(data, 6);
    stored.back() ^= 0x01;  // the Adler-32 at the end of the stream
    EXPECT_EQ(block_error([&] { decode_bytes(stored, BlockCompression::deflate, 16, 16); }),
              "invalid DEFLATE stream: incorrect data check");
}

TEST(InflateBlock, NeverWritesPastTheBlock) {
    const Bytes data = sample_bytes(1000, 12);
    const Bytes stored = zlib_compressed(data, 6);
    DecodeScratch scratch;
    // The last 100 bytes are guards: the decoder is told of 500, so an overrun would change an
    // 0xEE instead of leaving the vector.
    Bytes out(600, 0xEE);
    inflate_block(stored, scratch.inflater, std::span(out).first(500));
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 500), Bytes(data.begin(), data.begin() + 500));
    EXPECT_EQ(Bytes(out.begin() + 500, out.end()), Bytes(100, 0xEE));
}

TEST(ZstdBlock, RejectsBytesThatAreNoFrame) {
    const Bytes garbage = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
    // No frame starts with the bytes 01 02 03 04: zstd's "unknown prefix".
    EXPECT_EQ(block_error([&] { decode_bytes(garbage, BlockCompression::zstd, 4, 4); }),
              std::string("invalid ZSTD frame: ") + ZSTD_getErrorString(ZSTD_error_prefix_unknown));
}

// The frames hold 1000 and 1048 bytes, together the 64 * 32 = 2048 of the block; stopping at the
// first frame's end would leave it short.
TEST(ZstdBlock, ReadsConsecutiveFrames) {
    const Bytes data = sample_bytes(2048, 13);
    Bytes stored = zstd_compressed(Bytes(data.begin(), data.begin() + 1000), 3);
    const Bytes second = zstd_compressed(Bytes(data.begin() + 1000, data.end()), 3);
    stored.insert(stored.end(), second.begin(), second.end());
    EXPECT_EQ(decode_bytes(stored, BlockCompression::zstd, 64, 32), data);
}

TEST(ZstdBlock, NeverWritesPastTheBlock) {
    const Bytes data = sample_bytes(1000, 14);
    const Bytes stored = zstd_compressed(data, 3);
    DecodeScratch scratch;
    Bytes out(600, 0xEE);
    // Called directly, not through decode_bytes, so that the test owns the output and can look
    // behind the block's 500 bytes.
    decompress_zstd_block(stored, scratch.zstd, std::span(out).first(500));
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 500), Bytes(data.begin(), data.begin() + 500));
    EXPECT_EQ(Bytes(out.begin() + 500, out.end()), Bytes(100, 0xEE));
}

// Zstd comes first and again last, so its state is reused after other codecs have run with the
// same scratch.
TEST(DecodeBlock, ReusesOneScratchForBlocksOfEveryCompression) {
    DecodeScratch scratch;
    const Bytes data = sample_bytes(32 * 8, 15);
    std::vector<float> out(data.size());
    const std::pair<BlockCompression, Bytes> blocks[] = {
        {BlockCompression::zstd, zstd_compressed(data, 3)},
        {BlockCompression::deflate, zlib_compressed(data, 6)},
        {BlockCompression::none, data},
        {BlockCompression::zstd, zstd_compressed(data, 1)},
    };
    for (const auto& [compression, stored] : blocks) {
        BlockFormat format;
        format.compression = compression;
        decode_block(stored, 32, 8, format, scratch, out);
        EXPECT_EQ(Bytes(out.begin(), out.end()), data);
    }
}

TEST(DecodeBlock, RejectsAShortStoredBlock) {
    EXPECT_EQ(block_error([] { decode_bytes(Bytes(10), BlockCompression::none, 64, 64); }),
              "stored block has 10 of 4096 bytes");
}

// The block needs 9 * 10 = 90 of the 100 bytes; surplus is accepted as it is for compressed
// streams.
TEST(DecodeBlock, IgnoresStoredBytesBeyondTheBlock) {
    const Bytes data = sample_bytes(100, 16);
    EXPECT_EQ(decode_bytes(data, BlockCompression::none, 9, 10),
              Bytes(data.begin(), data.begin() + 90));
}

// --- LZW --------------------------------------------------------------------------------------

// Packs codes of the given widths into bytes, most significant bit first or least.
Bytes pack_codes(const std::vector<std::pair<uint32_t, int>>& codes, bool msb_first) {
    Bytes bytes;
    uint64_t buffer = 0;
    // Bits in buffer not yet written out; fewer than 8 remain between codes.
    int held = 0;
    for (const auto& [code, width] : codes) {
        if (msb_first) {
            // Written bits are not cleared: they move upwards and the cast to uint8_t drops them.
            // Code 256 in 9 bits gives the byte 0x80 and leaves one 0 bit held.
            buffer = (buffer << width) | code;
            held += width;
            while (held >= 8) {
                held -= 8;
                bytes.push_back(static_cast<uint8_t>(buffer >> held));
            }
        } else {
            // Here a code goes above the bits already held and bytes leave from the bottom. Code
            // 256 in 9 bits gives 0x00 and leaves a 1 held, which becomes the lowest bit of the
            // next byte.
            buffer |= static_cast<uint64_t>(code) << held;
            held += width;
            while (held >= 8) {
                bytes.push_back(static_cast<uint8_t>(buffer));
                buffer >>= 8;
                held -= 8;
            }
        }
    }
    // The last byte is filled up with zero bits: below the code bits for MSB-first, above them for
    // LSB-first, where they are zero already.
    if (held > 0) {
        bytes.push_back(static_cast<uint8_t>(msb_first ? buffer << (8 - held) : buffer));
    }
    return bytes;
}

// 9-bit codes, new style (MSB-first).
Bytes lzw9(const std::vector<uint32_t>& codes, bool msb_first = true) {
    // A fixed width suits only short streams; once the table nears 512 entries codes must widen,
    // as widening_stream does.
    std::vector<std::pair<uint32_t, int>> sized;
    for (uint32_t code : codes) {
        sized.emplace_back(code, 9);
    }
    return pack_codes(sized, msb_first);
}

Bytes text(const std::string& characters) {
    return Bytes(characters.begin(), characters.end());
}

// size is the block size the decoder has to fill, not a limit: a stream that gives less is an
// error.
Bytes lzw_decoded(const Bytes& stored, size_t size) {
    Bytes out(size);
    decode_lzw_block(stored, out);
    return out;
}

// Clear, A, B, AB (258), then 260 while it is being defined: ABA.
const std::vector<uint32_t> kAbababa = {256, 'A', 'B', 258, 260, 257};

// Entries arise one code late: B defines 258 = AB, 258 defines 259 = BA, and 260 is AB plus its
// own first character. That makes 1 + 1 + 2 + 3 = 7 bytes.
TEST(LzwBlock, DecodesAHandBuiltStream) {
    EXPECT_EQ(lzw_decoded(lzw9(kAbababa), 7), text("ABABABA"));
}

// The decoder is given no flag for the style, so it must recognise it from the bytes. The
// assertions make sure that the packed Clear code really starts with 0x00 and a low 1 bit;
// MSB-first it would start with 0x80.
TEST(LzwBlock, DecodesTheOldLsbFirstVariant) {
    const Bytes stored = lzw9(kAbababa, false);
    ASSERT_EQ(stored[0], 0x00);
    ASSERT_EQ(stored[1] & 0x01, 0x01);
    EXPECT_EQ(lzw_decoded(stored, 7), text("ABABABA"));
}

// A, B and AB fill four bytes, so only the first character of ABA still fits; the dots show that
// the rest was not written.
TEST(LzwBlock, StopsAtTheBlockSizeWithinAString) {
    Bytes out(8, '.');
    decode_lzw_block(lzw9(kAbababa), std::span(out).first(5));
    EXPECT_EQ(out, text("ABABA..."));
}

// A table kept across the Clear would still have 258 = XY and end the output in XY instead of AA.
TEST(LzwBlock, StartsAfreshAfterAClearCode) {
    // After the second Clear, 258 is free again: A, A, AA.
    EXPECT_EQ(lzw_decoded(lzw9({256, 'X', 'Y', 256, 'A', 258, 257}), 5), text("XYAAA"));
}

// The table must start in the state a Clear would leave: B then defines 258 = AB.
TEST(LzwBlock, DecodesWithoutALeadingClearCode) {
    EXPECT_EQ(lzw_decoded(lzw9({'A', 'B', 258, 257}), 4), text("ABAB"));
}

// Codes widen as the table grows: 9 bits up to the code before 511 (new style) or 512 (old
// style), then 10, 11 and 12 bits. Each code here is a literal, defining one entry per code.
Bytes widening_stream(bool msb_first, Bytes& expected) {
    // The new style widens one code sooner. From 258, next_free reaches 511 at i = 253, so i = 254
    // is the first 10-bit code; in the old style it is i = 255.
    const uint32_t early = msb_first ? 1 : 0;
    std::vector<std::pair<uint32_t, int>> codes = {{256, 9}};
    int width = 9;
    uint32_t next_free = 258;
    for (int i = 0; i < 3000; ++i) {
        const auto byte = static_cast<uint8_t>((i * 7) % 256);
        codes.emplace_back(byte, width);
        expected.push_back(byte);
        // The first code after a Clear has no predecessor and defines no entry.
        if (i > 0) {
            ++next_free;
            // The test follows the push, so a new width applies from the next code on. The table
            // ends at 258 + 2999 = 3257 entries' worth of codes, below 4096, so no second Clear is
            // needed.
            if (next_free + early >= (1u << width) && width < 12) {
                ++width;
            }
        }
    }
    codes.emplace_back(257, width);
    return pack_codes(codes, msb_first);
}

// 3000 bytes take the stream through the widths 9 to 12; one change at the wrong code would shift
// the bits of those after it.
TEST(LzwBlock, WidensCodesEarlyInTheNewStyle) {
    Bytes expected;
    const Bytes stored = widening_stream(true, expected);
    EXPECT_EQ(lzw_decoded(stored, expected.size()), expected);
}

TEST(LzwBlock, WidensCodesOnTimeInTheOldStyle) {
    Bytes expected;
    const Bytes stored = widening_stream(false, expected);
    EXPECT_EQ(lzw_decoded(stored, expected.size()), expected);
}

// A stream that cannot fill a block of size bytes, with the exact message expected.
struct LzwErrorCase {
    const char* name;
    Bytes stored;
    size_t size;
    const char* message;
};

// In the first case B defines 258, so 259 is next: it would be legal as the entry being defined,
// 260 is not. Straight after a Clear there is no previous string, so even 258 has no meaning.
const LzwErrorCase kLzwErrors[] = {
    {"code_beyond_the_next_free_one", lzw9({256, 'A', 'B', 260, 257}), 10,
     "invalid LZW code 260 (next free code 259)"},
    {"table_code_after_clear", lzw9({256, 258, 257}), 4, "invalid LZW code 258 after a Clear code"},
    {"end_of_information_before_the_block_is_full", lzw9(kAbababa), 10,
     "LZW stream ends after 7 of 10 bytes"},
    {"stream_ends_without_end_of_information", lzw9({256, 'A', 'B'}), 3,
     "LZW stream ends after 2 of 3 bytes"},
    {"empty_stream", {}, 3, "LZW stream ends after 0 of 3 bytes"},
};

class LzwError : public ::testing::TestWithParam<LzwErrorCase> {};

TEST_P(LzwError, NamesTheReason) {
    EXPECT_EQ(block_error([] { lzw_decoded(GetParam().stored, GetParam().size); }),
              GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(Streams, LzwError, ::testing::ValuesIn(kLzwErrors),
                         [](const auto& info) { return std::string(info.param.name); });

// --- PackBits ---------------------------------------------------------------------------------

struct PackBitsCase {
    const char* name;
    Bytes stored;
    Bytes expected;  // the whole block
};

// A header n from 0 to 127 copies n + 1 bytes; read as signed, -1 to -127 repeats the next byte 1
// - n times. So 0xFD = -3 gives four sixes, and 0xF9 = -7 would give eight fives but the block
// takes three.
const PackBitsCase kPackBits[] = {
    {"header_minus_128_is_skipped", {0x80, 0x00, 0x61, 0x80}, {0x61}},
    {"two_copies_three_bytes", {0x02, 1, 2, 3}, {1, 2, 3}},
    {"minus_two_repeats_thrice", {0xFE, 7}, {7, 7, 7}},
    {"minus_127_repeats_128_times", {0x81, 9}, Bytes(128, 9)},
    {"127_copies_128_bytes",
     [] {
         // The expected value calls sample_bytes with the same arguments, so both must yield the
         // same 128 bytes.
         Bytes stored = {0x7F};
         const Bytes run = sample_bytes(128, 17);
         stored.insert(stored.end(), run.begin(), run.end());
         return stored;
     }(),
     sample_bytes(128, 17)},
    {"runs_in_turn", {0x01, 4, 5, 0xFD, 6, 0x80, 0x00, 8}, {4, 5, 6, 6, 6, 6, 8}},
    {"copy_run_past_the_input_stops_there", {0x00, 1, 0x05, 2, 3}, {1, 2, 3}},
    {"repeat_run_past_the_block_is_cut", {0xF9, 5}, {5, 5, 5}},
    {"copy_run_past_the_block_is_cut", {0x05, 1, 2, 3, 4, 5, 6}, {1, 2}},
    {"bytes_after_the_block_are_ignored", {0x00, 1, 0x00, 2, 0xFF}, {1}},
};

class PackBits : public ::testing::TestWithParam<PackBitsCase> {};

// The block size comes from the expected bytes, and four guard bytes behind it reveal a run that
// is not cut.
TEST_P(PackBits, UnpacksWithinTheBlock) {
    const size_t size = GetParam().expected.size();
    Bytes out(size + 4, 0xEE);
    unpack_packbits_block(GetParam().stored, std::span(out).first(size));
    EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<ptrdiff_t>(size)), GetParam().expected);
    EXPECT_EQ(Bytes(out.end() - 4, out.end()), Bytes(4, 0xEE));
}

INSTANTIATE_TEST_SUITE_P(Runs, PackBits, ::testing::ValuesIn(kPackBits),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PackBitsError, NamesHowFarTheStreamGot) {
    const auto unpack = [](const Bytes& stored, size_t size) {
        Bytes out(size);
        unpack_packbits_block(stored, out);
    };
    // The header announces six bytes and two follow; this is an error only because the block still
    // lacks one.
    EXPECT_EQ(block_error([&] {
                  unpack({0x05, 1, 2}, 3);
              }),
              "PackBits stream ends after 2 of 3 bytes");
    // The repeat header is the last byte, with no value to repeat, so only the copied 9 counts.
    EXPECT_EQ(block_error([&] {
                  unpack({0x00, 9, 0xFE}, 2);
              }),
              "PackBits stream ends after 1 of 2 bytes");
    // Skipped headers use up input without giving output.
    EXPECT_EQ(block_error([&] {
                  unpack({0x80, 0x80}, 1);
              }),
              "PackBits stream ends after 0 of 1 bytes");
}

}  // namespace
