// The pure parts of the target grid: sizes and their rounding, the checks on the numbers, the
// sample points of a source raster and the extent of those that map.

#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include <gtest/gtest.h>
#include <ogr_spatialref.h>

#include "warp/source_footprint.hpp"
#include "warp/target_grid_size.hpp"

namespace {

using gridmill::source::RasterGrid;
using gridmill::warp::check_grid_numbers;
using gridmill::warp::edge_points;
using gridmill::warp::Extent;
using gridmill::warp::GridSize;
using gridmill::warp::lattice_points;
using gridmill::warp::make_reproject_params;
using gridmill::warp::mapped_extent;
using gridmill::warp::MappedExtent;
using gridmill::warp::number_text;
using gridmill::warp::pixels_across;
using gridmill::warp::ReprojectParams;
using gridmill::warp::SamplePoints;
using gridmill::warp::target_grid_size;

// NaN compares false with everything, so a check such as max <= min would let it through. The
// cases below make sure it is refused by name.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The message of the runtime_error that `call` raises; empty when it raises nothing.
template <typename Call>
std::string error_of(Call call) {
    // std::invalid_argument is a logic_error and is not caught here. A test that expects one needs
    // its own try block, as ResolutionsGivenInPartAreRefused has.
    try {
        call();
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "";
}

// Zero resolutions stand for resolutions left out, and bounds of all zeros stand for no target
// extent. make_reproject_params does checks of its own and throws std::invalid_argument for
// resolutions given in part, so a call to this helper can itself throw.
ReprojectParams params(double res_x, double res_y, double te_xmin = 0.0, double te_ymin = 0.0,
                       double te_xmax = 0.0, double te_ymax = 0.0) {
    return make_reproject_params("EPSG:4326", res_x, res_y, "bilinear", -9999.0, te_xmin, te_ymin,
                                 te_xmax, te_ymax);
}

TEST(PixelsAcross, RoundsHalfAwayFromZeroAndNeverBelowOne) {
    const struct {
        double span;
        double resolution;
        int32_t pixels;
    } cases[] = {
        {100.4, 1.0, 100}, {100.5, 1.0, 101}, {100.0, 1.0, 100},
        {30.0, 0.25, 120}, {1.4, 1.0, 1},     {0.4, 1.0, 1},
        {0.5, 1.0, 1},     {0.0, 1.0, 1},     {2147483647.0, 1.0, 2147483647},
    };
    // A span of 0.4 rounds to no pixels and is raised to 1, as is a span of 0. The last case is
    // the largest int32_t, which is still accepted.
    for (const auto& test : cases) {
        SCOPED_TRACE(std::to_string(test.span) + " / " + std::to_string(test.resolution));
        EXPECT_EQ(pixels_across(test.span, test.resolution, "columns"), test.pixels);
    }
}

TEST(PixelsAcross, RefusesCountsBeyondInt32) {
    // The span lies half a pixel above the int32_t limit and rounds up to 2147483648. The limit
    // therefore has to be tested on the rounded double, since converting a value out of range to
    // int32_t is undefined.
    EXPECT_EQ(error_of([] { pixels_across(2147483647.5, 1.0, "columns"); }),
              "Target grid too large: 2147483648 columns");
    EXPECT_EQ(error_of([] { pixels_across(3e9, 1.0, "rows"); }),
              "Target grid too large: 3000000000 rows");
    // The quotient overflows the double range and becomes infinity, which must be refused like a
    // finite count that is too large.
    EXPECT_EQ(error_of([] { pixels_across(1e300, 1e-300, "columns"); }),
              "Target grid too large: inf columns");
}

// These texts end up inside the error messages checked below, so their form matters: 5.0 appears
// as 5 without decimals, and 0.1 without the digits of its binary rounding error. A very large
// whole number such as 1e300 keeps its exponent.
TEST(NumberText, WholeNumbersInFullOthersInShortestForm) {
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {5.0, "5"},        {-10.0, "-10"},  {3e9, "3000000000"}, {10.5, "10.5"}, {0.1, "0.1"},
        {1e300, "1e+300"}, {1e-7, "1e-07"}, {kNaN, "nan"},       {kInf, "inf"},  {-kInf, "-inf"},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(number_text(test.value), test.text);
    }
}

// The table is built before anything is checked, so make_reproject_params has to let the NaN and
// infinite resolutions through to check_grid_numbers. NaN in the y bounds is ignored while both x
// bounds are zero, because no extent counts as given then. In the overflow case both bounds are
// finite and in order, but 1e308 - (-1e308) exceeds the double range.
TEST(CheckGridNumbers, NamesTheFirstValueThatCannotDescribeAGrid) {
    const struct {
        const char* name;
        ReprojectParams params;
        const char* message;
    } cases[] = {
        {"defaults", params(0.0, 0.0), ""},
        {"extent given", params(1.0, 1.0, -5.0, -6.0, 5.0, 6.0), ""},
        {"y bounds alone are not an extent", params(1.0, 1.0, 0.0, kNaN, 0.0, kNaN), ""},
        {"res_x NaN", params(kNaN, 1.0), "Invalid reprojection resolution res_x: nan"},
        {"res_y -inf", params(1.0, -kInf), "Invalid reprojection resolution res_y: -inf"},
        {"te_xmin NaN", params(0.0, 0.0, kNaN, 0.0, 1.0, 1.0),
         "Invalid target extent te_xmin: nan"},
        {"te_ymax inf", params(0.0, 0.0, 0.0, 0.0, 1.0, kInf),
         "Invalid target extent te_ymax: inf"},
        {"x inverted", params(0.0, 0.0, 10.0, 0.0, 5.0, 1.0),
         "Invalid target extent: te_xmax (5) must be greater than te_xmin (10)"},
        {"y empty", params(0.0, 0.0, 0.0, 3.0, 1.0, 3.0),
         "Invalid target extent: te_ymax (3) must be greater than te_ymin (3)"},
        {"width overflows", params(0.0, 0.0, -1e308, 0.0, 1e308, 1.0),
         "Invalid target extent: te_xmax - te_xmin is not finite (inf)"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // An empty message in the table means that the numbers are accepted, since error_of
        // returns an empty string when nothing is thrown.
        EXPECT_EQ(error_of([&] { check_grid_numbers(test.params); }), test.message);
    }
}

TEST(TargetGridSize, UsesBothResolutionsOrDerivesBoth) {
    // Given resolutions fix the size: 3500 / 25 = 140 columns and 1000 / 40 = 25 rows. With none
    // given, the 70 by 50 size passed in fixes the resolution: 3500 / 70 = 50 and 1000 / 50 = 20.
    const Extent extent{0.0, 0.0, 3500.0, 1000.0};
    const struct {
        const char* name;
        double res_x, res_y;
        GridSize size;
    } cases[] = {
        {"both given", 25.0, 40.0, {140, 25, 25.0, 40.0}},
        {"none", 0.0, 0.0, {70, 50, 50.0, 20.0}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const GridSize size = target_grid_size(extent, params(test.res_x, test.res_y), 70, 50);
        EXPECT_EQ(size.width, test.size.width);
        EXPECT_EQ(size.height, test.size.height);
        EXPECT_DOUBLE_EQ(size.res_x, test.size.res_x);
        EXPECT_DOUBLE_EQ(size.res_y, test.size.res_y);
    }
}

// The refusal comes while the parameters are built, before any extent is known. A negative value
// counts as not positive even when both are given, as in -25 and 40.
TEST(TargetGridSize, ResolutionsGivenInPartAreRefused) {
    const struct {
        double res_x, res_y;
        const char* got;
    } cases[] = {{30.0, 0.0, "res_x=30, res_y=0"},
                 {0.0, 2.5, "res_x=0, res_y=2.5"},
                 {-25.0, 40.0, "res_x=-25, res_y=40"},
                 {10.0, -10.0, "res_x=10, res_y=-10"}};
    for (const auto& test : cases) {
        SCOPED_TRACE(test.got);
        try {
            params(test.res_x, test.res_y);
            // Reached when the constructor call above did not throw; without it an accepted pair
            // would pass unnoticed.
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()),
                      std::string("res_x and res_y must both be positive, or both left out (got ") +
                          test.got + ")");
        }
    }
}

TEST(TargetGridSize, AFlatExtentGivesOnePixelOrNoDerivedResolution) {
    // The extent is 0 wide and 6 high. A given resolution still yields a grid, as the width is
    // raised to one pixel, but deriving one would give 0 / 70 = 0, which is no pixel size.
    const Extent line{5.0, 2.0, 5.0, 8.0};
    const GridSize size = target_grid_size(line, params(1.0, 1.0), 70, 50);
    EXPECT_EQ(size.width, 1);
    EXPECT_EQ(size.height, 6);
    EXPECT_EQ(error_of([&] { target_grid_size(line, params(0.0, 0.0), 70, 50); }),
              "Cannot derive the reprojection resolution res_x from a target extent 0 units "
              "across");
}

// Both rotation terms are non-zero and the pixels are not square, so a sampler that ignores a term
// or swaps the axes gives points that miss the expected pixel positions.
RasterGrid rotated_source() {
    RasterGrid source;
    source.width = 40;
    source.height = 30;
    source.geotransform = {1000.0, 2.0, 0.5, 5000.0, 0.25, -3.0};
    return source;
}

// Pixel position (column, row) of a point of `rotated_source`, by inverting its geotransform.
std::pair<double, double> pixel_of(double x, double y) {
    // Binding a reference to a member of the temporary keeps the whole RasterGrid alive until the
    // function returns.
    const auto& gt = rotated_source().geotransform;
    // Here 2 * -3 - 0.5 * 0.25 = -6.125. It must not be zero, or the geotransform could not be
    // inverted.
    const double determinant = gt[1] * gt[5] - gt[2] * gt[4];
    const double dx = x - gt[0];
    const double dy = y - gt[3];
    // Solves the two linear equations for column and row. The top-right corner (1080, 5010) gives
    // dx = 80 and dy = 10, so the column is (-240 - 5) / -6.125 = 40 and the row is (20 - 20) /
    // -6.125 = 0.
    return {(dx * gt[5] - dy * gt[2]) / determinant, (dy * gt[1] - dx * gt[4]) / determinant};
}

TEST(EdgePoints, LieOnTheFourEdgesThroughTheFullGeotransform) {
    const SamplePoints points = edge_points(rotated_source(), 21);
    // 21 points on each of four edges, with both ends included, which is why corners occur twice.
    ASSERT_EQ(points.x.size(), 4u * 21u);
    int corners = 0;
    for (size_t k = 0; k < points.x.size(); ++k) {
        const auto [column, row] = pixel_of(points.x[k], points.y[k]);
        const bool on_column_edge = std::abs(column) < 1e-9 || std::abs(column - 40.0) < 1e-9;
        const bool on_row_edge = std::abs(row) < 1e-9 || std::abs(row - 30.0) < 1e-9;
        EXPECT_TRUE(on_column_edge || on_row_edge) << column << ", " << row;
        // The edge tests alone would accept a point on the extension of an edge, so both
        // coordinates must also stay within the raster.
        EXPECT_TRUE(column > -1e-9 && column < 40.0 + 1e-9 && row > -1e-9 && row < 30.0 + 1e-9);
        corners += on_column_edge && on_row_edge;
    }
    EXPECT_EQ(corners, 8);  // each corner is on two edges
}

TEST(LatticePoints, CoverTheRasterEvenly) {
    const SamplePoints points = lattice_points(rotated_source(), 5);
    ASSERT_EQ(points.x.size(), 25u);
    for (size_t k = 0; k < points.x.size(); ++k) {
        const auto [column, row] = pixel_of(points.x[k], points.y[k]);
        // Five points span 40 columns in steps of 10 and 30 rows in steps of 7.5, with the column
        // running fastest. Point 7 is thus at column 20, row 7.5.
        EXPECT_NEAR(column, 10.0 * double(k % 5), 1e-9);
        EXPECT_NEAR(row, 7.5 * double(k / 5), 1e-9);
    }
}

TEST(MappedExtent, LeavesOutPointsThatFailToMap) {
    OGRSpatialReference geographic;
    OGRSpatialReference mercator;
    geographic.importFromEPSG(4326);
    mercator.importFromEPSG(3857);
    // EPSG:4326 puts latitude first by its own definition. Without this order the longitudes below
    // would be read as latitudes, and different points would fail to map.
    geographic.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    mercator.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    const std::unique_ptr<OGRCoordinateTransformation> transform(
        OGRCreateCoordinateTransformation(&geographic, &mercator));
    ASSERT_TRUE(transform);

    // Longitude and latitude; latitudes beyond the poles have no place on the map.
    const MappedExtent some =
        mapped_extent(*transform, SamplePoints{{-10.0, 20.0, 50.0, 0.0}, {0.0, 95.0, 10.0, -91.0}});
    EXPECT_FALSE(some.every_point_mapped);
    ASSERT_TRUE(some.extent);
    // The two points that map, transformed here on their own, give the expected extent. Transform
    // overwrites the arrays in place, so they hold map coordinates afterwards.
    double x[2] = {-10.0, 50.0};
    double y[2] = {0.0, 10.0};
    ASSERT_TRUE(transform->Transform(2, x, y));
    EXPECT_DOUBLE_EQ(some.extent->xmin, x[0]);
    EXPECT_DOUBLE_EQ(some.extent->xmax, x[1]);
    EXPECT_DOUBLE_EQ(some.extent->ymin, y[0]);
    EXPECT_DOUBLE_EQ(some.extent->ymax, y[1]);

    // When no point maps the extent is absent, so a caller cannot mistake a placeholder for a real
    // area.
    const MappedExtent none = mapped_extent(*transform, SamplePoints{{0.0, 1.0}, {95.0, -95.0}});
    EXPECT_FALSE(none.every_point_mapped);
    EXPECT_FALSE(none.extent);

    // One mapped point is enough for an extent, even though that extent has no width or height.
    const MappedExtent all = mapped_extent(*transform, SamplePoints{{1.0}, {2.0}});
    EXPECT_TRUE(all.every_point_mapped);
    ASSERT_TRUE(all.extent);
}

}  // namespace
