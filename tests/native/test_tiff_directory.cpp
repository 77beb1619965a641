// The TIFF directory reader against GeoTIFFs written by GDAL in every layout it writes, checked
// against GDAL's own view of the same bytes; where GDAL's view differs from the file (strip
// chopping), against what the file holds by construction.

#include <gtest/gtest.h>

#include <cpl_string.h>
#include <gdal_priv.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "gdal_tiff_view.hpp"
#include "memory_byte_source.hpp"
#include "source/tiff_directory.hpp"
#include "source/tiff_ifd.hpp"

namespace {

using gridmill::source::MemoryByteSource;
using gridmill::source::read_tiff_directory;
using gridmill::source::read_tiff_ifd;
using gridmill::source::read_tiff_overview_directory;
using gridmill::source::TiffDirectory;
using tiff_test::DatasetPtr;
using tiff_test::gdal_view;
using tiff_test::GdalView;
using tiff_test::vsimem_bytes;

// Which pixels a test writes: all, only the first block's (the rest stays sparse), or none.
enum class Written { all, first_block, none };

// Filled by position in the tables below, so the order of the fields matters. The name becomes
// part of both the file path and the test name: it must be unique and made of letters, digits and
// underscores.
struct Layout {
    std::string name;
    int width = 100;
    int height = 90;
    int bands = 3;
    GDALDataType type = GDT_Byte;
    std::vector<std::string> options;
    Written written = Written::all;
    bool palette = false;
};

// Lets GoogleTest print a failing parameter by name instead of as raw bytes. It has to sit in the
// namespace of Layout to be found.
std::ostream& operator<<(std::ostream& out, const Layout& layout) {
    return out << layout.name;
}

// Compares whole option strings, so an option has to be spelled exactly as the expectations spell
// it, for example TILED=YES.
bool has_option(const Layout& layout, const std::string& option) {
    return std::find(layout.options.begin(), layout.options.end(), option) != layout.options.end();
}

// Writes the layout to /vsimem/ with GDAL and returns the path. Samples are never 0, so that
// SPARSE_OK leaves out only the blocks that were never written.
std::string write_layout(const Layout& layout) {
    const std::string path = "/vsimem/gridmill-tiff-directory-" + layout.name + ".tif";
    CPLStringList options;
    for (const std::string& option : layout.options) {
        options.AddString(option.c_str());
    }
    // The driver is looked up by name and used at once, so GDALAllRegister must have run before
    // this function is called.
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GTiff");
    DatasetPtr dataset(driver->Create(path.c_str(), layout.width, layout.height, layout.bands,
                                      layout.type, options.List()));
    // ASSERT_TRUE cannot be used in a function that returns a value, so the failure is recorded
    // here and the early return below keeps the null dataset from being used.
    EXPECT_TRUE(dataset) << layout.name;
    if (!dataset) {
        return path;
    }
    // The colour table is what makes GDAL report the band as palette-indexed, which photometric_of
    // turns into code 3 and has_color_map is checked against.
    if (layout.palette) {
        GDALColorTable table;
        const GDALColorEntry grey{128, 128, 128, 255};
        table.SetColorEntry(1, &grey);
        dataset->GetRasterBand(1)->SetColorTable(&table);
    }
    int block_width = 0;
    int block_height = 0;
    dataset->GetRasterBand(1)->GetBlockSize(&block_width, &block_height);
    // For a partial write the region is the first block, cut to the raster where the block is
    // larger. A 32 by 32 tile of the 100 by 90 raster is written whole, while a strip is as wide
    // as the raster.
    const int width =
        layout.written == Written::all ? layout.width : std::min(layout.width, block_width);
    const int height =
        layout.written == Written::all ? layout.height : std::min(layout.height, block_height);
    if (layout.written == Written::none) {
        return path;
    }
    // One buffer serves all bands in turn, and RasterIO converts its doubles to the type of the
    // file.
    std::vector<double> values(static_cast<size_t>(width) * height);
    for (int band = 1; band <= layout.bands; ++band) {
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                // The remainder keeps samples between 1 and 200, which fits the types used here,
                // down to Byte. The first pixel of band 1 is 1 + 37 = 38, and the factors make
                // neighbours and bands differ.
                values[static_cast<size_t>(y) * width + x] = 1 + (band * 37 + x * 3 + y * 7) % 200;
            }
        }
        // Every band gets the region, so a partial write fills one block per band when bands are
        // stored apart, and one shared block when samples are together.
        EXPECT_EQ(
            dataset->GetRasterBand(band)->RasterIO(GF_Write, 0, 0, width, height, values.data(),
                                                   width, height, GDT_Float64, 0, 0, nullptr),
            CE_None);
    }
    // The callers read the file's bytes by this path, so the dataset has to be closed by then; it
    // is, as the handle goes out of scope here.
    return path;
}

