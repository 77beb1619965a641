#include "pipeline/engine/reprojection_engine.hpp"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gdal_priv.h>

#include "algebra/algebra_kernel.hpp"
#include "clip/clip_mask.hpp"
#include "clip/mask_strip.hpp"
#include "gpu/device.hpp"
#include "gpu/device_memory.hpp"
#include "pipeline/engine/compute_outputs.hpp"
#include "pipeline/engine/engine_driver.hpp"
#include "pipeline/engine/finish_strip.hpp"
#include "pipeline/engine/strip_geometry.hpp"
#include "pipeline/engine/strip_prefetch.hpp"
#include "pipeline/engine/worker_resources.hpp"
#include "pipeline/input/direct_block_input.hpp"
#include "pipeline/input/gdal_input.hpp"
#include "pipeline/input/stack_input.hpp"
#include "runtime/memory_budget_error.hpp"
#include "runtime/runtime_settings.hpp"
#include "source/raster_window.hpp"
#include "source/read_cancellation.hpp"
#include "warp/corner_grid.hpp"
#include "warp/kernel_scale.hpp"
#include "warp/warp_kernel.hpp"
#include "warp/warp_transform.hpp"

namespace gridmill::pipeline {
namespace {

// Where a strip's output pixels lie in the source: its lattice rows, their exact cells and the
// source window the kept columns read.
struct StripMapping {
    int64_t strip = -1;
    int32_t first_cell = 0;
    std::vector<double> node_x, node_y;
    warp::ExactCells exact_cells;
    source::RasterWindow window;
};

// A worker reads its windows directly (`direct`) or through its own GDAL dataset (`input`).
struct WarpWorker {
    DeviceResources device;
    GdalInput input;
    std::optional<DirectReader> direct;
    std::optional<StackReader> stack;
    warp::WarpTransform transform;
    gpu::MappedMemory window;   // band_count planes of the strip's source window
    gpu::MappedMemory lattice;  // map_x then map_y
    gpu::MappedMemory exact;    // the exact cells' offsets, then their x and y positions
    gpu::MappedMemory valid;    // one byte per strip pixel and band
    gpu::MappedMemory band_nodata;
    StripMapping mapping;                // of the strip being computed
    int32_t first_cached_block_row = 0;  // source block rows above this one were dropped
    // For a source read directly over the network: the worker's next strip, mapped and its
    // uncached blocks fetched on the prefetch thread while the worker computes the current one.
    int64_t strip_ahead = -1;
    StripMapping mapping_ahead;
    FetchedStrips fetched;
    std::optional<StripPrefetch> prefetch;
};

// What the workers of one run share besides the run itself.
struct WarpShared {
    uint64_t window_budget_bytes = 0;
    uint64_t block_cache_bytes = 0;  // per worker, when the source is read directly
    // The grid the lattice spans: the output grid, or for an area method its corner grid.
    source::RasterGrid lattice_grid{};
    warp::LatticeSpacing lattice{};
    warp::KernelScale scale{};
    int32_t window_margin = 1;  // source pixels read around the positions (kernel_reach)
    std::vector<float> band_nodata{};
    std::vector<int32_t> band_has_nodata{};
    bool any_nodata = false;
};

// A worker's strips move down the source: block rows above its current window are not read again,
// so they leave GDAL's block cache now instead of crowding it (and the process's memory).
void drop_blocks_above(WarpWorker& worker, const source::SourceInfo& source, int32_t y_off) {
    const int32_t block_rows = std::max(source.block_y_size, 1);
    const int32_t block_columns = (source.grid.width + std::max(source.block_x_size, 1) - 1) /
                                  std::max(source.block_x_size, 1);
    const int32_t first_needed = y_off / block_rows;
    GDALDataset& dataset = *worker.input.dataset;
    for (int32_t row = worker.first_cached_block_row; row < first_needed; ++row) {
        for (int band = 1; band <= dataset.GetRasterCount(); ++band) {
            for (int32_t column = 0; column < block_columns; ++column) {
                dataset.GetRasterBand(band)->FlushBlock(column, row, FALSE);
            }
        }
    }
    worker.first_cached_block_row = std::max(worker.first_cached_block_row, first_needed);
}

// Maps the lattice rows of strip `strip`, of which the clip keeps columns `kept`.
void map_strip(warp::WarpTransform& transform, const EngineRun& run, const WarpShared& shared,
               int64_t strip, clip::ColumnRange kept, StripMapping& mapping) {
    const source::RasterGrid& grid = run.plan.output_grid;
    const int32_t width = grid.width;
    // The lattice rows whose cells hold the pixels of the whole strip, also where the run's rows
    // take only part of it: every execution then maps the same cells the same way. An area
    // method's lattice holds the corners, down to the bottom corners of the strip's last row.
    const RowRange whole = rows_of_strip(strip, run.geometry.strip_rows, RowRange{0, grid.height});
    const bool area = warp::is_area_method(run.plan.reproject.resampling);
    const source::RasterGrid& lattice_grid = shared.lattice_grid;
    int32_t last_cell = 0;
    double fraction = 0.0;
    warp::lattice_cell(whole.first, lattice_grid.height, shared.lattice.y, &mapping.first_cell,
                       &fraction);
    warp::lattice_cell(area ? whole.end : whole.end - 1, lattice_grid.height, shared.lattice.y,
                       &last_cell, &fraction);
    const int32_t node_rows =
        std::min(last_cell + 2, warp::lattice_nodes(lattice_grid.height, shared.lattice.y)) -
        mapping.first_cell;
    warp::map_lattice_rows(transform, lattice_grid.width, lattice_grid.height, shared.lattice,
                           mapping.first_cell, node_rows, mapping.node_x, mapping.node_y);
    warp::map_exact_cells(transform, lattice_grid.width, lattice_grid.height, shared.lattice,
                          mapping.first_cell, node_rows, mapping.node_x, mapping.node_y,
                          mapping.exact_cells);
    // Only what the kept columns read: the nodes of the lattice cells that hold them (an area
    // method's pixel reaches the corner after its last column).
    mapping.window = warp::columns_source_window(
        mapping.node_x, mapping.node_y, lattice_grid.width, shared.lattice.x,
        std::clamp(kept.first, 0, width - 1), std::clamp(kept.last, 0, width - 1) + (area ? 1 : 0),
        mapping.exact_cells, run.source.grid.width, run.source.grid.height, shared.window_margin);
    mapping.strip = strip;
}

// Maps the worker's next strip and starts fetching the blocks of its window that the worker's
// cache does not hold, on the prefetch thread. The cache is left as it is until the fetch is
// taken.
void fetch_ahead(WarpWorker& worker, const EngineRun& run, const WarpShared& shared) {
    const int64_t strip = std::exchange(worker.strip_ahead, -1);
    if (strip < 0) {
        return;
    }
    const std::optional<clip::ColumnRange> kept = kept_columns_of(run, rows_of_strip(run, strip));
    if (!kept) {
        return;
    }
    StripMapping& mapping = worker.mapping_ahead;
    map_strip(worker.transform, run, shared, strip, *kept, mapping);
    StripPrefetch& prefetch = *worker.prefetch;
    // Nothing is in flight here (every strip fetched ahead is taken before the next is
    // started); dropping costs nothing and keeps the thread off what is written next.
    drop_prefetch(prefetch);
    prefetch.fetched.resize(1);
    // The clip's mask lies on the output grid: the window's blocks are all read.
    describe_window_ahead(*run.direct, run.plan.bands, mapping.window, {}, *worker.direct,
                          prefetch.fetched[0]);
    start_prefetch(prefetch, strip, [&run, &prefetch] {
        const source::ReadCancellationScope cancellation([&run] { return run.stop.stop_now(); });
        fetch_described_blocks(*run.direct, prefetch.fetched[0]);
    });
}

// Reads the strip's source window directly; with a prefetch thread, from the blocks fetched
// ahead where they were, and then starts fetching the next strip's.
void read_direct_window(WarpWorker& worker, const EngineRun& run, const WarpShared& shared,
                        int64_t strip, WindowPlanes planes) {
    const source::RasterWindow& window = worker.mapping.window;
    const FetchedStrip* ahead = nullptr;
    if (worker.prefetch) {
        if (take_prefetched(*worker.prefetch, strip, worker.fetched)) {
            ahead = &worker.fetched[0];
        }
    }
    if (window.width > 0) {
        fetch_window_blocks(*run.direct, run.plan.bands, window, planes, *worker.direct, {}, ahead);
    }
    if (worker.prefetch) {
        fetch_ahead(worker, run, shared);
    }
}

void process_strip(WarpWorker& worker, const EngineRun& run, const WarpShared& shared,
                   int64_t strip) {
    const source::RasterGrid& grid = run.plan.output_grid;
    const RowRange rows = rows_of_strip(run, strip);
    const int32_t width = grid.width;
    const uint64_t pixels = uint64_t(width) * uint64_t(rows.count());
    const std::optional<clip::ColumnRange> kept = kept_columns_of(run, rows);
    // A strip the clip keeps nothing of is neither read nor computed: the mask fills it.
    if (!kept) {
        if (worker.prefetch) {
            fetch_ahead(worker, run, shared);
        }
        finish_strip(run, worker.device, rows, width);
        return;
    }
    if (worker.mapping_ahead.strip == strip) {
        std::swap(worker.mapping, worker.mapping_ahead);
        worker.mapping_ahead.strip = -1;
    } else {
        map_strip(worker.transform, run, shared, strip, *kept, worker.mapping);
    }
    const source::RasterGrid& lattice_grid = shared.lattice_grid;
    const StripMapping& mapping = worker.mapping;
    const source::RasterWindow& window = mapping.window;

    const size_t nodes = mapping.node_x.size();
    gpu::reserve_mapped(worker.lattice, 2 * nodes * sizeof(double));
    double* map_x = worker.lattice.host<double>();
    std::copy(mapping.node_x.begin(), mapping.node_x.end(), map_x);
    std::copy(mapping.node_y.begin(), mapping.node_y.end(), map_x + nodes);
    const warp::ExactCells& exact = mapping.exact_cells;
    const size_t cells = exact.offsets.size();
    const size_t positions = exact.x.size();
    gpu::reserve_mapped(worker.exact, cells * sizeof(int64_t) + 2 * positions * sizeof(double));
    int64_t* offsets = worker.exact.host<int64_t>();
    std::copy(exact.offsets.begin(), exact.offsets.end(), offsets);
    double* exact_x = reinterpret_cast<double*>(offsets + cells);
    std::copy(exact.x.begin(), exact.x.end(), exact_x);
    std::copy(exact.y.begin(), exact.y.end(), exact_x + positions);
    const size_t band_count = run.plan.bands.size();
    const uint64_t window_bytes =
        uint64_t(window.width) * uint64_t(window.height) * band_count * sizeof(float);
    if (window_bytes > shared.window_budget_bytes) {
        throw runtime::MemoryBudgetError("Source window of " + std::to_string(window.width) +
                                         " x " + std::to_string(window.height) +
                                         " pixels for output rows " + std::to_string(rows.first) +
                                         "-" + std::to_string(rows.end - 1) +
                                         " exceeds the host memory budget");
    }
    gpu::reserve_mapped(worker.window, std::max<uint64_t>(window_bytes, sizeof(float)));
    if (window.width > 0 && run.stack) {
        read_stack_window(
            window,
            WindowPlanes{worker.window.host<float>(), int64_t(window.width) * window.height},
            *worker.stack);
    } else if (run.direct) {
        read_direct_window(
            worker, run, shared, strip,
            WindowPlanes{worker.window.host<float>(), int64_t(window.width) * window.height});
    } else if (window.width > 0) {
        read_gdal_window(worker.input, run.chain.path, window.x_off, window.y_off, window.width,
                         window.height, worker.window.host<float>(),
                         int64_t(window.width) * window.height * int64_t(sizeof(float)),
                         window.width);
        drop_blocks_above(worker, run.source, window.y_off);
    }

    warp::WarpLattice lattice;
    lattice.map_x = worker.lattice.device<double>();
    lattice.map_y = lattice.map_x + nodes;
    lattice.columns = warp::lattice_nodes(lattice_grid.width, shared.lattice.x);
    lattice.first_row = mapping.first_cell;
    lattice.step_x = shared.lattice.x;
    lattice.step_y = shared.lattice.y;
    lattice.out_width = lattice_grid.width;
    lattice.out_height = lattice_grid.height;
    lattice.exact_offset = worker.exact.device<int64_t>();
    lattice.exact_x = reinterpret_cast<const double*>(lattice.exact_offset + cells);
    lattice.exact_y = lattice.exact_x + positions;
    // Only the kept columns: the mask overwrites the others.
    lattice.first_column = kept->first;
    lattice.last_column = kept->last;
    warp::WarpSource source;
    source.pixels = worker.window.device<float>();
    source.width = window.width;
    source.height = window.height;
    source.x_off = window.x_off;
    source.y_off = window.y_off;
    source.raster_width = run.source.grid.width;
    source.raster_height = run.source.grid.height;
    source.band_count = int32_t(band_count);
    source.band_nodata = worker.band_nodata.device<float>();
    source.band_has_nodata =
        reinterpret_cast<const int32_t*>(worker.band_nodata.device<float>() + band_count);
    source.resampling = run.plan.reproject.resampling;
    source.any_nodata = shared.any_nodata;
    source.scale_x = shared.scale.x;
    source.scale_y = shared.scale.y;

    gpu::GpuWorkspace& workspace = worker.device.workspace;
    const uint64_t band_stride =
        band_count > 1 ? uint64_t(workspace.band_host[1] - workspace.band_host[0]) : pixels;
    // One plane of validity per band, as many pixels apart as the strip holds.
    uint8_t* valid = worker.valid.device<uint8_t>();
    const uint64_t valid_stride = uint64_t(width) * uint64_t(run.geometry.strip_rows);
    warp::launch_warp(lattice, source, rows.first, rows.count(), workspace.band_device[0],
                      band_stride, valid, valid_stride, workspace.stream);
    launch_outputs(run, workspace, pixels, /*mark_source_nodata=*/false);
    // An output pixel without a value in a band it reads gets the algebra's nodata when it has
    // one, else the reprojection's.
    const float fill = float(run.plan.algebra_nodata.value_or(run.plan.reproject.nodata));
    for (int32_t k = 0; k < workspace.output_count; ++k) {
        const DeviceOutput& output = run.program.outputs[size_t(k)];
        warp::launch_fill_invalid(workspace.output_device + k * workspace.output_stride, valid,
                                  valid_stride, output.slots, output.slot_count, pixels, fill,
                                  workspace.stream);
    }
    finish_strip(run, worker.device, rows, width);
}

// Whether the workers fetch their next strip's blocks while they compute the current one: for a
// source read directly over the network, where a worker would otherwise wait for every window.
bool prefetches(const EngineSources& sources, const StripGeometry& geometry) {
    return geometry.strip_count > 1 && !sources.stack && sources.direct &&
           sources.direct->bytes->fetches_over_network();
}

void prepare_worker(WarpWorker& worker, const EngineRun& run, const WarpShared& shared, int workers,
                    bool prefetching) {
    const source::RasterGrid& grid = run.plan.output_grid;
    const int32_t band_count = int32_t(run.plan.bands.size());
    const int32_t span_capacity =
        run.plan.has_mask ? clip::mask_strip_span_capacity(run.plan.mask, run.geometry.strip_rows)
                          : 0;
    create_device_resources(worker.device, run.geometry.slice_bytes, band_count,
                            int32_t(run.plan.outputs.size()), run.geometry.strip_rows,
                            span_capacity);
    if (run.stack) {
        worker.stack =
            open_stack_reader(*run.stack, run.plan.bands, 3, runtime::ram_budget_bytes(), workers);
    } else if (run.direct) {
        worker.direct.emplace();
        worker.direct->cache.capacity_bytes = shared.block_cache_bytes;
        if (prefetching) {
            worker.prefetch.emplace();
        }
    } else {
        worker.input =
            open_gdal_input(run.access.gdal_path, run.chain.path, run.source, run.plan.bands);
    }
    worker.transform = warp::create_warp_transform(run.source.grid, shared.lattice_grid);
    gpu::reserve_mapped(worker.valid,
                        size_t(grid.width) * size_t(run.geometry.strip_rows) * size_t(band_count));
    // Nodata values, then their flags, in one small buffer the kernel reads.
    gpu::reserve_mapped(worker.band_nodata, size_t(band_count) * 2 * sizeof(float));
    float* values = worker.band_nodata.host<float>();
    std::copy(shared.band_nodata.begin(), shared.band_nodata.end(), values);
    std::copy(shared.band_has_nodata.begin(), shared.band_has_nodata.end(),
              reinterpret_cast<int32_t*>(values + band_count));
}

}  // namespace

StripGeometry plan_reprojection_strips(const ExecutionPlan& plan) {
    runtime::ensure_ram_budget();
    const source::RasterGrid& grid = plan.output_grid;
    const int32_t band_count = int32_t(plan.bands.size());
    StripGeometry geometry;
    if (grid.width <= 0 || grid.height <= 0) {
        return geometry;
    }
    // Strips depend on the grid alone, never on the machine, the worker count or the rows asked
    // for: a strip's pixels are then the same whichever execution computes them. Powers of two
    // that divide an output tile's 512 rows, as tall as the slice cap allows.
    const uint64_t row_bytes = uint64_t(grid.width) * sizeof(float);
    int32_t strip_rows = kMaxReprojectionStripRows;
    while (strip_rows > warp::kMaxLatticeStep &&
           uint64_t(strip_rows) * row_bytes > kMaxSliceBytes) {
        strip_rows /= 2;
    }
    geometry.strip_rows = std::min(strip_rows, grid.height);
    geometry.strip_count = (int64_t(grid.height) + geometry.strip_rows - 1) / geometry.strip_rows;
    geometry.slice_bytes = row_bytes * uint64_t(geometry.strip_rows);
    // Half of the budget for the strips' buffers, half for the source windows.
    const uint64_t budget = runtime::ram_budget_bytes();
    const uint64_t strip_bytes =
        geometry.slice_bytes * (uint64_t(band_count) + uint64_t(plan.outputs.size()));
    if (strip_bytes > budget) {
        throw runtime::MemoryBudgetError("Output rows of " + std::to_string(grid.width) +
                                         " pixels need " + std::to_string(strip_bytes >> 20) +
                                         " MB per strip, more than the host memory budget of " +
                                         std::to_string(budget >> 20) + " MB");
    }
    return geometry;
}

void run_reprojection_engine(const EngineSources& sources, const RunOptions& options) {
    const RowRange rows = rows_to_run(sources.plan, options);
    const StripGeometry geometry = plan_reprojection_strips(sources.plan);
    std::vector<WarpWorker> pool;
    WarpShared shared;
    EngineWork work;
    work.scheduling = StripScheduling::contiguous_runs;
    const bool prefetching = prefetches(sources, geometry);
    work.create_workers = [&](const EngineRun& run, int workers) {
        const source::RasterGrid& grid = run.plan.output_grid;
        const uint64_t budget = runtime::ram_budget_bytes();
        shared.window_budget_bytes = std::max<uint64_t>(budget / 2 / uint64_t(workers), 1);
        if (run.direct) {
            shared.block_cache_bytes =
                block_cache_bytes(*run.direct, run.plan.bands.size(), 3, budget, workers);
        }
        const bool area = warp::is_area_method(run.plan.reproject.resampling);
        shared.lattice_grid = area ? warp::corner_grid(grid) : grid;
        const warp::WarpTransform transform = warp::create_warp_transform(run.source.grid, grid);
        shared.lattice = warp::choose_lattice_spacing(
            warp::create_warp_transform(run.source.grid, shared.lattice_grid),
            shared.lattice_grid.width, shared.lattice_grid.height);
        // Once per grid, so that no pixel depends on the strips.
        shared.scale = warp::kernel_scale(transform, grid.width, grid.height, run.source.grid.width,
                                          run.source.grid.height);
        shared.window_margin = warp::kernel_reach(run.plan.reproject.resampling, shared.scale);
        for (int32_t band : run.plan.bands) {
            const std::optional<double>& nodata = size_t(band) < run.source.band_nodata.size()
                                                      ? run.source.band_nodata[size_t(band)]
                                                      : std::nullopt;
            shared.band_nodata.push_back(nodata ? float(*nodata) : 0.0f);
            shared.band_has_nodata.push_back(nodata ? 1 : 0);
            shared.any_nodata = shared.any_nodata || nodata.has_value();
        }
        pool = std::vector<WarpWorker>(static_cast<size_t>(workers));
        for (WarpWorker& worker : pool) {
            prepare_worker(worker, run, shared, workers, prefetching);
        }
        if (options.verbose) {
            std::printf("[Reproject] Using %d threads within %zu MB VRAM budget.\n", workers,
                        size_t(gpu::free_device_memory() * 9 / 10 / 1048576));
            if (run.source.overview_level >= 0) {
                std::printf("[Reproject] Reading overview level %d (%dx%d).\n",
                            run.source.overview_level, run.source.grid.width,
                            run.source.grid.height);
            }
            std::fflush(stdout);
        }
    };
    work.process_strip = [&](const EngineRun& run, int worker, int64_t strip) {
        process_strip(pool[size_t(worker)], run, shared, strip);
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
