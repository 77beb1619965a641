/*
 * Runs a chain and delivers its raster as a local GeoTIFF, an S3 object or an array in memory.
 * Saves settle the file's layout in prepare_save, then install a strip sink in the execution plan
 * and run it; the sink gathers strips into tile rows for the tile writers. A local save is
 * committed on success and discarded on failure, while an S3 save stages a temporary file,
 * uploaded during the writing if plain and afterwards if Cloud-Optimized. to_memory checks source
 * versions and the memory budget before it allocates, then runs the same engine into the result's
 * buffer.
 */
#include "pipeline/output_methods.hpp"

#include <algorithm>
#include <climits>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include <cpl_vsi.h>

#include "pipeline/engine/engine_driver.hpp"
#include "pipeline/execute.hpp"
#include "pipeline/output/cog_writer.hpp"
#include "pipeline/output/geotiff_writer.hpp"
#include "pipeline/output/growing_upload.hpp"
#include "pipeline/output/output_destination.hpp"
#include "pipeline/output/overview_pyramid.hpp"
#include "pipeline/output/raster_result.hpp"
#include "pipeline/output/s3_upload.hpp"
#include "pipeline/output/temporary_file.hpp"
#include "pipeline/output/tiff_writer.hpp"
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

// The share of the available host memory that a result of to_memory may take: with 16 GB
// available, a raster of up to 12 GB is accepted.
constexpr double kMemorySafetyFactor = 0.75;

void check_source_version(const std::string& path,
                          const std::optional<source::FileIdentity>& identity,
                          const source::FileVersion& expected) {
    // A file whose identity could not be determined counts as changed, since nothing shows that it
    // is still the expected one.
    if (!identity || source::version_of(*identity) != expected) {
        throw source::SourceChangedError(path);
    }
}

// Each file of the stack against the version the caller expects of it.
void check_stack_versions(const StackSource& stack,
                          const std::vector<RunOptions::FileVersions>& expected) {
    // A differing count is a mistake in the call, not a changed source, hence the other exception
    // type. It also keeps the loop below within `members`.
    if (expected.size() != stack.members.size()) {
        throw std::invalid_argument("Expected versions of " + std::to_string(expected.size()) +
                                    " files for a stack of " +
                                    std::to_string(stack.members.size()));
    }
    for (size_t k = 0; k < expected.size(); ++k) {
        const StackMember& member = stack.members[k];
        // The file version and the object version are each optional, and one the caller left unset
        // is not checked.
        if (expected[k].file) {
            check_source_version(member.access->path, member.source.identity, *expected[k].file);
        }
        if (expected[k].object && member.access->object_version != *expected[k].object) {
            throw source::SourceChangedError(member.access->path);
        }
    }
}

}  // namespace

