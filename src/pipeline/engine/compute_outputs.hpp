#pragma once
// The algebra of one strip in either engine: every output band's program over the strip's band
// slices, and the algebra's nodata where the bands read hold theirs.

#include <cstdint>

#include "gpu/gpu_workspace.hpp"
#include "pipeline/engine/engine_run.hpp"

namespace gridmill::pipeline {

// Queues output band k's program into output slice k for `pixels` pixels. When the algebra has a
// nodata value and `mark_source_nodata`, pixels where a band that output reads holds its own
// nodata get the algebra's (the warp has already left such pixels out when it ran).
void launch_outputs(const EngineRun& run, gpu::GpuWorkspace& workspace, uint64_t pixels,
                    bool mark_source_nodata);

}  // namespace gridmill::pipeline
