#include "pipeline/engine/strip_engine.hpp"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include <gdal_priv.h>

#include "algebra/algebra_kernel.hpp"
#include "clip/clip_mask.hpp"
#include "clip/mask_strip.hpp"
#include "gpu/device.hpp"
#include "pipeline/engine/compute_outputs.hpp"
#include "pipeline/engine/engine_driver.hpp"
#include "pipeline/engine/finish_strip.hpp"
#include "pipeline/engine/strip_geometry.hpp"
#include "pipeline/engine/strip_prefetch.hpp"
#include "pipeline/engine/worker_resources.hpp"
#include "pipeline/input/direct_block_input.hpp"
#include "pipeline/input/gdal_input.hpp"
#include "pipeline/input/stack_input.hpp"
#include "runtime/runtime_settings.hpp"
#include "source/read_cancellation.hpp"

namespace gridmill::pipeline {
namespace {

// A worker reads its strips directly (`direct`) or through its own GDAL dataset (`input`).
struct StripWorker {
    DeviceResources device;
    GdalInput input;
    std::optional<DirectReader> direct;
    std::optional<StackReader> stack;
    std::vector<StackFetchTarget> fetch_targets;  // a stack's files the prefetch thread reads
    // A direct source (or stack files) over the network: the strip the worker takes next (-1
    // when none), fetched on the prefetch thread while the worker computes the current one, held
    // in `fetched`. Declared after what its thread reads, so that it ends first.
    std::optional<StripPrefetch> prefetch;
    int64_t strip_ahead = -1;
    FetchedStrips fetched;
};

// Whether the workers fetch their next strip while they compute the current one: for a source
// (or a stack file on the grid's lattice) read directly over the network, in several strips that
// share no blocks. A stack's resampled files are read as they are needed.
bool prefetches(const EngineSources& sources, const StripGeometry& geometry) {
    if (geometry.strip_count <= 1) {
        return false;
    }
    if (sources.stack) {
        return std::any_of(
            sources.stack->members.begin(), sources.stack->members.end(),
            [&](const StackMember& member) { return fetches_ahead(member, geometry.strip_rows); });
    }
    return sources.direct && sources.direct->bytes->fetches_over_network() &&
           geometry.strip_rows % std::max(sources.source.block_y_size, 1) == 0;
}

// The columns the clip keeps of the strip's rows, from the first to the last.
source::RasterWindow kept_window(const EngineRun& run, RowRange rows, clip::ColumnRange kept) {
    const int32_t width = run.source.grid.width;
    const int32_t x0 = std::clamp(kept.first, 0, width - 1);
    const int32_t columns = std::clamp(kept.last, x0, width - 1) - x0 + 1;
    return source::RasterWindow{x0, rows.first, columns, rows.count()};
}

// Starts fetching the blocks the clip keeps of the strip the worker takes next, on its prefetch
// thread.
void fetch_ahead(StripWorker& worker, const EngineRun& run) {
    const int64_t strip = std::exchange(worker.strip_ahead, -1);
    if (strip < 0) {
        return;
    }
    const RowRange rows = rows_of_strip(run, strip);
    const std::optional<clip::ColumnRange> kept = kept_columns_of(run, rows);
    if (!kept) {
        return;  // read by nobody: the mask fills it
    }
    StripPrefetch& prefetch = *worker.prefetch;
    if (run.stack) {
        const std::vector<StackFetchTarget>& targets = worker.fetch_targets;
        const source::RasterWindow window = kept_window(run, rows, *kept);
        const clip::ClipMask* keep = run.plan.has_mask ? &run.plan.mask : nullptr;
        start_prefetch(prefetch, strip, [&run, &prefetch, &targets, window, keep] {
            const source::ReadCancellationScope cancellation(
                [&run] { return run.stop.stop_now(); });
            fetch_stack_ahead(targets, window, keep, prefetch.fetched);
        });
        return;
    }
    const clip::ClipMask* keep = run.plan.has_mask ? &run.plan.mask : nullptr;
    start_prefetch(prefetch, strip, [&run, &prefetch, rows, keep] {
        const source::ReadCancellationScope cancellation([&run] { return run.stop.stop_now(); });
        prefetch.fetched.resize(1);
        fetch_strip_ahead(*run.direct, run.plan.bands, rows.first, rows.count(), keep,
                          prefetch.fetched[0]);
    });
}

// Reads the strip's rows, as far as the clip keeps them: blocks it keeps no pixel of are skipped
// (their part of the slices holds whatever it held, which the mask overwrites).
void read_strip(StripWorker& worker, const EngineRun& run, int64_t strip, RowRange rows,
                clip::ColumnRange kept) {
    const int32_t width = run.source.grid.width;
    const int32_t y0 = rows.first;
    const int32_t count = rows.count();
    gpu::GpuWorkspace& workspace = worker.device.workspace;
    // The band slices are equally spaced in the workspace's input buffer.
    const int64_t slice_bytes = workspace.band_host.size() > 1
                                    ? reinterpret_cast<char*>(workspace.band_host[1]) -
                                          reinterpret_cast<char*>(workspace.band_host[0])
                                    : 0;
    const source::RasterWindow window = kept_window(run, rows, kept);
    const clip::ClipMask* keep = run.plan.has_mask ? &run.plan.mask : nullptr;
    if (run.stack) {
        const FetchedStrips* ahead = nullptr;
        if (worker.prefetch) {
            if (!take_prefetched(*worker.prefetch, strip, worker.fetched)) {
                worker.fetched.clear();  // not fetched ahead: read as it is needed
            }
            fetch_ahead(worker, run);
            ahead = &worker.fetched;
        }
        // The kept columns, and of the files on the lattice the blocks the clip keeps pixels of:
        // the clip's mask overwrites what lies beside and between them.
        read_stack_columns(
            window, WindowPlanes{workspace.band_host[0], slice_bytes / int64_t(sizeof(float))},
            width, *worker.stack, ahead, keep);
        return;
    }
    if (run.direct) {
        const WindowPlanes slices{workspace.band_host[0], slice_bytes / int64_t(sizeof(float))};
        if (!worker.prefetch) {
            fetch_strip_blocks(*run.direct, run.plan.bands, y0, count, slices, *worker.direct,
                               keep);
            return;
        }
        if (!take_prefetched(*worker.prefetch, strip, worker.fetched)) {
            worker.fetched.resize(1);
            fetch_strip_ahead(*run.direct, run.plan.bands, y0, count, keep, worker.fetched[0]);
        }
        // The next strip's ranges travel while this one is decoded and computed.
        fetch_ahead(worker, run);
        place_fetched_strip(*run.direct, run.plan.bands, worker.fetched[0], slices, *worker.direct,
                            keep);
        return;
    }
    const int32_t x0 = window.x_off;
    const int32_t columns = window.width;
    GdalInput& input = worker.input;
    input.dataset->AdviseRead(x0, y0, columns, count, columns, count, GDT_Float32,
                              int(input.band_numbers.size()), input.band_numbers.data(), nullptr);
    read_gdal_window(input, run.chain.path, x0, y0, columns, count, workspace.band_host[0] + x0,
                     slice_bytes, width);
    // Strips of whole block rows never share blocks, so the blocks just decoded are not needed
    // again; dropping them keeps GDAL's block cache from growing to its limit over a large raster.
    // Blocks that strips cut are decoded again by the next strips: memory wins.
    input.dataset->FlushCache();
}

void process_strip(StripWorker& worker, const EngineRun& run, int64_t strip) {
    const RowRange rows = rows_of_strip(run, strip);
    const int32_t width = run.source.grid.width;
    const uint64_t pixels = uint64_t(width) * uint64_t(rows.count());
    const std::optional<clip::ColumnRange> kept = kept_columns_of(run, rows);
    // A strip the clip keeps nothing of is neither read nor computed: the mask fills it.
    if (kept) {
        read_strip(worker, run, strip, rows, *kept);
        launch_outputs(run, worker.device.workspace, pixels, /*mark_source_nodata=*/true);
    } else if (worker.prefetch) {
        fetch_ahead(worker, run);
    }
    finish_strip(run, worker.device, rows, width);
}

// Strips are taken from a shared counter, but in a run per worker where a stack resamples a
// file: the windows a file's rows are resampled from overlap between neighbouring strips, whose
// blocks are then still in the worker's cache.
StripScheduling strip_scheduling(const EngineSources& sources) {
    return sources.stack && resamples_any(*sources.stack, sources.plan.bands)
               ? StripScheduling::contiguous_runs
               : StripScheduling::shared_counter;
}

void create_workers(std::vector<StripWorker>& pool, const EngineRun& run, int workers,
                    bool prefetching) {
    const ExecutionPlan& plan = run.plan;
    const int32_t band_count = int32_t(plan.bands.size());
    const int32_t span_capacity =
        plan.has_mask ? clip::mask_strip_span_capacity(plan.mask, run.geometry.strip_rows) : 0;
    const bool strips_share_blocks =
        run.geometry.strip_count > 1 &&
        run.geometry.strip_rows % std::max(run.source.block_y_size, 1) != 0;
    pool = std::vector<StripWorker>(static_cast<size_t>(workers));
    for (StripWorker& worker : pool) {
        create_device_resources(worker.device, run.geometry.slice_bytes, band_count,
                                int32_t(plan.outputs.size()), run.geometry.strip_rows,
                                span_capacity);
        if (run.stack) {
            // A stack's files have blocks of their own heights and offsets: every file keeps a
            // block row, or three where resampled files read rows around each strip (as a
            // reprojection's source windows).
            const uint64_t block_rows = run.geometry.strip_count <= 1           ? 0
                                        : resamples_any(*run.stack, plan.bands) ? 3
                                                                                : 1;
            worker.stack = open_stack_reader(*run.stack, plan.bands, block_rows,
                                             runtime::ram_budget_bytes(), workers);
        } else if (run.direct) {
            worker.direct.emplace();
            if (strips_share_blocks) {
                // One block row decoded, within a band slice's share of memory: beyond it blocks
                // are decoded again for later strips.
                worker.direct->cache.capacity_bytes =
                    std::min(kMaxBlockRowSliceBytes,
                             block_cache_bytes(*run.direct, plan.bands.size(), 1,
                                               runtime::ram_budget_bytes(), workers));
            }
        } else {
            worker.input =
                open_gdal_input(run.access.gdal_path, run.chain.path, run.source, plan.bands);
        }
        if (prefetching) {
            if (worker.stack) {
                worker.fetch_targets = stack_fetch_targets(*worker.stack, run.geometry.strip_rows);
                // A file fetched ahead decodes each strip from the fetched bytes, and its strips
                // share no block: a cache would only hold its first strip's blocks.
                for (size_t i = 0; i < worker.fetch_targets.size(); ++i) {
                    if (worker.fetch_targets[i].member) {
                        worker.stack->files[i].direct->cache.capacity_bytes = 0;
                    }
                }
            }
            worker.prefetch.emplace();
        }
    }
}

}  // namespace

void run_strip_engine(const EngineSources& sources, const RunOptions& options) {
    runtime::ensure_ram_budget();
    const RowRange rows = rows_to_run(sources.plan, options);
    const StripGeometry geometry =
        plan_strips(sources.source.grid.width, rows.count(), sources.source.block_y_size,
                    int32_t(sources.plan.bands.size()), worker_count(options),
                    runtime::ram_budget_bytes(), int32_t(sources.plan.outputs.size()));
    std::vector<StripWorker> pool;
    EngineWork work;
    work.scheduling = strip_scheduling(sources);
    const bool prefetching = prefetches(sources, geometry);
    work.create_workers = [&pool, prefetching](const EngineRun& run, int workers) {
        create_workers(pool, run, workers, prefetching);
    };
    work.process_strip = [&pool](const EngineRun& run, int worker, int64_t strip) {
        process_strip(pool[size_t(worker)], run, strip);
    };
    if (prefetching) {
        work.take_ahead = [&pool](const EngineRun&, int worker, int64_t strip) {
            pool[size_t(worker)].strip_ahead = strip;
        };
        work.end_worker = [&pool](const EngineRun&, int worker) {
            drop_prefetch(*pool[size_t(worker)].prefetch);
        };
    }
    run_engine(sources, rows, geometry, options, work);
}

}  // namespace gridmill::pipeline
