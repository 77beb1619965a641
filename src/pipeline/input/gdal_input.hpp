#pragma once
// The GDAL input: a worker's own GDAL dataset of the source, and reads of windows of it as float32
// planes.

#include <cstdint>
#include <string>
#include <vector>

#include "source/gdal_errors.hpp"
#include "source/source_info.hpp"

class GDALRasterBand;

namespace gridmill::pipeline {

// A worker's own GDAL dataset of the source and the bands it reads, slot order.
struct GdalInput {
    source::DatasetPtr dataset;
    std::vector<GDALRasterBand*> bands;
    std::vector<int> band_numbers;  // GDAL's 1-based numbers of `bands`
    bool pixel_interleaved = false;
    bool signed_bytes = false;  // GDAL reads these Int8 samples as unsigned bytes
    // A GeoTIFF, whose block offsets GDAL tells: a block at offset 0 with stored bytes is checked
    // before each read, as GDAL would read the file's header as its pixels or fail without a name.
    bool tiff_blocks = false;
    bool tiled = false;
};

// Opens the worker's dataset of `gdal_path` and checks it against the inspection
// (open_source_dataset): throws "Open failed: <path>" or "Source changed during execution: <path>",
// naming the source by the `path` the user gave.
GdalInput open_gdal_input(const std::string& gdal_path, const std::string& path,
                          const source::SourceInfo& inspected,
                          const std::vector<int32_t>& plan_bands);

// Reads the window (x, y, width, height) of every band as float32 into planes of `height` rows
// line_pixels values apart, `width` values each, plane k starting plane_bytes after plane 0. A
// pixel-interleaved source is read in one call, so each block is decoded once for all bands. Signed
// bytes get their signed values. Throws "Read failed: <path>: <GDAL's text>", or the error of the
// source's own reader when GDAL reads through it. A TIFF block at offset 0 with stored bytes throws
// CorruptBlockError naming it.
void read_gdal_window(GdalInput& input, const std::string& path, int32_t x, int32_t y,
                      int32_t width, int32_t height, float* planes, int64_t plane_bytes,
                      int64_t line_pixels);

}  // namespace gridmill::pipeline