namespace {

// A save's compiled execution, the layout of its file and its georeferencing entries: everything
// checked before anything is written.
struct PreparedSave {
    Execution execution;
    TiffLayout layout;
    std::vector<TiffTag> georeferencing;
};

PreparedSave prepare_save(const Chain& chain, const RunOptions& options, const SaveOptions& save) {
    PreparedSave prepared;
    TiffLayout& layout = prepared.layout;
    // The encoding and the block size are checked before prepare_execution, so a bad option fails
    // before the chain is compiled.
    layout.encoding =
        choose_tile_encoding(save.compression, save.level, save.predictor, options.dtype);
    check_blocksize(save.blocksize);
    layout.tile_size = save.blocksize;
    prepared.execution = prepare_execution(chain, options.dtype);
    const source::RasterGrid& grid = prepared.execution.plan.output_grid;
    layout.width = grid.width;
    layout.height = grid.height;
    layout.bands = int32_t(prepared.execution.plan.outputs.size());
    layout.type = options.dtype;
    // Overviews add a third to the full resolution.
    TiffLayout sized = layout;
    // Only the size estimate uses this taller image; `layout` keeps the true height. A height of
    // 3000 becomes 3000 * 4 / 3 + 1 = 4001. The product is taken in 64 bits and capped, because
    // from about 1.6 billion rows the result would no longer fit int32_t.
    sized.height = save.cog
                       ? int32_t(std::min<int64_t>(int64_t(layout.height) * 4 / 3 + 1, INT32_MAX))
                       : layout.height;
    // Auto picks BigTIFF from the size bound, which allows for tiles that do not compress. A
    // setting other than Yes and Auto gives classic TIFF whatever the size, and append_tile then
    // throws if the file outgrows its 4 GB.
    layout.big_tiff =
        save.bigtiff == BigTiff::Yes || (save.bigtiff == BigTiff::Auto && needs_big_tiff(sized));
    prepared.georeferencing =
        georeferencing_tags(grid, prepared.execution.plan.nodata, options.dtype);
    return prepared;
}

// The size of a finished file.
uint64_t file_size(const std::string& path) {
    VSIStatBufL status;
    if (VSIStatL(path.c_str(), &status) != 0) {
        throw std::runtime_error("Write failed: " + path + ": the file is gone");
    }
    return uint64_t(status.st_size);
}

// Runs the execution into a plain layout: tiles appended to the file as they are encoded.
void write_plain(const Chain& chain, Execution& execution, const RunOptions& options,
                 const PreparedSave& prepared, const OutputDestination& destination,
                 std::function<void(uint64_t)> grew = {}) {
    TiffWriter file;
    open_tiff_writer(file, destination.write_path, destination.path, prepared.layout);
    // Set before the run starts, because append_tile reads it from the worker threads.
    file.grew = std::move(grew);
    TileRowWriter writer;
    writer.file = &file;
    writer.nodata = execution.plan.nodata;
    // The sink holds a reference to `writer`, a local of this function, so the plan must not be
    // run again after the return.
    execution.plan.file_sink = [&writer](const StripPixels& strip) { gather_rows(writer, strip); };
    run_execution(chain, execution, options);
    // The directory records where each tile went, so it can be written only once the run has
    // appended them all. If the run throws, this is skipped and the file is left without a
    // directory.
    finish_tiff(file, prepared.georeferencing);
}

// Runs the execution into the Cloud-Optimized layout: every level's tiles are staged in a
// temporary file as they are encoded, the overviews computed from the rows as they arrive; the
// file is then assembled in its order.
void write_cloud_optimized(const Chain& chain, Execution& execution, const RunOptions& options,
                           const SaveOptions& save, const PreparedSave& prepared,
                           const OutputDestination& destination) {
    const TiffLayout& layout = prepared.layout;
    const std::vector<LevelSize> sizes =
        overview_levels(layout.width, layout.height, layout.tile_size);
    // Level 0 is the full resolution and level n is sizes[n - 1], so two overviews make three
    // levels. The three vectors below share this index.
    const size_t count = sizes.size() + 1;
    // Declared before `files` so that it is destroyed after them: the handles are closed before
    // their temporary files go.
    std::vector<std::unique_ptr<TemporaryFile>> staging(count);
    std::vector<std::unique_ptr<TiffWriter>> files(count);
    std::vector<std::unique_ptr<TileRowWriter>> writers(count);
    for (size_t level = 0; level < count; ++level) {
        TiffLayout level_layout = layout;
        if (level > 0) {
            level_layout.width = sizes[level - 1].width;
            level_layout.height = sizes[level - 1].height;
        }
        staging[level] = std::make_unique<TemporaryFile>("gridmill-cog", ".tiles");
        files[level] = std::make_unique<TiffWriter>();
        // The tiles go to the staging path, but errors name the destination, the only path the
        // caller knows.
        open_tiff_writer(*files[level], staging[level]->path(), destination.path, level_layout);
        writers[level] = std::make_unique<TileRowWriter>();
        writers[level]->file = files[level].get();
        writers[level]->nodata = execution.plan.nodata;
    }
    OverviewPyramid pyramid;
    pyramid.resampling = save.overview_resampling;
    pyramid.type = layout.type;
    pyramid.nodata = execution.plan.nodata;
    pyramid.bands = layout.bands;
    // The pyramid numbers its output levels as `writers` does, so its rows reach the writer of the
    // matching size.
    pyramid.sink = [&writers](int32_t level, const StripPixels& rows) {
        gather_rows(*writers[size_t(level)], rows);
    };
    start_overview_pyramid(pyramid, {layout.width, layout.height}, sizes);
    // Each full-resolution strip is used twice: stored in level 0 and fed to the pyramid, whose
    // own sink stores the reduced rows. Workers call this concurrently, and the captured locals
    // must live until the run ends.
    execution.plan.file_sink = [&writers, &pyramid](const StripPixels& strip) {
        gather_rows(*writers[0], strip);
        add_overview_rows(pyramid, 0, strip);
    };
    run_execution(chain, execution, options);
    // The staging files are not finished with finish_tiff. write_cog gets the writers themselves,
    // which still hold the offsets and sizes of their tiles.
    std::vector<TiffWriter*> levels;
    for (const auto& file : files) {
        levels.push_back(file.get());
    }
    write_cog(destination.write_path, destination.path, levels, prepared.georeferencing);
}

// The file's execution, then the file itself: plain or Cloud-Optimized.
void write_geotiff(const Chain& chain, PreparedSave& prepared, const RunOptions& options,
                   const SaveOptions& save, const OutputDestination& destination,
                   std::function<void(uint64_t)> grew = {}) {
    // `grew` is not passed on for the Cloud-Optimized layout, whose final file is put together
    // after the run; such a caller has to wait for the whole file.
    if (save.cog) {
        write_cloud_optimized(chain, prepared.execution, options, save, prepared, destination);
    } else {
        write_plain(chain, prepared.execution, options, prepared, destination, std::move(grew));
    }
}

}  // namespace

