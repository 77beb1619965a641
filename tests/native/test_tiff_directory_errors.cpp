// Malformed TIFF files: each fails with TiffFormatError and its fixed message, and none makes the
// reader read outside the source or allocate by a number the file made up.

#include <gtest/gtest.h>

#include <cpl_string.h>
#include <gdal_priv.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "gdal_tiff_view.hpp"
#include "memory_byte_source.hpp"
#include "source/tiff_directory.hpp"
#include "tiff_writer.hpp"

namespace {

using gridmill::source::MemoryByteSource;
using gridmill::source::read_tiff_directory;
using gridmill::source::TiffDirectory;
using gridmill::source::TiffFormatError;
using namespace tiff_test;

// Kept in 64 bits so that arithmetic past the 32-bit limit does not wrap: kMax32 + 1 is 4294967296
// here, where a uint32_t would give 0.
constexpr uint64_t kMax32 = std::numeric_limits<uint32_t>::max();
// For ends that wrap in 64 bits: StripOffsets stored at kMax64 - 7 with three 4-byte values would
// end at 4 modulo 2^64, which a plain offset + size comparison would take for a range inside the
// file.
constexpr uint64_t kMax64 = std::numeric_limits<uint64_t>::max();

// A valid 16 × 12 8-bit image in three strips of four rows, for the cases to break.
StoredTiff strips(bool big_tiff = false) {
    StoredTiff tiff;
    tiff.big_tiff = big_tiff;
    tiff.payload.assign(16 * 12, 1);
    // The offset is asked for the same header form as the file, so the three strips of 16 × 4 = 64
    // bytes start at first, first + 64 and first + 128 and together cover the 192 payload bytes.
    const uint64_t first = payload_offset(big_tiff);
    tiff.entries = {{256, kShort, {16}}, {257, kShort, {12}},
                    {258, kShort, {8}},  {273, kLong, {first, first + 64, first + 128}},
                    {278, kShort, {4}},  {279, kLong, {64, 64, 64}}};
    return tiff;
}

// A valid 32 × 32 8-bit image in four tiles of 16 × 16.
StoredTiff tiles(bool big_tiff = false) {
    // Only the header form and the payload are kept from strips(). The entries are replaced as a
    // whole, because a leftover strip tag would make the image both stripped and tiled. The tables
    // need (32 / 16) × (32 / 16) = 4 values each.
    StoredTiff tiff = strips(big_tiff);
    tiff.entries = {{256, kShort, {32}},       {257, kShort, {32}}, {258, kShort, {8}},
                    {322, kShort, {16}},       {323, kShort, {16}}, {324, kLong, {16, 16, 16, 16}},
                    {325, kLong, {1, 1, 1, 1}}};
    return tiff;
}

// Takes the file by value, so a change touches only this case's copy. The change may be a lambda
// of its own or the result of no_entry, set or add below.
StoredTiff with(StoredTiff tiff, const std::function<void(StoredTiff&)>& change) {
    change(tiff);
    return tiff;
}

// Takes a std::string rather than a C string so that zero bytes inside a header survive; callers
// with such bytes pass the length explicitly, since the string would otherwise end at the first
// zero.
std::vector<uint8_t> text(const std::string& bytes) {
    return {bytes.begin(), bytes.end()};
}

// One malformed file and the message it must fail with. The name becomes part of the test's name,
// so GoogleTest needs it to be unique and made of letters, digits and underscores.
struct ErrorCase {
    std::string name;
    std::vector<uint8_t> bytes;
    std::string message;  // without the path
};

// GoogleTest prints a parameter through this operator, so a failing case shows its name instead of
// a dump of the file's bytes.
std::ostream& operator<<(std::ostream& out, const ErrorCase& error) {
    return out << error.name;
}

// Starts from a valid image in most cases and breaks one property, so that the reader gets past
// its other checks and reaches the one under test. GoogleTest calls this while registering the
// tests, before any test body runs.
std::vector<ErrorCase> error_cases() {
    // Returns a change that removes the tag's entries. The tag is captured by value because the
    // change runs after this call has returned.
    const auto no_entry = [](uint16_t tag) {
        return [tag](StoredTiff& tiff) {
            std::erase_if(tiff.entries, [tag](const StoredEntry& e) { return e.tag == tag; });
        };
    };
    // Rewrites the type and values of an entry the base image already has; add is for tags it
    // lacks. The values are captured by copy, as the parameter is gone by the time the change
    // runs.
    const auto set = [](uint16_t tag, uint16_t type, std::vector<uint64_t> values) {
        return [=](StoredTiff& tiff) {
            entry(tiff, tag).type = type;
            entry(tiff, tag).values = values;
        };
    };
    const auto add = [](uint16_t tag, uint16_t type, std::vector<uint64_t> values) {
        return [=](StoredTiff& tiff) { tiff.entries.emplace_back(tag, type, values); };
    };
    std::vector<uint8_t> bigtiff_header = write_tiff(strips(true));
    // A BigTIFF header is 16 bytes, the last 8 of them the directory offset. Twelve bytes keep the
    // version and offset size readable and cut the directory offset in half.
    bigtiff_header.resize(12);
    std::vector<uint8_t> offset_size_4 = write_tiff(strips(true));
    // In a little-endian BigTIFF header byte 4 is the low byte of the offset size, which the
    // format fixes at 8.
    offset_size_4[4] = 4;
    // A directory offset one byte before the end leaves no room for the entry count.
    const std::vector<uint8_t> directory_cut = text(std::string("II*\0\x08\0\0\0\x01", 9));
    // Tiles of 16 × 16 over kMax32 pixels each way: (4294967295 + 15) / 16 = 268435456 = 2^28 per
    // side, so 2^56 blocks in all. That still fits 64 bits, so the case using it fails on the
    // table length and not on the block count.
    const uint64_t blocks_of_huge_image = (kMax32 + 15) / 16 * ((kMax32 + 15) / 16);

    // The cases run roughly from the header through the directory and its tags to the image's
    // block count. In unknown_version the comma is byte 44, where a TIFF has an asterisk, 42. In
    // bigtiff_entry_count_overflows, 2^62 entries of 20 bytes are 5 × 2^64 bytes, which wraps to 0
    // in 64 bits, so a plain product would seem to fit.
    return {
        {"empty", {}, "Not a TIFF file (shorter than a TIFF header)"},
        {"shorter_than_a_header", text(std::string("II*\0\x08\0", 6)),
         "Not a TIFF file (shorter than a TIFF header)"},
        {"not_a_tiff", text("GIF89a, a picture of a cat"), "Not a TIFF file (no byte order mark)"},
        {"unknown_version", text(std::string("II,\0\x08\0\0\0\0\0", 10)),
         "Not a TIFF file (version 44)"},
        {"truncated_bigtiff_header", bigtiff_header, "Truncated BigTIFF header"},
        {"bigtiff_offset_size_4", offset_size_4, "Unsupported BigTIFF offset size"},
        {"no_directory", write_tiff(with(strips(), [](StoredTiff& t) { t.directory_offset = 0; })),
         "TIFF file has no image directory"},
        {"directory_past_the_end",
         write_tiff(with(strips(), [](StoredTiff& t) { t.directory_offset = kMax32 - 15; })),
         "TIFF image directory offset 4294967280 is past the end of the file"},
        {"directory_cut_in_its_count", directory_cut, "TIFF image directory is truncated"},
        {"directory_entries_past_the_end",
         write_tiff(with(strips(), [](StoredTiff& t) { t.entry_count = 500; })),
         "TIFF image directory of 500 entries reaches past the end of the file"},
        {"bigtiff_entry_count_overflows",
         write_tiff(with(strips(true), [](StoredTiff& t) { t.entry_count = uint64_t{1} << 62; })),
         "TIFF image directory of 4611686018427387904 entries reaches past the end of the file"},
        {"tag_count_past_the_end",
         write_tiff(with(strips(), [](StoredTiff& t) { entry(t, 273).count = 1000; })),
         "TIFF tag StripOffsets has 1000 values, more than the file holds"},
        {"tag_values_past_the_end",
         write_tiff(with(strips(), [](StoredTiff& t) { entry(t, 279).value_field = kMax32 - 15; })),
         "TIFF tag StripByteCounts values at offset 4294967280 reach past the end of the file"},
        {"bigtiff_tag_count_overflows",
         write_tiff(with(strips(true),
                         [](StoredTiff& t) {
                             // The 8-byte type is what makes the size wrap: with 4-byte values the
                             // count below would give 2^63 + 4 bytes, which 64 bits still hold.
                             entry(t, 273).type = kLong8;
                             // (2^61 + 1) × 8 = 2^64 + 8, which wraps to 8 bytes, the size of a
                             // single inline value.
                             entry(t, 273).count = (uint64_t{1} << 61) + 1;
                         })),
         "TIFF tag StripOffsets has 2305843009213693953 values, more than the file holds"},
        {"bigtiff_tag_offset_overflows",
         write_tiff(
             with(strips(true), [](StoredTiff& t) { entry(t, 273).value_field = kMax64 - 7; })),
         "TIFF tag StripOffsets values at offset 18446744073709551608 reach past the end of the "
         "file"},
        {"strip_offsets_short", write_tiff(with(strips(), set(273, kLong, {16, 80}))),
         "TIFF tag StripOffsets has 2 entries, the image has 3 blocks"},
        {"strip_byte_counts_short", write_tiff(with(strips(), set(279, kShort, {64, 64}))),
         "TIFF tag StripByteCounts has 2 entries, the image has 3 blocks"},
        {"tile_byte_counts_short", write_tiff(with(tiles(), set(325, kLong, {1, 1, 1}))),
         "TIFF tag TileByteCounts has 3 entries, the image has 4 blocks"},
        {"planes_need_more_strips",
         write_tiff(with(strips(),
                         [&](StoredTiff& t) {
                             // add only builds the change; the trailing (t) applies it at once.
                             // Two samples alone would still need just three strips.
                             add(277, kShort, {2})(t);
                             // Planar configuration 2 stores each sample in its own plane, so the
                             // image needs 2 × 3 = 6 strips while the tables still have three.
                             add(284, kShort, {2})(t);
                         })),
         "TIFF tag StripOffsets has 3 entries, the image has 6 blocks"},
        {"no_width", write_tiff(with(strips(), no_entry(256))), "TIFF tag ImageWidth is missing"},
        {"no_strip_offsets", write_tiff(with(strips(), no_entry(273))),
         "TIFF tag StripOffsets is missing"},
        {"no_strip_byte_counts", write_tiff(with(strips(), no_entry(279))),
         "TIFF tag StripByteCounts is missing"},
        {"no_tile_offsets", write_tiff(with(tiles(), no_entry(324))),
         "TIFF tag TileOffsets is missing"},
        {"tile_width_without_length", write_tiff(with(tiles(), no_entry(323))),
         "TIFF tag TileLength is missing"},
        {"zero_width", write_tiff(with(strips(), set(256, kShort, {0}))),
         "TIFF tag ImageWidth is 0"},
        {"zero_height", write_tiff(with(strips(), set(257, kLong, {0}))),
         "TIFF tag ImageLength is 0"},
        {"zero_tile_width", write_tiff(with(tiles(), set(322, kShort, {0}))),
         "TIFF tag TileWidth is 0"},
        {"zero_tile_length", write_tiff(with(tiles(), set(323, kLong, {0}))),
         "TIFF tag TileLength is 0"},
        {"zero_rows_per_strip", write_tiff(with(strips(), set(278, kShort, {0}))),
         "TIFF tag RowsPerStrip is 0"},
        {"zero_samples", write_tiff(with(strips(), add(277, kShort, {0}))),
         "TIFF tag SamplesPerPixel is 0"},
        {"zero_bits", write_tiff(with(strips(), set(258, kShort, {0}))),
         "TIFF tag BitsPerSample is 0"},
        {"width_without_value", write_tiff(with(strips(), set(256, kShort, {}))),
         "TIFF tag ImageWidth has no value"},
        {"width_as_text", write_tiff(with(strips(), set(256, kAscii, {'1', '6', 0}))),
         "TIFF tag ImageWidth has field type 2, not an unsigned integer type"},
        {"width_beyond_32_bits", write_tiff(with(strips(true), set(256, kLong8, {kMax32 + 1}))),
         "TIFF tag ImageWidth value 4294967296 is out of range"},
        {"samples_beyond_16_bits", write_tiff(with(strips(), add(277, kLong, {70000}))),
         "TIFF tag SamplesPerPixel value 70000 is out of range"},
        {"bits_for_two_of_three_samples",
         write_tiff(with(strips(),
                         [&](StoredTiff& t) {
                             // A single BitsPerSample value may stand for every sample, so the
                             // case needs two values for three samples to match neither form.
                             add(277, kShort, {3})(t);
                             set(258, kShort, {8, 8})(t);
                         })),
         "TIFF tag BitsPerSample has 2 values for 3 samples"},
        {"unknown_planar_configuration", write_tiff(with(strips(), add(284, kShort, {3}))),
         "TIFF tag PlanarConfiguration value 3 is out of range"},
        {"block_count_overflows",
         write_tiff(with(tiles(true),
                         [&](StoredTiff& t) {
                             set(256, kLong, {kMax32})(t);
                             set(257, kLong, {kMax32})(t);
                             set(322, kShort, {1})(t);
                             set(323, kShort, {1})(t);
                             no_entry(258)(t);
                             add(277, kShort, {65535})(t);
                             // Separate planes multiply the block count by the samples. Tiles of 1
                             // × 1 give (2^32 - 1)^2 = 18446744065119617025 blocks per plane,
                             // which just fits 64 bits; 65535 planes of them do not.
                             add(284, kShort, {2})(t);
                         })),
         "TIFF image has more blocks than can be counted"},
        {"tables_far_shorter_than_a_huge_image",
         write_tiff(with(tiles(true),
                         [&](StoredTiff& t) {
                             set(256, kLong, {kMax32})(t);
                             set(257, kLong, {kMax32})(t);
                         })),
         "TIFF tag TileOffsets has 4 entries, the image has " +
             std::to_string(blocks_of_huge_image) + " blocks"},
    };
}

class MalformedTiff : public ::testing::TestWithParam<ErrorCase> {};

// The source is named bad.tif, and the reader's message must end in that name.
TEST_P(MalformedTiff, FailsWithItsMessage) {
    const ErrorCase& error = GetParam();
    const MemoryByteSource source("bad.tif", error.bytes);
    try {
        read_tiff_directory(source);
        // Reached only when the reader does not throw. An exception of another type is not caught
        // here, and GoogleTest reports it as a failure of the case.
        ADD_FAILURE() << "read a directory";
    } catch (const TiffFormatError& failure) {
        // Compares the whole text, so a file rejected by a different check than the intended one
        // fails the test too.
        EXPECT_EQ(std::string(failure.what()), error.message + ": bad.tif");
    }
}

INSTANTIATE_TEST_SUITE_P(TiffDirectory, MalformedTiff, ::testing::ValuesIn(error_cases()),
                         [](const auto& info) { return info.param.name; });

// Every prefix of a GDAL-written file either fails with TiffFormatError or, once it holds every
// value the directory needs, reads the directory of the whole file: blocks past the end stay in
// the tables, to fail when they are fetched.
class TruncatedGdalFile : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(TruncatedGdalFile, FailsOrReadsTheWholeFilesDirectory) {
    // Without registered drivers the lookup of GTiff below would return null.
    GDALAllRegister();
    const std::string path = "/vsimem/gridmill-tiff-directory-truncated.tif";
    CPLStringList options;
    for (const std::string& option : GetParam()) {
        options.AddString(option.c_str());
    }
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GTiff");
    // reset() releases the dataset at once, so GDAL has written out the file before its bytes are
    // read on the next line.
    DatasetPtr(driver->Create(path.c_str(), 100, 90, 2, GDT_UInt16, options.List())).reset();
    const std::vector<uint8_t> bytes = vsimem_bytes(path);
    // The bytes are already copied, so the file can go before any check fails; from here on the
    // path only names the memory sources.
    VSIUnlink(path.c_str());
    const TiffDirectory whole = read_tiff_directory(MemoryByteSource(path, bytes));
    // The lowest offset is searched for because the table need not list blocks in file order.
    const uint64_t first_block = *std::min_element(whole.offsets.begin(), whole.offsets.end());

