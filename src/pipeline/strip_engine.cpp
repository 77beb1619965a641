/*
 * Runs a plan over full-width strips with a pool of workers that each read a strip into host band
 * slices, launch the raster algebra on it and pass it to finish_strip. run_strip_engine plans the
 * strips and gives each worker its device resources and input on the calling thread, before
 * run_worker_threads starts work_strips. The workers share one StripRun, whose atomic counter
 * hands out strips and whose stop state ends their loops. Everything else a worker writes to while
 * reading and launching is its own pool entry.
 */
#include "pipeline/strip_engine.hpp"

#include <algorithm>
#include <atomic>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gdal_priv.h>

#include "algebra/algebra_kernel.hpp"
#include "clip/mask_strip.hpp"
#include "gpu/device.hpp"
#include "pipeline/direct_block_input.hpp"
#include "pipeline/engine_run.hpp"
#include "pipeline/execute.hpp"
#include "pipeline/execution_registry.hpp"
#include "pipeline/finish_strip.hpp"
#include "pipeline/strip_delivery.hpp"
#include "pipeline/strip_geometry.hpp"
#include "pipeline/worker_resources.hpp"
#include "pipeline/worker_threads.hpp"
#include "runtime/runtime_settings.hpp"
#include "source/gdal_errors.hpp"
#include "source/gdal_thread_pool.hpp"
#include "source/read_cancellation.hpp"

