// Which TIFF layouts the block decoder reads directly, and what it names for the others.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <variant>

#include "source/block_layout.hpp"

namespace {

using namespace gridmill::source;

// A 3-band pixel-interleaved UInt16 DEFLATE file as GDAL describes it and as its directory does.
TiffDirectory uint16_directory() {
    // The readable starting point that each case alters: Deflate (8) with horizontal differencing
    // (2) and RGB photometric (2).
    TiffDirectory directory;
    directory.width = 100;
    directory.height = 60;
    directory.tiled = true;
    directory.block_width = 32;
    directory.block_height = 16;
    directory.samples_per_pixel = 3;
    directory.bits_per_sample = {16, 16, 16};
    directory.sample_format = {1, 1, 1};
    directory.compression = 8;
    directory.predictor = 2;
    directory.photometric = 2;
    // Tiles of 32 x 16 over 100 x 60 pixels make 4 across and 4 down, partial ones included. All
    // 16 share one offset and size, since these tests decode no block.
    directory.offsets.assign(4 * 4, 100);
    directory.byte_counts.assign(4 * 4, 10);
    return directory;
}

// Must agree with uint16_directory() in size, band count and type, where 2 is GDAL's code for
// UInt16; otherwise the unchanged case would not be readable.
SourceInfo uint16_info() {
    SourceInfo info;
    info.grid.width = 100;
    info.grid.height = 60;
    info.band_count = 3;
    info.band_types = {2, 2, 2};
    return info;
}

// One change to the readable pair and the obstacle it should cause. `name` becomes part of the
// test's name, so it must be unique and made of letters, digits and underscores.
struct ObstacleCase {
    std::string name;
    std::function<void(TiffDirectory&, SourceInfo&)> change;
    std::string obstacle;  // empty: read directly
};

class DirectLayoutCase : public testing::TestWithParam<ObstacleCase> {};

TEST_P(DirectLayoutCase, NamesWhatStandsInTheWay) {
    TiffDirectory directory = uint16_directory();
    SourceInfo info = uint16_info();
    // Both descriptions are built anew for each case, so the only difference from a readable file
    // is this change.
    GetParam().change(directory, info);
    const auto layout = direct_layout(directory, info);
    if (GetParam().obstacle.empty()) {
        // The streamed message is evaluated only when the assertion fails, which is when the
        // variant holds the string.
        ASSERT_TRUE(std::holds_alternative<DirectLayout>(layout)) << std::get<std::string>(layout);
    } else {
        // Has to be an ASSERT: going on with the other alternative would make std::get throw
        // instead of reporting a plain failure.
        ASSERT_TRUE(std::holds_alternative<std::string>(layout));
        EXPECT_EQ(std::get<std::string>(layout), GetParam().obstacle);
    }
}

// Changes all three samples of the directory but not GDAL's description. The two then disagree as
// well, yet the cases for 12-bit, Float16, 64-bit and complex samples expect the sample type to be
// named, so that obstacle takes precedence. The TIFF format codes are 1 unsigned, 2 signed, 3
// floating point and 6 complex.
void set_type(TiffDirectory& directory, uint16_t format, uint16_t bits) {
    directory.sample_format.assign(3, format);
    directory.bits_per_sample.assign(3, bits);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, DirectLayoutCase,
    testing::Values(
        ObstacleCase{"readable", [](TiffDirectory&, SourceInfo&) {}, ""},
        ObstacleCase{"old_deflate_code",
                     [](TiffDirectory& d, SourceInfo&) { d.compression = 32946; }, ""},
        ObstacleCase{"jpeg", [](TiffDirectory& d, SourceInfo&) { d.compression = 7; },
                     "JPEG compression"},
        ObstacleCase{"unknown_codec", [](TiffDirectory& d, SourceInfo&) { d.compression = 60000; },
                     "compression code 60000"},
        ObstacleCase{"ycbcr", [](TiffDirectory& d, SourceInfo&) { d.photometric = 6; },
                     "YCbCr photometric"},
        ObstacleCase{"palette", [](TiffDirectory& d, SourceInfo&) { d.has_color_map = true; },
                     "palette photometric"},
        ObstacleCase{"twelve_bits", [](TiffDirectory& d, SourceInfo&) { set_type(d, 1, 12); },
                     "12-bit samples"},
        ObstacleCase{"float16", [](TiffDirectory& d, SourceInfo&) { set_type(d, 3, 16); },
                     "Float16 samples"},
        ObstacleCase{"int64", [](TiffDirectory& d, SourceInfo&) { set_type(d, 2, 64); },
                     "64-bit integer samples"},
        ObstacleCase{"complex", [](TiffDirectory& d, SourceInfo&) { set_type(d, 6, 32); },
                     "complex samples"},
        ObstacleCase{"mixed_sizes",
                     [](TiffDirectory& d, SourceInfo&) {
                         d.bits_per_sample = {16, 8, 16};
                     },
                     "mixed sample sizes"},
        ObstacleCase{"bit_reversed", [](TiffDirectory& d, SourceInfo&) { d.fill_order = 2; },
                     "bit-reversed fill order"},
        ObstacleCase{"float_predictor_on_integers",
                     [](TiffDirectory& d, SourceInfo&) { d.predictor = 3; },
                     "predictor 3 for integer samples"},
        ObstacleCase{"gdal_sees_other_bands",
                     [](TiffDirectory&, SourceInfo& i) {
                         // The third band becomes Int16 for GDAL while the directory still says
                         // unsigned; one differing band is enough to refuse the layout.
                         i.band_types = {2, 2, 3};
                     },
                     "a layout GDAL reads differently"},
        ObstacleCase{"gdal_sees_other_size",
                     [](TiffDirectory&, SourceInfo& i) { i.grid.width = 99; },
                     "a layout GDAL reads differently"},
        ObstacleCase{"signed_bytes_as_gdal_reports_them",
                     [](TiffDirectory& d, SourceInfo& i) {
                         // GDAL's type 1 is Byte for both kinds here, and `signed_bytes` carries
                         // the sign. It agrees with sample format 2, so the file is read directly.
                         set_type(d, 2, 8);
                         i.band_types = {1, 1, 1};
                         i.signed_bytes = true;
                     },
                     ""},
        ObstacleCase{"unsigned_bytes_gdal_calls_signed",
                     [](TiffDirectory& d, SourceInfo& i) {
                         // The same GDAL description against sample format 1: the types match, but
                         // the sign does not.
                         set_type(d, 1, 8);
                         i.band_types = {1, 1, 1};
                         i.signed_bytes = true;
                     },
                     "a layout GDAL reads differently"}),
    [](const testing::TestParamInfo<ObstacleCase>& info) { return info.param.name; });

// The directory still asks for predictor 2, but PackBits has none, so the layout must say 1, no
// prediction. Keeping 2 would make a decoder undo differences that were never applied.
TEST(DirectLayout, PredictorsOnlyApplyWhereTheCodecHasThem) {
    TiffDirectory directory = uint16_directory();
    directory.compression = 32773;  // PackBits
    const auto layout = direct_layout(directory, uint16_info());
    ASSERT_TRUE(std::holds_alternative<DirectLayout>(layout));
    EXPECT_EQ(std::get<DirectLayout>(layout).format.predictor, 1);
    EXPECT_EQ(std::get<DirectLayout>(layout).format.samples_per_pixel, 3);
    // Both counts round up: 100 / 32 and 60 / 16 each give 4.
    EXPECT_EQ(std::get<DirectLayout>(layout).blocks.blocks_across, 4);
    EXPECT_EQ(std::get<DirectLayout>(layout).blocks.blocks_down, 4);
}

}  // namespace
