// Byte sources opened by GDAL as virtual files: the same raster as the file they hold, read-only,
// gone once unregistered, and the reason of a failed read kept for the reader.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <cpl_vsi.h>
#include <gdal_priv.h>

#include "memory_byte_source.hpp"
#include "source/byte_source_vsi.hpp"
#include "source/source_errors.hpp"

namespace {

using gridmill::source::MemoryByteSource;
using gridmill::source::VsiRegistration;

// A small tiled DEFLATE GeoTIFF written by GDAL, as bytes.
std::vector<uint8_t> geotiff_bytes(std::vector<uint16_t>& pixels) {
    // Drivers must be registered before GetDriverByName can find GTiff. The tests below open their
    // files through the same registration, which is why they build their bytes here first.
    GDALAllRegister();
    const char* path = "/vsimem/vsi_source_test.tif";
    const char* options[] = {"TILED=YES", "BLOCKXSIZE=16", "BLOCKYSIZE=16", "COMPRESS=DEFLATE",
                             nullptr};
    GDALDataset* dataset = GetGDALDriverManager()->GetDriverByName("GTiff")->Create(
        path, 40, 30, 1, GDT_UInt16, const_cast<char**>(options));
    // The caller receives the pixels through this argument and compares them with what GDAL reads
    // back.
    pixels.resize(40 * 30);
    for (size_t i = 0; i < pixels.size(); ++i) {
        // The largest value is 1199 * 7 = 8393, below the modulus, so the 1200 pixels are all
        // different and a misplaced tile cannot go unnoticed.
        pixels[i] = uint16_t(i * 7 % 65521);
    }
    EXPECT_EQ(dataset->GetRasterBand(1)->RasterIO(GF_Write, 0, 0, 40, 30, pixels.data(), 40, 30,
                                                  GDT_UInt16, 0, 0, nullptr),
              CE_None);
    // Closing flushes the remaining tiles and the TIFF directory; the memory file is complete only
    // after this, so the buffer must not be fetched earlier.
    GDALClose(dataset);
    vsi_l_offset length = 0;
    // FALSE leaves the buffer owned by the memory file. The bytes are therefore copied into the
    // vector before VSIUnlink frees them.
    GByte* data = VSIGetMemFileBuffer(path, &length, FALSE);
    std::vector<uint8_t> bytes(data, data + length);
    VSIUnlink(path);
    return bytes;
}

// Fails every read, as a source whose object was replaced would.
class FailingSource : public MemoryByteSource {
  public:
    using MemoryByteSource::MemoryByteSource;
    // Only read is overridden; the size and path still come from the base, so the file can be
    // opened and the failure comes when its content is read.
    void read(uint64_t, uint64_t, uint8_t*) const override {
        throw gridmill::source::SourceChangedError("s3://b/k");
    }
};

// The path is kept outside the inner scope so that it can be tried again after the registration is
// destroyed.
TEST(ByteSourceVsi, GdalReadsTheRegisteredBytes) {
    std::vector<uint16_t> pixels;
    auto bytes = std::make_shared<MemoryByteSource>("s3://b/scene.tif", geotiff_bytes(pixels));
    std::string path;
    {
        VsiRegistration registration(bytes, "dir/scene.tif");
        path = registration.path();
        EXPECT_EQ(path.rfind("/vsigridmill/", 0), 0u) << path;
        // The last ten characters are the file name with its slash, so the name given at
        // registration still ends the path and keeps its extension.
        EXPECT_EQ(path.substr(path.size() - 10), "/scene.tif");
        // The dataset is declared after the registration and so is destroyed before it, closing
        // the file while its path is still registered.
        GDALDatasetUniquePtr dataset(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER));
        ASSERT_TRUE(dataset) << CPLGetLastErrorMsg();
        std::vector<uint16_t> read(pixels.size());
        ASSERT_EQ(dataset->GetRasterBand(1)->RasterIO(GF_Read, 0, 0, 40, 30, read.data(), 40, 30,
                                                      GDT_UInt16, 0, 0, nullptr),
                  CE_None);
        EXPECT_EQ(read, pixels);
        EXPECT_EQ(VSIFOpenL(path.c_str(), "r+b"), nullptr) << "read-only";
    }
    VSIStatBufL status;
    // VSIStatL returns 0 when the file exists, so a nonzero result means that the path no longer
    // resolves.
    EXPECT_NE(VSIStatL(path.c_str(), &status), 0) << "gone once unregistered";
}

TEST(ByteSourceVsi, AFailedReadKeepsItsErrorForTheReader) {
    std::vector<uint16_t> pixels;
    auto bytes = std::make_shared<FailingSource>("s3://b/k", geotiff_bytes(pixels));
    VsiRegistration registration(bytes, "k");
    // Discards an error that an earlier read may have left, so the one taken below can only come
    // from this open.
    gridmill::source::take_vsi_read_error();
    // The open is expected to fail, and the quiet handler keeps GDAL's messages about it out of
    // the test output. It is popped right after the call so that later errors are printed again.
    CPLPushErrorHandler(CPLQuietErrorHandler);
    GDALDatasetH dataset = GDALOpen(registration.path().c_str(), GA_ReadOnly);
    CPLPopErrorHandler();
    EXPECT_EQ(dataset, nullptr);
    // GDALOpen itself reports failure only as a null handle; the exception thrown inside read is
    // picked up here.
    const std::exception_ptr error = gridmill::source::take_vsi_read_error();
    ASSERT_TRUE(error);
    // Rethrowing checks the type as well as the text: an exception of another type would leave the
    // test body and fail it.
    try {
        std::rethrow_exception(error);
    } catch (const gridmill::source::SourceChangedError& changed) {
        EXPECT_STREQ(changed.what(), "Source changed during execution: s3://b/k");
    }
    EXPECT_FALSE(gridmill::source::take_vsi_read_error()) << "taken once";
}

}  // namespace
