#include "pipeline/plan_compiler.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "algebra/band_range.hpp"
#include "algebra/expression_compiler.hpp"
#include "algebra/expression_error.hpp"
#include "clip/build_clip_mask.hpp"

namespace gridmill::pipeline {

namespace {

std::vector<int32_t> slots_read(const std::vector<algebra::Instruction>& program) {
    std::vector<int32_t> slots;
    for (const algebra::Instruction& instruction : program) {
        if (instruction.op == algebra::OP_LOAD_BAND &&
            std::find(slots.begin(), slots.end(), instruction.band_slot) == slots.end()) {
            slots.push_back(instruction.band_slot);
        }
    }
    return slots;
}

void compile_outputs(ExecutionPlan& plan, const std::vector<std::string>& expressions,
                     const algebra::BandNames& names) {
    plan.outputs.clear();
    for (const std::string& expression : expressions) {
        OutputBand output;
        output.program = algebra::compile_expression(expression, plan.bands, names);
        if (output.program.empty()) {
            // An empty program would deliver zeros: a blank expression is a mistake, not a band.
            throw algebra::invalid_expression("an empty expression, expected an operand",
                                              int(expression.size()) + 1);
        }
        output.slots_read = slots_read(output.program);
        plan.outputs.push_back(std::move(output));
    }
}

const ChainOp* last_algebra(const std::vector<ChainOp>& ops) {
    const ChainOp* last = nullptr;
    for (const ChainOp& op : ops) {
        if (op.kind == ChainOpKind::Algebra) {
            last = &op;
        }
    }
    return last;
}

}  // namespace

OutputBands output_bands(const std::vector<ChainOp>& ops, const source::SourceInfo& source) {
    OutputBands bands;
    const ChainOp* algebra = last_algebra(ops);
    const ReprojectParams* reprojection = first_reprojection(ops);
    bands.count = algebra ? int32_t(algebra->expressions.size()) : source.band_count;
    bands.band_axis = algebra ? algebra->expression_list : true;
    // The algebra's nodata; else the reprojection's, whose nodata marks pixels without source;
    // else, passing bands through unchanged, the source's own (its first band's: a GeoTIFF holds
    // one for all bands).
    if (algebra && algebra->nodata) {
        bands.nodata = algebra->nodata;
    } else if (reprojection) {
        bands.nodata = reprojection->nodata;
    } else if (!algebra && !source.band_nodata.empty()) {
        bands.nodata = source.band_nodata[0];
    }
    return bands;
}

ExecutionPlan compile_plan(const std::vector<ChainOp>& ops, const source::SourceInfo& source,
                           const source::RasterGrid& output_grid, const algebra::BandNames& names) {
    ExecutionPlan plan;
    if (const ReprojectParams* reprojection = first_reprojection(ops)) {
        plan.has_reproject = true;
        plan.reproject = *reprojection;
    }
    plan.output_grid = output_grid;

    for (const ChainOp& op : ops) {
        if (op.kind == ChainOpKind::Algebra) {
            // Earlier algebras are compiled too, so that their errors surface, but only the last
            // counts.
            compile_outputs(plan, op.expressions, names);
        } else if (op.kind == ChainOpKind::Clip) {
            // Clips are rasterised on the output grid wherever they stand in the chain.
            plan.has_mask = true;
            plan.clip_fill = float(op.fill);
            clip::build_clip_mask(op.geojson, plan.output_grid, plan.mask, op.clip_crs);
        }
    }
    const ChainOp* algebra = last_algebra(ops);
    if (algebra) {
        plan.algebra_nodata = algebra->nodata;
    } else {
        // Every source band, as it is.
        std::vector<std::string> every_band;
        for (int32_t band = 1; band <= source.band_count; ++band) {
            std::string name = "B";
            name += std::to_string(band);
            every_band.push_back(std::move(name));
        }
        compile_outputs(plan, every_band, names);
    }
    const OutputBands bands = output_bands(ops, source);
    plan.band_axis = bands.band_axis;
    plan.nodata = bands.nodata;
    if (plan.bands.empty()) {
        plan.bands.push_back(0);  // the engines always read at least the first band
    }
    algebra::check_bands_in_source(plan.bands, source.band_count);
    for (int32_t band : plan.bands) {
        plan.slot_nodata.push_back(size_t(band) < source.band_nodata.size()
                                       ? source.band_nodata[size_t(band)]
                                       : std::nullopt);
    }
    return plan;
}

}  // namespace gridmill::pipeline
