// The TIFF directory reader on files written here byte by byte, in the stored forms GDAL does not
// write: every field type a writer may choose for the tables, values inline and at an offset,
// absent tags, per-sample tags stored once, repeated tags and tables longer than the image needs.
// Each file is checked against what it states by construction and against GDAL's view of it.

#include <gtest/gtest.h>

#include <gdal_priv.h>

#include <cstdint>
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
using namespace tiff_test;

struct StoredForm {
    std::string name;
    StoredTiff tiff;
    TiffDirectory expected;  // what the file states, by construction
};

std::ostream& operator<<(std::ostream& out, const StoredForm& form) {
    return out << form.name;
}

// Offsets of `blocks` blocks of `block_bytes` each, stored one after another in the payload.
std::vector<uint64_t> consecutive_offsets(bool big_tiff, uint64_t blocks, uint64_t block_bytes) {
    std::vector<uint64_t> offsets;
    for (uint64_t b = 0; b < blocks; ++b) {
        offsets.push_back(payload_offset(big_tiff) + b * block_bytes);
    }
    return offsets;
}

// An uncompressed 8-bit image of `samples` samples per pixel in blocks of block_width ×
// block_height, with the tags every form shares; the caller adds the block tags.
StoredForm eight_bit_image(const std::string& name, bool big_endian, bool big_tiff, uint32_t width,
                           uint32_t height, uint16_t samples, uint32_t block_width,
                           uint32_t block_height, uint64_t blocks) {
    StoredForm form;
    form.name = name;
    form.tiff.big_endian = big_endian;
    form.tiff.big_tiff = big_tiff;
    const uint64_t block_bytes = uint64_t{block_width} * block_height * samples;
    form.tiff.payload.assign(blocks * block_bytes, 7);
    form.tiff.entries = {
        {256, kLong, {width}},
        {257, kShort, {height}},
        {258, kShort, std::vector<uint64_t>(samples, 8)},
        {259, kShort, {1}},
        {262, kShort, {1}},
        {277, kShort, {samples}},
    };
    TiffDirectory& expected = form.expected;
    expected.big_endian = big_endian;
    expected.big_tiff = big_tiff;
    expected.width = width;
    expected.height = height;
    expected.block_width = block_width;
    expected.block_height = block_height;
    expected.samples_per_pixel = samples;
    expected.bits_per_sample.assign(samples, 8);
    expected.sample_format.assign(samples, 1);
    expected.offsets = consecutive_offsets(big_tiff, blocks, block_bytes);
    expected.byte_counts.assign(blocks, block_bytes);
    return form;
}

StoredForm strips(const std::string& name, bool big_endian, bool big_tiff, uint16_t table_type,
                  uint32_t rows_per_strip, uint32_t height) {
    const uint64_t blocks = (height + rows_per_strip - 1) / rows_per_strip;
    StoredForm form =
        eight_bit_image(name, big_endian, big_tiff, 16, height, 1, 16, rows_per_strip, blocks);
    form.tiff.entries.push_back({273, table_type, form.expected.offsets});
    form.tiff.entries.push_back({278, kShort, {rows_per_strip}});
    form.tiff.entries.push_back({279, table_type, form.expected.byte_counts});
    return form;
}

StoredForm tiles(const std::string& name, bool big_endian, bool big_tiff, uint16_t offsets_type,
                 uint16_t counts_type, uint32_t width, uint32_t height) {
    const uint64_t blocks = ((width + 15) / 16) * ((height + 15) / 16);
    StoredForm form = eight_bit_image(name, big_endian, big_tiff, width, height, 1, 16, 16, blocks);
    form.expected.tiled = true;
    form.tiff.entries.push_back({322, kShort, {16}});
    form.tiff.entries.push_back({323, kLong, {16}});
    form.tiff.entries.push_back({324, offsets_type, form.expected.offsets});
    form.tiff.entries.push_back({325, counts_type, form.expected.byte_counts});
    return form;
}

