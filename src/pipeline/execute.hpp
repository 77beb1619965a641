#pragma once
// Running a chain: inspect the source, compile the plan, attach the destinations, run the engine.

#include <memory>

#include "pipeline/chain.hpp"
#include "pipeline/execution_plan.hpp"

class GDALRasterBand;

namespace gridmill::module {
struct RasterResult;
struct ChunkQueue;
}  // namespace gridmill::module

namespace gridmill::pipeline {

// The inspected source and the compiled plan of one execution. Every error of the chain itself
// (expression, clip, band range, missing algebra) surfaces while preparing, before any output
// is created.
struct Execution {
    source::SourceInfo source;
    ExecutionPlan plan;
};
Execution prepare_execution(const Chain& chain);

// Attaches the destinations (each may be null) to a prepared execution.
void attach_memory_sink(ExecutionPlan& plan, module::RasterResult& result);
void attach_stream_sink(ExecutionPlan& plan, std::shared_ptr<module::ChunkQueue> queue);

// prepare_execution, attach the given destinations, run the engine; returns when every strip
// has been delivered, or throws the first failure.
void execute(const Chain& chain, GDALRasterBand* output_band, module::RasterResult* result,
             std::shared_ptr<module::ChunkQueue> queue, bool verbose);

}  // namespace gridmill::pipeline
