/*
 * Runs one fetch at a time on a worker's own thread, through a single job slot. start_prefetch
 * fills the slot, the thread empties it and runs the job, and take_prefetched waits for the result
 * and swaps the buffers out. The mutex guards the slot and its flags, but the job writes `fetched`
 * without it, so the worker touches `fetched` only once the thread is idle.
 */
#include "pipeline/engine/strip_prefetch.hpp"

#include <utility>

namespace gridmill::pipeline {
namespace {

void run_prefetch_jobs(StripPrefetch& prefetch) {
    std::unique_lock guard(prefetch.lock);
    for (;;) {
        prefetch.changed.wait(guard, [&] { return prefetch.quit || prefetch.job; });
        // Tested before the job, so a job still waiting at shutdown is not run.
        if (prefetch.quit) {
            return;
        }
        const std::function<void()> job = std::move(prefetch.job);
        // A moved-from std::function may still test as set, which would keep wait_until_idle
        // waiting.
        prefetch.job = nullptr;
        // Set before the lock is released: otherwise a waiter could see neither a job nor a
        // running one and take a strip still being fetched.
        prefetch.running = true;
        guard.unlock();
        std::exception_ptr failure;
        try {
            job();
        } catch (...) {
            // Kept for take_prefetched to rethrow on the worker's thread; an exception leaving
            // this thread would terminate the process.
            failure = std::current_exception();
        }
        guard.lock();
        prefetch.failure = failure;
        prefetch.running = false;
        prefetch.changed.notify_all();
    }
}

void wait_until_idle(StripPrefetch& prefetch, std::unique_lock<std::mutex>& guard) {
    prefetch.changed.wait(guard, [&] { return !prefetch.job && !prefetch.running; });
}

}  // namespace

StripPrefetch::StripPrefetch() : thread([this] { run_prefetch_jobs(*this); }) {}

StripPrefetch::~StripPrefetch() {
    {
        const std::lock_guard guard(lock);
        quit = true;
    }
    changed.notify_all();
    thread.join();
}

void start_prefetch(StripPrefetch& prefetch, int64_t strip, std::function<void()> fetch) {
    {
        const std::lock_guard guard(prefetch.lock);
        prefetch.strip = strip;
        prefetch.failure = nullptr;
        prefetch.job = std::move(fetch);
    }
    prefetch.changed.notify_all();
}

bool take_prefetched(StripPrefetch& prefetch, int64_t strip, FetchedStrips& into) {
    std::unique_lock guard(prefetch.lock);
    wait_until_idle(prefetch, guard);
    if (prefetch.strip != strip) {
        return false;
    }
    // Cleared before the rethrow, so a failed strip counts as taken too.
    prefetch.strip = -1;
    if (prefetch.failure) {
        std::rethrow_exception(std::exchange(prefetch.failure, nullptr));
    }
    std::swap(prefetch.fetched, into);
    return true;
}

void drop_prefetch(StripPrefetch& prefetch) noexcept {
    std::unique_lock guard(prefetch.lock);
    prefetch.job = nullptr;
    wait_until_idle(prefetch, guard);
    prefetch.strip = -1;
    prefetch.failure = nullptr;
}

}  // namespace gridmill::pipeline
