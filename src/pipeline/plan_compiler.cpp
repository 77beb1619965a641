#include "pipeline/plan_compiler.hpp"

#include <stdexcept>

#include "algebra/band_range.hpp"
#include "algebra/expression_compiler.hpp"
#include "clip/build_clip_mask.hpp"

namespace gridmill::pipeline {

ExecutionPlan compile_plan(const std::vector<ChainOp>& ops, const source::SourceInfo& source,
                           const source::RasterGrid& output_grid) {
    ExecutionPlan plan;
    if (const ReprojectParams* reprojection = first_reprojection(ops)) {
        plan.has_reproject = true;
        plan.reproject = *reprojection;
    }
    plan.output_grid = output_grid;

    bool has_algebra = false;
    for (const ChainOp& op : ops) {
        if (op.kind == ChainOpKind::Algebra) {
            plan.program = algebra::compile_expression(op.expression, plan.bands);
            has_algebra = true;
        } else if (op.kind == ChainOpKind::Clip) {
            // Clips are rasterised on the output grid wherever they stand in the chain.
            plan.has_mask = true;
            clip::build_clip_mask(op.geojson, plan.output_grid, plan.mask);
        }
    }
    if (!has_algebra) {
        throw std::runtime_error("Chain must contain at least one algebra() operation.");
    }
    if (plan.bands.empty()) {
        plan.bands.push_back(0);  // the engines always read at least the first band
    }
    algebra::check_bands_in_source(plan.bands, source.band_count);
    return plan;
}

}  // namespace gridmill::pipeline
