#pragma once
// The executions running in this process, so that interpreter exit can stop them and wait for
// their threads before the process tears down the libraries they use.

#include <chrono>

namespace gridmill::runtime {

// Held for as long as an execution (or an inspection) runs. Throws std::runtime_error
// "Execution stopped: the interpreter is exiting" once stop_all_executions has been called.
struct ActiveExecution {
    ActiveExecution();
    ~ActiveExecution();
    ActiveExecution(const ActiveExecution&) = delete;
    ActiveExecution& operator=(const ActiveExecution&) = delete;
};

// Whether any execution (or inspection) is running; the last one to end releases the buffers
// kept for the next (kept_buffers.hpp).
bool executions_running();

// True once the process has begun to exit: workers stop at their next strip.
bool exit_requested();

// Tells every running execution to stop and waits until all have ended or `limit` has passed.
void stop_all_executions(std::chrono::milliseconds limit);

// The error an execution stopped by interpreter exit ends with.
[[noreturn]] void throw_stopped_by_exit();

}  // namespace gridmill::runtime
