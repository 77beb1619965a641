#include "pipeline/output_writers.hpp"

#include <random>
#include <stdexcept>

#include <cpl_string.h>
#include <cpl_vsi.h>
#include <gdal_priv.h>

#include "pipeline/execute.hpp"
#include "pipeline/raster_result.hpp"
#include "pipeline/strip_engine.hpp"
#include "runtime/host_memory.hpp"

namespace gridmill::pipeline {
namespace {

constexpr double kMemorySafetyFactor = 0.75;

// Where save_local writes before the result is complete. GDAL virtual file systems other than
// /vsimem/ cannot rename, so those are written in place.
struct OutputTarget {
    std::string write_path;
    bool renamed = false;
};

OutputTarget choose_output_target(const std::string& path) {
    const bool virtual_path = path.starts_with("/vsi") && !path.starts_with("/vsimem/");
    if (virtual_path) {
        return {path, false};
    }
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // A hidden sibling with a random suffix: same file system for the rename, no clash between
    // concurrent saves.
    std::random_device random;
    return {folder + "." + name + ".gridmill-" + std::to_string(random()) +
                std::to_string(random()) + ".tmp",
            true};
}

}  // namespace

source::DatasetPtr create_output_tiff(const std::string& path, const source::SourceInfo& info) {
    GDALAllRegister();
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GTiff");
    CPLStringList options;
    options.SetNameValue("TILED", "YES");
    options.SetNameValue("BLOCKXSIZE", "512");
    options.SetNameValue("BLOCKYSIZE", "512");
    options.SetNameValue("COMPRESS", "DEFLATE");
    options.SetNameValue("PREDICTOR", "3");
    options.SetNameValue("BIGTIFF", "YES");
    // Compresses tiles on GDAL's worker pool; the file is the same as without it.
    options.SetNameValue("NUM_THREADS", "ALL_CPUS");
    source::DatasetPtr dataset(
        driver->Create(path.c_str(), info.width, info.height, 1, GDT_Float32, options.List()));
    if (!dataset) {
        throw std::runtime_error("Cannot create output: " + path);
    }
    dataset->SetGeoTransform(const_cast<double*>(info.geotransform.data()));
    if (!info.crs_wkt.empty()) {
        dataset->SetProjection(info.crs_wkt.c_str());
    }
    return dataset;
}

void close_output_checked(source::DatasetPtr dataset, const std::string& path) {
    CPLErrorReset();
    dataset.reset();
    if (CPLGetLastErrorType() >= CE_Failure) {
        throw std::runtime_error("Write failed: " + path + ": " + source::last_gdal_error());
    }
}

void save_local(const Chain& chain, const std::string& path, bool verbose) {
    Execution execution = prepare_execution(chain);
    const source::SourceInfo& grid = plan_output_grid(execution.plan, execution.source);
    const OutputTarget target = choose_output_target(path);

    source::QuietGdalErrors quiet;
    source::DatasetPtr dataset;
    try {
        dataset = create_output_tiff(target.write_path, grid);
    } catch (const std::runtime_error&) {
        throw std::runtime_error("Cannot create output: " + path);
    }
    try {
        execution.plan.output_band = dataset->GetRasterBand(1);
        execution.plan.output_path = path;
        run_strip_engine(chain, execution.source, execution.plan, verbose);
        close_output_checked(std::move(dataset), path);
        if (target.renamed && VSIRename(target.write_path.c_str(), path.c_str()) != 0) {
            throw std::runtime_error("Cannot create output: " + path);
        }
    } catch (...) {
        dataset.reset();
        VSIUnlink(target.write_path.c_str());
        throw;
    }
}

void check_fits_in_memory(uint64_t required_bytes, uint64_t available_bytes) {
    if (required_bytes > available_bytes) {
        throw std::runtime_error("MemoryError: raster requires " +
                                 std::to_string(required_bytes >> 20) + " MB but only " +
                                 std::to_string(available_bytes >> 20) +
                                 " MB is safely available. Use iter_begin() to stream chunks "
                                 "instead.");
    }
}

std::shared_ptr<RasterResult> to_memory(const Chain& chain, bool verbose) {
    const source::SourceInfo grid = output_info(chain);
    const uint64_t required = uint64_t(grid.width) * uint64_t(grid.height) * sizeof(float);
    check_fits_in_memory(required, runtime::fraction_of(runtime::available_host_memory_bytes(),
                                                        kMemorySafetyFactor));

    auto result = std::make_shared<RasterResult>();
    result->width = grid.width;
    result->height = grid.height;
    result->info = grid;
    result->proj = grid.crs_wkt;
    result->geotransform = grid.geotransform;
    result->data.reset(new float[result->pixel_count()]);
    execute(chain, result.get(), nullptr, verbose);
    return result;
}

}  // namespace gridmill::pipeline
