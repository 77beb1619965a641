#include "pipeline/output/geotiff_writer.hpp"

#include <stdexcept>

#include <cpl_string.h>
#include <gdal_priv.h>

#include "source/gdal_drivers.hpp"
#include "source/gdal_thread_pool.hpp"

namespace gridmill::pipeline {

GDALDataType gdal_data_type(PixelType type) {
    switch (type) {
        case PixelType::UInt8:
            return GDT_Byte;
        case PixelType::Int8:
#if GDAL_VERSION_NUM >= GDAL_COMPUTE_VERSION(3, 7, 0)
            return GDT_Int8;
#else
            return GDT_Byte;
#endif
        case PixelType::UInt16:
            return GDT_UInt16;
        case PixelType::Int16:
            return GDT_Int16;
        case PixelType::UInt32:
            return GDT_UInt32;
        case PixelType::Int32:
            return GDT_Int32;
        case PixelType::Float32:
            return GDT_Float32;
        case PixelType::Float64:
            return GDT_Float64;
    }
    return GDT_Float32;
}

source::DatasetPtr create_output_tiff(const std::string& path, const source::RasterGrid& info,
                                      int32_t bands, std::optional<double> nodata, PixelType type) {
    source::register_gdal_drivers();
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GTiff");
    CPLStringList options;
    options.SetNameValue("TILED", "YES");
    options.SetNameValue("BLOCKXSIZE", "512");
    options.SetNameValue("BLOCKYSIZE", "512");
    options.SetNameValue("COMPRESS", "DEFLATE");
    options.SetNameValue("PREDICTOR", is_integer(type) ? "2" : "3");
    if (type == PixelType::Int8 && gdal_data_type(type) == GDT_Byte) {
        options.SetNameValue("PIXELTYPE", "SIGNEDBYTE");
    }
    options.SetNameValue("BIGTIFF", "YES");
    options.SetNameValue("INTERLEAVE", "PIXEL");
    // Compresses tiles on GDAL's worker pool; the file is the same as without it. A forked child
    // whose pool was inherited encodes on the writing thread, whatever GDAL_NUM_THREADS says.
    options.SetNameValue("NUM_THREADS", source::gdal_pool_usable() ? "ALL_CPUS" : "1");
    source::DatasetPtr dataset(driver->Create(path.c_str(), info.width, info.height, bands,
                                              gdal_data_type(type), options.List()));
    if (!dataset) {
        throw std::runtime_error("Cannot create output: " + path);
    }
    if (info.has_geotransform) {
        dataset->SetGeoTransform(const_cast<double*>(info.geotransform.data()));
    }
    if (!info.crs_wkt.empty()) {
        dataset->SetProjection(info.crs_wkt.c_str());
    }
    for (int band = 1; nodata && band <= bands; ++band) {
        dataset->GetRasterBand(band)->SetNoDataValue(*nodata);
    }
    return dataset;
}

void close_output_checked(source::DatasetPtr dataset, const std::string& path) {
    CPLErrorReset();
    dataset.reset();
    if (CPLGetLastErrorType() >= CE_Failure) {
        throw std::runtime_error("Write failed: " + path + ": " +
                                 source::last_gdal_error_about(path));
    }
}

}  // namespace gridmill::pipeline