namespace gridmill::pipeline {
namespace {

// A worker reads its strips directly (`direct`) or through its own GDAL dataset (`input`).
struct StripWorker {
    DeviceResources device;
    // Stays default-constructed when the source is read directly; otherwise run_strip_engine opens
    // it before the threads start.
    GdalInput input;
    std::optional<DirectReader> direct;
};

struct StripRun : EngineRun {
    // Relative to first_strip. It can end above the strip count, by at most one per worker,
    // because each worker leaves after its first number past the end.
    std::atomic<int64_t> next_strip{0};
};

void read_strip(StripWorker& worker, const StripRun& run, int32_t y0, int32_t rows) {
    const int32_t width = run.source.width;
    gpu::GpuWorkspace& workspace = worker.device.workspace;
    // The band slices are equally spaced in the workspace's input buffer.
    const int64_t slice_bytes = workspace.band_host.size() > 1
                                    ? reinterpret_cast<char*>(workspace.band_host[1]) -
                                          reinterpret_cast<char*>(workspace.band_host[0])
                                    : 0;
    if (run.direct) {
        // The spacing is given in floats here but in bytes to read_gdal_window below: slices 4096
        // bytes apart are 1024 floats apart.
        fetch_strip_blocks(
            *run.direct, run.plan.bands, y0, rows,
            WindowPlanes{workspace.band_host[0], slice_bytes / int64_t(sizeof(float))},
            *worker.direct);
        return;
    }
    GdalInput& input = worker.input;
    // Only a hint that lets a driver prefetch the window read next, so its result is ignored. The
    // buffer size equals the window size, which means no resampling.
    input.dataset->AdviseRead(0, y0, width, rows, width, rows, GDT_Float32,
                              int(input.band_numbers.size()), input.band_numbers.data(), nullptr);
    read_gdal_window(input, run.chain.path, 0, y0, width, rows, workspace.band_host[0],
                     slice_bytes);
    // Strips never share blocks, so the blocks just decoded are not needed again; dropping them
    // keeps GDAL's block cache from growing to its limit over a large raster.
    input.dataset->FlushCache();
}

void process_strip(StripWorker& worker, StripRun& run, int64_t strip) {
    const StripRows strip_rows = rows_of_strip(run, strip);
    const int32_t y0 = strip_rows.y0;
    const int32_t rows = strip_rows.count();
    const int32_t width = run.source.width;
    // Widened before multiplying, since two int32_t factors can give more than 32 bits hold:
    // 100000 × 50000 is 5000000000.
    const uint64_t pixels = uint64_t(width) * uint64_t(rows);

    read_strip(worker, run, y0, rows);
    gpu::GpuWorkspace& workspace = worker.device.workspace;
    algebra::launch_raster_algebra(run.program.device, run.program.count, workspace.band_table,
                                   workspace.output_device, pixels, workspace.stream);
    finish_strip(run, worker.device, y0, rows, width);
}

// Workers take strips in increasing order from the shared counter until none is left or the
// execution stops.
void work_strips(StripWorker& worker, StripRun& run) {
    source::QuietGdalErrors quiet;
    source::GdalPoolGuard pool_guard;
    // Gives the source code the same stop test as the loop, which by itself looks only between
    // strips.
    source::ReadCancellationScope cancellation([&run] { return run.stop.stop_now(); });
    while (!run.stop.stop_now()) {
        // The increment is atomic, so no two workers get the same strip. With first_strip 5 and a
        // count of 3, they take 5, 6 and 7, and whoever draws 8 returns.
        const int64_t strip = run.first_strip + run.next_strip++;
        if (strip >= run.first_strip + run.delivery.strip_count) {
            return;
        }
        process_strip(worker, run, strip);
    }
    // Reached only when a stop ended the loop, not when the strips ran out. Process exit becomes
    // an error here, so that a partly written result does not pass for a finished one.
    if (exit_requested()) {
        throw_stopped_by_exit();
    }
}

}  // namespace

void run_strip_engine(const Chain& chain, const source::SourceInfo& source,
                      const SourceAccess& access, const DirectSource* direct,
                      const ExecutionPlan& plan, const RunOptions& options) {
    // Must come before ram_budget_bytes below, which returns 0 until the budget has been computed.
    runtime::ensure_ram_budget();
    const RowRange rows = rows_to_run(plan, options);
    const int32_t band_count = int32_t(plan.bands.size());
    const StripGeometry geometry =
        plan_strips(source.width, rows.count(), source.block_y_size, band_count,
                    worker_count(options), runtime::ram_budget_bytes());
    if (geometry.strip_count == 0) {
        return;
    }
    // From here on the strip count is the span's, not the geometry's: the geometry knows only how
    // many rows there are, the span also where they begin. For instance, 100 rows from row 50
    // touch two strips when 100-row strips start at multiples of 100.
    const StripSpan span = strips_covering(geometry.strip_rows, rows.first, rows.end);
    const int64_t first_strip = span.first_strip;
    StripDelivery delivery{plan, options.verbose, span.count()};
    // No more workers than strips, so none is given device resources without work to do.
    const int workers = int(std::min<int64_t>(worker_count(options), delivery.strip_count));

    source::QuietGdalErrors quiet;
    DeviceProgram program(plan.program);
    StripRun run{
        {chain, source, access, direct, plan, program, rows, geometry, first_strip, delivery}};
    const int32_t span_capacity =
        plan.has_mask ? clip::mask_strip_span_capacity(plan.mask, geometry.strip_rows) : 0;
    // Sized once and never grown, so the references the threads hold stay valid. Declared after
    // the program and the run, it is also destroyed before them if something throws.
    std::vector<StripWorker> pool(static_cast<size_t>(workers));
    for (StripWorker& worker : pool) {
        create_device_resources(worker.device, geometry.slice_bytes, band_count,
                                geometry.strip_rows, span_capacity);
        if (direct) {
            // read_strip dereferences this reader whenever the run has a direct source, so it has
            // to exist before the threads start.
            worker.direct.emplace();
        } else {
            worker.input = open_gdal_input(access.gdal_path, chain.path, source, plan.bands);
        }
    }

    begin_progress(delivery);
    run_worker_threads(
        workers, [&](int worker) { work_strips(pool[size_t(worker)], run); }, run.stop,
        options.check_interrupt);
    // Releases device resources and inputs before progress is ended. If a worker failed,
    // run_worker_threads throws past this line and the vector's destructor releases them instead.
    pool.clear();
    end_progress(delivery);
}

}  // namespace gridmill::pipeline
