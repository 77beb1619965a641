#include "pipeline/execute.hpp"

#include <algorithm>

#include "pipeline/engine/reprojection_engine.hpp"
#include "pipeline/engine/strip_engine.hpp"
#include "pipeline/plan_compiler.hpp"
#include "runtime/execution_registry.hpp"
#include "source/gdal_thread_pool.hpp"
#include "source/inspect_source.hpp"

namespace gridmill::pipeline {

InspectedChain inspect_chain(const Chain& chain) {
    runtime::ActiveExecution active;
    InspectedChain inspected;
    inspected.access = open_source_access(chain.path);
    inspected.source = source::inspect_source(inspected.access->gdal_path, chain.path);
    inspected.grid = output_grid(chain, inspected.source.grid);
    return inspected;
}

source::RasterGrid output_info(const Chain& chain) {
    return inspect_chain(chain).grid;
}

Execution compile_execution(const Chain& chain, InspectedChain inspected) {
    Execution execution;
    execution.plan = compile_plan(chain.ops, inspected.source, inspected.grid);
    if (execution.plan.has_reproject) {
        plan_reprojection_strips(execution.plan);
    }
    execution.direct = open_direct_source(*inspected.access, inspected.source);
    execution.source = std::move(inspected.source);
    execution.access = std::move(inspected.access);
    return execution;
}

Execution prepare_execution(const Chain& chain) {
    return compile_execution(chain, inspect_chain(chain));
}

void attach_memory_sink(ExecutionPlan& plan, float* buffer, RowRange rows) {
    // Strips never overlap, so their copies need no lock.
    plan.memory_sink = [buffer, first = rows.first](int32_t width, int32_t count,
                                                    const float* pixels, int32_t y_offset) {
        const size_t offset = size_t(y_offset - first) * size_t(width);
        std::copy_n(pixels, size_t(width) * size_t(count), buffer + offset);
    };
}

void attach_stream_sink(ExecutionPlan& plan, std::shared_ptr<ChunkQueue> queue) {
    plan.stream_sink = [queue = std::move(queue)](int32_t width, int32_t rows, const float* pixels,
                                                  int32_t y_offset) {
        Chunk chunk;
        chunk.data.assign(pixels, pixels + size_t(width) * size_t(rows));
        chunk.width = width;
        chunk.height = rows;
        chunk.y_offset = y_offset;
        queue->push(std::move(chunk));
    };
}

void run_execution(const Chain& chain, const Execution& execution, const RunOptions& options) {
    runtime::ActiveExecution active;
    source::GdalPoolGuard pool_guard;  // the workers' datasets are opened on this thread
    const EngineSources sources{chain, execution.source, *execution.access, execution.direct.get(),
                                execution.plan};
    if (execution.plan.has_reproject) {
        run_reprojection_engine(sources, options);
    } else {
        run_strip_engine(sources, options);
    }
}

}  // namespace gridmill::pipeline
