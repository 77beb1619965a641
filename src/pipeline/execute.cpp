/*
 * Takes a chain from inspection through compilation to an engine run. Inspection yields the
 * source, grid and bands; compilation consumes that result and fixes the plan and the way pixels
 * are read. Sinks are attached to the compiled plan before the run, because they copy its nodata
 * value when attached. The run then picks the reprojection or the strip engine from the plan, and
 * the engine's workers call the sinks.
 */
#include "pipeline/execute.hpp"

#include <algorithm>

#include "pipeline/engine/reprojection_engine.hpp"
#include "pipeline/engine/strip_engine.hpp"
#include "pipeline/output/convert_pixels.hpp"
#include "pipeline/overview_to_read.hpp"
#include "pipeline/plan_compiler.hpp"
#include "pipeline/stack_inspection.hpp"
#include "runtime/execution_registry.hpp"
#include "source/gdal_thread_pool.hpp"
#include "source/inspect_source.hpp"

namespace gridmill::pipeline {

InspectedChain inspect_chain(const Chain& chain) {
    runtime::ActiveExecution active;
    InspectedChain inspected;
    if (chain.stack.empty()) {
        inspected.access = open_source_access(chain.path);
        inspected.source = source::inspect_source(inspected.access->gdal_path, chain.path);
    } else {
        InspectedStack stack = inspect_stack(chain);
        // An empty access rather than null, because run_execution dereferences the pointer for
        // stacks too.
        inspected.access = std::make_shared<SourceAccess>();
        inspected.source = std::move(stack.source);
        inspected.stack = std::move(stack.stack);
        inspected.names = std::move(stack.names);
    }
    inspected.grid = output_grid(chain, inspected.source.grid);
    inspected.bands = output_bands(chain.ops, inspected.source);
    return inspected;
}

Execution compile_execution(const Chain& chain, InspectedChain inspected, PixelType dtype) {
    Execution execution;
    execution.plan = compile_plan(chain.ops, inspected.source, inspected.grid, inspected.names);
    check_nodata_fits(execution.plan.nodata, dtype);
    // The plan is compiled from the source as inspected; only afterwards may an overview replace
    // it. The direct source below is opened on the replacement, so this step has to come before
    // it.
    if (execution.plan.has_reproject) {
        plan_reprojection_strips(execution.plan);
        inspected.source = overview_to_read(std::move(inspected.source), inspected.grid,
                                            first_reprojection(chain.ops)->overviews);
    }
    if (inspected.stack) {
        // For a stack, `direct` stays null and the inputs belong to the stack's files, chosen for
        // the bands the plan reads.
        execution.stack = with_direct_sources(*inspected.stack, execution.plan.bands);
    } else {
        execution.direct = open_direct_source(*inspected.access, inspected.source);
    }
    execution.source = std::move(inspected.source);
    execution.access = std::move(inspected.access);
    return execution;
}

Execution prepare_execution(const Chain& chain, PixelType dtype) {
    return compile_execution(chain, inspect_chain(chain), dtype);
}

// The sink keeps the raw `buffer` pointer, so the buffer must outlive every run of the plan.
void attach_memory_sink(ExecutionPlan& plan, std::byte* buffer, RowRange rows, PixelType type) {
    // Strips never overlap, so their conversions need no lock.
    plan.memory_sink = [buffer, rows, type, nodata = plan.nodata](const StripPixels& strip) {
        // Plane and offset count pixels, not bytes. With width 10, a buffer of 200 rows starting
        // at row 100 and a strip at row 164, a plane is 2000 pixels and the offset 640, so band 1
        // lands at pixel 2640, or byte 10560 for a 4-byte type.
        const size_t plane = size_t(strip.width) * size_t(rows.count());
        const size_t offset = size_t(strip.y_offset - rows.first) * size_t(strip.width);
        const size_t count = size_t(strip.width) * size_t(strip.rows);
        for (int32_t b = 0; b < strip.bands; ++b) {
            convert_pixels(strip.band(b), count, type, nodata,
                           buffer + (size_t(b) * plane + offset) * pixel_type_size(type));
        }
    };
}

void attach_stream_sink(ExecutionPlan& plan, std::shared_ptr<ChunkQueue> queue, PixelType type) {
    plan.stream_sink = [queue = std::move(queue), type, nodata = plan.nodata,
                        band_axis = plan.band_axis](const StripPixels& strip) {
        Chunk chunk;
        const size_t count = size_t(strip.width) * size_t(strip.rows);
        const size_t band_bytes = count * pixel_type_size(type);
        // The chunk owns its bytes because the strip's pixels are reused once the sink returns.
        // Its planes are packed back to back, whatever the strip's band_stride.
        chunk.data.resize(band_bytes * size_t(strip.bands));
        for (int32_t b = 0; b < strip.bands; ++b) {
            convert_pixels(strip.band(b), count, type, nodata,
                           chunk.data.data() + size_t(b) * band_bytes);
        }
        chunk.type = type;
        chunk.bands = strip.bands;
        chunk.band_axis = band_axis;
        chunk.width = strip.width;
        chunk.height = strip.rows;
        chunk.y_offset = strip.y_offset;
        // A full queue blocks the worker that delivers the strip, which holds the engine to the
        // consumer's pace.
        queue->push(std::move(chunk));
    };
}

void run_execution(const Chain& chain, const Execution& execution, const RunOptions& options) {
    runtime::ActiveExecution active;
    source::GdalPoolGuard pool_guard;  // the workers' datasets are opened on this thread
    // The sources borrow raw pointers from `execution`, which must stay alive and unchanged until
    // the engine returns.
    const EngineSources sources{chain,
                                execution.source,
                                *execution.access,
                                execution.direct.get(),
                                execution.stack.get(),
                                execution.plan};
    if (execution.plan.has_reproject) {
        run_reprojection_engine(sources, options);
    } else {
        run_strip_engine(sources, options);
    }
}

}  // namespace gridmill::pipeline
