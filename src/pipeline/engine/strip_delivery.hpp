#pragma once
// Delivery of finished strips to the plan's destinations, with progress; shared by the engines.

#include <atomic>
#include <cstdint>

#include "pipeline/execution_plan.hpp"

namespace gridmill::pipeline {

struct StripDelivery {
    const ExecutionPlan& plan;
    bool verbose = false;
    int64_t strip_count = 0;
    std::atomic<int64_t> strips_done{0};
    std::atomic<int64_t> rows_done{0};
};

// Progress at 0.0 before the first strip and at 1.0 after the last (when verbose).
void begin_progress(const StripDelivery& delivery);
void end_progress(const StripDelivery& delivery);

// Hands the strip to the file sink, the stream sink and the memory sink (those that are set, in
// that order, no engine lock held), then reports progress under the progress lock.
void deliver_strip(StripDelivery& delivery, const StripPixels& strip);

}  // namespace gridmill::pipeline
