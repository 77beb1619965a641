#pragma once
// The engines' workers: threads started for one execution and joined before it returns, so a
// process can fork between executions (no runtime thread pool survives an execution).

#include <atomic>
#include <functional>

namespace gridmill::pipeline {

// Set to stop every worker at its next unit of work: on the first failure, on an interrupt of
// the waiting thread, or when the process exits.
struct StopSignal {
    std::atomic<bool> requested{false};
    bool stop_now() const;  // requested, or the interpreter is exiting
};

// Runs work(worker) for worker = 0 .. count - 1, each on its own new thread, while the calling
// thread waits and calls `check_interrupt` (when set) about every 100 ms. The first exception of a
// worker, or of check_interrupt, sets `stop`; once every thread has been joined it is rethrown.
// `work` should return soon after stop.stop_now() becomes true.
void run_worker_threads(int count, const std::function<void(int worker)>& work, StopSignal& stop,
                        const std::function<void()>& check_interrupt);

}  // namespace gridmill::pipeline
