/*
 * Drives a chain to completion into a GeoTIFF or a float array. Both routes turn the chain into an
 * Execution, attach a sink to its plan, and only then call run_execution, which delivers pixels
 * through that sink. The file route closes the dataset before renaming it into place; the memory
 * route checks the output size before it compiles or allocates.
 */
#include "pipeline/output_writers.hpp"

#include <algorithm>
#include <random>
#include <stdexcept>

#include <cpl_string.h>
#include <cpl_vsi.h>
#include <gdal_priv.h>

#include "pipeline/execute.hpp"
#include "pipeline/geotiff_writer.hpp"
#include "pipeline/raster_result.hpp"
#include "pipeline/tile_row_writer.hpp"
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

// With random values 12 and 34, "out/a.tif" becomes "out/.a.tif.gridmill-1234.tmp"; without a
// slash the folder is empty and the sibling lands in the working directory.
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

void save_local(const Chain& chain, const std::string& path, const RunOptions& options) {
    // Preparing comes first, so a chain that fails here throws before the destination is touched.
    Execution execution = prepare_execution(chain);
    const source::SourceInfo& grid = execution.plan.output_grid;
    const OutputTarget target = choose_output_target(path);

    source::QuietGdalErrors quiet;
    source::DatasetPtr dataset;
    try {
        dataset = create_output_tiff(target.write_path, grid);
    } catch (const std::runtime_error&) {
        throw std::runtime_error("Cannot create output: " + path);
    }
    try {
        TileRowWriter writer;
        writer.band = dataset->GetRasterBand(1);
        writer.path = path;
        writer.width = grid.width;
        writer.height = grid.height;
        writer.tile_rows = kOutputTileSize;
        // The lambda refers to writer, so the sink may be called only while this block is running.
        execution.plan.file_sink = [&writer](int32_t width, int32_t rows, const float* pixels,
                                             int32_t y0) {
            gather_rows(writer, width, rows, pixels, y0);
        };
        run_execution(chain, execution, options);
        // Closing flushes and can fail, so it must precede the rename: otherwise an incomplete
        // file could replace the one at path.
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
    // Equal sizes pass. The shifts round down to whole MB, so 3,145,727 bytes is reported as 2 MB.
    if (required_bytes > available_bytes) {
        throw std::runtime_error("MemoryError: raster requires " +
                                 std::to_string(required_bytes >> 20) + " MB but only " +
                                 std::to_string(available_bytes >> 20) +
                                 " MB is safely available. Use iter_begin() to stream chunks "
                                 "instead.");
    }
}

std::shared_ptr<RasterResult> to_memory(const Chain& chain, const RunOptions& options) {
    InspectedChain inspected = inspect_chain(chain);
    const source::SourceInfo grid = inspected.grid;
    RunOptions run_options = options;
    const RowRange rows = options.rows.value_or(RowRange{0, grid.height});
    run_options.rows = rows;
    // Widening before multiplying keeps large grids exact: 50,000 x 50,000 pixels need
    // 10,000,000,000 bytes, beyond 32 bits. A negative row count becomes 0 instead of wrapping to
    // a huge size.
    const uint64_t required = uint64_t(grid.width) * uint64_t(std::max(rows.count(), 0)) * 4;
    check_fits_in_memory(required, runtime::fraction_of(runtime::available_host_memory_bytes(),
                                                        kMemorySafetyFactor));
    // inspected is given up here; grid was copied from it earlier and stays usable below.
    Execution execution = compile_execution(chain, std::move(inspected));
    rows_to_run(execution.plan, run_options);

    auto result = std::make_shared<RasterResult>();
    result->width = grid.width;
    result->height = rows.count();
    result->info = grid;
    result->proj = grid.crs_wkt;
    result->geotransform = grid.geotransform;
    // The array starts uninitialised, so its values mean nothing until the run writes them. The
    // sink gets a bare pointer, and result keeps the array alive meanwhile.
    result->data.reset(new float[result->pixel_count()]);
    attach_memory_sink(execution.plan, result->data.get(), rows);
    run_execution(chain, execution, run_options);
    return result;
}

}  // namespace gridmill::pipeline
