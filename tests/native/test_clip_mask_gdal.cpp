// The clip mask against GDAL's rasteriser on the same grid: every pixel whose centre is not on an
// edge must agree.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "clip/build_clip_mask.hpp"
#include "clip_test_support.hpp"

namespace {

using namespace clip_test;
using gridmill::clip::build_clip_mask;

// The polygons are in pixel coordinates, column then row, and are turned into world coordinates
// with the case's own geotransform when the GeoJSON is written. The same shape can thus be reused
// on differently oriented grids.
struct GdalCase {
    const char* name;
    int32_t width;
    int32_t height;
    Geotransform geotransform;
    std::vector<Polygon> polygons;  // one: a Polygon; several: a MultiPolygon
    bool expect_inside;             // GDAL keeps at least one pixel
};

// The order is GDAL's: x origin, x per column, x per row, y origin, y per column, y per row. Here
// pixel position (2, 3) lies at x = 500000 + 2 * 30 = 500060 and y = 4200000 - 3 * 30 = 4199910.
constexpr Geotransform kNorthUp{500000.0, 30.0, 0.0, 4200000.0, 0.0, -30.0};
// The last term is positive, so y grows with the row number, and the pixels are not square.
constexpr Geotransform kSouthUp{-20.0, 0.5, 0.0, 10.0, 0.0, 0.25};
// Both cross terms are nonzero, so a row of the grid is a slanted line in world coordinates. The
// determinant 0.8 * -0.9 - 0.3 * 0.25 = -0.795 is not zero, so the grid can be inverted.
constexpr Geotransform kRotated{1000.0, 0.8, 0.3, 2000.0, 0.25, -0.9};

// Corners here and below avoid fractions of .5, which keeps them off the pixel centres, where the
// two rasterisers may choose differently.
const Polygon kConvex{{{10.3, 5.2}, {40.7, 8.9}, {50.1, 30.4}, {25.6, 42.3}, {6.2, 28.8}}};
// Opening at the top: rows through the opening cross the ring four times.
const Polygon kU{{{8.2, 6.1},
                  {18.3, 6.1},
                  {18.3, 30.2},
                  {40.4, 30.2},
                  {40.4, 6.1},
                  {50.3, 6.1},
                  {50.3, 42.1},
                  {8.2, 42.1}}};
// The first ring is the outline and the two after it are holes.
const Polygon kTwoHoles{{{4.1, 3.2}, {58.7, 3.2}, {58.7, 44.9}, {4.1, 44.9}},
                        {{10.2, 10.3}, {25.3, 10.3}, {25.3, 30.1}, {10.2, 30.1}},
                        {{35.2, 20.2}, {50.3, 12.1}, {52.4, 38.3}}};
const Polygon kPartlyOutside{
    {{-20.3, -10.2}, {30.2, -5.7}, {80.9, 20.1}, {35.3, 70.6}, {-5.1, 35.2}}};
// The corners lie beyond the 64 by 48 grid on all sides, so no edge passes through it and each row
// must be filled from crossings outside.
const Polygon kCoversGrid{{{-100.3, -100.7}, {200.2, -100.7}, {200.2, 300.1}, {-100.3, 300.1}}};
// The smallest x is 100.3 and the grid ends at 64, so nothing may be clamped into the last column.
const Polygon kOutside{{{100.3, 100.2}, {140.1, 100.2}, {120.2, 130.3}}};
// The two diagonals cross, leaving a filled triangle on the left and one on the right with empty
// space above and below the crossing.
const Polygon kBowTie{{{5.3, 5.2}, {45.1, 40.3}, {45.1, 5.2}, {5.3, 40.3}}};
// The upper edge stays at or above y = 0.3 and the lower edge runs from 0.6 to 0.9, so the centres
// of row 0 at y = 0.5 lie between them although the shape starts above and left of the grid.
const Polygon kSliverAtTop{{{-3.2, -0.7}, {70.1, 0.3}, {70.1, 0.9}, {-3.2, 0.6}}};
const Polygon kTwoPointRing{{{3.2, 4.1}, {30.7, 40.2}}};
// The three points lie on the line y = x + 0.9, so the ring encloses no area.
const Polygon kCollinear{{{3.2, 4.1}, {13.2, 14.1}, {33.2, 34.1}}};
// The second ring is empty and the third has two points; neither may remove pixels or upset the
// outline.
const Polygon kDegenerateHole{
    {{4.1, 3.2}, {58.7, 3.2}, {58.7, 44.9}, {4.1, 44.9}}, {}, {{20.3, 20.1}, {30.6, 35.2}}};

// The two stars add thousands of edges, with fixed last arguments so that each run draws the same
// shape.
const GdalCase kCases[] = {
    {"convex", 64, 48, kNorthUp, {kConvex}, true},
    {"concave_u", 64, 48, kNorthUp, {kU}, true},
    {"two_holes", 64, 48, kNorthUp, {kTwoHoles}, true},
    {"multipolygon",
     64,
     48,
     kNorthUp,
     {kConvex,
      {{{52.2, 2.3}, {62.6, 2.3}, {62.6, 12.4}, {52.2, 12.4}}},
      {{{54.1, 30.2}, {63.3, 33.3}, {60.2, 46.7}}, {{57.1, 35.2}, {60.3, 36.1}, {59.4, 40.1}}}},
     true},
    {"partly_outside", 64, 48, kNorthUp, {kPartlyOutside}, true},
    {"covers_grid", 64, 48, kNorthUp, {kCoversGrid}, true},
    {"wholly_outside", 64, 48, kNorthUp, {kOutside}, false},
    {"self_intersecting", 64, 48, kNorthUp, {kBowTie}, true},
    {"sliver_across_top_edge", 64, 48, kNorthUp, {kSliverAtTop}, true},
    {"two_point_ring", 64, 48, kNorthUp, {kTwoPointRing}, false},
    {"collinear_ring", 64, 48, kNorthUp, {kCollinear}, false},
    {"empty_and_two_point_holes", 64, 48, kNorthUp, {kDegenerateHole}, true},
    {"south_up", 64, 48, kSouthUp, {kU}, true},
    {"rotated_u", 64, 48, kRotated, {kU}, true},
    {"rotated_holes", 64, 48, kRotated, {kTwoHoles}, true},
    {"star_4000_vertices",
     640,
     480,
     kNorthUp,
     {{random_star(4000, 320.3, 240.2, 60.0, 300.0, 7)}},
     true},
    {"star_rotated_partly_outside",
     320,
     200,
     kRotated,
     {{random_star(3000, 100.1, 120.3, 20.0, 160.0, 11)}},
     true},
};

void PrintTo(const GdalCase& c, std::ostream* os) {
    *os << c.name;
}

class ClipMaskAgainstGdal : public ::testing::TestWithParam<GdalCase> {};

TEST_P(ClipMaskAgainstGdal, AgreesOnEveryPixelOffTheEdges) {
    const GdalCase& c = GetParam();
    const RasterGrid grid = make_grid(c.width, c.height, c.geotransform);
    // A single polygon is written as Polygon and several as MultiPolygon, so both forms pass
    // through the parser and GDAL reads the very same text.
    const std::string geojson = c.polygons.size() == 1
                                    ? polygon_json(c.polygons[0], c.geotransform)
                                    : multipolygon_json(c.polygons, c.geotransform);
    ClipMask mask;
    build_clip_mask(geojson, grid, mask);

    const PixelGrid ours = mask_pixels(mask, c.width, c.height);
    const PixelGrid gdal = gdal_rasterize(geojson, grid);
    // Built from the pixel-space polygons, so it marks the same pixels whichever geotransform the
    // case uses.
    const PixelGrid near = pixels_near_edges(c.polygons, c.width, c.height);
    std::size_t compared = 0, mismatches = 0, inside = 0;
    for (std::size_t i = 0; i < ours.size(); ++i) {
        if (near[i]) {
            continue;
        }
        // On a 64 by 48 grid, 3072 * 99 / 100 is 3041 in integer arithmetic, so at least 3042
        // pixels must be compared and at most 30 skipped.
        ++compared;
        inside += gdal[i];
        if (ours[i] != gdal[i]) {
            // The counter rises for each mismatch, but only the first five are printed, so a badly
            // wrong mask does not flood the output.
            if (++mismatches <= 5) {
                ADD_FAILURE() << "pixel (" << i % c.width << ", " << i / c.width << "): ours "
                              << int{ours[i]} << ", GDAL " << int{gdal[i]};
            }
        }
    }
    EXPECT_EQ(mismatches, 0u);
    // The skipped pixels must stay a small minority, or the comparison proves little.
    EXPECT_GT(compared, ours.size() * 99 / 100);
    // Guards against two empty masks agreeing: a case that should keep pixels must have at least
    // one, and one without area must have none.
    EXPECT_EQ(inside > 0, c.expect_inside);
}

INSTANTIATE_TEST_SUITE_P(Shapes, ClipMaskAgainstGdal, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
