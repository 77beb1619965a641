#pragma once
// Compiling a chain's operations into the plan one execution runs.

#include <vector>

#include "pipeline/chain.hpp"
#include "pipeline/execution_plan.hpp"
#include "source/source_info.hpp"

namespace gridmill::pipeline {

// Compiles the chain's operations against the source and its output grid (output_grid() of
// chain.hpp): algebra and clip operations in chain order. Throws "Chain must contain at least one
// algebra() operation." when there is none, after every other operation has been compiled.
ExecutionPlan compile_plan(const std::vector<ChainOp>& ops, const source::SourceInfo& source,
                           const source::RasterGrid& output_grid);

}  // namespace gridmill::pipeline
