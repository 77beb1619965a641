// Source inspection against GeoTIFFs written here with GDAL's own creation options.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <cpl_conv.h>
#include <cpl_string.h>
#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <ogr_spatialref.h>

#include "source/inspect_source.hpp"
#include "source/open_source_dataset.hpp"

namespace {

namespace fs = std::filesystem;
using gridmill::source::inspect_source;
using gridmill::source::parse_predictor;
using gridmill::source::SourceInfo;

// GDAL order: x origin, pixel width, row rotation, y origin, column rotation, pixel height. The
// negative height makes the raster north-up, with y falling by 30 per row.
constexpr std::array<double, 6> kUtmGeotransform{500000.0, 30.0, 0.0, 4600000.0, 0.0, -30.0};

// GDALClose also writes out pending data, so a file is complete once its DatasetPtr has gone out
// of scope. Tests that reopen a file depend on this.
struct DatasetCloser {
    void operator()(GDALDataset* dataset) const { GDALClose(dataset); }
};
using DatasetPtr = std::unique_ptr<GDALDataset, DatasetCloser>;

// Every sample of the small test rasters gets its own value, so a misplaced block shows.
uint16_t sample_value(int band, int x, int y) {
    // Values are distinct while x and y stay below 64 and the band below 16: band 1, y 2, x 3
    // gives 4096 + 128 + 3 = 4227. In wider rasters they repeat, as x 64 in row 0 equals x 0 in
    // row 1.
    return static_cast<uint16_t>(band * 4096 + y * 64 + x);
}

// The tests fill this by position, as in {20, 10, 2, GDT_UInt16, {}, true}, so the order of the
// fields must not change.
struct TiffSpec {
    int width = 0;
    int height = 0;
    int bands = 1;
    GDALDataType type = GDT_UInt16;
    std::vector<std::string> options;
    bool georeferenced = true;
};

// Creates the file, or overwrites one at the same path, and closes it on return. A failed ASSERT
// leaves only this function; the calling test goes on.
void write_tiff(const std::string& path, const TiffSpec& spec) {
    CPLStringList options;
    for (const std::string& option : spec.options) {
        options.AddString(option.c_str());
    }
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GTiff");
    DatasetPtr dataset(driver->Create(path.c_str(), spec.width, spec.height, spec.bands, spec.type,
                                      options.List()));
    ASSERT_TRUE(dataset) << path;
    if (spec.georeferenced) {
        std::array<double, 6> geotransform = kUtmGeotransform;
        dataset->SetGeoTransform(geotransform.data());
        OGRSpatialReference srs;
        // EPSG 32633 is WGS 84 / UTM zone 33N, the CRS that ReportsGeotransformAndCrs compares
        // with.
        srs.importFromEPSG(32633);
        dataset->SetSpatialRef(&srs);
    }
    // Holds one band at a time and is refilled for the next, row by row from the top.
    std::vector<uint16_t> values(static_cast<size_t>(spec.width) * spec.height);
    for (int band = 0; band < spec.bands; ++band) {
        for (int y = 0; y < spec.height; ++y) {
            for (int x = 0; x < spec.width; ++x) {
                values[static_cast<size_t>(y) * spec.width + x] = sample_value(band, x, y);
            }
        }
        // GDT_UInt16 describes the buffer, not the file: GDAL converts to the band's own type
        // while writing, so a Byte raster gets clamped values. GDAL numbers bands from 1, hence
        // band + 1.
        ASSERT_EQ(dataset->GetRasterBand(band + 1)->RasterIO(
                      GF_Write, 0, 0, spec.width, spec.height, values.data(), spec.width,
                      spec.height, GDT_UInt16, 0, 0, nullptr),
                  CE_None);
    }
}

// The message of the exception `call` throws, checked to be of type E.
template <typename E>
std::string message_of(const std::function<void()>& call) {
    // The handler for E comes first and also accepts types derived from E. Another standard
    // exception, or none at all, is recorded as a failure and gives an empty string, so the
    // caller's comparison then normally fails as well.
    try {
        call();
    } catch (const E& error) {
        return error.what();
    } catch (const std::exception& error) {
        ADD_FAILURE() << "unexpected exception type: " << error.what();
        return {};
    }
    ADD_FAILURE() << "no exception";
    return {};
}

// Gives each test its own temporary directory and removes it with its contents afterwards, so
// tests can reuse names such as scene.tif.
class InspectSource : public ::testing::Test {
  protected:
    void SetUp() override {
        GDALAllRegister();
        std::string pattern = (fs::temp_directory_path() / "gridmill-inspect-XXXXXX").string();
        // mkdtemp replaces the six X characters in place, so the string must be writable and holds
        // the real directory name only after this call.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        directory_ = pattern;
    }
    void TearDown() override { fs::remove_all(directory_); }

