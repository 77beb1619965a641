#pragma once

#include "pipeline/engine/engine_run.hpp"
#include "pipeline/run_options.hpp"

namespace gridmill::pipeline {

// Runs a plan without a reprojection over the rows of `options`, in strips of full-width rows
// (whole block rows of the source) that workers take from a shared counter, and delivers every
// strip to the plan's destinations. Throws the first failure of any worker (or of
// options.check_interrupt) after every worker has stopped and every resource has been released.
void run_strip_engine(const EngineSources& sources, const RunOptions& options);

}  // namespace gridmill::pipeline
