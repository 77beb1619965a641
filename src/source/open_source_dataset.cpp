#include "source/open_source_dataset.hpp"
#include "source/source_errors.hpp"

#include <stdexcept>
#include <string>

#include <gdal_priv.h>

namespace gridmill::source {
namespace {

bool same_layout(GDALDataset& dataset, const SourceInfo& inspected) {
    if (dataset.GetRasterXSize() != inspected.grid.width ||
        dataset.GetRasterYSize() != inspected.grid.height ||
        dataset.GetRasterCount() != inspected.band_count ||
        int(inspected.band_types.size()) != inspected.band_count) {
        return false;
    }
    for (int b = 0; b < inspected.band_count; ++b) {
        if (dataset.GetRasterBand(b + 1)->GetRasterDataType() != inspected.band_types[b]) {
            return false;
        }
    }
    return true;
}

}  // namespace

DatasetPtr open_gdal_raster(const std::string& path, int32_t overview_level) {
    if (overview_level < 0) {
        return DatasetPtr(GDALDataset::FromHandle(GDALOpen(path.c_str(), GA_ReadOnly)));
    }
    // "n only": the level alone, without the coarser ones behind it.
    const std::string level = "OVERVIEW_LEVEL=" + std::to_string(overview_level) + " only";
    const char* const options[] = {level.c_str(), nullptr};
    return DatasetPtr(GDALDataset::FromHandle(
        GDALOpenEx(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, options, nullptr)));
}

DatasetPtr open_source_dataset(const std::string& path, const SourceInfo& inspected,
                               const std::string& name) {
    QuietGdalErrors quiet;
    DatasetPtr dataset = open_gdal_raster(path, inspected.overview_level);
    if (!dataset) {
        throw std::runtime_error("Open failed: " + name);
    }
    // Checked after the open: a file renamed over the path before or during the open shows up
    // as another identity, and the open dataset keeps reading the file it opened.
    check_same_file(path, inspected.identity);
    if (!same_layout(*dataset, inspected)) {
        throw SourceChangedError(name);
    }
    return dataset;
}

}  // namespace gridmill::source