// The TIFF Compression code of GDAL's COMPRESSION item (absent when uncompressed).
uint16_t compression_code(const GdalView& view) {
    // GDAL leaves the item out for uncompressed files, for which the TIFF code is 1.
    const auto item = view.image_structure.find("COMPRESSION");
    if (item == view.image_structure.end()) {
        return 1;
    }
    if (item->second == "LZW")
        return 5;
    // GDAL names the colour space for JPEG blocks stored as YCbCr, but the compression code is the
    // same. The colour space is checked separately through photometric_of.
    if (item->second == "JPEG" || item->second == "YCbCr JPEG")
        return 7;
    if (item->second == "DEFLATE")
        return 8;
    if (item->second == "PACKBITS")
        return 32773;
    if (item->second == "ZSTD")
        return 50000;
    // A new compression in the layouts has to be added above. Until then the test fails with the
    // name GDAL gave, and 0 is no valid code to match by chance.
    ADD_FAILURE() << "unexpected COMPRESSION " << item->second;
    return 0;
}

uint16_t bits_of(GDALDataType type) {
    return static_cast<uint16_t>(GDALGetDataTypeSizeBits(type));
}

// SampleFormat: 3 floating point, 2 signed integer, 1 unsigned integer.
uint16_t sample_format_of(GDALDataType type) {
    // Floating-point types count as signed too, so they have to be sorted out before the signed
    // test.
    if (GDALDataTypeIsFloating(type))
        return 3;
    return GDALDataTypeIsSigned(type) ? 2 : 1;
}

// PhotometricInterpretation as GDAL shows it: YCbCr as the source colour space of JPEG blocks it
// delivers as RGB, the others as the colour interpretation of the first band.
uint16_t photometric_of(const GdalView& view) {
    // This has to come before the band colours: GDAL converts such blocks to RGB and calls the
    // first band red, which would give 2 although the file says 6.
    const auto colour_space = view.image_structure.find("SOURCE_COLOR_SPACE");
    if (colour_space != view.image_structure.end() && colour_space->second == "YCbCr") {
        return 6;
    }
    switch (view.first_band_colour) {
        case GCI_RedBand:
            return 2;
        case GCI_PaletteIndex:
            return 3;
        default:
            return 1;
    }
}

// The directory's block tables against GDAL's, plane by plane: with samples together the file has
// one plane, which GDAL shows as the first band's blocks.
void expect_tables_match(const TiffDirectory& directory, const GdalView& view) {
    // Planar configuration 2 stores each sample in blocks of its own, so the tables hold one run
    // of blocks per band. Otherwise a block carries all samples and there is a single run.
    const size_t planes = directory.planar_configuration == 2 ? directory.samples_per_pixel : 1;
    const size_t per_plane = view.blocks.front().size();
    // The sizes must agree before the loops index the tables. A failed assertion leaves this
    // helper but not the calling test.
    ASSERT_EQ(directory.offsets.size(), planes * per_plane);
    ASSERT_EQ(directory.byte_counts.size(), planes * per_plane);
    for (size_t plane = 0; plane < planes; ++plane) {
        for (size_t block = 0; block < per_plane; ++block) {
            // The file lists all blocks of one plane before those of the next. A 100 by 90 raster
            // in 32 by 32 tiles has 4 * 3 = 12 blocks per plane, so block 5 of the second plane is
            // entry 17. Blocks never written are compared as well, by the zeros that stand for
            // them.
            const size_t index = plane * per_plane + block;
            EXPECT_EQ(directory.offsets[index], view.blocks[plane][block].offset) << index;
            EXPECT_EQ(directory.byte_counts[index], view.blocks[plane][block].size) << index;
        }
    }
}

class GdalLayouts : public ::testing::TestWithParam<Layout> {
  protected:
    // Runs once before the first layout, as write_layout and gdal_view both need the GTiff driver.
    static void SetUpTestSuite() { GDALAllRegister(); }
};

