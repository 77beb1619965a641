// The clip mask's own rules: centres exactly on an edge, the GeoJSON forms it accepts, its errors,
// and the union of several clips.

#include <gtest/gtest.h>

#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "clip/build_clip_mask.hpp"
#include "clip_test_support.hpp"

namespace {

using namespace clip_test;
using gridmill::clip::add_to_mask;
using gridmill::clip::build_clip_mask;
using gridmill::clip::GpuSpan;
using gridmill::clip::mask_row_spans;
using gridmill::clip::rasterize_polygon;
using gridmill::clip::RowSpans;

// Both columns are inclusive, as in the mask's own spans: {1, 2, 5} means four pixels of row 1.
struct ExpectedSpan {
    int32_t row, first, last;
};

// Every row of the mask, as (row, first, last) triples in row and column order.
std::vector<ExpectedSpan> all_spans(const ClipMask& mask) {
    std::vector<ExpectedSpan> spans;
    // Rows without spans add no triple, so an empty mask gives an empty list whatever its number
    // of rows.
    for (int32_t row = 0; row < static_cast<int32_t>(mask.rows.size()); ++row) {
        for (const GpuSpan& span : mask_row_spans(mask, row)) {
            spans.push_back({row, span.x_start, span.x_end});
        }
    }
    return spans;
}

// Needed by EXPECT_EQ, which compares whole vectors of these triples.
bool operator==(const ExpectedSpan& a, const ExpectedSpan& b) {
    return a.row == b.row && a.first == b.first && a.last == b.last;
}

void PrintTo(const ExpectedSpan& s, std::ostream* os) {
    *os << "row " << s.row << " [" << s.first << ", " << s.last << "]";
}

// Feeds pixel coordinates straight to the rasteriser, skipping GeoJSON and geotransform. Centres
// such as 2.5 are exact in binary, so the points meant to lie on an edge really do, with no
// rounding from a world transform. The rows collect the spans of all polygons before add_to_mask
// merges them.
ClipMask rasterize_all(const std::vector<Polygon>& polygons, int32_t width, int32_t height) {
    // One entry per grid row is needed up front, because the rasteriser is given the rows to fill.
    RowSpans rows(static_cast<std::size_t>(height));
    for (const Polygon& polygon : polygons) {
        rasterize_polygon(polygon, width, height, rows);
    }
    ClipMask mask;
    add_to_mask(mask, std::move(rows));
    return mask;
}

// Counts spans, not pixels: it tells whether a mask is empty or has more pieces than another.
std::size_t span_count(const ClipMask& mask) {
    std::size_t count = 0;
    for (const auto& row : mask.rows) {
        count += row.size();
    }
    return count;
}

// Centres exactly on the boundary: inside on left and top edges, outside on right and bottom
// edges (of the filled area, so a hole's left edge keeps the centre out).
struct OnEdgeCase {
    const char* name;
    std::vector<Polygon> polygons;
    std::vector<ExpectedSpan> expected;
};

void PrintTo(const OnEdgeCase& c, std::ostream* os) {
    *os << c.name;
}

// Centres on x = 2.5 and y = 1.5 are inside and those on x = 6.5 and y = 4.5 are outside, which
// leaves columns 2 to 5 of rows 1 to 3.
const PixelRing kSquareOnCentres{{2.5, 1.5}, {6.5, 1.5}, {6.5, 4.5}, {2.5, 4.5}};

// In the triangle the slanted edge is at x = 3.83 in row 2 and x = 5.17 in row 3, so the last
// centres inside are 3.5 and 4.5, columns 3 and 4. In the hole case row 2 is filled from 0.5 to
// 2.5 and from 5.5 to 8.5: column 2 lies on the hole's left edge and is out, while column 5 lies
// on its right edge and is in again.
const OnEdgeCase kOnEdgeCases[] = {
    {"rectangle", {{kSquareOnCentres}}, {{1, 2, 5}, {2, 2, 5}, {3, 2, 5}}},
    {"rectangle_other_direction",
     {{{{2.5, 4.5}, {6.5, 4.5}, {6.5, 1.5}, {2.5, 1.5}}}},
     {{1, 2, 5}, {2, 2, 5}, {3, 2, 5}}},
    // The apex row has two crossings at one point: nothing; the slanted edge cuts rows 2 and 3.
    {"triangle", {{{{2.5, 1.5}, {6.5, 4.5}, {2.5, 4.5}}}}, {{2, 2, 3}, {3, 2, 4}}},
    // Vertices on centres: a top vertex keeps nothing, a side vertex counts once per side.
    {"diamond",
     {{{{4.5, 0.5}, {8.5, 4.5}, {4.5, 8.5}, {0.5, 4.5}}}},
     {{1, 3, 4}, {2, 2, 5}, {3, 1, 6}, {4, 0, 7}, {5, 1, 6}, {6, 2, 5}, {7, 3, 4}}},
    {"hole",
     {{{{0.5, 0.5}, {8.5, 0.5}, {8.5, 8.5}, {0.5, 8.5}},
       {{2.5, 2.5}, {5.5, 2.5}, {5.5, 5.5}, {2.5, 5.5}}}},
     {{0, 0, 7},
      {1, 0, 7},
      {2, 0, 1},
      {2, 5, 7},
      {3, 0, 1},
      {3, 5, 7},
      {4, 0, 1},
      {4, 5, 7},
      {5, 0, 7},
      {6, 0, 7},
      {7, 0, 7}}},
    // Two triangles sharing a diagonal through centres tile the square without overlap.
    {"shared_diagonal",
     {{{{0.5, 0.5}, {6.5, 6.5}, {0.5, 6.5}}}, {{{0.5, 0.5}, {6.5, 0.5}, {6.5, 6.5}}}},
     {{0, 0, 5}, {1, 0, 5}, {2, 0, 5}, {3, 0, 5}, {4, 0, 5}, {5, 0, 5}}},
};

class CentreOnEdge : public ::testing::TestWithParam<OnEdgeCase> {};

// The 10 by 10 grid is larger than each shape, so the ends of the spans come from the edge rule
// and not from the grid's border.
TEST_P(CentreOnEdge, LeftAndTopInsideRightAndBottomOutside) {
    const OnEdgeCase& c = GetParam();
    EXPECT_EQ(all_spans(rasterize_all(c.polygons, 10, 10)), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Shapes, CentreOnEdge, ::testing::ValuesIn(kOnEdgeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CentreOnEdge, SharedEdgeCentresBelongToExactlyOneSide) {
    // A slanted edge through several centres, shared by two polygons that split a rectangle.
    const Polygon left{{{0.5, 0.5}, {3.5, 0.5}, {6.5, 6.5}, {0.5, 6.5}}};
    // The shared edge follows x = 3.5 + (y - 0.5) / 2. In row 2 it passes through x = 4.5, the
    // centre of column 4: as a right edge it leaves the pixel out of the left polygon, and as a
    // left edge it puts it into this one.
    const Polygon right{{{3.5, 0.5}, {8.5, 0.5}, {8.5, 6.5}, {6.5, 6.5}}};
    const PixelGrid a = mask_pixels(rasterize_all({left}, 10, 10), 10, 10);
    const PixelGrid b = mask_pixels(rasterize_all({right}, 10, 10), 10, 10);
    // The undivided rectangle tells which pixels the two parts should cover between them.
    const PixelGrid whole = mask_pixels(
        rasterize_all({{{{0.5, 0.5}, {8.5, 0.5}, {8.5, 6.5}, {0.5, 6.5}}}}, 10, 10), 10, 10);
    for (std::size_t i = 0; i < whole.size(); ++i) {
        // The sum catches both faults: a centre claimed by neither side gives 0 where 1 is
        // expected, and one claimed by both gives 2.
        EXPECT_EQ(a[i] + b[i], whole[i]) << "pixel (" << i % 10 << ", " << i / 10 << ")";
    }
}

TEST(ClipMask, TenByTenExampleKeepsTwelvePixels) {
    // x from 2 to 6 and y from 6 to 9 on a 10 x 10 grid with 1-unit pixels, origin (0, 10).
    ClipMask mask;
    // With this geotransform row = 10 - y, so y = 9 is the top of row 1 and y = 6 the bottom of
    // row 3. Columns 2 to 5 in three rows make the twelve pixels.
    build_clip_mask(R"({"type":"Polygon","coordinates":[[[2,9],[6,9],[6,6],[2,6],[2,9]]]})",
                    make_grid(10, 10, {0, 1, 0, 10, 0, -1}), mask);
    EXPECT_EQ(all_spans(mask), (std::vector<ExpectedSpan>{{1, 2, 5}, {2, 2, 5}, {3, 2, 5}}));
}

TEST(ClipMask, AddingSpansMergesOverlappingAndTouchingOnes) {
    ClipMask mask;
    // The span {7, 6} ends before it starts and must vanish, leaving row 1 empty. Row 3 arrives
    // unsorted, and its spans 0..2, 3..4 and 5..9 touch, so they become 0..9.
    add_to_mask(mask, {{}, {{7, 6}}, {}, {{5, 9}, {0, 2}, {3, 4}}});
    // This batch has six rows where the mask had four, so the mask must take the longer list. In
    // row 3, 25..26 lies within 20..30 and 11..19 touches it, giving 11..30; column 10 stays
    // clear, so this does not join the earlier 0..9.
    add_to_mask(mask, {{{4, 4}}, {}, {}, {{20, 30}, {25, 26}, {11, 19}}, {}, {}});
    EXPECT_EQ(all_spans(mask), (std::vector<ExpectedSpan>{{0, 4, 4}, {3, 0, 9}, {3, 11, 30}}));
}

// GeoJSON forms that wrap the same polygons give the same mask as the bare geometry.
const Geotransform kGrid{100.0, 2.0, 0.0, 300.0, 0.0, -2.0};
// This polygon ends at x = 30.3 and the next starts at 33.3, so their areas never overlap and
// adding the second must add spans.
const Polygon kP{{{3.2, 4.1}, {30.3, 6.2}, {20.1, 28.7}}};
const Polygon kQ{{{33.3, 22.1}, {45.6, 22.1}, {45.6, 37.2}, {33.3, 37.2}}};

// The geometry is pasted in as text, so it can be an object from polygon_json or any other JSON
// value.
std::string feature(const std::string& geometry) {
    return R"({"type":"Feature","properties":{"name":"x"},"geometry":)" + geometry + "}";
}

TEST(ClipMask, WrappedFormsGiveTheSameMaskAsTheirGeometries) {
    const RasterGrid grid = make_grid(48, 40, kGrid);
    const std::string p = polygon_json(kP, kGrid);
    const std::string q = polygon_json(kQ, kGrid);
    ClipMask p_only, p_and_q;
    build_clip_mask(p, grid, p_only);
    build_clip_mask(multipolygon_json({kP, kQ}, kGrid), grid, p_and_q);
    // Without these two checks, empty masks or a lost second polygon could make the comparisons
    // below pass for the wrong reason.
    ASSERT_GT(span_count(p_only), 0u);
    ASSERT_GT(span_count(p_and_q), span_count(p_only));

    std::string p_3d = R"({"type":"Polygon","coordinates":[[)";
    // The loop runs one step past the last vertex, and the modulo brings it back to the first: for
    // three vertices the indices are 0, 1, 2, 0, which closes the ring.
    for (std::size_t i = 0; i <= kP[0].size(); ++i) {
        std::string coordinates = world_coordinates(kP[0][i % kP[0].size()], kGrid);
        // Inserts before the final character, the closing bracket, so that [x,y] becomes
        // [x,y,7.5]; the height must not affect the mask.
        coordinates.insert(coordinates.size() - 1, ",7.5");
        p_3d += (i ? "," : "") + coordinates;
    }
    p_3d += "]]}";
    // The point and the line have no area; placed on both sides of the polygon in a collection,
    // they must be passed over without ending the walk.
    const std::string point = R"({"type":"Point","coordinates":[110,290]})";
    const std::string line = R"({"type":"LineString","coordinates":[[100,300],[180,220]]})";
    const struct {
        const char* name;
        std::string text;
        // Holds a reference to one of the two masks built above, which outlive the table.
        const ClipMask& expected;
    } cases[] = {
        {"feature", feature(p), p_only},
        {"feature_collection", R"({"type":"FeatureCollection","features":[)" + feature(p) + "]}",
         p_only},
        {"geometry_collection",
         R"({"type":"GeometryCollection","geometries":[)" + point + "," + p + "," + line + "]}",
         p_only},
        {"polygon_with_z", p_3d, p_only},
        {"collection_of_two_features",
         R"({"type":"FeatureCollection","features":[)" + feature(p) + "," + feature(q) +
             R"(,{"type":"Feature","geometry":null}]})",
         p_and_q},
        {"nested_collections",
         R"({"type":"GeometryCollection","geometries":[{"type":"GeometryCollection",)"
         R"("geometries":[)" +
             q + "]}," + p + "]}",
         p_and_q},
    };
    for (const auto& c : cases) {
        // A fresh mask for each text, because build_clip_mask adds to what the mask already holds.
        ClipMask mask;
        build_clip_mask(c.text, grid, mask);
        EXPECT_EQ(all_spans(mask), all_spans(c.expected)) << c.name;
    }
}

// These are valid GeoJSON, so the outcome is an empty mask and not an error. Note the null
// geometry of a feature, which is allowed, while the next test rejects a feature that has no
// geometry member at all.
TEST(ClipMask, GeometriesWithoutAreaAddNothing) {
    const char* texts[] = {
        R"({"type":"Feature","geometry":null,"properties":{}})",
        R"({"type":"FeatureCollection","features":[]})",
        R"({"type":"GeometryCollection","geometries":[]})",
        R"({"type":"Point","coordinates":[120,280]})",
        R"({"type":"MultiPoint","coordinates":[[120,280],[130,270]]})",
        R"({"type":"LineString","coordinates":[[100,300],[180,220]]})",
        R"({"type":"MultiLineString","coordinates":[[[100,300],[180,220]]]})",
        R"({"type":"Polygon","coordinates":[]})",
        R"({"type":"Polygon","coordinates":[[]]})",
        R"({"type":"MultiPolygon","coordinates":[]})",
        R"({"type":"Feature","geometry":{"type":"Polygon","coordinates":[]}})",
    };
    for (const char* text : texts) {
        ClipMask mask;
        // The text is printed on failure because the loop gives the cases no names.
        EXPECT_NO_THROW(build_clip_mask(text, make_grid(48, 40, kGrid), mask)) << text;
        EXPECT_EQ(span_count(mask), 0u) << text;
    }
}

// Some of these are valid JSON but not a usable geometry, so the check goes beyond the parser's
// grammar. The last one is well formed too, yet 1e400 exceeds the largest double, about 1.8e308,
// and cannot be a coordinate.
TEST(ClipMask, TextThatIsNotAClipGeometryIsRejected) {
    const char* texts[] = {
        "not json",
        "",
        "null",
        "[1, 2]",
        "{}",
        R"({"type":"Polygon"})",
        R"({"type":"Polygon","coordinates":"square"})",
        R"({"type":"Circle","coordinates":[0,0]})",
        R"({"type":"Feature","properties":{}})",
        R"({"type":"Feature","geometry":{"type":"Polygon"}})",
        R"({"type":"FeatureCollection"})",
        R"({"type":"FeatureCollection","features":[7]})",
        R"({"type":"Polygon","coordinates":[[[100,300],[1e400,300],[120,280],[100,300]]]})",
    };
    for (const char* text : texts) {
        ClipMask mask;
        try {
            build_clip_mask(text, make_grid(48, 40, kGrid), mask);
            // Reached only if no exception was thrown; the loop then goes on, so a single run
            // lists each accepted text.
            ADD_FAILURE() << "accepted: " << text;
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "Invalid GeoJSON for clip operation.") << text;
        }
    }
}

TEST(ClipMask, GridWithoutInverseIsRejected) {
    // A grid is invertible when gt[1] * gt[5] - gt[2] * gt[4] is not zero. The third one has no
    // zero pixel size, but 1 * 1 - 2 * 0.5 is still 0.
    const Geotransform singular[] = {
        {0, 1, 0, 0, 0, 0},    // zero pixel height
        {0, 0, 0, 0, 0, 0},    // all zero
        {5, 1, 2, 7, 0.5, 1},  // rows and columns point the same way
    };
    for (const Geotransform& gt : singular) {
        ClipMask mask;
        try {
            // The GeoJSON is written with the valid kGrid, so only the output grid can cause the
            // error, and the message must say so rather than blame the clip.
            build_clip_mask(polygon_json(kP, kGrid), make_grid(48, 40, gt), mask);
            ADD_FAILURE() << "accepted geotransform";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(),
                         "Cannot clip: the output grid's geotransform is not invertible");
        }
    }
}

TEST(ClipMask, SeveralClipsKeepTheUnionOfTheirAreas) {
    const RasterGrid grid = make_grid(64, 48, kGrid);
    const Polygon overlapping{{{20.2, 10.3}, {50.6, 12.2}, {44.1, 40.4}, {15.3, 30.1}}};
    const Polygon apart{{{55.2, 40.1}, {62.7, 41.3}, {60.1, 46.6}}};
    const std::vector<std::string> clips = {
        polygon_json(kP, kGrid), polygon_json(overlapping, kGrid), polygon_json(apart, kGrid)};
    // One mask is passed to all three calls, each adding its area to what the earlier ones left.
    ClipMask mask;
    PixelGrid expected(static_cast<std::size_t>(grid.width) * grid.height, 0);
    for (const std::string& clip : clips) {
        build_clip_mask(clip, grid, mask);
        const PixelGrid gdal = gdal_rasterize(clip, grid);
        for (std::size_t i = 0; i < expected.size(); ++i) {
            // GDAL rasterises each clip on its own, and OR-ing the results gives the union to
            // compare with.
            expected[i] |= gdal[i];
        }
    }
    // Uses the edges of all three polygons, since a pixel close to one clip's edge may differ from
    // GDAL even where another clip does not reach it.
    const PixelGrid near = pixels_near_edges({kP, overlapping, apart}, grid.width, grid.height);
    const PixelGrid ours = mask_pixels(mask, grid.width, grid.height);
    for (std::size_t i = 0; i < ours.size(); ++i) {
        if (!near[i]) {
            EXPECT_EQ(ours[i], expected[i]) << "pixel (" << i % 64 << ", " << i / 64 << ")";
        }
    }
    // The union is stored merged: each row's spans sorted, apart and not touching.
    for (const auto& row : mask.rows) {
        for (std::size_t k = 1; k < row.size(); ++k) {
            // Two spans need at least one clear column between them: after 0..2 the next may start
            // at 4, because a start at 3 would have been merged.
            EXPECT_GT(row[k].x_start, row[k - 1].x_end + 1);
        }
    }
}

TEST(ClipMask, ThousandsOfSpansInOneRowAreAllKept) {
    // 3000 parcels side by side across a wide grid, each covering columns 5k + 1 and 5k + 2 of
    // rows 0..2.
    constexpr int kParcels = 3000;
    std::vector<Polygon> parcels;
    for (int k = 0; k < kParcels; ++k) {
        // The parcel runs from 5k + 1.2 to 5k + 3.2, so the centres 5k + 1.5 and 5k + 2.5 are
        // inside and 5k + 3.5 is not. Likewise y from 0.2 to 2.7 holds the centres of rows 0, 1
        // and 2.
        const double x = 5.0 * k + 1.2;
        parcels.push_back({{{x, 0.2}, {x + 2.0, 0.2}, {x + 2.0, 2.7}, {x, 2.7}}});
    }
    // World y is the negated row number, which keeps the conversion from pixel coordinates simple.
    const Geotransform gt{0, 1, 0, 0, 0, -1};
    ClipMask mask;
    // The grid is 15000 columns by 4 rows, five columns per parcel, with the last row left free.
    build_clip_mask(multipolygon_json(parcels, gt), make_grid(5 * kParcels, 4, gt), mask);
    for (int32_t row = 0; row < 3; ++row) {
        const auto spans = mask_row_spans(mask, row);
        // An ASSERT, because the loop below indexes the spans up to this count. The gaps of three
        // columns between parcels keep neighbours from merging.
        ASSERT_EQ(spans.size(), std::size_t{kParcels});
        for (int k = 0; k < kParcels; ++k) {
            EXPECT_EQ(spans[k].x_start, 5 * k + 1);
            EXPECT_EQ(spans[k].x_end, 5 * k + 2);
        }
    }
    // The centre of row 3 is at y = 3.5, below the parcels' end at 2.7.
    EXPECT_TRUE(mask_row_spans(mask, 3).empty());
}

}  // namespace
