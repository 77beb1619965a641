#include "pipeline/input/gdal_input.hpp"

#include <stdexcept>

#include <gdal_priv.h>

#include "source/byte_source_vsi.hpp"
#include "source/open_source_dataset.hpp"

namespace gridmill::pipeline {

GdalInput open_gdal_input(const std::string& gdal_path, const std::string& path,
                          const source::SourceInfo& inspected,
                          const std::vector<int32_t>& plan_bands) {
    GdalInput input;
    input.dataset = source::open_source_dataset(gdal_path, inspected, path);
    input.pixel_interleaved = inspected.interleave == "PIXEL";
    input.signed_bytes = inspected.signed_bytes;
    for (int32_t band : plan_bands) {
        input.band_numbers.push_back(band + 1);
        input.bands.push_back(input.dataset->GetRasterBand(band + 1));
    }
    return input;
}

void read_gdal_window(GdalInput& input, const std::string& path, int32_t x, int32_t y,
                      int32_t width, int32_t height, float* planes, int64_t plane_bytes) {
    const int band_count = int(input.bands.size());
    CPLErr status = CE_None;
    if (input.pixel_interleaved) {
        status = input.dataset->RasterIO(GF_Read, x, y, width, height, planes, width, height,
                                         GDT_Float32, band_count, input.band_numbers.data(),
                                         sizeof(float), GSpacing(width) * sizeof(float),
                                         plane_bytes, nullptr);
    } else {
        for (int k = 0; k < band_count && status == CE_None; ++k) {
            status = input.bands[size_t(k)]->RasterIO(
                GF_Read, x, y, width, height, reinterpret_cast<char*>(planes) + k * plane_bytes,
                width, height, GDT_Float32, 0, 0, nullptr);
        }
    }
    if (status != CE_None) {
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
            for (int64_t i = 0; i < int64_t(width) * height; ++i) {
                plane[i] = plane[i] >= 128.0f ? plane[i] - 256.0f : plane[i];
            }
        }
    }
}

}  // namespace gridmill::pipeline
