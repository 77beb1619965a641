/*
 * Opens one worker's GDAL dataset and reads windows of it as float32 planes. Opening turns the
 * inspection into flags that steer later reads: one call for all bands or one per band, whether
 * samples need their sign restored, and whether TIFF block offsets are looked at first. A read
 * then goes through the offset check, RasterIO, error reporting and the sign pass, in that order.
 * Both band lists are filled in one loop, so index k means the same band in each and also the
 * output plane it lands in.
 */
#include "pipeline/input/gdal_input.hpp"

#include <algorithm>
#include <stdexcept>

#include <gdal_priv.h>

#include "source/block_name.hpp"
#include "source/byte_source_vsi.hpp"
#include "source/open_source_dataset.hpp"
#include "source/source_errors.hpp"

namespace gridmill::pipeline {

namespace {

// Throws for the first block under the window whose offset is 0 while its stored size is not. It
// must run before RasterIO, since it asks GDAL for block metadata only and reads no pixels.
void check_block_offsets(const GdalInput& input, const std::string& path, int32_t x, int32_t y,
                         int32_t width, int32_t height) {
    const bool separate_planes = !input.pixel_interleaved && input.dataset->GetRasterCount() > 1;
    // Bands stored apart have their own blocks, so each requested band is checked. Otherwise the
    // bands share blocks and the first entry speaks for them all; the min keeps an empty band list
    // from being indexed.
    const size_t planes =
        separate_planes ? input.bands.size() : std::min<size_t>(1, input.bands.size());
    for (size_t k = 0; k < planes; ++k) {
        GDALRasterBand* band = input.bands[k];
        int block_width = 0;
        int block_height = 0;
        band->GetBlockSize(&block_width, &block_height);
        // Both ends are inclusive block indices. With blocks 256 wide, x = 200 and width = 100
        // give columns 200 / 256 = 0 to 299 / 256 = 1.
        for (int row = y / block_height; row <= (y + height - 1) / block_height; ++row) {
            for (int column = x / block_width; column <= (x + width - 1) / block_width; ++column) {
                const std::string block = std::to_string(column) + "_" + std::to_string(row);
                const char* offset =
                    band->GetMetadataItem(("BLOCK_OFFSET_" + block).c_str(), "TIFF");
                // GDAL returns metadata as text, or null when it has no such item; null counts as
                // nothing to report.
                if (offset == nullptr || std::string(offset) != "0") {
                    continue;
                }
                const char* size = band->GetMetadataItem(("BLOCK_SIZE_" + block).c_str(), "TIFF");
                if (size == nullptr || std::string(size) == "0") {
                    continue;  // a block the file leaves out
                }
                source::StoredBlock stored{input.tiled,  column,           row,
                                           block_height, band->GetYSize(), std::nullopt};
                if (separate_planes) {
                    // The band is set only where blocks belong to a single band. It counts from 0
                    // here, whereas GDAL's numbers start at 1.
                    stored.band = input.band_numbers[k] - 1;
                }
                // Offset 0 holds the file's header: the bytes of no block can start there.
                throw source::CorruptBlockError("Corrupt block in " + path + ": " +
                                                source::block_name(stored) + ": offset 0 with " +
                                                size + " bytes");
            }
        }
    }
}

}  // namespace

GdalInput open_gdal_input(const std::string& gdal_path, const std::string& path,
                          const source::SourceInfo& inspected,
                          const std::vector<int32_t>& plan_bands) {
    GdalInput input;
    input.dataset = source::open_source_dataset(gdal_path, inspected, path);
    input.pixel_interleaved = inspected.interleave == "PIXEL";
    input.signed_bytes = inspected.signed_bytes;
    GDALDriver* driver = input.dataset->GetDriver();
    // The block offset and size items are asked for in the "TIFF" metadata domain of GDAL's GTiff
    // driver, so other formats skip the check.
    input.tiff_blocks = driver != nullptr && std::string(driver->GetDescription()) == "GTiff";
    input.tiled = inspected.tiled;
    // GDAL reads one uncompressed strip as many small blocks of its own, and asking for the
    // offsets of those upsets its later reads of the file: such files are read unchecked.
    if (!inspected.tiled && inspected.compression == "NONE") {
        input.tiff_blocks = false;
    }
    for (int32_t band : plan_bands) {
        // Plan band 0 is GDAL's band 1. The dataset owns the band pointers, so they are valid only
        // while input.dataset stays open.
        input.band_numbers.push_back(band + 1);
        input.bands.push_back(input.dataset->GetRasterBand(band + 1));
    }
    return input;
}

void read_gdal_window(GdalInput& input, const std::string& path, int32_t x, int32_t y,
                      int32_t width, int32_t height, float* planes, int64_t plane_bytes,
                      int64_t line_pixels) {
    if (input.tiff_blocks) {
        check_block_offsets(input, path, x, y, width, height);
    }
    const int band_count = int(input.bands.size());
    // Row spacing arrives in floats and plane spacing in bytes: line_pixels = 128 becomes 512
    // bytes, while plane_bytes is passed on unchanged.
    const GSpacing line_bytes = GSpacing(line_pixels) * GSpacing(sizeof(float));
    CPLErr status = CE_None;
    if (input.pixel_interleaved) {
        // A pixel spacing of one float puts neighbouring values of the same band side by side, so
        // interleaved samples come out as separate planes.
        status = input.dataset->RasterIO(GF_Read, x, y, width, height, planes, width, height,
                                         GDT_Float32, band_count, input.band_numbers.data(),
                                         sizeof(float), line_bytes, plane_bytes, nullptr);
    } else {
        // The loop ends at the first failing band, so a later success cannot overwrite the error
        // status.
        for (int k = 0; k < band_count && status == CE_None; ++k) {
            status = input.bands[size_t(k)]->RasterIO(
                GF_Read, x, y, width, height, reinterpret_cast<char*>(planes) + k * plane_bytes,
                width, height, GDT_Float32, sizeof(float), line_bytes, nullptr);
        }
    }
    if (status != CE_None) {
        // An exception kept by the source's own reader is rethrown with its original type; GDAL's
        // text is used only when there is none.
        if (const std::exception_ptr reason = source::take_vsi_read_error()) {
            std::rethrow_exception(reason);
        }
        throw std::runtime_error("Read failed: " + path + ": " +
                                 source::last_gdal_error_about(path));
    }
    if (input.signed_bytes) {
        for (int k = 0; k < band_count; ++k) {
            float* plane =
                reinterpret_cast<float*>(reinterpret_cast<char*>(planes) + k * plane_bytes);
            for (int32_t row = 0; row < height; ++row) {
                float* values = plane + row * line_pixels;
                for (int32_t i = 0; i < width; ++i) {
                    // Restores two's complement values: 200 becomes -56, 128 becomes -128 and 127
                    // stays. Float holds all of these exactly. Only the first width values of a
                    // row are changed, not the gap up to line_pixels.
                    values[i] = values[i] >= 128.0f ? values[i] - 256.0f : values[i];
                }
            }
        }
    }
}

}  // namespace gridmill::pipeline
