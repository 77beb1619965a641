#include "pipeline/output_methods.hpp"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>

#include <cpl_string.h>
#include <gdal_priv.h>

#include "pipeline/engine/engine_driver.hpp"
#include "pipeline/execute.hpp"
#include "pipeline/output/geotiff_writer.hpp"
#include "pipeline/output/output_destination.hpp"
#include "pipeline/output/raster_result.hpp"
#include "pipeline/output/s3_upload.hpp"
#include "pipeline/output/temporary_file.hpp"
#include "pipeline/output/tile_row_writer.hpp"
#include "runtime/execution_registry.hpp"
#include "runtime/host_memory.hpp"
#include "runtime/memory_budget_error.hpp"
#include "s3/environment.hpp"
#include "s3/s3_location.hpp"
#include "s3/s3_transfer_settings.hpp"
#include "source/file_identity.hpp"
#include "source/source_errors.hpp"

namespace gridmill::pipeline {
namespace {

constexpr double kMemorySafetyFactor = 0.75;

void check_source_version(const std::string& path,
                          const std::optional<source::FileIdentity>& identity,
                          const source::FileVersion& expected) {
    if (!identity || source::version_of(*identity) != expected) {
        throw source::SourceChangedError(path);
    }
}

}  // namespace

void save_local(const Chain& chain, const std::string& path, const RunOptions& options) {
    // Held until the temporary output is renamed or removed, so that interpreter exit, which
    // waits for running executions, never leaves it behind.
    runtime::ActiveExecution active;
    Execution execution = prepare_execution(chain, options.dtype);
    const source::RasterGrid& grid = execution.plan.output_grid;
    const OutputDestination destination = prepare_output_destination(path);

    source::QuietGdalErrors quiet;
    source::DatasetPtr dataset;
    try {
        dataset =
            create_output_tiff(destination.write_path, grid, int32_t(execution.plan.outputs.size()),
                               execution.plan.nodata, options.dtype);
    } catch (const std::runtime_error&) {
        discard_output_destination(destination);
        throw std::runtime_error("Cannot create output: " + path);
    }
    try {
        TileRowWriter writer;
        writer.dataset = dataset.get();
        writer.bands = int32_t(execution.plan.outputs.size());
        writer.type = options.dtype;
        writer.nodata = execution.plan.nodata;
        writer.path = path;
        writer.width = grid.width;
        writer.height = grid.height;
        writer.tile_rows = kOutputTileSize;
        execution.plan.file_sink = [&writer](const StripPixels& strip) {
            gather_rows(writer, strip);
        };
        run_execution(chain, execution, options);
        close_output_checked(std::move(dataset), path);
        commit_output_destination(destination);
    } catch (...) {
        dataset.reset();
        discard_output_destination(destination);
        throw;
    }
}

void save_s3(const Chain& chain, const std::string& destination, const RunOptions& options) {
    const s3::Environment environment = s3::process_environment();
    const s3::S3UploadTarget target{destination, s3::parse_s3_location(destination, environment),
                                    s3::read_s3_transfer_settings(environment)};
    runtime::ActiveExecution active;  // as in save_local: exit waits for the file's removal
    const TemporaryFile file("gridmill", ".tif");
    save_local(chain, file.path(), options);
    upload_to_s3(file.path(), target, options.check_interrupt);
}

void check_fits_in_memory(uint64_t required_bytes, uint64_t available_bytes) {
    if (required_bytes > available_bytes) {
        throw runtime::MemoryBudgetError(
            "MemoryError: raster requires " + std::to_string(required_bytes >> 20) +
            " MB but only " + std::to_string(available_bytes >> 20) +
            " MB is safely available. Use iter_begin() to stream chunks "
            "instead.");
    }
}

std::shared_ptr<RasterResult> to_memory(const Chain& chain, const RunOptions& options) {
    // Checked before the inspection as well: a file that an in-place copy has cut short or left
    // half-written since the version was taken is that change, not a file that cannot be opened.
    if (options.expected_source) {
        check_source_version(chain.path, source::local_file_identity(chain.path),
                             *options.expected_source);
    }
    InspectedChain inspected = inspect_chain(chain);
    if (options.expected_source) {
        check_source_version(chain.path, inspected.source.identity, *options.expected_source);
    }
    if (options.expected_object_version &&
        inspected.access->object_version != *options.expected_object_version) {
        throw source::SourceChangedError(chain.path);
    }
    const source::RasterGrid grid = inspected.grid;
    RunOptions run_options = options;
    const RowRange rows = options.rows.value_or(RowRange{0, grid.height});
    run_options.rows = rows;
    Execution execution = compile_execution(chain, std::move(inspected), options.dtype);
    const uint64_t bands = execution.plan.outputs.size();
    const uint64_t required = uint64_t(grid.width) * uint64_t(std::max(rows.count(), 0)) * bands *
                              pixel_type_size(options.dtype);
    check_fits_in_memory(required, runtime::fraction_of(runtime::available_host_memory_bytes(),
                                                        kMemorySafetyFactor));
    rows_to_run(execution.plan, run_options);

    auto result = std::make_shared<RasterResult>();
    result->width = grid.width;
    result->height = rows.count();
    result->count = int32_t(bands);
    result->band_axis = execution.plan.band_axis;
    result->nodata = execution.plan.nodata;
    result->type = options.dtype;
    result->proj = grid.crs_wkt;
    result->geotransform = grid.geotransform;
    result->data.reset(new std::byte[result->byte_count()]);
    attach_memory_sink(execution.plan, result->data.get(), rows, options.dtype);
    run_execution(chain, execution, run_options);
    return result;
}

}  // namespace gridmill::pipeline
