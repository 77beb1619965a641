#include "source/inspect_source.hpp"

#include <sys/stat.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string_view>

#include <gdal_priv.h>

#include "source/byte_source_vsi.hpp"
#include "source/gdal_drivers.hpp"
#include "source/gdal_errors.hpp"

namespace gridmill::source {
namespace {

// Why GDAL could not open `path`: the OS's reason for a local path it cannot read as a file, GDAL's
// own text when it gave one, else that the file is not a raster GDAL reads.
std::string open_failure_reason(const std::string& path) {
    if (!path.starts_with("/vsi")) {
        struct stat status {};
        if (::stat(path.c_str(), &status) != 0) {
            return std::strerror(errno);
        }
        if (S_ISDIR(status.st_mode)) {
            return "is a directory";
        }
    }
    const std::string gdal_text = CPLGetLastErrorType() == CE_None ? "" : CPLGetLastErrorMsg();
    if (gdal_text.empty() ||
        gdal_text.find("not recognized as a supported file format") != std::string::npos) {
        return "not a raster GDAL can read";
    }
    return last_gdal_error_about(path);
}

std::string metadata_item_or(GDALDataset& dataset, const char* name, const char* fallback) {
    const char* value = dataset.GetMetadataItem(name, "IMAGE_STRUCTURE");
    return value ? value : fallback;
}

}  // namespace

int32_t parse_predictor(const std::string& text) {
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(begin, &end, 10);
    if (end == begin) {
        throw std::invalid_argument("invalid stoi argument");
    }
    if (errno == ERANGE || value < std::numeric_limits<int32_t>::min() ||
        value > std::numeric_limits<int32_t>::max()) {
        throw std::out_of_range("stoi argument out of range");
    }
    return static_cast<int32_t>(value);
}

namespace {

// How the dataset stores its blocks, as its IMAGE_STRUCTURE metadata says.
void describe_storage(GDALDataset& dataset, SourceInfo& info) {
    info.interleave = metadata_item_or(dataset, "INTERLEAVE", "BAND");
    info.compression = metadata_item_or(dataset, "COMPRESSION", "NONE");
    info.predictor = 1;
    if (char** entries = dataset.GetMetadata("IMAGE_STRUCTURE")) {
        constexpr std::string_view key = "PREDICTOR=";
        for (; *entries; ++entries) {
            const std::string_view entry(*entries);
            if (entry.size() >= key.size() && entry.starts_with(key)) {
                info.predictor = parse_predictor(std::string(entry.substr(key.size())));
            }
        }
    }
}

// What the open dataset says of its grid, bands and storage.
SourceInfo describe_dataset(GDALDataset& dataset) {
    SourceInfo info;
    info.grid.width = dataset.GetRasterXSize();
    info.grid.height = dataset.GetRasterYSize();
    info.band_count = dataset.GetRasterCount();
    // GDAL fills its own default transform when the file has none; that is what we report.
    info.grid.has_geotransform = dataset.GetGeoTransform(info.grid.geotransform.data()) == CE_None;
    for (int b = 1; b <= info.band_count; ++b) {
        GDALRasterBand* band = dataset.GetRasterBand(b);
        info.band_types.push_back(band->GetRasterDataType());
        int has_nodata = 0;
        const double nodata = band->GetNoDataValue(&has_nodata);
        info.band_nodata.push_back(has_nodata ? std::optional<double>(nodata) : std::nullopt);
    }
    const char* wkt = dataset.GetProjectionRef();
    info.grid.crs_wkt = wkt ? wkt : "";

    GDALRasterBand* band = dataset.GetRasterBand(1);
    info.data_type = band->GetRasterDataType();
    const char* pixel_type = band->GetMetadataItem("PIXELTYPE", "IMAGE_STRUCTURE");
    info.signed_bytes =
        info.data_type == GDT_Byte && pixel_type && std::string_view(pixel_type) == "SIGNEDBYTE";
    int block_x = 512;
    int block_y = 512;
    band->GetBlockSize(&block_x, &block_y);
    info.block_x_size = block_x;
    info.block_y_size = block_y;
    info.tiled = info.block_x_size != info.grid.width;
    if (!info.tiled) {
        info.rows_per_strip = info.block_y_size;
    }

    describe_storage(dataset, info);
    return info;
}

// Overview level `level` of the described dataset as a raster of its own.
SourceInfo describe_overview(const SourceInfo& full, GDALRasterBand& overview, int32_t level) {
    SourceInfo info = full;
    info.overviews.clear();
    info.overview_level = level;
    info.grid.width = overview.GetXSize();
    info.grid.height = overview.GetYSize();
    // Scaled as GDAL scales an overview level's geotransform, each axis by its own ratio.
    if (full.grid.has_geotransform) {
        const double x_ratio = double(full.grid.width) / info.grid.width;
        const double y_ratio = double(full.grid.height) / info.grid.height;
        std::array<double, 6>& gt = info.grid.geotransform;
        gt[1] *= x_ratio;
        gt[2] *= y_ratio;
        gt[4] *= x_ratio;
        gt[5] *= y_ratio;
    }
    int block_x = 512;
    int block_y = 512;
    overview.GetBlockSize(&block_x, &block_y);
    info.block_x_size = block_x;
    info.block_y_size = block_y;
    info.tiled = info.block_x_size != info.grid.width;
    info.rows_per_strip = info.tiled ? 1 : info.block_y_size;
    if (GDALDataset* own = overview.GetDataset()) {
        describe_storage(*own, info);
    }
    return info;
}

}  // namespace

SourceInfo inspect_source(const std::string& path, const std::string& name) {
    register_gdal_drivers();
    QuietGdalErrors quiet;
    const std::string& named = name.empty() ? path : name;
    const std::optional<FileIdentity> identity = local_file_identity(path);
    take_vsi_read_error();
    CPLErrorReset();
    DatasetPtr dataset(GDALDataset::FromHandle(GDALOpen(path.c_str(), GA_ReadOnly)));
    if (!dataset) {
        if (const std::exception_ptr reason = take_vsi_read_error()) {
            std::rethrow_exception(reason);
        }
        throw std::runtime_error("Cannot open: " + named + ": " + open_failure_reason(path));
    }
    // The file must not have been replaced while it was being opened: the description below and
    // the identity the workers check against must belong to the same file.
    check_same_file(path, identity);
    if (dataset->GetRasterCount() < 1) {
        throw std::runtime_error("Source has no bands: " + named);
    }
    SourceInfo info = describe_dataset(*dataset);
    info.identity = identity;
    GDALRasterBand& band = *dataset->GetRasterBand(1);
    // A level GDAL cannot open ends the list: levels keep GDAL's numbers.
    for (int level = 0; level < band.GetOverviewCount(); ++level) {
        GDALRasterBand* overview = band.GetOverview(level);
        if (!overview) {
            break;
        }
        info.overviews.push_back(describe_overview(info, *overview, level));
    }
    return info;
}

std::string data_type_name(int32_t gdal_type) {
    return GDALGetDataTypeName(GDALDataType(gdal_type));
}

}  // namespace gridmill::source
