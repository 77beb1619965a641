/*
 * Counts running executions under one lock, so that process exit can refuse new ones, signal the
 * others and wait for the count to reach zero. The exiting flag is never cleared: after
 * stop_all_executions, every new ActiveExecution throws.
 */
#include "runtime/execution_registry.hpp"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

#include "runtime/kept_buffers.hpp"

namespace gridmill::runtime {
namespace {

struct Registry {
    std::mutex lock;
    std::condition_variable ended;
    int64_t running = 0;
    std::atomic<bool> exiting{false};
};

Registry& registry() {
    // Never destroyed: executions on other threads may still end while the process exits.
    static Registry* instance = new Registry();
    return *instance;
}

}  // namespace

ActiveExecution::ActiveExecution() {
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    // The flag is set under this same lock, so an execution is either counted before the exit
    // starts waiting or refused.
    if (r.exiting.load()) {
        throw_stopped_by_exit();
    }
    ++r.running;
}

ActiveExecution::~ActiveExecution() {
    Registry& r = registry();
    bool last = false;
    {
        std::lock_guard guard(r.lock);
        last = --r.running == 0;
        r.ended.notify_all();
    }
    // Done after the lock is released: give_back_buffer calls executions_running while holding the
    // buffers' lock, so taking the two locks in the opposite order here could deadlock.
    if (last) {
        release_kept_buffers();
    }
}

bool executions_running() {
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    return r.running > 0;
}

bool exit_requested() {
    return registry().exiting.load(std::memory_order_relaxed);
}

void stop_all_executions(std::chrono::milliseconds limit) {
    Registry& r = registry();
    std::unique_lock guard(r.lock);
    r.exiting.store(true);
    r.ended.wait_for(guard, limit, [&] { return r.running == 0; });
}

void throw_stopped_by_exit() {
    throw std::runtime_error("Execution stopped: the interpreter is exiting");
}

}  // namespace gridmill::runtime
