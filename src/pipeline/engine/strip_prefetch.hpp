#pragma once
// A worker's next strip fetched on a thread of the worker's own while the worker decodes and
// computes the current one: for sources that fetch over the network, where a worker would
// otherwise wait for every strip's byte ranges. One strip ahead at most, so memory stays bounded.

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

#include "pipeline/input/direct_block_input.hpp"

namespace gridmill::pipeline {

struct StripPrefetch {
    std::mutex lock;
    std::condition_variable changed;
    std::function<void()> job;  // waiting for the thread
    bool running = false;       // taken by the thread and not done
    bool quit = false;
    std::exception_ptr failure;
    int64_t strip = -1;  // the strip asked for last, until it is taken
    FetchedStrips fetched;
    std::thread thread;  // last: started once the rest is made

    StripPrefetch();
    // Ends the thread; a job not yet taken is dropped, one running is waited for.
    ~StripPrefetch();
    StripPrefetch(const StripPrefetch&) = delete;
    StripPrefetch& operator=(const StripPrefetch&) = delete;
};

// Starts `fetch` (which fetches strip `strip` of each source into prefetch.fetched) on the
// prefetch thread. The previous job must have been taken (take_prefetched) or dropped.
void start_prefetch(StripPrefetch& prefetch, int64_t strip, std::function<void()> fetch);

// Waits for the job in flight. When it fetched `strip`, swaps the strip into `into` (which hands
// its buffers to the next fetch) and returns true; false when `strip` was not asked for.
// Rethrows the fetch's failure.
bool take_prefetched(StripPrefetch& prefetch, int64_t strip, FetchedStrips& into);

// Waits for the job in flight and forgets it and its failure: for a worker that stops.
void drop_prefetch(StripPrefetch& prefetch) noexcept;

}  // namespace gridmill::pipeline