    size_t failures = 0;
    // Stops where block data begins: the prefixes tried run from the empty file to one byte short
    // of the first block.
    for (size_t length = 0; length < first_block; ++length) {
        const std::vector<uint8_t> prefix(bytes.begin(), bytes.begin() + length);
        try {
            const TiffDirectory directory = read_tiff_directory(MemoryByteSource(path, prefix));
            // A prefix that reads must give the complete tables, not just the part that fits. The
            // length is printed to tell which prefix differed.
            EXPECT_EQ(directory.offsets, whole.offsets) << length;
            EXPECT_EQ(directory.byte_counts, whole.byte_counts) << length;
            EXPECT_EQ(directory.width, whole.width) << length;
        } catch (const TiffFormatError&) {
            // Only counted, as the message depends on where the cut falls.
            ++failures;
        }
    }
    // Up to the end of the header and the directory's entries at least, every prefix fails.
    EXPECT_GE(failures, whole.big_tiff ? 16u + 8u + 20u * 10u : 8u + 2u + 12u * 10u);
}

// The 100 × 90 image gives 7 × 6 = 42 tiles in the first form and 12 strips in each of two planes
// in the second, so their tables lie outside the entries. The third keeps GDAL's default tile size
// of 256, so one tile covers the image and each table is a single inline value.
INSTANTIATE_TEST_SUITE_P(
    TiffDirectory, TruncatedGdalFile,
    ::testing::Values(std::vector<std::string>{"TILED=YES", "BLOCKXSIZE=16", "BLOCKYSIZE=16"},
                      std::vector<std::string>{"BLOCKYSIZE=8", "INTERLEAVE=BAND", "BIGTIFF=YES"},
                      std::vector<std::string>{"TILED=YES", "ENDIANNESS=BIG", "BIGTIFF=YES"}));

}  // namespace
