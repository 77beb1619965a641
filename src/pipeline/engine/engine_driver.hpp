#pragma once
// The one way an engine runs: the driver sets up a run (strips, delivery, device program), starts
// the workers with the scopes each one needs (quiet GDAL errors, GDAL's pool, read cancellation),
// hands them strips in the engine's order, captures the first failure, stops the others, and
// reports progress. An engine supplies its strip geometry, its workers and its per-strip work.

#include <cstdint>
#include <functional>

#include "pipeline/engine/engine_run.hpp"
#include "pipeline/engine/strip_geometry.hpp"
#include "pipeline/execution_plan.hpp"
#include "pipeline/run_options.hpp"

namespace gridmill::pipeline {

// The rows an execution computes: options.rows, or the whole output grid. Throws
// std::out_of_range when the range is empty or leaves the grid.
RowRange rows_to_run(const ExecutionPlan& plan, const RunOptions& options);

enum class StripScheduling {
    // Workers take the next strip from a shared counter: the fastest worker does the most.
    shared_counter,
    // Each worker takes one contiguous run of strips, in order: neighbouring strips read
    // overlapping source windows, whose blocks are then still in that worker's caches.
    contiguous_runs,
};

struct EngineWork {
    StripScheduling scheduling = StripScheduling::shared_counter;
    // On the calling thread, before any worker starts: makes the resources of `workers` workers.
    std::function<void(const EngineRun& run, int workers)> create_workers;
    // On worker `worker`'s own thread: computes strip `strip` and delivers it.
    std::function<void(const EngineRun& run, int worker, int64_t strip)> process_strip;
    // Optional: before a worker computes a strip, this is called with the strip the same worker
    // computes next (when there is one), so that the next strip's reads can start early.
    std::function<void(const EngineRun& run, int worker, int64_t strip)> take_ahead;
    // Optional: on the worker's thread as it stops, however it stops, to end what take_ahead
    // started.
    std::function<void(const EngineRun& run, int worker)> end_worker;
};

// Throws SourceChangedError when the local source file is no longer the version the execution
// inspected: rewritten in place, renamed over or cut short. Sources without a local file (S3
// objects, GDAL's virtual paths) are checked by their own readers.
void check_source_unchanged(const EngineSources& sources);

// Runs `work` over the strips of `geometry` that cover `rows` and returns once every strip has
// been delivered; or throws the first failure of any worker (or of options.check_interrupt)
// after every worker has stopped. Throws MemoryBudgetError "Block of <w> x <h> <type> samples in
// <path> is larger than the memory budget", before anything is allocated, when one stored block
// decoded exceeds a worker's share of the budget. A failure while the source file changed is
// reported as the change. The source is checked once more after the last strip, so that nothing
// read from a file rewritten during the run is published. Resources the engine made in
// create_workers are its own to release.
void run_engine(const EngineSources& sources, RowRange rows, const StripGeometry& geometry,
                const RunOptions& options, const EngineWork& work);

}  // namespace gridmill::pipeline