void save_local(const Chain& chain, const std::string& path, const RunOptions& options,
                const SaveOptions& save) {
    // Held until the temporary output is renamed or removed, so that interpreter exit, which
    // waits for running executions, never leaves it behind.
    runtime::ActiveExecution active;
    // Comes before the destination is prepared, so invalid options or a chain that does not
    // compile leave the output path untouched.
    PreparedSave prepared = prepare_save(chain, options, save);
    const OutputDestination destination = prepare_output_destination(path);
    try {
        write_geotiff(chain, prepared, options, save, destination);
        // Inside the try block, so that a failing commit also discards the temporary output before
        // the error goes on to the caller.
        commit_output_destination(destination);
    } catch (...) {
        discard_output_destination(destination);
        throw;
    }
}

void save_s3(const Chain& chain, const std::string& destination, const RunOptions& options,
             const SaveOptions& save) {
    // The destination and the transfer settings are read first, so a malformed location fails
    // before the chain is compiled or a temporary file is made.
    const s3::Environment environment = s3::process_environment();
    const s3::S3UploadTarget target{destination, s3::parse_s3_location(destination, environment),
                                    s3::read_s3_transfer_settings(environment)};
    runtime::ActiveExecution active;  // as in save_local: exit waits for the file's removal
    // Declared after `active` and so destroyed before it, which keeps the execution registered
    // until the file is gone.
    const TemporaryFile file("gridmill", ".tif");
    PreparedSave prepared = prepare_save(chain, options, save);
    // Neither committed nor discarded as in save_local: the staged file belongs to `file`, on
    // success and on failure.
    const OutputDestination staged{destination, file.path(), file.path(), std::nullopt};
    if (save.cog) {
        write_geotiff(chain, prepared, options, save, staged);
        upload_to_s3(file.path(), target, options.check_interrupt);
        return;
    }
    // A plain file goes up part by part while it is written.
    GrowingUpload growing;
    // The upload starts before the first tile exists, when the final size is unknown, so it is
    // given the upper bound. The true size follows in finish_growing_upload.
    start_growing_upload(growing, target, file.path(), file_size_bound(prepared.layout));
    try {
        write_geotiff(chain, prepared, options, save, staged,
                      [&growing](uint64_t end) { file_grew(growing, end); });
    } catch (...) {
        // Called before `growing` and the temporary file leave scope, so the upload is given up
        // while the file it reads still exists.
        abandon_growing_upload(growing);
        throw;
    }
    // finish_tiff writes the directory and the header last, so the file's first bytes and its size
    // are final only at this point.
    finish_growing_upload(growing, file_size(file.path()), options.check_interrupt);
}