    std::string path(const std::string& name) const { return (directory_ / name).string(); }

    std::string write_text(const std::string& name, const std::string& text) const {
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before its path is returned.
        std::ofstream(path(name)) << text;
        return path(name);
    }

  private:
    fs::path directory_;
};

// What inspect_source should report for a layout. In the cases below a tiled source has
// rows_per_strip 1, and a striped one has its block height there.
struct ExpectedLayout {
    int block_x_size;
    int block_y_size;
    bool tiled;
    int rows_per_strip;
    const char* interleave;
    const char* compression;
    int predictor;
};

struct LayoutCase {
    const char* name;
    TiffSpec spec;
    ExpectedLayout expected;
};

// Creation options of a tiled or a striped layout, followed by `more`.
std::vector<std::string> tiles(int x, int y, std::vector<std::string> more = {}) {
    // Takes the options by value and puts the tiling ones in front of the caller's. TIFF wants
    // both tile sizes to be multiples of 16.
    more.insert(more.begin(), {"TILED=YES", "BLOCKXSIZE=" + std::to_string(x),
                               "BLOCKYSIZE=" + std::to_string(y)});
    return more;
}
std::vector<std::string> strips(int rows, std::vector<std::string> more = {}) {
    // Without TILED=YES, BLOCKYSIZE sets the number of rows in a strip, and a strip spans the full
    // width.
    more.insert(more.begin(), "BLOCKYSIZE=" + std::to_string(rows));
    return more;
}

TEST_F(InspectSource, DescribesEveryLayout) {
    // Whether a source counts as tiled follows from its block width against the raster width, not
    // from how it was created. Tiles of 32 on a raster 32 wide are expected as strips of 16 rows,
    // while one 32 x 32 tile over a raster 10 wide is still tiled. Single-band files report BAND
    // interleaving, and an absent predictor reads as 1.
    const LayoutCase cases[] = {
        {"striped 1000 wide, 16 rows per strip",
         {1000, 40, 1, GDT_Byte, strips(16, {"COMPRESS=DEFLATE"})},
         {1000, 16, false, 16, "BAND", "DEFLATE", 1}},
        {"tiled 512 x 512, 1000 wide",
         {1000, 20, 1, GDT_Byte, tiles(512, 512, {"COMPRESS=DEFLATE"})},
         {512, 512, true, 1, "BAND", "DEFLATE", 1}},
        {"tiles as wide as the raster are strips",
         {32, 40, 2, GDT_Int16, tiles(32, 16, {"INTERLEAVE=BAND"})},
         {32, 16, false, 16, "BAND", "NONE", 1}},
        {"raster smaller than one tile",
         {10, 9, 1, GDT_Float64, tiles(32, 32, {"COMPRESS=PACKBITS"})},
         {32, 32, true, 1, "BAND", "PACKBITS", 1}},
        {"pixel-interleaved, LZW, horizontal predictor",
         {45, 30, 3, GDT_UInt16, strips(7, {"INTERLEAVE=PIXEL", "COMPRESS=LZW", "PREDICTOR=2"})},
         {45, 7, false, 7, "PIXEL", "LZW", 2}},
        {"band-separate, ZSTD, floating-point predictor",
         {45, 30, 3, GDT_Float32,
          tiles(16, 16, {"INTERLEAVE=BAND", "COMPRESS=ZSTD", "PREDICTOR=3"})},
         {16, 16, true, 1, "BAND", "ZSTD", 3}},
        {"Int32, DEFLATE, horizontal predictor",
         {37, 21, 2, GDT_Int32,
          tiles(16, 32, {"INTERLEAVE=PIXEL", "COMPRESS=DEFLATE", "PREDICTOR=2"})},
         {16, 32, true, 1, "PIXEL", "DEFLATE", 2}},
        {"Float64, DEFLATE, floating-point predictor",
         {37, 21, 1, GDT_Float64, strips(5, {"COMPRESS=DEFLATE", "PREDICTOR=3"})},
         {37, 5, false, 5, "BAND", "DEFLATE", 3}},
        {"Byte, uncompressed",
         {37, 21, 4, GDT_Byte, strips(4, {"INTERLEAVE=BAND"})},
         {37, 4, false, 4, "BAND", "NONE", 1}},
    };
    for (const LayoutCase& test : cases) {
        SCOPED_TRACE(test.name);
        const std::string file = path("layout.tif");
        write_tiff(file, test.spec);
        const ExpectedLayout& expected = test.expected;

        const SourceInfo info = inspect_source(file);
        EXPECT_EQ(info.grid.width, test.spec.width);
        EXPECT_EQ(info.grid.height, test.spec.height);
        EXPECT_EQ(info.band_count, test.spec.bands);
        EXPECT_EQ(info.data_type, static_cast<int32_t>(test.spec.type));
        EXPECT_EQ(info.block_x_size, expected.block_x_size);
        EXPECT_EQ(info.block_y_size, expected.block_y_size);
        EXPECT_EQ(info.tiled, expected.tiled);
        EXPECT_EQ(info.rows_per_strip, expected.rows_per_strip);
        EXPECT_EQ(info.interleave, expected.interleave);
        EXPECT_EQ(info.compression, expected.compression);
        EXPECT_EQ(info.predictor, expected.predictor);
        // The next case writes to the same name, so the old file is cleared first.
        fs::remove(file);
    }
}

TEST_F(InspectSource, ReportsGeotransformAndCrs) {
    const std::string file = path("georeferenced.tif");
    write_tiff(file, {20, 10, 1, GDT_Byte, {}, true});

    const SourceInfo info = inspect_source(file);
    EXPECT_EQ(info.grid.geotransform, kUtmGeotransform);
    ASSERT_FALSE(info.grid.crs_wkt.empty());
    // The CRS is parsed and compared by meaning, because two WKT texts can differ and still
    // describe the same system.
    OGRSpatialReference reported;
    ASSERT_EQ(reported.importFromWkt(info.grid.crs_wkt.c_str()), OGRERR_NONE);
    OGRSpatialReference utm33n;
    utm33n.importFromEPSG(32633);
    EXPECT_TRUE(reported.IsSame(&utm33n));
}

TEST_F(InspectSource, FileWithoutGeoreferencingGetsGdalDefaultsAndNoCrs) {
    const std::string file = path("plain.tif");
    write_tiff(file, {20, 10, 1, GDT_Byte, {}, false});

    const SourceInfo info = inspect_source(file);
    // GDAL's own default transform (south-up unit pixels), not the record's north-up default.
    EXPECT_EQ(info.grid.geotransform, (std::array<double, 6>{0.0, 1.0, 0.0, 0.0, 0.0, 1.0}));
    // This flag is what separates GDAL's filler transform from one that is really stored in the
    // file.
    EXPECT_FALSE(info.grid.has_geotransform);
    EXPECT_EQ(info.grid.crs_wkt, "");
}

// Odd sizes halve unevenly, so the two axes' ratios differ; a rotated geotransform shows whether
// each term is scaled by its own axis.
TEST_F(InspectSource, DescribesEveryOverviewLevelAsGdalOpensIt) {
    const std::string file = path("pyramid.tif");
    // With factor 2 the 301 x 157 raster becomes 151 x 79, so x scales by 301/151 = 1.9934 and y
    // by 157/79 = 1.9873. Using one ratio for both axes, or the plain factor 2, would give a wrong
    // geotransform.
    write_tiff(file, {301, 157, 2, GDT_UInt16, tiles(64, 32, {"COMPRESS=DEFLATE"}), true});
    {
        // Opened for update so that the overviews go into the file itself. The surrounding block
        // closes the dataset, and with it writes the overviews, before the file is inspected.
        DatasetPtr dataset(GDALDataset::Open(file.c_str(), GDAL_OF_RASTER | GDAL_OF_UPDATE));
        ASSERT_TRUE(dataset);
        std::array<double, 6> rotated{500000.0, 30.0, 4.0, 4600000.0, 3.0, -30.0};
        dataset->SetGeoTransform(rotated.data());
        const int factors[] = {2, 4, 16};
        // A band count of 0 with a null list asks for overviews on all bands.
        ASSERT_EQ(dataset->BuildOverviews("AVERAGE", 3, factors, 0, nullptr, nullptr, nullptr),
                  CE_None);
    }
    const SourceInfo info = inspect_source(file);
    ASSERT_EQ(info.overviews.size(), 3u);
    for (int level = 0; level < 3; ++level) {
        SCOPED_TRACE(level);
        const SourceInfo& overview = info.overviews[size_t(level)];
        // The expected values come from GDAL opening the same level, so the test holds the record
        // to what a reader of that level will see.
        gridmill::source::DatasetPtr opened = gridmill::source::open_gdal_raster(file, level);
        ASSERT_TRUE(opened);
        std::array<double, 6> geotransform{};
        ASSERT_EQ(opened->GetGeoTransform(geotransform.data()), CE_None);
        EXPECT_EQ(overview.overview_level, level);
        EXPECT_EQ(overview.grid.width, opened->GetRasterXSize());
        EXPECT_EQ(overview.grid.height, opened->GetRasterYSize());
        EXPECT_EQ(overview.grid.geotransform, geotransform);
        EXPECT_EQ(overview.grid.crs_wkt, info.grid.crs_wkt);
        int block_x = 0;
        int block_y = 0;
        opened->GetRasterBand(1)->GetBlockSize(&block_x, &block_y);
        EXPECT_EQ(overview.block_x_size, block_x);
        EXPECT_EQ(overview.block_y_size, block_y);
        EXPECT_EQ(overview.compression, "DEFLATE");
        EXPECT_EQ(overview.band_types, info.band_types);
        // Overviews are listed on the full-resolution record only; they do not nest.
        EXPECT_TRUE(overview.overviews.empty());
    }
}

TEST_F(InspectSource, RecordsTheFileAndEveryBandsType) {
    const std::string file = path("scene.tif");
    write_tiff(file, {20, 10, 3, GDT_Int16, {}, true});
    const SourceInfo info = inspect_source(file);
    EXPECT_TRUE(info.grid.has_geotransform);
    EXPECT_EQ(info.band_types, (std::vector<int32_t>{GDT_Int16, GDT_Int16, GDT_Int16}));
    // A file on disk gets an identity record, which the replacement tests below rely on; a virtual
    // path gets none.
    ASSERT_TRUE(info.identity.has_value());
    EXPECT_EQ(info.identity->size, int64_t(fs::file_size(file)));
}

// A worker's dataset must be the inspected file: any replacement is reported, never read.
struct ReplacementCase {
    // Becomes part of the test name, so it may hold only letters, digits and underscores.
    const char* name;
    TiffSpec replacement;
};

class ReplacedSource : public InspectSource,
                       public ::testing::WithParamInterface<ReplacementCase> {};

TEST_P(ReplacedSource, WorkerOpenReportsTheChange) {
    const std::string file = path("scene.tif");
    write_tiff(file, {20, 10, 2, GDT_UInt16, {}, true});
    const SourceInfo info = inspect_source(file);
    // The unchanged file must open first; otherwise the exception expected below might have
    // nothing to do with the replacement.
    EXPECT_NO_THROW(gridmill::source::open_source_dataset(file, info, file));

    // The new file is written beside the old one and renamed over it, so the path leads to a
    // different file. For same_shape the dimensions, band count and type all agree, so comparing
    // the layout alone would miss the change.
    const std::string staging = path("staging.tif");
    write_tiff(staging, GetParam().replacement);
    fs::rename(staging, file);
    EXPECT_EQ(message_of<std::runtime_error>(
                  [&] { gridmill::source::open_source_dataset(file, info, file); }),
              "Source changed during execution: " + file);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReplacedSource,
    ::testing::Values(ReplacementCase{"same_shape", {20, 10, 2, GDT_UInt16, {}, true}},
                      ReplacementCase{"fewer_bands", {20, 10, 1, GDT_UInt16, {}, true}},
                      ReplacementCase{"other_size", {21, 10, 2, GDT_UInt16, {}, true}},
                      ReplacementCase{"other_type", {20, 10, 2, GDT_Int16, {}, true}}),
    [](const auto& info) { return std::string(info.param.name); });

// GDAL keeps /vsimem files in memory, where the operating system has no file to identify. Going
// from 2 bands to 1 is still noticed, because the layout no longer matches the record.
TEST_F(InspectSource, VirtualPathsAreCheckedByLayoutOnly) {
    const std::string file = "/vsimem/gridmill-inspect-layout.tif";
    write_tiff(file, {20, 10, 2, GDT_UInt16, {}, true});
    const SourceInfo info = inspect_source(file);
    EXPECT_FALSE(info.identity.has_value());
    EXPECT_NO_THROW(gridmill::source::open_source_dataset(file, info, file));
    write_tiff(file, {20, 10, 1, GDT_UInt16, {}, true});
    EXPECT_EQ(message_of<std::runtime_error>(
                  [&] { gridmill::source::open_source_dataset(file, info, file); }),
              "Source changed during execution: " + file);
    // The fixture deletes only its directory on disk, so the in-memory file has to be removed by
    // hand.
    VSIUnlink(file.c_str());
}

// A file that has vanished since inspection gives the open error, not the message about a changed
// source.
TEST_F(InspectSource, WorkerOpenOfAMissingFileFails) {
    const std::string file = path("gone.tif");
    write_tiff(file, {20, 10, 1, GDT_Byte, {}, true});
    const SourceInfo info = inspect_source(file);
    fs::remove(file);
    EXPECT_EQ(message_of<std::runtime_error>(
                  [&] { gridmill::source::open_source_dataset(file, info, file); }),
              "Open failed: " + file);
}

// This VRT carries no IMAGE_STRUCTURE metadata, so the values expected for interleave, compression
// and predictor can only be defaults.
TEST_F(InspectSource, MissingImageStructureItemsFallBackToDefaults) {
    const std::string file = write_text("plain.vrt",
                                        R"(<VRTDataset rasterXSize="12" rasterYSize="7">
             <VRTRasterBand dataType="Int16" band="1"/>
           </VRTDataset>)");

    const SourceInfo info = inspect_source(file);
    EXPECT_EQ(info.interleave, "BAND");
    EXPECT_EQ(info.compression, "NONE");
    EXPECT_EQ(info.predictor, 1);
    EXPECT_EQ(info.data_type, static_cast<int32_t>(GDT_Int16));
    EXPECT_EQ((std::array{info.grid.width, info.grid.height}), (std::array{12, 7}));
}

// The three values go into the XML as they are, without escaping, so they must not contain
// characters such as < or &.
std::string vrt_with_structure(const std::string& interleave, const std::string& compression,
                               const std::string& predictor) {
    return R"(<VRTDataset rasterXSize="12" rasterYSize="7">
                <Metadata domain="IMAGE_STRUCTURE">
                  <MDI key="INTERLEAVE">)" +
           interleave + R"(</MDI>
                  <MDI key="COMPRESSION">)" +
           compression + R"(</MDI>
                  <MDI key="PREDICTOR">)" +
           predictor + R"(</MDI>
                </Metadata>
                <VRTRasterBand dataType="Byte" band="1"/>
              </VRTDataset>)";
}