TEST_P(GdalLayouts, DirectoryMatchesGdalsView) {
    const Layout& layout = GetParam();
    const std::string path = write_layout(layout);
    // The reader under test works on the bytes in memory, and the source counts its reads for the
    // check further down.
    const MemoryByteSource source(path, vsimem_bytes(path));
    const GdalView view = gdal_view(path);
    // Stops here if the band count is off, since the expectations below are sized by it.
    ASSERT_EQ(view.bands, layout.bands);

    const TiffDirectory directory = read_tiff_directory(source);
    // Byte order, BigTIFF and tiling are checked against the creation options, not GDAL's view. A
    // layout that leaves an option out therefore expects false.
    EXPECT_EQ(directory.big_endian, has_option(layout, "ENDIANNESS=BIG"));
    EXPECT_EQ(directory.big_tiff, has_option(layout, "BIGTIFF=YES"));
    EXPECT_EQ(directory.tiled, has_option(layout, "TILED=YES"));
    EXPECT_EQ(directory.width, static_cast<uint32_t>(view.width));
    EXPECT_EQ(directory.height, static_cast<uint32_t>(view.height));
    EXPECT_EQ(directory.samples_per_pixel, view.bands);
    // The file stores one value per sample, so a file of three UInt16 bands must give three
    // entries of 16, not a single one.
    EXPECT_EQ(directory.bits_per_sample, std::vector<uint16_t>(view.bands, bits_of(view.type)));
    EXPECT_EQ(directory.sample_format,
              std::vector<uint16_t>(view.bands, sample_format_of(view.type)));
    // With one band both arrangements describe the same bytes, so there is nothing to compare.
    if (view.bands > 1) {
        EXPECT_EQ(directory.planar_configuration,
                  view.image_structure.at("INTERLEAVE") == "PIXEL" ? 1 : 2);
    }
    EXPECT_EQ(directory.compression, compression_code(view));
    // GDAL reports a predictor where one is in use; a missing item means 1, which is no
    // prediction.
    const auto predictor = view.image_structure.find("PREDICTOR");
    EXPECT_EQ(directory.predictor,
              predictor == view.image_structure.end() ? 1 : std::stoi(predictor->second));
    EXPECT_EQ(directory.photometric, photometric_of(view));
    EXPECT_EQ(directory.has_color_map, view.has_color_table);
    EXPECT_EQ(directory.fill_order, 1);
    EXPECT_EQ(directory.block_width, static_cast<uint32_t>(view.block_width));
    EXPECT_EQ(directory.block_height, static_cast<uint32_t>(view.block_height));
    expect_tables_match(directory, view);
    // Every table is read in one go: header, directory, then one read per value
    // array stored outside its entry.
    EXPECT_LE(source.reads(), 2u + 6u);
    VSIUnlink(path.c_str());
}

