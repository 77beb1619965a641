#pragma once

#include <cstdint>

#include "pipeline/engine/engine_run.hpp"
#include "pipeline/engine/strip_geometry.hpp"
#include "pipeline/execution_plan.hpp"
#include "pipeline/run_options.hpp"

namespace gridmill::pipeline {

// The tallest strips of the reprojection engine.
inline constexpr int32_t kMaxReprojectionStripRows = 256;

// How the engine cuts the plan's target grid into strips: from the grid alone. Throws when a
// single strip's buffers exceed the host memory budget (an output too wide for this machine), so
// an execution fails before it creates anything.
StripGeometry plan_reprojection_strips(const ExecutionPlan& plan);

// Runs a plan with a reprojection over the rows of `options` of its target grid. Each worker takes
// a contiguous run of strips; for each strip it maps the strip's control lattice to the source,
// reads the source window the strip needs, warps it, runs the algebra (pixels without source
// become the reproject's nodata) and the clip, and delivers the strip. Throws the first failure
// after every worker has stopped.
void run_reprojection_engine(const EngineSources& sources, const RunOptions& options);

}  // namespace gridmill::pipeline
