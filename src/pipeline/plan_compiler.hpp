#pragma once
// Compiling a chain's operations into the plan one execution runs.

#include <cstdint>
#include <optional>
#include <vector>

#include "algebra/expression_compiler.hpp"
#include "pipeline/chain.hpp"
#include "pipeline/execution_plan.hpp"
#include "source/source_info.hpp"

namespace gridmill::pipeline {

// The output bands a chain gives over a source, without compiling it: how many, whether they
// carry a band axis, and their nodata tag.
struct OutputBands {
    int32_t count = 1;
    bool band_axis = false;
    std::optional<double> nodata;
};
OutputBands output_bands(const std::vector<ChainOp>& ops, const source::SourceInfo& source);

// Compiles the chain's operations against the source and its output grid (output_grid() of
// chain.hpp): algebra and clip operations in chain order, expressions reading bands also by
// `names`. The last algebra gives the output bands; a chain without one outputs every source band
// as it is, keeping the source's nodata.
ExecutionPlan compile_plan(const std::vector<ChainOp>& ops, const source::SourceInfo& source,
                           const source::RasterGrid& output_grid,
                           const algebra::BandNames& names = {});

}  // namespace gridmill::pipeline