// Describes the files without writing any, so it needs no GDAL driver. 100 by 90 is no multiple of
// 32: the last tile column covers 4 pixels and the last tile row 26, which exercises padded tiles
// and a short last strip.
std::vector<Layout> gdal_layouts() {
    const std::vector<std::string> tiles = {"TILED=YES", "BLOCKXSIZE=32", "BLOCKYSIZE=32"};
    // Takes the base list by value, so adding options for one layout leaves the shared list
    // unchanged for the next.
    const auto with = [](std::vector<std::string> options, std::vector<std::string> more) {
        options.insert(options.end(), more.begin(), more.end());
        return options;
    };
    const std::vector<std::string> strips = {"BLOCKYSIZE=32"};
    // Several entries guard against shortcuts. A tile as wide as the raster must still count as
    // tiled, so tiling cannot be told from the block width. Rasters smaller than a block must keep
    // the block size the file declares. The big-endian entries cover the wider BigTIFF fields too,
    // and the sparse ones leave zeros in the tables.
    return {
        {"strips_pixel", 100, 90, 3, GDT_Byte, with(strips, {"INTERLEAVE=PIXEL"})},
        {"strips_band", 100, 90, 3, GDT_Byte, with(strips, {"INTERLEAVE=BAND"})},
        {"tiles_pixel", 100, 90, 3, GDT_Byte, with(tiles, {"INTERLEAVE=PIXEL"})},
        {"tiles_band", 100, 90, 3, GDT_Byte, with(tiles, {"INTERLEAVE=BAND"})},
        {"deflate", 100, 90, 3, GDT_Byte, with(tiles, {"COMPRESS=DEFLATE"})},
        {"lzw_strips", 100, 90, 3, GDT_Byte, with(strips, {"COMPRESS=LZW", "INTERLEAVE=BAND"})},
        {"zstd", 100, 90, 3, GDT_UInt16, with(tiles, {"COMPRESS=ZSTD"})},
        {"packbits", 100, 90, 3, GDT_Byte, with(strips, {"COMPRESS=PACKBITS"})},
        {"jpeg", 100, 90, 3, GDT_Byte, with(tiles, {"COMPRESS=JPEG", "INTERLEAVE=PIXEL"})},
        {"jpeg_ycbcr", 100, 90, 3, GDT_Byte, with(tiles, {"COMPRESS=JPEG", "PHOTOMETRIC=YCBCR"})},
        {"lzw_predictor_2", 100, 90, 3, GDT_UInt16, with(tiles, {"COMPRESS=LZW", "PREDICTOR=2"})},
        {"deflate_predictor_3", 100, 90, 3, GDT_Float32,
         with(strips, {"COMPRESS=DEFLATE", "PREDICTOR=3", "INTERLEAVE=BAND"})},
        {"zstd_predictor_2", 100, 90, 1, GDT_Int16, with(tiles, {"COMPRESS=ZSTD", "PREDICTOR=2"})},
        {"int16", 100, 90, 1, GDT_Int16, strips},
        {"uint16", 100, 90, 3, GDT_UInt16, with(tiles, {"INTERLEAVE=BAND"})},
        {"uint32", 100, 90, 1, GDT_UInt32, tiles},
        {"int32", 100, 90, 3, GDT_Int32, with(strips, {"INTERLEAVE=PIXEL"})},
        {"float32", 100, 90, 1, GDT_Float32, with(tiles, {"COMPRESS=DEFLATE"})},
        {"float64", 100, 90, 3, GDT_Float64, with(strips, {"COMPRESS=LZW", "PREDICTOR=3"})},
        {"bigtiff_tiles", 100, 90, 3, GDT_Byte, with(tiles, {"BIGTIFF=YES"})},
        {"bigtiff_strips_band", 100, 90, 3, GDT_UInt16,
         with(strips, {"BIGTIFF=YES", "INTERLEAVE=BAND"})},
        {"big_endian_tiles", 100, 90, 3, GDT_Int16,
         with(tiles, {"ENDIANNESS=BIG", "COMPRESS=DEFLATE"})},
        {"big_endian_strips", 100, 90, 1, GDT_Float64, with(strips, {"ENDIANNESS=BIG"})},
        {"big_endian_bigtiff_band", 100, 90, 3, GDT_UInt32,
         with(tiles, {"ENDIANNESS=BIG", "BIGTIFF=YES", "INTERLEAVE=BAND"})},
        {"tile_as_wide_as_raster",
         128,
         90,
         3,
         GDT_Byte,
         {"TILED=YES", "BLOCKXSIZE=128", "BLOCKYSIZE=32"}},
        {"smaller_than_a_tile", 10, 9, 3, GDT_Byte, {"TILED=YES"}},
        {"smaller_than_a_strip", 10, 9, 3, GDT_Byte, {"BLOCKYSIZE=16"}},
        {"one_default_strip", 10, 9, 1, GDT_Float32, {}},
        {"palette", 100, 90, 1, GDT_Byte, strips, Written::all, true},
        {"sparse_tiles", 100, 90, 3, GDT_Byte, with(tiles, {"SPARSE_OK=TRUE", "INTERLEAVE=BAND"}),
         Written::first_block},
        {"sparse_strips", 100, 90, 3, GDT_UInt16, with(strips, {"SPARSE_OK=TRUE"}),
         Written::first_block},
        {"sparse_nothing_written", 100, 90, 1, GDT_Byte, with(tiles, {"SPARSE_OK=TRUE"}),
         Written::none},
    };
}

// The layout name replaces the running number in the test name, so a failure points straight to
// its layout.
INSTANTIATE_TEST_SUITE_P(TiffDirectory, GdalLayouts, ::testing::ValuesIn(gdal_layouts()),
                         [](const auto& info) { return info.param.name; });

