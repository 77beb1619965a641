/*
 * Runs an engine's strips on worker threads and guards the run around them. run_engine picks the
 * strips that cover the requested rows, refuses blocks too large for a worker's share of memory
 * and lets the engine create its workers; each thread then loops in work_strips until its strips
 * run out or the run stops. The threads share the strip counter and the run's stop state. The
 * sources' identity is checked again afterwards, so a file found changed turns the run into an
 * error.
 */
#include "pipeline/engine/engine_driver.hpp"

#include <algorithm>
#include <atomic>
#include <functional>
#include <stdexcept>
#include <string>

#include <gdal.h>

#include "pipeline/engine/worker_threads.hpp"
#include "runtime/execution_registry.hpp"
#include "runtime/memory_budget_error.hpp"
#include "runtime/runtime_settings.hpp"
#include "source/file_identity.hpp"
#include "source/gdal_errors.hpp"
#include "source/gdal_thread_pool.hpp"
#include "source/read_cancellation.hpp"

namespace gridmill::pipeline {
namespace {

// Calls the engine's end_worker as the worker leaves, however it leaves.
struct WorkerEnd {
    const EngineRun& run;
    const EngineWork& work;
    int worker;

    // Runs during unwinding too, and a destructor is noexcept by default, so an exception that
    // escapes end_worker would terminate the process.
    ~WorkerEnd() {
        if (work.end_worker) {
            work.end_worker(run, worker);
        }
    }
};

// Strips in the order of `scheduling`, until none is left or the run stops.
void work_strips(EngineRun& run, const EngineWork& work, std::atomic<int64_t>& next_strip,
                 int worker, int workers) {
    source::QuietGdalErrors quiet;
    source::GdalPoolGuard pool_guard;
    source::ReadCancellationScope cancellation([&run] { return run.stop.stop_now(); });
    const int64_t count = run.delivery.strip_count;
    // Declared after the three guards and so destroyed before them: end_worker still runs with
    // GDAL quiet and cancellation in place.
    const WorkerEnd end{run, work, worker};
    if (work.scheduling == StripScheduling::shared_counter) {
        int64_t strip = next_strip++;
        while (strip < count && !run.stop.stop_now()) {
            int64_t following = count;
            if (work.take_ahead) {
                // Claims the next strip before working on the current one, so that it can be
                // announced ahead. The counter has then passed that strip, so this worker must
                // process it itself; `following` carries it into the next turn.
                following = next_strip++;
                if (following < count) {
                    work.take_ahead(run, worker, run.first_strip + following);
                }
            }
            work.process_strip(run, worker, run.first_strip + strip);
            strip = work.take_ahead ? following : next_strip++;
        }
    } else {
        // Gives each worker one contiguous share. For 10 strips and 3 workers the shares are 0-2,
        // 3-5 and 6-9; each end is the next worker's start, so no strip is skipped or done twice.
        const int64_t end = count * (worker + 1) / workers;
        for (int64_t strip = count * worker / workers; strip < end && !run.stop.stop_now();
             ++strip) {
            if (work.take_ahead && strip + 1 < end) {
                work.take_ahead(run, worker, run.first_strip + strip + 1);
            }
            work.process_strip(run, worker, run.first_strip + strip);
        }
    }
    // Checked after either loop, so that a worker leaves by an exception during a requested exit
    // and not as if its strips were done.
    if (runtime::exit_requested()) {
        runtime::throw_stopped_by_exit();
    }
}

// Either input decodes a stored block whole: a block larger than a worker's share of the budget
// can never be read within it, and is refused before anything is allocated.
void check_block_fits(const source::SourceInfo& layout, const std::string& path, int workers) {
    const auto type = GDALDataType(layout.data_type);
    const uint64_t samples_per_pixel =
        layout.interleave == "PIXEL" ? uint64_t(std::max(layout.band_count, 1)) : 1;
    // A negative size is raised to 0 first, as the cast to uint64_t would make it huge. A 10000 x
    // 10000 block of 3 interleaved 4-byte samples takes 1.2 GB, which is refused when 8 workers
    // share 8 GB.
    const uint64_t block_bytes = uint64_t(std::max(layout.block_x_size, 0)) *
                                 uint64_t(std::max(layout.block_y_size, 0)) * samples_per_pixel *
                                 uint64_t(GDALGetDataTypeSizeBytes(type));
    if (block_bytes > runtime::ram_budget_bytes() / uint64_t(workers)) {
        throw runtime::MemoryBudgetError("Block of " + std::to_string(layout.block_x_size) + " x " +
                                         std::to_string(layout.block_y_size) + " " +
                                         GDALGetDataTypeName(type) + " samples in " + path +
                                         " is larger than the memory budget");
    }
}

void check_blocks_fit(const EngineSources& sources, int workers) {
    if (!sources.stack) {
        check_block_fits(sources.source, sources.chain.path, workers);
        return;
    }
    for (const StackMember& member : sources.stack->members) {
        check_block_fits(member.source, member.access->path, workers);
    }
}

}  // namespace

void check_source_unchanged(const EngineSources& sources) {
    if (!sources.stack) {
        source::check_same_file(sources.chain.path, sources.source.identity);
        return;
    }
    for (const StackMember& member : sources.stack->members) {
        source::check_same_file(member.access->path, member.source.identity);
    }
}

RowRange rows_to_run(const ExecutionPlan& plan, const RunOptions& options) {
    const int32_t height = plan.output_grid.height;
    if (!options.rows) {
        return RowRange{0, height};
    }
    const RowRange rows = *options.rows;
    // The range is half-open and must hold at least one row: for 100 rows, [90, 100) passes and
    // [100, 100) throws.
    if (rows.first < 0 || rows.end > height || rows.first >= rows.end) {
        throw std::out_of_range("Row range [" + std::to_string(rows.first) + ", " +
                                std::to_string(rows.end) + ") is not inside the output's " +
                                std::to_string(height) + " rows");
    }
    return rows;
}

void run_engine(const EngineSources& sources, RowRange rows, const StripGeometry& geometry,
                const RunOptions& options, const EngineWork& work) {
    if (geometry.strip_count == 0) {
        return;
    }
    const StripSpan span = strips_covering(geometry.strip_rows, rows);
    StripDelivery delivery{sources.plan, options.verbose, span.count()};
    // No more workers than strips, which also leaves each worker a larger share of the memory
    // budget.
    const int workers = int(std::min<int64_t>(worker_count(options), delivery.strip_count));
    check_blocks_fit(sources, workers);

    source::QuietGdalErrors quiet;
    const DeviceProgram program(sources.plan);
    EngineRun run{sources, program, rows, geometry, span.first_strip, delivery};
    std::atomic<int64_t> next_strip{0};
    const int64_t total_rows = rows.end - rows.first;
    // Starts at -1 so that the first report, with 0 rows done, still differs and reaches the
    // callback; later calls report only a change.
    int64_t reported_rows = -1;
    auto report_progress = [&] {
        const int64_t done = std::min(delivery.rows_done.load(), total_rows);
        if (options.progress && done != reported_rows) {
            reported_rows = done;
            options.progress(done, total_rows);
        }
    };
    std::function<void()> check_interrupt;
    // Stays an empty function when the caller gave neither callback.
    if (options.progress || options.check_interrupt) {
        check_interrupt = [&] {
            report_progress();
            if (options.check_interrupt) {
                options.check_interrupt();
            }
        };
    }
    try {
        // Each worker opens the source and reads its block tables: a failure there while the
        // file is rewritten reports the rewrite too.
        work.create_workers(run, workers);
        begin_progress(delivery);
        report_progress();
        run_worker_threads(
            workers, [&](int worker) { work_strips(run, work, next_strip, worker, workers); },
            run.stop, check_interrupt);
    } catch (const std::runtime_error&) {
        // A read that failed because the file was being rewritten (cut short, blocks moved)
        // reports the rewrite, not what the read saw.
        check_source_unchanged(sources);
        // Reached only when the sources still match; a bare throw keeps the original exception and
        // its type.
        throw;
    }
    // A run can succeed while a file is replaced under it, so the check comes before progress is
    // closed as complete.
    check_source_unchanged(sources);
    end_progress(delivery);
    report_progress();
}

}  // namespace gridmill::pipeline