// Interleave and compression keep their spelling and case. Only the predictor is converted, and '
// 2abc' gives 2 because leading blanks are skipped and reading stops at the first character that
// is no digit.
TEST_F(InspectSource, ImageStructureItemsAreKeptAsReported) {
    const std::string file =
        write_text("structure.vrt", vrt_with_structure("pixel", "Lerc", " 2abc"));

    const SourceInfo info = inspect_source(file);
    EXPECT_EQ(info.interleave, "pixel");
    EXPECT_EQ(info.compression, "Lerc");
    EXPECT_EQ(info.predictor, 2);
}

// Unlike a missing predictor, which falls back to 1, one that is present but unreadable makes the
// whole inspection fail.
TEST_F(InspectSource, MalformedPredictorRaises) {
    const std::string letters =
        write_text("letters.vrt", vrt_with_structure("BAND", "NONE", "abc"));
    const std::string huge =
        write_text("huge.vrt", vrt_with_structure("BAND", "NONE", "99999999999"));

    EXPECT_EQ(message_of<std::invalid_argument>([&] { inspect_source(letters); }),
              "invalid stoi argument");
    EXPECT_EQ(message_of<std::out_of_range>([&] { inspect_source(huge); }),
              "stoi argument out of range");
}

TEST_F(InspectSource, UnopenablePathNamesThePath) {
    const std::string missing = path("missing.tif");
    const std::string text = write_text("notes.txt", "not a raster\n");

    const std::string folder = path("folder.tif");
    ASSERT_TRUE(std::filesystem::create_directory(folder));
    // Each reason is added after the path, which tells apart three failures: nothing there, a file
    // that is no raster, and a directory despite its .tif name.
    const std::pair<std::string, std::string> cases[] = {
        {missing, "No such file or directory"},
        {text, "not a raster GDAL can read"},
        {folder, "is a directory"},
    };
    for (const auto& [file, reason] : cases) {
        EXPECT_EQ(message_of<std::runtime_error>([&] { inspect_source(file); }),
                  "Cannot open: " + file + ": " + reason);
    }
}

