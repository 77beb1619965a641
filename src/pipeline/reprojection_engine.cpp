#include "pipeline/reprojection_engine.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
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
#include "warp/warp_kernel.hpp"
#include "warp/warp_transform.hpp"

namespace gridmill::pipeline {
namespace {

// A mapped buffer that grows to the largest size a worker has needed so far.
struct GrowingBuffer {
    gpu::MappedBuffer buffer;

    GrowingBuffer() = default;
    ~GrowingBuffer() { gpu::release_mapped(buffer); }
    GrowingBuffer(const GrowingBuffer&) = delete;
    GrowingBuffer& operator=(const GrowingBuffer&) = delete;

    void reserve(size_t bytes) {
        if (bytes > buffer.bytes) {
            gpu::release_mapped(buffer);
            buffer = gpu::allocate_mapped(bytes, false);
        }
    }
    template <typename T>
    T* host() const {
        return static_cast<T*>(buffer.host);
    }
    template <typename T>
    T* device() const {
        return static_cast<T*>(buffer.device);
    }
};

// A worker reads its windows directly (`direct`) or through its own GDAL dataset (`input`).
struct WarpWorker {
    DeviceResources device;
    GdalInput input;
    std::optional<DirectReader> direct;
    warp::WarpTransform transform;
    GrowingBuffer window;   // band_count planes of the strip's source window
    GrowingBuffer lattice;  // map_x then map_y, float32
    GrowingBuffer valid;    // one byte per strip pixel
    GrowingBuffer band_nodata;
    std::vector<double> node_x, node_y;  // scratch of the lattice mapping
    int32_t first_cached_block_row = 0;  // source block rows above this one were dropped
};

struct WarpRun : EngineRun {
    uint64_t window_budget_bytes = 0;
    uint64_t block_cache_bytes = 0;  // per worker, when the source is read directly
    warp::LatticeSpacing lattice{};
    std::vector<float> band_nodata{};
    std::vector<int32_t> band_has_nodata{};
};

// A worker's strips move down the source: block rows above its current window are not read again,
// so they leave GDAL's block cache now instead of crowding it (and the process's memory).
void drop_blocks_above(WarpWorker& worker, const source::SourceInfo& source, int32_t y_off) {
    const int32_t block_rows = std::max(source.block_y_size, 1);
    const int32_t block_columns =
        (source.width + std::max(source.block_x_size, 1) - 1) / std::max(source.block_x_size, 1);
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

void process_strip(WarpWorker& worker, WarpRun& run, int64_t strip) {
    const source::SourceInfo& grid = run.plan.output_grid;
    const StripRows strip_rows = rows_of_strip(run, strip);
    const int32_t y0 = strip_rows.y0;
    const int32_t y1 = strip_rows.y1;
    const int32_t rows = strip_rows.count();
    const int32_t width = grid.width;
    const uint64_t pixels = uint64_t(width) * uint64_t(rows);

    // The lattice rows whose cells hold the pixels of the whole strip, also where the run's rows
    // take only part of it: the source window, whose origin the sample positions are measured
    // from, is then the same in every execution, and so is every pixel.
    const StripRows whole = rows_of_strip(strip, run.geometry.strip_rows, 0, grid.height);
    int32_t first_cell = 0, last_cell = 0;
    float fraction = 0.0f;
    warp::lattice_cell(whole.y0, grid.height, run.lattice.y, &first_cell, &fraction);
    warp::lattice_cell(whole.y1 - 1, grid.height, run.lattice.y, &last_cell, &fraction);
    const int32_t node_rows =
        std::min(last_cell + 2, warp::lattice_nodes(grid.height, run.lattice.y)) - first_cell;
    warp::map_lattice_rows(worker.transform, width, grid.height, run.lattice, first_cell, node_rows,
                           worker.node_x, worker.node_y);
    const warp::SourceWindow window =
        warp::source_window(worker.node_x, worker.node_y, run.source.width, run.source.height);

    const size_t nodes = worker.node_x.size();
    worker.lattice.reserve(2 * nodes * sizeof(float));
    float* map_x = worker.lattice.host<float>();
    float* map_y = map_x + nodes;
    for (size_t k = 0; k < nodes; ++k) {
        map_x[k] = float(worker.node_x[k] - window.x_off);
        map_y[k] = float(worker.node_y[k] - window.y_off);
    }
    const size_t band_count = run.plan.bands.size();
    const uint64_t window_bytes =
        uint64_t(window.width) * uint64_t(window.height) * band_count * sizeof(float);
    if (window_bytes > run.window_budget_bytes) {
        throw std::runtime_error("Source window of " + std::to_string(window.width) + " x " +
                                 std::to_string(window.height) + " pixels for output rows " +
                                 std::to_string(y0) + "-" + std::to_string(y1 - 1) +
                                 " exceeds the host memory budget");
    }
    worker.window.reserve(std::max<uint64_t>(window_bytes, sizeof(float)));
    if (window.width > 0 && run.direct) {
        fetch_window_blocks(
            *run.direct, run.plan.bands,
            RasterWindow{window.x_off, window.y_off, window.width, window.height},
            WindowPlanes{worker.window.host<float>(), int64_t(window.width) * window.height},
            *worker.direct);
    } else if (window.width > 0) {
        read_gdal_window(worker.input, run.chain.path, window.x_off, window.y_off, window.width,
                         window.height, worker.window.host<float>(),
                         int64_t(window.width) * window.height * int64_t(sizeof(float)));
        drop_blocks_above(worker, run.source, window.y_off);
    }

    warp::WarpLattice lattice;
    lattice.map_x = worker.lattice.device<float>();
    lattice.map_y = lattice.map_x + nodes;
    lattice.columns = warp::lattice_nodes(width, run.lattice.x);
    lattice.first_row = first_cell;
    lattice.step_x = run.lattice.x;
    lattice.step_y = run.lattice.y;
    lattice.out_width = width;
    lattice.out_height = grid.height;
    warp::WarpSource source;
    source.pixels = worker.window.device<float>();
    source.width = window.width;
    source.height = window.height;
    source.raster_x0 = float(-window.x_off);
    source.raster_y0 = float(-window.y_off);
    source.raster_x1 = float(run.source.width - window.x_off);
    source.raster_y1 = float(run.source.height - window.y_off);
    source.band_count = int32_t(band_count);
    source.band_nodata = worker.band_nodata.device<float>();
    source.band_has_nodata =
        reinterpret_cast<const int32_t*>(worker.band_nodata.device<float>() + band_count);
    source.resampling = run.plan.reproject.resampling;

    gpu::GpuWorkspace& workspace = worker.device.workspace;
    const uint64_t band_stride =
        band_count > 1 ? uint64_t(workspace.band_host[1] - workspace.band_host[0]) : pixels;
    uint8_t* valid = worker.valid.device<uint8_t>();
    warp::launch_warp(lattice, source, y0, rows, workspace.band_device[0], band_stride, valid,
                      workspace.stream);
    algebra::launch_raster_algebra(run.program.device, run.program.count, workspace.band_table,
                                   workspace.output_device, pixels, workspace.stream);
    warp::launch_fill_invalid(workspace.output_device, valid, pixels,
                              float(run.plan.reproject.nodata), workspace.stream);
    finish_strip(run, worker.device, y0, rows, width);
}

// Each worker takes a contiguous run of strips, in order: neighbouring strips read overlapping
// source windows, and the blocks they share are then still in that worker's dataset cache instead
// of being decoded again by another worker.
void work_strips(WarpWorker& worker, WarpRun& run, int worker_index, int workers) {
    source::QuietGdalErrors quiet;
    source::GdalPoolGuard pool_guard;
    source::ReadCancellationScope cancellation([&run] { return run.stop.stop_now(); });
    const int64_t count = run.delivery.strip_count;
    const int64_t first = run.first_strip + count * worker_index / workers;
    const int64_t end = run.first_strip + count * (worker_index + 1) / workers;
    for (int64_t strip = first; strip < end && !run.stop.stop_now(); ++strip) {
        process_strip(worker, run, strip);
    }
    if (exit_requested()) {
        throw_stopped_by_exit();
    }
}

void prepare_worker(WarpWorker& worker, const WarpRun& run) {
    const source::SourceInfo& grid = run.plan.output_grid;
    const int32_t band_count = int32_t(run.plan.bands.size());
    const int32_t span_capacity =
        run.plan.has_mask ? clip::mask_strip_span_capacity(run.plan.mask, run.geometry.strip_rows)
                          : 0;
    create_device_resources(worker.device, run.geometry.slice_bytes, band_count,
                            run.geometry.strip_rows, span_capacity);
    if (run.direct) {
        worker.direct.emplace();
        worker.direct->cache.capacity_bytes = run.block_cache_bytes;
    } else {
        worker.input =
            open_gdal_input(run.access.gdal_path, run.chain.path, run.source, run.plan.bands);
    }
    worker.transform = warp::create_warp_transform(run.source, grid);
    worker.valid.reserve(size_t(grid.width) * size_t(run.geometry.strip_rows));
    // Nodata values, then their flags, in one small buffer the kernel reads.
    worker.band_nodata.reserve(size_t(band_count) * 2 * sizeof(float));
    float* values = worker.band_nodata.host<float>();
    std::copy(run.band_nodata.begin(), run.band_nodata.end(), values);
    std::copy(run.band_has_nodata.begin(), run.band_has_nodata.end(),
              reinterpret_cast<int32_t*>(values + band_count));
}

// A few block rows of the source, as far as a share of the memory budget allows: enough for the
// blocks that a worker's consecutive windows share.
uint64_t block_cache_bytes(const DirectSource& direct, size_t plan_bands, uint64_t budget,
                           int workers) {
    const source::BlockLayout& blocks = direct.blocks;
    const uint64_t planes = blocks.pixel_interleaved ? 1 : plan_bands;
    const uint64_t block_row_bytes = uint64_t(blocks.blocks_across) * uint64_t(blocks.block_width) *
                                     uint64_t(blocks.block_height) *
                                     uint64_t(direct.format.samples_per_pixel) * planes *
                                     sizeof(float);
    constexpr uint64_t kBlockRows = 3;
    return std::max<uint64_t>(
        std::min(kBlockRows * block_row_bytes, budget / 4 / uint64_t(workers)), 1);
}

}  // namespace

StripGeometry plan_reprojection_strips(const ExecutionPlan& plan) {
    runtime::ensure_ram_budget();
    const source::SourceInfo& grid = plan.output_grid;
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
    const uint64_t strip_bytes = geometry.slice_bytes * (uint64_t(band_count) + 1);
    if (strip_bytes > budget) {
        throw std::runtime_error("Output rows of " + std::to_string(grid.width) + " pixels need " +
                                 std::to_string(strip_bytes >> 20) +
                                 " MB per strip, more than the host memory budget of " +
                                 std::to_string(budget >> 20) + " MB");
    }
    return geometry;
}

void run_reprojection_engine(const Chain& chain, const source::SourceInfo& source,
                             const SourceAccess& access, const DirectSource* direct,
                             const ExecutionPlan& plan, const RunOptions& options) {
    const source::SourceInfo& grid = plan.output_grid;
    const RowRange rows = rows_to_run(plan, options);
    const int32_t workers_wanted = worker_count(options);
    const StripGeometry geometry = plan_reprojection_strips(plan);
    if (geometry.strip_count == 0) {
        return;
    }
    const uint64_t budget = runtime::ram_budget_bytes();
    const StripSpan span = strips_covering(geometry.strip_rows, rows.first, rows.end);
    const int64_t first_strip = span.first_strip;
    StripDelivery delivery{plan, options.verbose, span.count()};
    const int workers = int(std::min<int64_t>(workers_wanted, delivery.strip_count));

    source::QuietGdalErrors quiet;
    DeviceProgram program(plan.program);
    WarpRun run{
        {chain, source, access, direct, plan, program, rows, geometry, first_strip, delivery}};
    run.window_budget_bytes = std::max<uint64_t>(budget / 2 / uint64_t(workers), 1);
    if (direct) {
        run.block_cache_bytes = block_cache_bytes(*direct, plan.bands.size(), budget, workers);
    }
    run.lattice = warp::choose_lattice_spacing(warp::create_warp_transform(source, grid),
                                               grid.width, grid.height);
    for (int32_t band : plan.bands) {
        const std::optional<double>& nodata = size_t(band) < source.band_nodata.size()
                                                  ? source.band_nodata[size_t(band)]
                                                  : std::nullopt;
        run.band_nodata.push_back(nodata ? float(*nodata) : 0.0f);
        run.band_has_nodata.push_back(nodata ? 1 : 0);
    }
    std::vector<WarpWorker> pool(static_cast<size_t>(workers));
    for (WarpWorker& worker : pool) {
        prepare_worker(worker, run);
    }
    if (options.verbose) {
        std::printf("[Reproject] Using %d threads within %zu MB VRAM budget.\n", workers,
                    size_t(gpu::free_device_memory() * 9 / 10 / 1048576));
        std::fflush(stdout);
    }

    begin_progress(delivery);
    run_worker_threads(
        workers, [&](int worker) { work_strips(pool[size_t(worker)], run, worker, workers); },
        run.stop, options.check_interrupt);
    pool.clear();
    end_progress(delivery);
}

}  // namespace gridmill::pipeline