std::vector<StoredForm> stored_forms() {
    std::vector<StoredForm> forms;
    forms.push_back(strips("short_tables_at_an_offset", false, false, kShort, 4, 12));
    forms.push_back(strips("short_tables_inline", true, false, kShort, 4, 8));
    forms.push_back(strips("long_tables_at_an_offset", true, false, kLong, 5, 12));
    forms.push_back(strips("byte_tables_inline", false, false, kByte, 3, 12));
    forms.push_back(strips("bigtiff_four_shorts_inline", false, true, kShort, 3, 12));
    forms.push_back(strips("bigtiff_long8_tables", true, true, kLong8, 2, 12));
    forms.push_back(tiles("bigtiff_long8_offsets_long_counts", false, true, kLong8, kLong, 32, 32));
    forms.push_back(tiles("bigtiff_tables_inline", true, true, kLong, kShort, 32, 16));
    forms.push_back(tiles("classic_tiles_short_counts", true, false, kLong, kShort, 40, 20));

    {
        // Only the tags a reader cannot do without: everything else takes its TIFF default,
        // RowsPerStrip included (the whole image in one strip) and BitsPerSample (1).
        StoredForm form;
        form.name = "absent_tags_take_defaults";
        form.tiff.big_endian = true;
        form.tiff.payload.assign(8, 0x55);
        form.tiff.entries = {{256, kLong, {16}},
                             {257, kLong, {4}},
                             {273, kLong, {payload_offset(false)}},
                             {279, kLong, {8}}};
        form.expected.big_endian = true;
        form.expected.width = 16;
        form.expected.height = 4;
        form.expected.block_width = 16;
        form.expected.block_height = 4;
        form.expected.bits_per_sample = {1};
        form.expected.sample_format = {1};
        form.expected.offsets = {payload_offset(false)};
        form.expected.byte_counts = {8};
        forms.push_back(form);
    }
    {
        // BitsPerSample stored once stands for every sample; the samples stored together.
        StoredForm form =
            eight_bit_image("one_bits_value_for_three_samples", false, false, 16, 8, 3, 16, 8, 1);
        entry(form.tiff, 258).values = {8};
        form.tiff.entries.push_back({273, kLong, form.expected.offsets});
        form.tiff.entries.push_back({279, kLong, form.expected.byte_counts});
        form.tiff.entries.push_back({339, kShort, {1, 1, 1}});
        forms.push_back(form);
    }
    {
        // One plane per sample: the tables hold every strip of the first plane, then the second.
        StoredForm form = eight_bit_image("planes_and_fill_order", true, false, 16, 8, 2, 16, 4, 4);
        form.expected.byte_counts.assign(4, 16 * 4);
        form.expected.offsets = consecutive_offsets(false, 4, 16 * 4);
        form.expected.planar_configuration = 2;
        form.expected.fill_order = 2;
        form.tiff.entries.push_back({266, kShort, {2}});
        form.tiff.entries.push_back({273, kLong, form.expected.offsets});
        form.tiff.entries.push_back({278, kLong, {4}});
        form.tiff.entries.push_back({279, kLong, form.expected.byte_counts});
        form.tiff.entries.push_back({284, kShort, {2}});
        forms.push_back(form);
    }
    {
        // Entries beyond the image's blocks belong to no block and are left out.
        StoredForm form = strips("tables_longer_than_the_image", false, false, kLong, 6, 12);
        entry(form.tiff, 273).values.push_back(form.expected.offsets.back());
        entry(form.tiff, 279).values.push_back(1);
        forms.push_back(form);
    }
    {
        // A repeated tag counts once, as first stored (libtiff ignores the repeats too).
        StoredForm form = strips("repeated_tag", false, false, kLong, 4, 12);
        form.tiff.entries.push_back({278, kShort, {12}});
        forms.push_back(form);
    }
    return forms;
}

void expect_same(const TiffDirectory& actual, const TiffDirectory& expected) {
    EXPECT_EQ(actual.big_endian, expected.big_endian);
    EXPECT_EQ(actual.big_tiff, expected.big_tiff);
    EXPECT_EQ(actual.width, expected.width);
    EXPECT_EQ(actual.height, expected.height);
    EXPECT_EQ(actual.tiled, expected.tiled);
    EXPECT_EQ(actual.block_width, expected.block_width);
    EXPECT_EQ(actual.block_height, expected.block_height);
    EXPECT_EQ(actual.samples_per_pixel, expected.samples_per_pixel);
    EXPECT_EQ(actual.bits_per_sample, expected.bits_per_sample);
    EXPECT_EQ(actual.sample_format, expected.sample_format);
    EXPECT_EQ(actual.planar_configuration, expected.planar_configuration);
    EXPECT_EQ(actual.compression, expected.compression);
    EXPECT_EQ(actual.predictor, expected.predictor);
    EXPECT_EQ(actual.photometric, expected.photometric);
    EXPECT_EQ(actual.has_color_map, expected.has_color_map);
    EXPECT_EQ(actual.fill_order, expected.fill_order);
    EXPECT_EQ(actual.offsets, expected.offsets);
    EXPECT_EQ(actual.byte_counts, expected.byte_counts);
}

class StoredForms : public ::testing::TestWithParam<StoredForm> {
  protected:
    static void SetUpTestSuite() { GDALAllRegister(); }
};

TEST_P(StoredForms, DirectoryStatesWhatTheFileHolds) {
    const StoredForm& form = GetParam();
    const std::vector<uint8_t> bytes = write_tiff(form.tiff);
    const TiffDirectory directory = read_tiff_directory(MemoryByteSource(form.name, bytes));
    expect_same(directory, form.expected);

    const std::string path = "/vsimem/gridmill-stored-form-" + form.name + ".tif";
    write_vsimem(path, bytes);
    const GdalView view = gdal_view(path);
    ASSERT_EQ(view.bands, directory.samples_per_pixel) << "GDAL cannot open the file";
    EXPECT_EQ(directory.width, static_cast<uint32_t>(view.width));
    EXPECT_EQ(directory.height, static_cast<uint32_t>(view.height));
    EXPECT_EQ(directory.block_width, static_cast<uint32_t>(view.block_width));
    EXPECT_EQ(directory.block_height, static_cast<uint32_t>(view.block_height));
    const size_t planes = directory.planar_configuration == 2 ? view.bands : 1;
    std::vector<uint64_t> gdal_offsets;
    std::vector<uint64_t> gdal_sizes;
    for (size_t plane = 0; plane < planes; ++plane) {
        for (const GdalBlock& block : view.blocks[plane]) {
            gdal_offsets.push_back(block.offset);
            gdal_sizes.push_back(block.size);
        }
    }
    EXPECT_EQ(directory.offsets, gdal_offsets);
    EXPECT_EQ(directory.byte_counts, gdal_sizes);
    VSIUnlink(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(TiffDirectory, StoredForms, ::testing::ValuesIn(stored_forms()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