// GDAL reads a single uncompressed strip above 8192 bytes as many small strips of its own making
// ("strip chopping"); the file still holds one strip, which is what the directory says.
TEST(TiffDirectory, SingleLargeStripIsOneStripWhereGdalChopsIt) {
    // A plain TEST does not run the set-up of the GdalLayouts fixture, so the drivers are
    // registered here. Registering them again does no harm.
    GDALAllRegister();
    // The strip height equals the raster height, so the file holds one uncompressed strip of 4000
    // * 2001 = 8004000 bytes, far above the chopping limit.
    const Layout layout{"single_large_strip", 4000, 2001, 1, GDT_Byte, {"BLOCKYSIZE=2001"}};
    const std::string path = write_layout(layout);
    const MemoryByteSource source(path, vsimem_bytes(path));
    const GdalView view = gdal_view(path);
    // These checks on GDAL's view make sure the strip really was chopped. Without that, the
    // comparison below would prove nothing about the difference between view and file.
    ASSERT_EQ(view.block_width, 4000);
    ASSERT_EQ(view.block_height, 2);  // 8000 bytes, the most rows within 8192 bytes
    const std::vector<tiff_test::GdalBlock>& chopped = view.blocks.front();
    // 2001 rows in strips of 2 make 1000 full strips and one of a single row.
    ASSERT_EQ(chopped.size(), 1001u);
    EXPECT_EQ(chopped.back().size, 4000u);  // the last chopped strip is one row

    const TiffDirectory directory = read_tiff_directory(source);
    EXPECT_FALSE(directory.tiled);
    EXPECT_EQ(directory.block_width, 4000u);
    EXPECT_EQ(directory.block_height, 2001u);
    ASSERT_EQ(directory.offsets.size(), 1u);
    ASSERT_EQ(directory.byte_counts.size(), 1u);
    // The one strip holds every pixel uncompressed and spans all of GDAL's chopped strips.
    EXPECT_EQ(directory.byte_counts[0], 4000u * 2001u);
    EXPECT_EQ(directory.offsets[0], chopped.front().offset);
    // The chopped strips are slices of the same bytes: 1000 * 8000 + 4000 is again 8004000, so
    // both views must end at the same byte.
    EXPECT_EQ(directory.offsets[0] + directory.byte_counts[0],
              chopped.back().offset + chopped.back().size);
    VSIUnlink(path.c_str());
}