TEST_F(InspectSource, SourceWithoutBandsRaises) {
    // The netCDF driver is optional in GDAL builds, so its absence skips the test instead of
    // failing it.
    GDALDriver* netcdf = GetGDALDriverManager()->GetDriverByName("netCDF");
    if (netcdf == nullptr) {
        GTEST_SKIP() << "GDAL has no netCDF driver";
    }
    // A file holding two variables opens as a container of subdatasets, with no bands of its own.
    const std::string file = path("two-variables.nc");
    {
        // The block ends before the file is reopened, so that both arrays are on disk by then.
        DatasetPtr dataset(netcdf->CreateMultiDimensional(file.c_str(), nullptr, nullptr));
        ASSERT_TRUE(dataset);
        const auto group = dataset->GetRootGroup();
        const std::vector dimensions{group->CreateDimension("y", "", "", 4),
                                     group->CreateDimension("x", "", "", 5)};
        for (const char* name : {"a", "b"}) {
            ASSERT_TRUE(
                group->CreateMDArray(name, dimensions, GDALExtendedDataType::Create(GDT_Float32)));
        }
    }
    // Confirms the premise: GDAL opens this file but finds 0 bands, so the error below comes from
    // the band check and not from a failed open.
    ASSERT_EQ(DatasetPtr(GDALDataset::Open(file.c_str(), GDAL_OF_RASTER))->GetRasterCount(), 0);

    EXPECT_EQ(message_of<std::runtime_error>([&] { inspect_source(file); }),
              "Source has no bands: " + file);
}

