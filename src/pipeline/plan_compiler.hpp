#pragma once
// Compiling a chain's operations into the plan one execution runs.

#include <cstdint>
#include <optional>
#include <vector>

#include "pipeline/chain.hpp"
#include "pipeline/execution_plan.hpp"
#include "source/source_info.hpp"

namespace gridmill::pipeline {

// Compiles the chain's operations against the source and its output grid (output_grid() of
// chain.hpp): algebra and clip operations in chain order. The last algebra gives the output
// bands; a chain without one outputs every source band as it is, keeping the source's nodata.
// The output bands a chain gives over a source, without compiling it: how many, whether they
// carry a band axis, and their nodata tag.
struct OutputBands {
    int32_t count = 1;
    bool band_axis = false;
    std::optional<double> nodata;
};
OutputBands output_bands(const std::vector<ChainOp>& ops, const source::SourceInfo& source);

ExecutionPlan compile_plan(const std::vector<ChainOp>& ops, const source::SourceInfo& source,
                           const source::RasterGrid& output_grid);

}  // namespace gridmill::pipeline