// More than 100 000 tiles: each table is converted from one read, however long it is.
TEST(TiffDirectory, HundredThousandTilesAreReadWithOneReadPerTable) {
    GDALAllRegister();
    // 5120 / 16 = 320 tiles along each side, 102400 in all. With the rest left sparse the file
    // holds the pixels of one tile, so it consists almost entirely of the two tables.
    const Layout layout{"many_tiles",
                        5120,
                        5120,
                        1,
                        GDT_Byte,
                        {"TILED=YES", "BLOCKXSIZE=16", "BLOCKYSIZE=16", "SPARSE_OK=TRUE"},
                        Written::first_block};
    const std::string path = write_layout(layout);
    const MemoryByteSource source(path, vsimem_bytes(path));

    const TiffDirectory directory = read_tiff_directory(source);
    ASSERT_EQ(directory.offsets.size(), 320u * 320u);
    ASSERT_EQ(directory.byte_counts.size(), 320u * 320u);
    // An exact count, unlike the upper bound used for the layouts: with one band the other values
    // fit inside their directory entries and need no read of their own.
    EXPECT_EQ(source.reads(), 2u + 2u);  // header, directory, the two tables

    DatasetPtr dataset(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
    ASSERT_TRUE(dataset);
    GDALRasterBand& band = *dataset->GetRasterBand(1);
    // One tile was written, so comparing its place with GDAL's and counting zeros for the rest
    // covers both tables without asking GDAL about 102400 blocks.
    EXPECT_EQ(directory.offsets[0], tiff_test::tiff_item(band, "BLOCK_OFFSET_0_0"));
    EXPECT_EQ(directory.byte_counts[0], tiff_test::tiff_item(band, "BLOCK_SIZE_0_0"));
    EXPECT_NE(directory.offsets[0], 0u);
    // A tile never written has offset 0 and size 0. The count also shows that no entry was shifted
    // or filled with stray data.
    EXPECT_EQ(std::count(directory.offsets.begin(), directory.offsets.end(), 0u), 320 * 320 - 1);
    EXPECT_EQ(std::count(directory.byte_counts.begin(), directory.byte_counts.end(), 0u),
              320 * 320 - 1);
    // The handle is closed before its file is removed from /vsimem/.
    dataset.reset();
    VSIUnlink(path.c_str());
}

// A file with a transparency mask and two overview levels (each with its own mask): each level is
// found by its size, as GDAL stores it; masks and the full resolution are not overviews.
TEST(TiffDirectory, OverviewsAreFoundBySizeAndMasksPassedOver) {
    GDALAllRegister();
    const Layout layout{"overviews", 300,      200,
                        1,           GDT_Byte, {"TILED=YES", "BLOCKXSIZE=64", "BLOCKYSIZE=64"}};
    const std::string path = write_layout(layout);
    {
        // Opened for update so that the overviews go into the file itself and not into a file
        // beside it. The inner scope closes the dataset, so that the new directories are in the
        // file when its bytes are taken.
        DatasetPtr dataset(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_UPDATE));
        ASSERT_TRUE(dataset);
        ASSERT_EQ(dataset->CreateMaskBand(GMF_PER_DATASET), CE_None);
        // The levels measure 150 by 100 and 75 by 50 pixels, the sizes the reader is asked for
        // below.
        const int factors[] = {2, 4};
        ASSERT_EQ(dataset->BuildOverviews("NEAREST", 2, factors, 0, nullptr, nullptr, nullptr),
                  CE_None);
    }
    // Kept modifiable because the link between two directories is overwritten further down.
    std::vector<uint8_t> bytes = vsimem_bytes(path);
    DatasetPtr dataset(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
    GDALRasterBand& band = *dataset->GetRasterBand(1);
    ASSERT_EQ(band.GetOverviewCount(), 2);
    const MemoryByteSource source(path, bytes);
    for (int level = 0; level < 2; ++level) {
        GDALRasterBand& overview = *band.GetOverview(level);
        const std::optional<TiffDirectory> directory = read_tiff_overview_directory(
            source, uint32_t(overview.GetXSize()), uint32_t(overview.GetYSize()));
        ASSERT_TRUE(directory) << level;
        EXPECT_EQ(directory->width, uint32_t(overview.GetXSize()));
        EXPECT_EQ(directory->samples_per_pixel, 1);
        // A mask directory can have the same size and also one sample, so the place of the first
        // block is what proves that the image level was found and not its mask.
        EXPECT_EQ(directory->offsets.front(), tiff_test::tiff_item(overview, "BLOCK_OFFSET_0_0"));
    }
    // The full-resolution image has exactly this size but does not count as an overview. The next
    // line asks for a size no directory has, which gives an empty result and no error.
    EXPECT_FALSE(read_tiff_overview_directory(source, 300, 200));
    EXPECT_FALSE(read_tiff_overview_directory(source, 1, 1));

    // A chain that loops back to its second directory ends where it would repeat itself.
    const gridmill::source::TiffHeader header = gridmill::source::read_tiff_header(source);
    // Follows the links from the first directory and notes where each one starts. A link of 0
    // marks the end of the chain and stops the loop.
    std::vector<uint64_t> starts{header.first_directory};
    while (const uint64_t next = read_tiff_ifd(source, header, starts.back()).next) {
        starts.push_back(next);
    }
    // With at least three directories the last one is not the second, so linking it back forms a
    // loop over several directories and not one that points to itself.
    ASSERT_GE(starts.size(), 3u);
    const uint64_t entries = read_tiff_ifd(source, header, starts.back()).entries.size();
    // A classic TIFF directory is a 2-byte entry count, 12 bytes per entry and then the link to
    // the next directory. One at byte 1000 with 15 entries has its link at 1000 + 2 + 180 = 1182.
    // BigTIFF uses wider fields, so this sum holds for classic files alone.
    const uint64_t next_field = starts.back() + 2 + entries * 12;
    // Links in a classic file are 4 bytes wide; copying the 8-byte value would overwrite whatever
    // follows the link.
    const uint32_t loop = uint32_t(starts[1]);
    std::memcpy(bytes.data() + next_field, &loop, sizeof(loop));  // little-endian, as GDAL wrote
    const MemoryByteSource looping(path, bytes);
    // No directory has this size, so the search has to walk the entire chain. It would never
    // return if the reader did not notice a directory it had already visited.
    EXPECT_FALSE(read_tiff_overview_directory(looping, 1, 1));
    // The loop must not cost any results: the smaller overview is still reachable and has to be
    // found before the chain repeats.
    EXPECT_TRUE(read_tiff_overview_directory(looping, 75, 50));
    dataset.reset();
    VSIUnlink(path.c_str());
}

}  // namespace
