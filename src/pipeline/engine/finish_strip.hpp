#pragma once
// The last steps of a strip in either engine, once its algebra is queued: the check that the
// source file is still the one inspected, the clip mask, the wait for the device, and delivery to
// the run's destinations.

#include <cstdint>

#include "pipeline/engine/engine_run.hpp"
#include "pipeline/engine/worker_resources.hpp"
#include "pipeline/row_range.hpp"

namespace gridmill::pipeline {

// Throws SourceChangedError when the source file changed while the strip was read; otherwise
// clips the strip's output rows `rows` (width pixels each) when the plan clips, waits for the
// worker's device stream and delivers them.
void finish_strip(const EngineRun& run, DeviceResources& device, RowRange rows, int32_t width);

}  // namespace gridmill::pipeline
