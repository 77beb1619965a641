#pragma once

#include "pipeline/chain.hpp"
#include "pipeline/direct_source.hpp"
#include "pipeline/execution_plan.hpp"
#include "pipeline/run_options.hpp"
#include "pipeline/source_access.hpp"
#include "pipeline/strip_geometry.hpp"
#include "source/source_info.hpp"

namespace gridmill::pipeline {

// Runs a plan with a reprojection over the rows of `options` of its target grid: each worker maps
// its strip's control lattice to the source, reads the source window the strip needs, warps it,
// runs the algebra (pixels without source stay the reproject's nodata) and the clip, and delivers
// the strip. Throws the first failure after every worker has stopped.
// The tallest strips of the reprojection engine.
inline constexpr int32_t kMaxReprojectionStripRows = 256;

// How the engine cuts the plan's target grid into strips: from the grid alone. Throws when a
// single strip's buffers exceed the host memory budget (an output too wide for this machine), so
// an execution fails before it creates anything.

StripGeometry plan_reprojection_strips(const ExecutionPlan& plan);

// `direct` is null when the source is read through GDAL.
void run_reprojection_engine(const Chain& chain, const source::SourceInfo& source,
                             const SourceAccess& access, const DirectSource* direct,
                             const ExecutionPlan& plan, const RunOptions& options);

}  // namespace gridmill::pipeline
