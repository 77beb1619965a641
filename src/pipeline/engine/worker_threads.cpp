/*
 * Starts the workers, waits for them and turns whatever goes wrong into one exception for the
 * caller. The calling thread sleeps on a count of running workers guarded by a mutex and wakes at
 * intervals to poll for an interrupt. A failure on either side is captured and raises the shared
 * stop flag, which the work is expected to poll. The threads refer to locals of the calling frame,
 * so they are joined on normal and failing paths alike before it is left.
 */
#include "pipeline/engine/worker_threads.hpp"

#include <cxxabi.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "pipeline/engine/first_failure.hpp"
#include "runtime/execution_registry.hpp"

namespace gridmill::pipeline {

bool StopSignal::stop_now() const {
    // A relaxed load is enough because the flag publishes no other data; the exception travels
    // separately through FirstFailure.
    return requested.load(std::memory_order_relaxed) || runtime::exit_requested();
}

namespace {

constexpr auto kInterruptCheckPeriod = std::chrono::milliseconds(100);

struct Completion {
    std::mutex lock;
    std::condition_variable changed;
    int running = 0;
};

}  // namespace

void run_worker_threads(int count, const std::function<void(int worker)>& work, StopSignal& stop,
                        const std::function<void()>& check_interrupt) {
    FirstFailure failure;
    Completion completion;
    std::vector<std::thread> threads;
    threads.reserve(size_t(count));

    // Captures before raising the flag, so errors that workers throw in reaction to the stop come
    // after the one that caused it.
    auto fail = [&](std::exception_ptr error) {
        failure.capture(error);
        stop.requested.store(true);
    };
    auto body = [&](int worker) {
        try {
            work(worker);
        } catch (...) {
            fail(std::current_exception());
        }
        std::lock_guard guard(completion.lock);
        --completion.running;
        completion.changed.notify_all();
    };

    try {
        for (int worker = 0; worker < count; ++worker) {
            {
                // Counted before the thread exists, since a quick worker could otherwise decrement
                // first; a failed start takes the count back.
                std::lock_guard guard(completion.lock);
                ++completion.running;
            }
            try {
                threads.emplace_back(body, worker);
            } catch (...) {
                std::lock_guard guard(completion.lock);
                --completion.running;
                throw;
            }
        }
        std::unique_lock guard(completion.lock);
        while (completion.running > 0) {
            if (completion.changed.wait_for(guard, kInterruptCheckPeriod,
                                            [&] { return completion.running == 0; })) {
                break;
            }
            if (check_interrupt) {
                // Released so that finishing workers can update the count while the callback runs.
                guard.unlock();
                check_interrupt();
                guard.lock();
            }
        }
    } catch (const abi::__forced_unwind&) {
        // The calling thread is being ended (a daemon thread at interpreter exit): its workers
        // stop and are joined before it goes.
        stop.requested.store(true);
        for (std::thread& thread : threads) {
            thread.join();
        }
        throw;
    } catch (...) {
        fail(std::current_exception());
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    failure.rethrow_if_any();
}

}  // namespace gridmill::pipeline
