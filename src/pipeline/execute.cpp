#include "pipeline/execute.hpp"

#include <algorithm>

#include "pipeline/chunk_queue.hpp"
#include "pipeline/raster_result.hpp"
#include "pipeline/strip_engine.hpp"
#include "s3/s3_location.hpp"
#include "source/inspect_source.hpp"

namespace gridmill::pipeline {

Execution prepare_execution(const Chain& chain) {
    Execution execution;
    execution.source = source::inspect_source(chain.path, s3::is_s3_location(chain.path));
    execution.plan = compile_plan(chain.ops, execution.source);
    return execution;
}

namespace {

// Copies each strip into its rows of the result; strips never overlap, so no lock is needed.
void attach_memory_sink(ExecutionPlan& plan, RasterResult& result) {
    float* destination = result.data.get();
    plan.memory_sink = [destination](int32_t width, int32_t rows, const float* pixels,
                                     int32_t y_offset) {
        const size_t offset = size_t(y_offset) * size_t(width);
        std::copy_n(pixels, size_t(width) * size_t(rows), destination + offset);
    };
}

// Copies each strip into a new chunk and queues it, waiting while the queue is full.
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

}  // namespace

void execute(const Chain& chain, RasterResult* result, std::shared_ptr<ChunkQueue> queue,
             bool verbose) {
    Execution execution = prepare_execution(chain);
    if (result) {
        attach_memory_sink(execution.plan, *result);
    }
    if (queue) {
        attach_stream_sink(execution.plan, std::move(queue));
    }
    run_strip_engine(chain, execution.source, execution.plan, verbose);
}

}  // namespace gridmill::pipeline
