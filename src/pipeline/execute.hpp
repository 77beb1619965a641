#pragma once
// Running a chain: inspect the source, compile the plan, attach the destinations, run the engine.

#include <memory>

#include "pipeline/chain.hpp"
#include "pipeline/chunk_queue.hpp"
#include "pipeline/execution_plan.hpp"
#include "pipeline/raster_result.hpp"

namespace gridmill::pipeline {

// The inspected source and the compiled plan of one execution. Every error of the chain itself
// (expression, clip, band range, missing algebra) surfaces while preparing, before any output
// is created.
struct Execution {
    source::SourceInfo source;
    ExecutionPlan plan;
};
Execution prepare_execution(const Chain& chain);

// prepare_execution, attach the given destinations (each may be null), run the engine; returns
// when every strip has been delivered, or throws the first failure.
void execute(const Chain& chain, RasterResult* result, std::shared_ptr<ChunkQueue> queue,
             bool verbose);

}  // namespace gridmill::pipeline
