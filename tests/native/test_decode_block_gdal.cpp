// The block decoder against GDAL: GeoTIFFs of random samples written by GDAL in every
// compression, predictor, sample type, interleave and byte order; each block's stored bytes
// decoded here must equal, bit for bit, GDAL's own reading of that block as Float32.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <cpl_string.h>
#include <cpl_vsi.h>
#include <gdal_priv.h>
#include <gtest/gtest.h>

#include "source/decode_block.hpp"

namespace {

using namespace gridmill::source;

// Closing also flushes what GDAL still holds, so a dataset being written is complete in its file
// only after this has run.
struct DatasetCloser {
    void operator()(GDALDataset* dataset) const { GDALClose(dataset); }
};
using DatasetPtr = std::unique_ptr<GDALDataset, DatasetCloser>;

// One row of kLayouts: it decides both how GDAL writes the file and which BlockFormat the decoder
// gets, so the two descriptions cannot drift apart.
struct Layout {
    // Serves as test name, file name and random seed, so it must be unique and hold only letters,
    // digits and underscores.
    const char* name;
    const char* compression;  // GDAL's COMPRESS
    // TIFF's numbering: 1 is none, 2 horizontal differencing, 3 the floating-point predictor.
    int predictor;
    GDALDataType type;
    bool signed_byte;        // Byte written with PIXELTYPE=SIGNEDBYTE: int8 samples
    bool pixel_interleaved;  // three bands in one block, or one band per block
    bool big_endian;
    bool tiled = true;  // 32 × 16 tiles, or strips of 16 rows
};

// Neither side is a multiple of the block's, so partial blocks occur: the third tile column has 70
// - 64 = 6 columns inside the raster, the third row of blocks 45 - 32 = 13 rows.
constexpr int kWidth = 70;
constexpr int kHeight = 45;
constexpr int kBands = 3;
constexpr int kBlockWidth = 32;
constexpr int kBlockHeight = 16;

// A name not listed ends as none, so a new compression in kLayouts needs a branch here as well.
BlockCompression compression_of(const std::string& name) {
    if (name == "DEFLATE") {
        return BlockCompression::deflate;
    }
    if (name == "ZSTD") {
        return BlockCompression::zstd;
    }
    if (name == "LZW") {
        return BlockCompression::lzw;
    }
    if (name == "PACKBITS") {
        return BlockCompression::packbits;
    }
    return BlockCompression::none;
}

// Floats are sorted out first because GDALDataTypeIsSigned holds for them too. GDT_Byte counts as
// unsigned, so only signed_byte can turn it into a signed kind.
SampleKind kind_of(const Layout& layout) {
    if (GDALDataTypeIsFloating(layout.type)) {
        return SampleKind::floating_point;
    }
    return GDALDataTypeIsSigned(layout.type) || layout.signed_byte ? SampleKind::signed_integer
                                                                   : SampleKind::unsigned_integer;
}

// Random samples of the band's type: the whole range of bit patterns for integers (so 32- and
// 64-bit values need rounding), finite values of every magnitude for floats. The second and
// third bands repeat a few values, which gives LZW long strings and PackBits runs.
std::vector<uint8_t> random_band(const Layout& layout, int band, std::mt19937_64& random) {
    const int size = GDALGetDataTypeSizeBytes(layout.type);
    std::vector<uint8_t> bytes(static_cast<size_t>(kWidth) * kHeight * size);
    // i is a byte offset that moves by whole samples; i / size is the sample's index.
    for (size_t i = 0; i < bytes.size(); i += size) {
        uint64_t bits = random();
        if (band > 0) {
            // Runs of seven equal samples cycling through 0, 1 and 2: samples 0 to 6 are 0, 7 to
            // 13 are 1, 14 to 20 are 2, and 21 starts again at 0.
            bits = (i / size / 7) % 3;
        }
        if (layout.type == GDT_Float32) {
            // Built from a whole number and an exponent rather than from raw bits, which could be
            // NaN or infinite. The number lies between -1000000 and 999999, exact in a float, and
            // is scaled by 2 to the power of -40 to 39.
            const float value = band > 0 ? static_cast<float>(bits)
                                         : std::ldexp(static_cast<float>(bits % 2000000) - 1e6f,
                                                      static_cast<int>(bits >> 40) % 80 - 40);
            std::memcpy(bytes.data() + i, &value, 4);
        } else if (layout.type == GDT_Float64) {
            // The same with up to 53 significant bits, more than a Float32 holds, so reading as
            // Float32 has to round. The exponent runs from -60 to 3, which keeps the values within
            // Float32's range.
            const double value = band > 0 ? static_cast<double>(bits)
                                          : std::ldexp(static_cast<double>(bits % (1ull << 53)) -
                                                           static_cast<double>(1ull << 52),
                                                       static_cast<int>(bits >> 58) - 60);
            std::memcpy(bytes.data() + i, &value, 8);
        } else {
            // Copies the first size bytes of bits, on a little-endian machine the low ones, so the
            // small values of the repeating bands survive in the narrowest type.
            std::memcpy(bytes.data() + i, &bits, size);
        }
    }
    return bytes;
}

// Creates the file in GDAL's in-memory file system and returns its path. The dataset closes as the
// function returns, so callers find a finished file, which they have to unlink.
std::string write_raster(const Layout& layout) {
    const std::string path = std::string("/vsimem/decode_block_") + layout.name + ".tif";
    CPLStringList options;
    options.AddString((std::string("COMPRESS=") + layout.compression).c_str());
    // The option is left out for 1, which is also GDAL's default.
    if (layout.predictor != 1) {
        options.AddString(("PREDICTOR=" + std::to_string(layout.predictor)).c_str());
    }
    options.AddString(layout.pixel_interleaved ? "INTERLEAVE=PIXEL" : "INTERLEAVE=BAND");
    options.AddString(layout.big_endian ? "ENDIANNESS=BIG" : "ENDIANNESS=LITTLE");
    // GDAL still sees the type as Byte; the option only marks the samples as signed, so the bytes
    // written stay as they are.
    if (layout.signed_byte) {
        options.AddString("PIXELTYPE=SIGNEDBYTE");
    }
    // Without TILED the file has strips as wide as the raster, and BLOCKYSIZE below then sets the
    // rows in a strip.
    if (layout.tiled) {
        options.AddString("TILED=YES");
        options.AddString(("BLOCKXSIZE=" + std::to_string(kBlockWidth)).c_str());
    }
    options.AddString(("BLOCKYSIZE=" + std::to_string(kBlockHeight)).c_str());
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GTiff");
    DatasetPtr dataset(
        driver->Create(path.c_str(), kWidth, kHeight, kBands, layout.type, options.List()));
    EXPECT_TRUE(dataset) << CPLGetLastErrorMsg();
    // A seed from the name ties the samples to the layout, not to the order in which tests run.
    // One generator serves the bands in turn.
    std::mt19937_64 random(std::hash<std::string>{}(layout.name));
    for (int band = 0; band < kBands; ++band) {
        std::vector<uint8_t> values = random_band(layout, band, random);
        // The buffer is declared in the band's own type, so GDAL converts nothing on writing;
        // spacings of 0 mean tightly packed samples.
        EXPECT_EQ(dataset->GetRasterBand(band + 1)->RasterIO(GF_Write, 0, 0, kWidth, kHeight,
                                                             values.data(), kWidth, kHeight,
                                                             layout.type, 0, 0, nullptr),
                  CE_None);
    }
    return path;
}

// Reads the file as plain bytes, past the GTiff driver, so that the decoder gets the data still
// compressed.
std::string stored_bytes(const std::string& path, uint64_t offset, size_t size) {
    std::string bytes(size, '\0');
    VSILFILE* file = VSIFOpenL(path.c_str(), "rb");
    EXPECT_NE(file, nullptr);
    EXPECT_EQ(VSIFSeekL(file, offset, SEEK_SET), 0);
    // With an element size of 1 the returned count is in bytes, so a short read shows up here.
    EXPECT_EQ(VSIFReadL(bytes.data(), 1, size, file), size);
    VSIFCloseL(file);
    return bytes;
}

// The GTiff driver reports where a block lies through items of the TIFF metadata domain, named by
// column first and then row, counted in blocks and not in pixels. Offset and size come as decimal
// text.
std::vector<uint8_t> stored_block(GDALRasterBand& band, int column, int row) {
    const std::string suffix = std::to_string(column) + "_" + std::to_string(row);
    const char* offset = band.GetMetadataItem(("BLOCK_OFFSET_" + suffix).c_str(), "TIFF");
    const char* size = band.GetMetadataItem(("BLOCK_SIZE_" + suffix).c_str(), "TIFF");
    EXPECT_TRUE(offset != nullptr && size != nullptr) << suffix;
    // The description of a dataset opened from a file is its path, so the same file is read again.
    const std::string bytes =
        stored_bytes(band.GetDataset()->GetDescription(), std::stoull(offset), std::stoull(size));
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// GDAL's Float32 reading of the part of a block inside the raster, laid out like decode_block's
// output (samples of a pixel together). Int8 samples GDAL 3.6 reads as raw bytes: reinterpreted.
std::vector<float> gdal_block(GDALDataset& dataset, const Layout& layout,
                              const std::vector<int>& bands, int x0, int y0, int width, int rows,
                              int columns_inside, int rows_inside) {
    const int samples = static_cast<int>(bands.size());
    // Sized for the whole block and filled with zeros; positions outside the raster keep them and
    // are not compared.
    std::vector<float> out(static_cast<size_t>(width) * rows * samples);
    if (layout.signed_byte) {
        std::vector<uint8_t> raw(out.size());
        // Reading as Byte leaves the bit patterns alone. The three spacings are in bytes: samples
        // from pixel to pixel, width * samples from line to line, 1 from band to band.
        EXPECT_EQ(dataset.RasterIO(GF_Read, x0, y0, columns_inside, rows_inside, raw.data(),
                                   columns_inside, rows_inside, GDT_Byte, samples,
                                   const_cast<int*>(bands.data()), samples,
                                   static_cast<GSpacing>(width) * samples, 1, nullptr),
                  CE_None);
        for (size_t i = 0; i < raw.size(); ++i) {
            // The cast to int8_t has to come before the one to float: a raw 200 becomes -56, not
            // 200.
            out[i] = static_cast<float>(static_cast<int8_t>(raw[i]));
        }
        return out;
    }
    // The line spacing follows the block's width, not columns_inside, so an edge block keeps
    // decode_block's row length. With three bands and a width of 32 the spacings are 12, 384 and 4
    // bytes.
    EXPECT_EQ(
        dataset.RasterIO(GF_Read, x0, y0, columns_inside, rows_inside, out.data(), columns_inside,
                         rows_inside, GDT_Float32, samples, const_cast<int*>(bands.data()),
                         4 * samples, 4 * static_cast<GSpacing>(width) * samples, 4, nullptr),
        CE_None);
    return out;
}

class DecodeAgainstGdal : public ::testing::TestWithParam<Layout> {
  protected:
    // Runs once before the suite's first test; without registered drivers GetDriverByName would
    // find no GTiff.
    static void SetUpTestSuite() { GDALAllRegister(); }
};

// Each block goes two ways from the same file: its stored bytes through decode_block, and its
// pixels through GDAL's RasterIO. Reopening the file makes GDAL read what was written instead of
// using blocks cached by the writer.
TEST_P(DecodeAgainstGdal, EveryBlockMatchesGdalBitForBit) {
    const Layout& layout = GetParam();
    const std::string path = write_raster(layout);
    DatasetPtr dataset(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
    ASSERT_TRUE(dataset);
    // GDAL wrote what the row asks for.
    const char* predictor = dataset->GetMetadataItem("PREDICTOR", "IMAGE_STRUCTURE");
    // A missing item is taken as predictor 1.
    EXPECT_EQ(predictor != nullptr ? std::stoi(predictor) : 1, layout.predictor);
    // A TIFF file begins with its byte order: II for little-endian, MM for big-endian.
    EXPECT_EQ(stored_bytes(path, 0, 2), layout.big_endian ? "MM" : "II");

    BlockFormat format;
    format.compression = compression_of(layout.compression);
    format.predictor = layout.predictor;
    format.sample_kind = kind_of(layout);
    format.bits_per_sample = GDALGetDataTypeSizeBits(layout.type);
    format.big_endian = layout.big_endian;
    // Pixel interleaving gives one plane of three-sample blocks, band interleaving three planes of
    // one-sample blocks; the plane loop below divides by this number.
    format.samples_per_pixel = layout.pixel_interleaved ? kBands : 1;
    if (layout.signed_byte) {
        const char* pixel_type =
            dataset->GetRasterBand(1)->GetMetadataItem("PIXELTYPE", "IMAGE_STRUCTURE");
        EXPECT_STREQ(pixel_type, "SIGNEDBYTE");
    }

    // A strip spans the 70 columns, so the x0 loop then runs once per row of blocks.
    const int block_width = layout.tiled ? kBlockWidth : kWidth;
    // Shared by the blocks of a layout, so state left over from one block would show in a later
    // one.
    DecodeScratch scratch;
    int blocks = 0;
    for (int plane = 0; plane < kBands / format.samples_per_pixel; ++plane) {
        std::vector<int> bands;
        for (int s = 0; s < format.samples_per_pixel; ++s) {
            // GDAL counts bands from 1.
            bands.push_back(plane + s + 1);
        }
        // Bands interleaved by pixel lie in the same blocks, so the first band is enough to locate
        // them.
        GDALRasterBand& band = *dataset->GetRasterBand(bands[0]);
        for (int y0 = 0; y0 < kHeight; y0 += kBlockHeight) {
            for (int x0 = 0; x0 < kWidth; x0 += block_width) {
                SCOPED_TRACE("block at column " + std::to_string(x0) + ", row " +
                             std::to_string(y0) + ", band " + std::to_string(bands[0]));
                // For the tile at x0 = 64, y0 = 32 this gives 6 columns and 13 rows.
                const int columns_inside = std::min(block_width, kWidth - x0);
                const int rows_inside = std::min(kBlockHeight, kHeight - y0);
                // Tiles are whole at the edges; the last strip holds only the rows left.
                const int rows = layout.tiled ? kBlockHeight : rows_inside;
                const std::vector<uint8_t> stored =
                    stored_block(band, x0 / block_width, y0 / kBlockHeight);
                std::vector<float> decoded(static_cast<size_t>(block_width) * rows *
                                           format.samples_per_pixel);
                decode_block(stored, block_width, rows, format, scratch, decoded);
                const std::vector<float> expected =
                    gdal_block(*dataset, layout, bands, x0, y0, block_width, rows, columns_inside,
                               rows_inside);
                const size_t row_values = static_cast<size_t>(block_width) * bands.size();
                int mismatches = 0;
                for (int r = 0; r < rows_inside; ++r) {
                    // Stops at the raster's edge while row_values still steps over the full block
                    // width: what a tile holds beyond the edge has no counterpart in GDAL's
                    // reading.
                    for (size_t i = 0; i < columns_inside * bands.size(); ++i) {
                        const size_t at = r * row_values + i;
                        // Comparing bits tells -0 from 0 and lets equal NaNs match, which == would
                        // not. The counter sits behind the && and so moves only on a difference;
                        // the first three in a block are printed.
                        if (std::bit_cast<uint32_t>(decoded[at]) !=
                                std::bit_cast<uint32_t>(expected[at]) &&
                            mismatches++ < 3) {
                            ADD_FAILURE() << "row " << r << " value " << i << ": decoded "
                                          << decoded[at] << ", GDAL " << expected[at];
                        }
                    }
                }
                // Ends the test at the first block that differs, which keeps the output short.
                ASSERT_EQ(mismatches, 0);
                ++blocks;
            }
        }
    }
    // Guards against loops that ran over nothing. A tiled layout has 3 * 3 = 9 blocks per plane, a
    // strip layout 3.
    EXPECT_GT(blocks, 0);
    // Files under /vsimem hold their memory until they are unlinked.
    VSIUnlink(path.c_str());
}

// Every compression, predictor, type, interleave and byte order, and the combinations where
// libtiff's handling is particular: predictor 2 on floats and 64-bit samples, predictor 3 in
// big-endian files, 32-bit integers with predictor 2 in big-endian files.
const Layout kLayouts[] = {
    // name, compression, predictor, type, signed byte, pixel interleaved, big endian, tiled
    {"none_byte_pixel", "NONE", 1, GDT_Byte, false, true, false},
    {"none_int16_band_big", "NONE", 1, GDT_Int16, false, false, true},
    {"none_uint32_pixel_big", "NONE", 1, GDT_UInt32, false, true, true},
    {"none_float64_band", "NONE", 1, GDT_Float64, false, false, false},
    {"none_int8_pixel_strips", "NONE", 1, GDT_Byte, true, true, false, false},
    {"deflate_byte_band", "DEFLATE", 1, GDT_Byte, false, false, false},
    {"deflate_byte_p2_pixel", "DEFLATE", 2, GDT_Byte, false, true, false},
    {"deflate_int8_p2_pixel_big", "DEFLATE", 2, GDT_Byte, true, true, true},
    {"deflate_uint16_p2_band", "DEFLATE", 2, GDT_UInt16, false, false, false},
    {"deflate_uint16_p2_pixel_big", "DEFLATE", 2, GDT_UInt16, false, true, true},
    {"deflate_int16_p2_pixel", "DEFLATE", 2, GDT_Int16, false, true, false},
    {"deflate_uint32_p2_pixel_big", "DEFLATE", 2, GDT_UInt32, false, true, true},
    {"deflate_int32_p2_band", "DEFLATE", 2, GDT_Int32, false, false, false},
    {"deflate_int32_band_big", "DEFLATE", 1, GDT_Int32, false, false, true},
    {"deflate_float32_p2_pixel", "DEFLATE", 2, GDT_Float32, false, true, false},
    {"deflate_float32_p2_band_big", "DEFLATE", 2, GDT_Float32, false, false, true},
    {"deflate_float64_p2_pixel_big", "DEFLATE", 2, GDT_Float64, false, true, true},
    {"deflate_float32_p3_pixel", "DEFLATE", 3, GDT_Float32, false, true, false},
    {"deflate_float32_p3_pixel_big", "DEFLATE", 3, GDT_Float32, false, true, true},
    {"deflate_float64_p3_band", "DEFLATE", 3, GDT_Float64, false, false, false},
    {"deflate_float64_p3_pixel_big", "DEFLATE", 3, GDT_Float64, false, true, true},
    {"deflate_int64_p2_pixel_big", "DEFLATE", 2, GDT_Int64, false, true, true},
    {"deflate_uint64_band", "DEFLATE", 1, GDT_UInt64, false, false, false},
    {"deflate_uint16_p2_strips", "DEFLATE", 2, GDT_UInt16, false, true, false, false},
    {"zstd_byte_pixel", "ZSTD", 1, GDT_Byte, false, true, false},
    {"zstd_uint16_p2_band_big", "ZSTD", 2, GDT_UInt16, false, false, true},
    {"zstd_int32_p2_pixel", "ZSTD", 2, GDT_Int32, false, true, false},
    {"zstd_float32_p3_band_big", "ZSTD", 3, GDT_Float32, false, false, true},
    {"zstd_float64_p3_pixel", "ZSTD", 3, GDT_Float64, false, true, false},
    {"lzw_byte_band", "LZW", 1, GDT_Byte, false, false, false},
    {"lzw_int8_p2_pixel", "LZW", 2, GDT_Byte, true, true, false},
    {"lzw_int16_p2_pixel_big", "LZW", 2, GDT_Int16, false, true, true},
    {"lzw_uint32_band", "LZW", 1, GDT_UInt32, false, false, false},
    {"lzw_float32_p3_pixel_big", "LZW", 3, GDT_Float32, false, true, true},
    {"lzw_float64_p2_band", "LZW", 2, GDT_Float64, false, false, false},
    {"lzw_float64_pixel_strips", "LZW", 1, GDT_Float64, false, true, false, false},
    {"packbits_byte_pixel", "PACKBITS", 1, GDT_Byte, false, true, false},
    {"packbits_int8_band_big", "PACKBITS", 1, GDT_Byte, true, false, true},
    {"packbits_uint16_pixel_big", "PACKBITS", 1, GDT_UInt16, false, true, true},
    {"packbits_int32_band", "PACKBITS", 1, GDT_Int32, false, false, false},
    {"packbits_float32_pixel", "PACKBITS", 1, GDT_Float32, false, true, false},
    {"packbits_float64_band_big_strips", "PACKBITS", 1, GDT_Float64, false, false, true, false},
};

INSTANTIATE_TEST_SUITE_P(Layouts, DecodeAgainstGdal, ::testing::ValuesIn(kLayouts),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