enum class Outcome { Value, InvalidArgument, OutOfRange };

// The value is compared only when the outcome is Value; the 0 in the other rows is filler.
struct PredictorCase {
    const char* text;
    Outcome outcome;
    int32_t value;
};

// Turns a call's result or exception into a value, so that parse_predictor and std::stoi can be
// compared row by row. On an exception the output argument keeps its earlier content, and other
// exception types pass through.
template <typename Parse>
Outcome outcome_of(Parse parse, const std::string& text, int32_t& value) {
    try {
        value = parse(text);
        return Outcome::Value;
    } catch (const std::invalid_argument&) {
        return Outcome::InvalidArgument;
    } catch (const std::out_of_range&) {
        return Outcome::OutOfRange;
    }
}

TEST(ParsePredictor, ConvertsLikeStoiWithFixedMessages) {
    constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
    constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
    // '0x10' gives 0 because base 10 reading stops at the x. The limits of int32_t are accepted,
    // and one step beyond on either side is out of range. The 26-digit number is too large even
    // for 64 bits, so it also tests overflow during the conversion itself.
    const PredictorCase cases[] = {
        {"2", Outcome::Value, 2},
        {" 3", Outcome::Value, 3},
        {"\t\n 1", Outcome::Value, 1},
        {"2abc", Outcome::Value, 2},
        {"+2", Outcome::Value, 2},
        {"-1", Outcome::Value, -1},
        {"007", Outcome::Value, 7},
        {"0x10", Outcome::Value, 0},
        {"2147483647", Outcome::Value, kMax},
        {"-2147483648", Outcome::Value, kMin},
        {"abc", Outcome::InvalidArgument, 0},
        {"", Outcome::InvalidArgument, 0},
        {"  ", Outcome::InvalidArgument, 0},
        {"-", Outcome::InvalidArgument, 0},
        {"x2", Outcome::InvalidArgument, 0},
        {"99999999999", Outcome::OutOfRange, 0},
        {"2147483648", Outcome::OutOfRange, 0},
        {"-2147483649", Outcome::OutOfRange, 0},
        {"99999999999999999999999999", Outcome::OutOfRange, 0},
    };
    for (const PredictorCase& test : cases) {
        SCOPED_TRACE(std::string("text \"") + test.text + "\"");
        int32_t value = 0;
        int32_t stoi_value = 0;
        const Outcome outcome = outcome_of(parse_predictor, test.text, value);
        // The lambda picks one overload of std::stoi and supplies its default arguments, which a
        // bare function name could not do as a template argument.
        const Outcome stoi_outcome = outcome_of(
            [](const std::string& text) { return std::stoi(text); }, test.text, stoi_value);
        EXPECT_EQ(outcome, test.outcome);
        // Holding stoi to the same table shows that the expected outcomes really are its
        // behaviour.
        EXPECT_EQ(stoi_outcome, test.outcome);
        if (test.outcome == Outcome::Value) {
            EXPECT_EQ(value, test.value);
            EXPECT_EQ(stoi_value, test.value);
        }
        // Only parse_predictor's text is checked, since the wording of stoi's own exceptions
        // depends on the standard library.
        if (test.outcome == Outcome::InvalidArgument) {
            EXPECT_EQ(message_of<std::invalid_argument>([&] { parse_predictor(test.text); }),
                      "invalid stoi argument");
        }
        if (test.outcome == Outcome::OutOfRange) {
            EXPECT_EQ(message_of<std::out_of_range>([&] { parse_predictor(test.text); }),
                      "stoi argument out of range");
        }
    }
}

}  // namespace
