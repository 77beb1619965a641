#pragma once

#include "pipeline/chain.hpp"
#include "pipeline/direct_source.hpp"
#include "pipeline/execution_plan.hpp"
#include "pipeline/run_options.hpp"
#include "pipeline/source_access.hpp"
#include "source/source_info.hpp"

namespace gridmill::pipeline {

// Runs a plan over the rows of `options` in strips of full-width rows on workers of its own and
// delivers every strip to the plan's destinations. Throws the first failure of any worker (or of
// options.check_interrupt) after every worker has stopped and every resource has been released.
// `direct` is null when the source is read through GDAL.
void run_strip_engine(const Chain& chain, const source::SourceInfo& source,
                      const SourceAccess& access, const DirectSource* direct,
                      const ExecutionPlan& plan, const RunOptions& options);

}  // namespace gridmill::pipeline