void check_fits_in_memory(uint64_t required_bytes, uint64_t available_bytes) {
    // A raster exactly as large as the budget passes. The message shifts bytes down to whole units
    // of 2^20, dropping the remainder: 3221225472 bytes read as 3072 MB.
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
    // Stops at the shorter list, since the two may differ in length here; check_stack_versions
    // reports a mismatch after the inspection.
    for (size_t k = 0; k < std::min(chain.stack.size(), options.expected_stack.size()); ++k) {
        if (const std::optional<source::FileVersion>& expected = options.expected_stack[k].file) {
            const std::string& path = chain.stack[k].path;
            check_source_version(path, source::local_file_identity(path), *expected);
        }
    }
    InspectedChain inspected = inspect_chain(chain);
    if (options.expected_source) {
        // Checked again on the identity the inspection recorded, which catches a file replaced
        // between the first check and its opening.
        check_source_version(chain.path, inspected.source.identity, *options.expected_source);
    }
    if (options.expected_object_version &&
        inspected.access->object_version != *options.expected_object_version) {
        throw source::SourceChangedError(chain.path);
    }
    if (inspected.stack && !options.expected_stack.empty()) {
        check_stack_versions(*inspected.stack, options.expected_stack);
    }
    // Copied, because `inspected` is moved into compile_execution below while the grid is still
    // needed for the size and the result.
    const source::RasterGrid grid = inspected.grid;
    RunOptions run_options = options;
    const RowRange rows = options.rows.value_or(RowRange{0, grid.height});
    run_options.rows = rows;
    Execution execution = compile_execution(chain, std::move(inspected), options.dtype);
    const uint64_t bands = execution.plan.outputs.size();
    // The product is taken in 64 bits: 10000 by 10000 pixels in 3 bands of float32 need 1200000000
    // bytes. A negative row count is raised to 0, as it would otherwise turn into a huge unsigned
    // number.
    const uint64_t required = uint64_t(grid.width) * uint64_t(std::max(rows.count(), 0)) * bands *
                              pixel_type_size(options.dtype);
    check_fits_in_memory(required, runtime::fraction_of(runtime::available_host_memory_bytes(),
                                                        kMemorySafetyFactor));
    rows_to_run(execution.plan, run_options);

    auto result = std::make_shared<RasterResult>();
    result->width = grid.width;
    // The height is that of the requested rows, not of the grid: rows 100 to 300 give a result 200
    // rows high.
    result->height = rows.count();
    result->count = int32_t(bands);
    result->band_axis = execution.plan.band_axis;
    result->nodata = execution.plan.nodata;
    result->type = options.dtype;
    result->proj = grid.crs_wkt;
    result->geotransform = grid.geotransform;
    // Allocated without being zeroed, which spares a pass over the memory and leaves large buffers
    // mostly untouched until the huge-page advice on the next line. The contents are undefined
    // until the run has filled them.
    result->data.reset(new std::byte[result->byte_count()]);
    runtime::advise_huge_pages(result->data.get(), result->byte_count());
    // The sink writes into the result's buffer, so `result` has to stay alive until run_execution
    // returns.
    attach_memory_sink(execution.plan, result->data.get(), rows, options.dtype);
    run_execution(chain, execution, run_options);
    return result;
}

}  // namespace gridmill::pipeline
