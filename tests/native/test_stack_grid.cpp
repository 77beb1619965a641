// The grid a band stack's files are brought onto: the finest file's lattice over the union of the
// extents, or the one resolution and bounds choose, and where each file lies on it.

#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <ogr_spatialref.h>

#include "pipeline/stack_grid.hpp"

namespace {

using gridmill::pipeline::compute_stack_grid;
using gridmill::pipeline::StackGrid;
using gridmill::pipeline::StackGridOptions;
using gridmill::source::RasterGrid;

// exportToWkt hands over a buffer allocated by GDAL, so the text is copied into a std::string
// before CPLFree releases it.
std::string wkt_of(int epsg) {
    OGRSpatialReference srs;
    srs.importFromEPSG(epsg);
    char* text = nullptr;
    srs.exportToWkt(&text);
    std::string wkt = text;
    CPLFree(text);
    return wkt;
}

// Builds a north-up grid of square pixels: x0 and y0 are the top-left corner, and the row step is
// negative because y falls as rows go down. With the default CRS the files of a test agree unless
// one is given another code.
RasterGrid grid(int32_t width, int32_t height, double x0, double y0, double size,
                int epsg = 32633) {
    RasterGrid grid;
    grid.width = width;
    grid.height = height;
    grid.geotransform = {x0, size, 0.0, y0, 0.0, -size};
    grid.crs_wkt = wkt_of(epsg);
    return grid;
}

// Matched to the grids by position, so the third grid is c.tif in the messages checked below.
const std::vector<std::string> kPaths = {"a.tif", "b.tif", "c.tif"};

TEST(StackGrid, TheFinestLatticeExtendedOverEveryFile) {
    // 20 m, then 10 m reaching 5 pixels left and 3 above, then 10 m half a pixel off.
    const std::vector<RasterGrid> grids = {grid(50, 40, 1000.0, 2000.0, 20.0),
                                           grid(30, 30, 950.0, 2030.0, 10.0),
                                           grid(10, 10, 1005.0, 1995.0, 10.0)};
    // The union runs from x 950 to 1000 + 50 * 20 = 2000 and from y 2030 down to 2000 - 40 * 20 =
    // 1200. At 10 m that is 105 columns and 83 rows. Two files share the finest pixel size, and
    // the expected origin of 950 lies on the lattice of b.tif, not on that of c.tif.
    const StackGrid stack = compute_stack_grid(kPaths, grids, StackGridOptions{});
    EXPECT_EQ(stack.grid.width, 105);  // 950 .. 2000
    EXPECT_EQ(stack.grid.height, 83);  // 2030 .. 1200
    EXPECT_EQ(stack.grid.geotransform,
              (std::array<double, 6>{950.0, 10.0, 0.0, 2030.0, 0.0, -10.0}));
    ASSERT_EQ(stack.placements.size(), 3u);
    // The corner of a.tif does fall on a lattice point, 5 columns and 3 rows in, but its 20 m
    // pixels do not match, so a fitting corner is not enough.
    EXPECT_FALSE(stack.placements[0].on_lattice);
    EXPECT_TRUE(stack.placements[1].on_lattice);
    EXPECT_EQ(stack.placements[1].x_off, 0);
    EXPECT_EQ(stack.placements[1].y_off, 0);
    // The pixel size of c.tif matches, but its corner is (1005 - 950) / 10 = 5.5 columns in, which
    // no whole offset can express.
    EXPECT_FALSE(stack.placements[2].on_lattice);
}

TEST(StackGrid, FilesOnOneLatticeTakeTheirOffsets) {
    const std::vector<RasterGrid> grids = {grid(10, 10, 100.0, 100.0, 10.0),
                                           grid(5, 5, 50.0, 130.0, 10.0)};
    // The union is x 50 to 200 and y 130 to 0. Offsets count from its top-left corner: a.tif
    // starts (100 - 50) / 10 = 5 columns right and (130 - 100) / 10 = 3 rows down.
    const StackGrid stack = compute_stack_grid({"a.tif", "b.tif"}, grids, StackGridOptions{});
    EXPECT_EQ(stack.grid.width, 15);
    EXPECT_EQ(stack.grid.height, 13);
    EXPECT_EQ(stack.placements[0].x_off, 5);
    EXPECT_EQ(stack.placements[0].y_off, 3);
    EXPECT_EQ(stack.placements[1].x_off, 0);
    EXPECT_EQ(stack.placements[1].y_off, 0);
}

TEST(StackGrid, ResolutionAndBoundsAsGdalwarpTakesThem) {
    const std::vector<RasterGrid> grids = {grid(10, 10, 100.0, 200.0, 10.0)};
    StackGridOptions options;
    options.resolution = std::array<double, 2>{3.0, 7.0};
    // 100 / 3 = 33.3 columns round to 33, 90 / 7 = 12.9 rows to 13; the resolution is kept, so
    // the right and bottom edges move to whole pixels (gdalwarp -tr 3 7 -te 100 110 200 200).
    options.bounds = std::array<double, 4>{100.0, 110.0, 200.0, 200.0};
    const StackGrid stack = compute_stack_grid({"a.tif"}, grids, options);
    EXPECT_EQ(stack.grid.width, 33);
    EXPECT_EQ(stack.grid.height, 13);
    // The top-left corner of the bounds stays put, so the rounding shows at the far edges: 33 * 3
    // puts the right edge at 199, and 13 * 7 puts the bottom edge at 109.
    EXPECT_EQ(stack.grid.geotransform[0], 100.0);
    EXPECT_EQ(stack.grid.geotransform[1], 3.0);
    EXPECT_EQ(stack.grid.geotransform[3], 200.0);
    EXPECT_EQ(stack.grid.geotransform[5], -7.0);
    // The file shares the grid's top-left corner, yet its 10 m pixels do not fit a 3 by 7 lattice.
    EXPECT_FALSE(stack.placements[0].on_lattice);
    options.resolution.reset();  // the finest file's resolution over the bounds: its lattice
    options.bounds = std::array<double, 4>{50.0, 150.0, 150.0, 220.0};
    const StackGrid window = compute_stack_grid({"a.tif"}, grids, options);
    EXPECT_EQ(window.grid.width, 10);
    EXPECT_EQ(window.grid.height, 7);
    EXPECT_TRUE(window.placements[0].on_lattice);
    // The file starts (100 - 50) / 10 = 5 columns and (220 - 200) / 10 = 2 rows into the window
    // and runs past its right and bottom edges. Being on the lattice is about alignment, not about
    // lying inside the grid.
    EXPECT_EQ(window.placements[0].x_off, 5);
    EXPECT_EQ(window.placements[0].y_off, 2);
}

TEST(StackGrid, OtherCrssAndRotationsAreNamed) {
    // Returns an empty string when nothing is thrown, so a grid accepted by mistake shows up as a
    // mismatch against the expected text. An exception of another type escapes and fails the test.
    const auto message = [](const std::vector<RasterGrid>& grids) {
        try {
            compute_stack_grid(kPaths, grids, StackGridOptions{});
        } catch (const std::invalid_argument& error) {
            return std::string(error.what());
        }
        return std::string();
    };
    const RasterGrid utm = grid(10, 10, 0.0, 0.0, 10.0);
    EXPECT_EQ(
        message({utm, grid(10, 10, 0.0, 0.0, 10.0, 32634), grid(10, 10, 0.0, 0.0, 10.0, 4326)}),
        "Files in different CRSs cannot be stacked: a.tif and b.tif, c.tif");
    RasterGrid rotated = utm;
    // This term shifts x with the row, which tilts the grid. The CRS is still that of the other
    // files, so the rotation is the one thing left to refuse.
    rotated.geotransform[2] = 0.5;
    EXPECT_EQ(message({utm, utm, rotated}),
              "Only north-up grids can be stacked; rotated or flipped: c.tif");
    RasterGrid bare = utm;
    // The numbers and the CRS stay filled in, so the refusal has to come from the flag.
    bare.has_geotransform = false;
    EXPECT_NE(message({bare, utm, utm}).find("Files without georeferencing"), std::string::npos);
}

}  // namespace
