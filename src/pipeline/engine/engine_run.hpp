#pragma once
// What every worker of one engine run reads: the chain, its source and plan, the device program,
// the rows to compute and how they are cut into strips, the delivery and the stop signal.

#include <cstdint>
#include <optional>

#include "clip/clip_mask.hpp"
#include "pipeline/chain.hpp"
#include "pipeline/engine/strip_delivery.hpp"
#include "pipeline/engine/strip_geometry.hpp"
#include "pipeline/engine/worker_resources.hpp"
#include "pipeline/engine/worker_threads.hpp"
#include "pipeline/execution_plan.hpp"
#include "pipeline/input/input_selection.hpp"
#include "pipeline/input/source_access.hpp"
#include "pipeline/input/stack_input.hpp"
#include "pipeline/run_options.hpp"
#include "source/source_info.hpp"

namespace gridmill::pipeline {

// The source of one execution as the engines read it.
struct EngineSources {
    const Chain& chain;
    const source::SourceInfo& source;
    const SourceAccess& access;
    const DirectSource* direct;  // null: the workers read through GDAL or `stack`
    const StackSource* stack;    // a band stack's files: each read its own way
    const ExecutionPlan& plan;
};

struct EngineRun : EngineSources {
    const DeviceProgram& program;
    RowRange rows;
    StripGeometry geometry;
    int64_t first_strip = 0;  // strips first_strip .. first_strip + delivery.strip_count − 1
    StripDelivery& delivery;
    StopSignal stop{};
};

// The output rows of one of the run's strips.
inline RowRange rows_of_strip(const EngineRun& run, int64_t strip) {
    return rows_of_strip(strip, run.geometry.strip_rows, run.rows);
}

// The output columns the clip keeps of `rows`: all of them without a clip, nullopt when it keeps
// none (the strip is then neither read nor computed: the mask fills it).
inline std::optional<clip::ColumnRange> kept_columns_of(const EngineRun& run, RowRange rows) {
    if (!run.plan.has_mask) {
        return clip::ColumnRange{0, run.plan.output_grid.width - 1};
    }
    return clip::kept_columns(run.plan.mask, rows.first, rows.count());
}

}  // namespace gridmill::pipeline
