// The per-pixel warp: lattice interpolation, sampling rules, source nodata and failed points.

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "warp/warp_pixel.hpp"
#include "warp_test_lattice.hpp"

namespace {

using namespace gridmill::warp;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The identity mapping of the pixel centres of a width × height grid, shifted by (dx, dy).
MappedLattice shifted_lattice(int32_t width, int32_t height, int32_t step, double dx, double dy) {
    return MappedLattice(false, width, height, step, [=](double px, double py) {
        return std::pair{px + dx, py + dy};
    });
}

// A band of width × height pixels without nodata.
struct Window : OneBandSource {
    Window(int32_t width, int32_t height, Resampling resampling)
        : OneBandSource(
              width, height, resampling, [](size_t i) { return float(i * 3 % 17); }, 0, 0.0f) {}
};

TEST(WarpLattice, NodesCoverTheGridEndToEnd) {
    EXPECT_EQ(lattice_nodes(1, 16), 1);
    EXPECT_EQ(lattice_nodes(2, 16), 2);
    EXPECT_EQ(lattice_nodes(17, 16), 2);
    EXPECT_EQ(lattice_nodes(18, 16), 3);
    EXPECT_EQ(lattice_position(2, 18, 16), 17);
    for (int32_t size : {1, 2, 16, 17, 33, 1000}) {
        const int32_t last = lattice_nodes(size, 16) - 1;
        EXPECT_EQ(lattice_position(last, size, 16), size - 1) << size;
        for (int32_t p = 0; p < size; ++p) {
            int32_t cell = 0;
            double fraction = 0.0;
            lattice_cell(p, size, 16, &cell, &fraction);
            ASSERT_GE(fraction, 0.0);
            ASSERT_LE(fraction, 1.0);
            if (size > 1) {
                const double start = lattice_position(cell, size, 16);
                const double end = lattice_position(cell + 1, size, 16);
                EXPECT_DOUBLE_EQ(start + fraction * (end - start), double(p));
            }
            // The pixel lies in the cell that cell_pixels gives it.
            int32_t first = 0, count = 0;
            cell_pixels(cell, size, 16, &first, &count);
            EXPECT_GE(p, first);
            EXPECT_LT(p, first + count);
        }
    }
}

class IdentityWarp : public ::testing::TestWithParam<Resampling> {};

// An identity lattice returns every source pixel exactly, nearest and bilinear alike.
TEST_P(IdentityWarp, ReturnsTheSourcePixels) {
    const int32_t width = 37, height = 21;
    MappedLattice lattice = shifted_lattice(width, height, 16, 0.0, 0.0);
    Window window(width, height, GetParam());
    std::vector<float> out(size_t(width) * height);
    std::vector<uint8_t> valid(size_t(width) * height);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            ASSERT_TRUE(warp_pixel(lattice.lattice, window.source, x, y, y, out.data(), 0,
                                   valid.data(), 0));
            ASSERT_EQ(out[size_t(y) * width + x], window.at(x, y)) << x << "," << y;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Resampling, IdentityWarp,
                         ::testing::Values(Resampling::nearest, Resampling::bilinear),
                         [](const auto& info) { return std::string(resampling_name(info.param)); });

TEST(WarpSample, NearestTakesThePixelThePositionFallsIn) {
    Window window(8, 4, Resampling::nearest);
    float value = 0.0f;
    ASSERT_TRUE(sample_band(window.source, 0, sample_point(window.source, 2.999f, 1.0f), &value));
    EXPECT_EQ(value, window.at(2, 1));
    ASSERT_TRUE(sample_band(window.source, 0, sample_point(window.source, 3.0f, 1.5f), &value));
    EXPECT_EQ(value, window.at(3, 1));
}

TEST(WarpSample, BilinearBlendsTheFourNearestCentres) {
    Window window(8, 4, Resampling::bilinear);
    float value = 0.0f;
    // Halfway between the centres of pixels 3 and 4 of row 1.
    ASSERT_TRUE(sample_band(window.source, 0, sample_point(window.source, 4.0f, 1.5f), &value));
    EXPECT_FLOAT_EQ(value, 0.5f * (window.at(3, 1) + window.at(4, 1)));
    // Within half a pixel of the window's edge: the edge pixel itself, never a texel beyond it.
    ASSERT_TRUE(sample_band(window.source, 0, sample_point(window.source, 7.9f, 3.9f), &value));
    EXPECT_FLOAT_EQ(value, window.at(7, 3));
}

TEST(WarpSample, SourceNodataIsLeftOut) {
    Window nearest(4, 2, Resampling::nearest);
    nearest.has_nodata = 1;
    nearest.nodata = nearest.at(1, 0);
    float value = 0.0f;
    EXPECT_FALSE(sample_band(nearest.source, 0, sample_point(nearest.source, 1.5f, 0.5f), &value));

    Window bilinear(4, 2, Resampling::bilinear);
    bilinear.has_nodata = 1;
    bilinear.nodata = -9999.0f;
    bilinear.pixels[1] = -9999.0f;  // pixel (1, 0)
    ASSERT_TRUE(
        sample_band(bilinear.source, 0, sample_point(bilinear.source, 1.25f, 1.0f), &value));
    // Weights of (0,0), (1,0), (0,1), (1,1) at u = 0.75, v = 0.5; (1,0) drops out, the rest
    // renormalise.
    const double w00 = 0.25 * 0.5, w01 = 0.25 * 0.5, w11 = 0.75 * 0.5;
    const double expected =
        (w00 * bilinear.at(0, 0) + w01 * bilinear.at(0, 1) + w11 * bilinear.at(1, 1)) /
        (w00 + w01 + w11);
    EXPECT_NEAR(value, expected, 1e-5);
    for (float& p : bilinear.pixels) {
        p = -9999.0f;
    }
    EXPECT_FALSE(
        sample_band(bilinear.source, 0, sample_point(bilinear.source, 1.25f, 1.0f), &value));
}

TEST(WarpSample, NanNodataMatchesNanPixels) {
    Window window(2, 1, Resampling::nearest);
    window.has_nodata = 1;
    window.nodata = kNaN;
    window.pixels[0] = kNaN;
    float value = 0.0f;
    EXPECT_FALSE(sample_band(window.source, 0, sample_point(window.source, 0.5f, 0.5f), &value));
    EXPECT_TRUE(sample_band(window.source, 0, sample_point(window.source, 1.5f, 0.5f), &value));
}

TEST(WarpPixel, PositionsOutsideTheSourceOrFromFailedNodesHaveNoValue) {
    const int32_t width = 40, height = 20;
    MappedLattice shifted = shifted_lattice(width, height, 16, -10.0, 0.0);
    Window window(width, height, Resampling::bilinear);
    std::vector<float> out(size_t(width) * height);
    std::vector<uint8_t> valid(size_t(width) * height);
    EXPECT_FALSE(
        warp_pixel(shifted.lattice, window.source, 5, 3, 3, out.data(), 0, valid.data(), 0));
    EXPECT_TRUE(
        warp_pixel(shifted.lattice, window.source, 15, 3, 3, out.data(), 0, valid.data(), 0));

    MappedLattice failed = shifted_lattice(width, height, 16, 0.0, 0.0);
    failed.x[1] = kNaN;  // node (1, 0): every pixel of the cells around it
    EXPECT_FALSE(
        warp_pixel(failed.lattice, window.source, 20, 5, 5, out.data(), 0, valid.data(), 0));
    EXPECT_FALSE(
        warp_pixel(failed.lattice, window.source, 3, 2, 2, out.data(), 0, valid.data(), 0));
    EXPECT_TRUE(
        warp_pixel(failed.lattice, window.source, 35, 18, 18, out.data(), 0, valid.data(), 0));
}

// A sample point on a pixel where every band holds its nodata has no value, whatever the method,
// even with valid neighbours around it; one on a valid pixel next to nodata blends the valid ones.
TEST(WarpSample, NodataUnderThePositionInEveryBandLeavesThePixelWithoutValue) {
    for (Resampling method : {Resampling::nearest, Resampling::bilinear}) {
        SCOPED_TRACE(resampling_name(method));
        Window window(4, 4, method);
        window.has_nodata = 1;
        window.nodata = -1.0f;
        window.pixels[size_t(1) * 4 + 1] = -1.0f;  // pixel (1, 1)
        float out = 0.0f;
        uint8_t valid = 0;
        EXPECT_FALSE(warp_sample(window.source, 1.9, 1.9, &out, 0, 0, &valid, 0));
        EXPECT_FALSE(warp_sample(window.source, 1.0, 1.0, &out, 0, 0, &valid, 0));
        EXPECT_TRUE(warp_sample(window.source, 2.1, 2.1, &out, 0, 0, &valid, 0));
        EXPECT_TRUE(warp_sample(window.source, 0.99, 0.99, &out, 0, 0, &valid, 0));
    }
}

// A source of two bands of 2 x 1 pixels (band after band), each with its nodata value.
WarpSource two_band_row(const float* pixels, const float* nodata, const int32_t* has_nodata,
                        Resampling method) {
    WarpSource source;
    source.pixels = pixels;
    source.width = 2;
    source.height = 1;
    source.raster_width = 2;
    source.raster_height = 1;
    source.band_count = 2;
    source.band_nodata = nodata;
    source.band_has_nodata = has_nodata;
    source.any_nodata = true;
    source.resampling = method;
    return source;
}

// Where only some bands hold nodata under the position, each band is sampled on its own: nearest
// leaves that band without a value, bilinear blends its valid neighbours (as gdalwarp).
TEST(WarpSample, NodataUnderThePositionInSomeBandsLeavesTheOthers) {
    // Two bands of 2 x 1 pixels: band 1 holds its nodata in pixel 0.
    const std::vector<float> pixels{5.0f, 6.0f, -1.0f, 8.0f};
    const float nodata[2] = {-1.0f, -1.0f};
    const int32_t has_nodata[2] = {1, 1};
    for (Resampling method : {Resampling::nearest, Resampling::bilinear}) {
        SCOPED_TRACE(resampling_name(method));
        const WarpSource source = two_band_row(pixels.data(), nodata, has_nodata, method);
        float out[2] = {};
        uint8_t valid[2] = {};
        EXPECT_EQ(warp_sample(source, 0.75, 0.5, out, 0, 1, valid, 1),
                  method == Resampling::bilinear);
        EXPECT_EQ(valid[0], 1);
        EXPECT_EQ(valid[1], method == Resampling::bilinear ? 1 : 0);
        if (method == Resampling::bilinear) {
            EXPECT_EQ(out[1], 8.0f);  // the one valid neighbour, renormalised
        }
    }
}

// As gdalwarp: a position a hair (under 1e-10 pixel) before the raster's far edge already lies
// past it; one further in, or exactly on the near edge, reads the raster.
TEST(WarpSample, PositionsAtTheRasterEdgeFollowGdalwarp) {
    Window window(360, 180, Resampling::bilinear);
    const struct {
        double x, y;
        bool inside;
    } cases[] = {
        {10.5, 179.99999999989, true},
        {10.5, 179.99999999993, false},
        {359.99999999989, 10.5, true},
        {359.99999999993, 10.5, false},
        {0.0, 0.0, true},
        {-1e-12, 10.5, false},
        {10.5, std::nan(""), false},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(std::to_string(test.x) + ", " + std::to_string(test.y));
        EXPECT_EQ(inside_raster(window.source, test.x, test.y), test.inside);
    }
}

// Positions are kept in double precision: a position a millionth of a pixel from a pixel edge
// deep into a wide raster still picks the pixel it lies in.
TEST(WarpSample, PositionsKeepDoublePrecisionFarIntoTheRaster) {
    Window window(40000, 1, Resampling::nearest);
    window.source.x_off = 0;
    float value = 0.0f;
    ASSERT_TRUE(
        sample_band(window.source, 0, sample_point(window.source, 39000.0 - 1e-6, 0.5), &value));
    EXPECT_EQ(value, window.at(38999, 0));
    ASSERT_TRUE(
        sample_band(window.source, 0, sample_point(window.source, 39000.0 + 1e-6, 0.5), &value));
    EXPECT_EQ(value, window.at(39000, 0));
}

// Cells marked exact take each pixel's own position; a failed cell gives none.
// Each band has a value or not on its own, as gdalwarp treats each band's nodata: a band's
// nodata leaves the other bands' values.
TEST(WarpSample, EachBandIsValidOnItsOwn) {
    const std::vector<float> pixels{1.0f, 2.0f, -1.0f, 4.0f};  // band 0: 1, 2; band 1: -1, 4
    const float nodata[2] = {-1.0f, -1.0f};
    const int32_t has_nodata[2] = {1, 1};
    const WarpSource source = two_band_row(pixels.data(), nodata, has_nodata, Resampling::nearest);
    float out[4] = {};
    uint8_t valid[4] = {};
    EXPECT_FALSE(warp_sample(source, 0.5, 0.5, out, 0, 2, valid, 2));
    EXPECT_TRUE(warp_sample(source, 1.5, 0.5, out, 1, 2, valid, 2));
    EXPECT_EQ(std::vector<uint8_t>(valid, valid + 4), (std::vector<uint8_t>{1, 1, 0, 1}));
    EXPECT_EQ(out[0], 1.0f);
    const int32_t band_one = 1, both[2] = {0, 1};
    EXPECT_TRUE(bands_valid(valid, 2, &band_one, 1, 1));
    EXPECT_FALSE(bands_valid(valid, 2, both, 2, 0));
    EXPECT_TRUE(bands_valid(valid, 2, both, 1, 0));
}

TEST(WarpPixel, ExactCellsTakeTheirPixelsPositions) {
    const int32_t width = 40, height = 20;
    MappedLattice shifted = shifted_lattice(width, height, 16, 0.0, 0.0);
    const int32_t cells_per_row = lattice_cells(width, 16);
    ASSERT_EQ(cells_per_row, 3);
    // Cell (1, 0) holds columns 16..31 and rows 0..15; its positions move one pixel left.
    std::vector<int64_t> offsets(size_t(cells_per_row) * lattice_cells(height, 16),
                                 kInterpolatedCell);
    std::vector<double> exact_x, exact_y;
    offsets[1] = 0;
    for (int32_t y = 0; y < 16; ++y) {
        for (int32_t x = 16; x < 32; ++x) {
            exact_x.push_back(x - 0.5);
            exact_y.push_back(y + 0.5);
        }
    }
    offsets[2] = kFailedCell;  // columns 32..39, rows 0..15
    shifted.lattice.exact_offset = offsets.data();
    shifted.lattice.exact_x = exact_x.data();
    shifted.lattice.exact_y = exact_y.data();
    Window window(width, height, Resampling::nearest);
    std::vector<float> out(size_t(width) * height);
    std::vector<uint8_t> valid(size_t(width) * height);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            SCOPED_TRACE(std::to_string(x) + ", " + std::to_string(y));
            const bool failed = x >= 32 && y < 16;
            ASSERT_EQ(
                warp_pixel(shifted.lattice, window.source, x, y, y, out.data(), 0, valid.data(), 0),
                !failed);
            if (!failed) {
                const int32_t expected_x = x >= 16 && x < 32 && y < 16 ? x - 1 : x;
                EXPECT_EQ(out[size_t(y) * width + x], window.at(expected_x, y));
            }
        }
    }
}

}  // namespace
