#include "pipeline/strip_engine.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <gdal_priv.h>
#include <omp.h>

#include "algebra/algebra_kernel.hpp"
#include "clip/apply_mask.hpp"
#include "clip/mask_strip.hpp"
#include "gpu/device.hpp"
#include "gpu/gpu_workspace.hpp"
#include "pipeline/engine_locks.hpp"
#include "pipeline/first_failure.hpp"
#include "pipeline/strip_geometry.hpp"
#include "runtime/runtime_settings.hpp"
#include "source/gdal_errors.hpp"

namespace gridmill::pipeline {
namespace {

// One worker's resources for one execution; released by the destructor on every path.
struct Worker {
    gpu::GpuWorkspace workspace;
    source::DatasetPtr dataset;
    std::vector<GDALRasterBand*> bands;  // slot order
    clip::MaskStripBuffer mask_strip;    // the strip's clip spans, when the plan clips

    Worker() = default;
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;
    ~Worker() {
        clip::release_mask_strip_buffer(mask_strip);
        gpu::release_gpu_workspace(workspace);
    }
};

struct DeviceProgram {
    algebra::Instruction* device = nullptr;
    int32_t count = 0;

    DeviceProgram(const DeviceProgram&) = delete;
    DeviceProgram& operator=(const DeviceProgram&) = delete;
    explicit DeviceProgram(const std::vector<algebra::Instruction>& program)
        : count(int32_t(program.size())) {
        if (!program.empty()) {
            const size_t bytes = program.size() * sizeof(algebra::Instruction);
            device = static_cast<algebra::Instruction*>(gpu::allocate_device(bytes));
            try {
                gpu::upload(device, program.data(), bytes);
            } catch (...) {
                gpu::release_device(device);
                throw;
            }
        }
    }
    ~DeviceProgram() { gpu::release_device(device); }
};

struct StripContext {
    const Chain& chain;
    const source::SourceInfo& source;
    const ExecutionPlan& plan;
    const StripGeometry& geometry;
    const DeviceProgram& program;
    std::vector<int> band_map;  // GDAL's 1-based band numbers, slot order
    bool pixel_interleaved;
    bool verbose;
    std::atomic<int32_t> strips_done{0};
};

void open_worker_dataset(Worker& worker, const StripContext& context) {
    const std::string& path = context.chain.path;
    worker.dataset.reset(GDALDataset::FromHandle(GDALOpen(path.c_str(), GA_ReadOnly)));
    if (!worker.dataset) {
        throw std::runtime_error("Open failed: " + path);
    }
    for (int band : context.band_map) {
        worker.bands.push_back(worker.dataset->GetRasterBand(band));
    }
}

void read_strip(Worker& worker, const StripContext& context, int32_t y0, int32_t rows) {
    const int32_t width = context.source.width;
    const int band_count = int(context.band_map.size());
    GDALDataset& dataset = *worker.dataset;
    int* band_list = const_cast<int*>(context.band_map.data());
    dataset.AdviseRead(0, y0, width, rows, width, rows, GDT_Float32, band_count, band_list,
                       nullptr);
    CPLErr status = CE_None;
    if (context.pixel_interleaved) {
        // One read decodes each pixel-interleaved block once and scatters the bands straight
        // into their slices (equally spaced in the workspace's input buffer).
        const GSpacing band_space = band_count > 1
                                        ? reinterpret_cast<char*>(worker.workspace.band_host[1]) -
                                              reinterpret_cast<char*>(worker.workspace.band_host[0])
                                        : 0;
        status = dataset.RasterIO(GF_Read, 0, y0, width, rows, worker.workspace.band_host[0], width,
                                  rows, GDT_Float32, band_count, band_list, sizeof(float),
                                  GSpacing(width) * sizeof(float), band_space, nullptr);
    } else {
        for (int k = 0; k < band_count && status == CE_None; ++k) {
            status = worker.bands[k]->RasterIO(GF_Read, 0, y0, width, rows,
                                               worker.workspace.band_host[k], width, rows,
                                               GDT_Float32, 0, 0, nullptr);
        }
    }
    if (status != CE_None) {
        throw std::runtime_error("Read failed: " + context.chain.path + ": " +
                                 source::last_gdal_error());
    }
    // Strips never share blocks, so the blocks just decoded are not needed again; dropping them
    // keeps GDAL's block cache from growing to its limit over a large raster.
    dataset.FlushCache();
}

void deliver_strip(Worker& worker, StripContext& context, int32_t y0, int32_t rows) {
    const int32_t width = context.source.width;
    const float* pixels = worker.workspace.output_host;
    const ExecutionPlan& plan = context.plan;
    if (plan.output_band) {
        std::lock_guard guard(output_lock());
        const CPLErr status =
            plan.output_band->RasterIO(GF_Write, 0, y0, width, rows, const_cast<float*>(pixels),
                                       width, rows, GDT_Float32, 0, 0, nullptr);
        if (status != CE_None) {
            throw std::runtime_error("Write failed: " + plan.output_path + ": " +
                                     source::last_gdal_error());
        }
    }
    if (plan.stream_sink) {
        plan.stream_sink(width, rows, pixels, y0);
    }
    if (plan.memory_sink) {
        plan.memory_sink(width, rows, pixels, y0);
    }
    if (context.verbose) {
        const int32_t done = ++context.strips_done;
        std::lock_guard guard(progress_lock());
        GDALTermProgress(double(done) / context.geometry.strip_count, nullptr, nullptr);
    }
}

void process_strip(Worker& worker, StripContext& context, int32_t strip) {
    const int32_t y0 = strip * context.geometry.strip_rows;
    const int32_t rows = std::min(context.geometry.strip_rows, context.source.height - y0);
    const uint64_t pixels = uint64_t(context.source.width) * uint64_t(rows);

    read_strip(worker, context, y0, rows);
    gpu::GpuWorkspace& workspace = worker.workspace;
    algebra::launch_raster_algebra(context.program.device, context.program.count,
                                   workspace.band_table, workspace.output_device, pixels,
                                   workspace.stream);
    if (context.plan.has_mask) {
        // On a GPU this packing overlaps the algebra kernel queued just before.
        clip::pack_mask_strip(context.plan.mask, y0, rows, worker.mask_strip);
        clip::launch_apply_mask(workspace.output_device, pixels, context.source.width,
                                worker.mask_strip.rows_device, worker.mask_strip.spans_device,
                                workspace.stream);
    }
    gpu::synchronize(workspace.stream);
    deliver_strip(worker, context, y0, rows);
}

}  // namespace

void run_strip_engine(const Chain& chain, const source::SourceInfo& source,
                      const ExecutionPlan& plan, bool verbose) {
    runtime::ensure_ram_budget();
    const int32_t band_count = int32_t(plan.bands.size());
    const StripGeometry geometry =
        plan_strips(source.width, source.height, source.block_y_size, band_count,
                    runtime::worker_thread_count, runtime::ram_budget_bytes());
    if (geometry.strip_count == 0) {
        return;
    }
    const int workers = std::min(runtime::worker_thread_count, geometry.strip_count);

    source::QuietGdalErrors quiet;
    DeviceProgram program(plan.program);
    StripContext context{chain,  source, plan, geometry, program, {}, source.interleave == "PIXEL",
                         verbose};
    for (int32_t band : plan.bands) {
        context.band_map.push_back(band + 1);
    }
    const int32_t span_capacity =
        plan.has_mask ? clip::mask_strip_span_capacity(plan.mask, geometry.strip_rows) : 0;
    std::vector<Worker> pool(workers);
    for (Worker& worker : pool) {
        gpu::create_gpu_workspace(worker.workspace, geometry.slice_bytes, band_count);
        if (plan.has_mask) {
            worker.mask_strip = clip::create_mask_strip_buffer(geometry.strip_rows, span_capacity);
        }
        open_worker_dataset(worker, context);
    }

    if (verbose) {
        GDALTermProgress(0.0, nullptr, nullptr);
    }
    FirstFailure failure;
#pragma omp parallel for schedule(dynamic, 1) num_threads(workers)
    for (int32_t strip = 0; strip < geometry.strip_count; ++strip) {
        if (failure.has_failed()) {
            continue;
        }
        try {
            source::QuietGdalErrors worker_quiet;
            process_strip(pool[omp_get_thread_num()], context, strip);
        } catch (...) {
            failure.capture(std::current_exception());
        }
    }
    pool.clear();
    failure.rethrow_if_any();
    if (verbose) {
        GDALTermProgress(1.0, nullptr, nullptr);
    }
}

}  // namespace gridmill::pipeline
