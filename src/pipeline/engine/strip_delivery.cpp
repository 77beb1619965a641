/*
 * Hands finished strips to the plan's sinks and drives GDAL's terminal progress bar. Workers may
 * deliver at the same time: the counters are atomic, and one process-wide mutex guards the printer
 * alone, so a slow sink never holds up another worker's progress.
 */
#include "pipeline/engine/strip_delivery.hpp"

#include <mutex>

#include <cpl_progress.h>

namespace gridmill::pipeline {
namespace {

// Serialises the progress printer across every execution in the process.
std::mutex& progress_lock() {
    static std::mutex lock;
    return lock;
}

}  // namespace

void begin_progress(const StripDelivery& delivery) {
    if (delivery.verbose) {
        std::lock_guard guard(progress_lock());
        GDALTermProgress(0.0, nullptr, nullptr);
    }
}

void end_progress(const StripDelivery& delivery) {
    if (delivery.verbose) {
        std::lock_guard guard(progress_lock());
        GDALTermProgress(1.0, nullptr, nullptr);
    }
}

void deliver_strip(StripDelivery& delivery, const StripPixels& strip) {
    const ExecutionPlan& plan = delivery.plan;
    for (const RowSink* sink : {&plan.file_sink, &plan.stream_sink, &plan.memory_sink}) {
        // A sink that throws ends the delivery here, so the strip is not counted in rows_done.
        if (*sink) {
            (*sink)(strip);
        }
    }
    delivery.rows_done += strip.rows;
    if (delivery.verbose) {
        // The increment gives each caller its own count: the third of 8 strips reports 0.375.
        const int64_t done = ++delivery.strips_done;
        std::lock_guard guard(progress_lock());
        GDALTermProgress(double(done) / double(delivery.strip_count), nullptr, nullptr);
    }
}

}  // namespace gridmill::pipeline
