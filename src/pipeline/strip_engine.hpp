#pragma once

#include "pipeline/chain.hpp"
#include "pipeline/execution_plan.hpp"
#include "source/source_info.hpp"

namespace gridmill::pipeline {

// Runs a plan over the whole source in strips of full-width rows on the engine's workers and
// delivers every strip to the plan's output band and sinks. Throws the first failure of any
// worker after every worker has stopped and every resource has been released.
void run_strip_engine(const Chain& chain, const source::SourceInfo& source,
                      const ExecutionPlan& plan, bool verbose);

}  // namespace gridmill::pipeline
