// The prefetch thread of a strip worker: one job at a time, its result handed over only for the
// strip asked for, its failure rethrown where the strip is taken, and nothing left running when
// the worker drops it or goes away.

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "pipeline/engine/strip_prefetch.hpp"

namespace {

using namespace gridmill::pipeline;

// A job that marks the fetched strip by its window's first row, after a pause long enough for
// the caller to reach take_prefetched while it runs.
std::function<void()> fetch_marking(StripPrefetch& prefetch, int32_t row) {
    return [&prefetch, row] {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        prefetch.fetched.assign(1, FetchedStrip{});
        prefetch.fetched[0].window.y_off = row;
        prefetch.fetched[0].block_count = 1;
    };
}

}  // namespace

TEST(StripPrefetch, HandsOverTheStripAskedForAndItsBuffersSwap) {
    StripPrefetch prefetch;
    FetchedStrips taken;
    for (int64_t strip = 0; strip < 20; ++strip) {
        start_prefetch(prefetch, strip, fetch_marking(prefetch, int32_t(strip) * 16));
        EXPECT_FALSE(take_prefetched(prefetch, strip + 1, taken));
        ASSERT_TRUE(take_prefetched(prefetch, strip, taken));
        ASSERT_EQ(taken.size(), 1u);
        EXPECT_EQ(taken[0].window.y_off, strip * 16);
        EXPECT_FALSE(take_prefetched(prefetch, strip, taken)) << "taken twice";
    }
}

TEST(StripPrefetch, AFailureIsRethrownWhereTheStripIsTakenOnly) {
    StripPrefetch prefetch;
    FetchedStrips taken;
    start_prefetch(prefetch, 3, [] { throw std::runtime_error("S3 read failed: bytes 0-9"); });
    EXPECT_FALSE(take_prefetched(prefetch, 4, taken));
    EXPECT_THROW(take_prefetched(prefetch, 3, taken), std::runtime_error);
    start_prefetch(prefetch, 5, fetch_marking(prefetch, 80));
    EXPECT_TRUE(take_prefetched(prefetch, 5, taken)) << "a later fetch is not the earlier failure";
}

TEST(StripPrefetch, DroppingWaitsForTheJobRunningAndForgetsItsFailure) {
    StripPrefetch prefetch;
    std::atomic<bool> started{false}, finished{false};
    start_prefetch(prefetch, 1, [&] {
        started = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        finished = true;
        throw std::runtime_error("read cancelled");
    });
    while (!started.load()) {
        std::this_thread::yield();
    }
    drop_prefetch(prefetch);
    EXPECT_TRUE(finished.load());
    FetchedStrips taken;
    EXPECT_FALSE(take_prefetched(prefetch, 1, taken));
}

TEST(StripPrefetch, GoingAwayWithAJobRunningWaitsForIt) {
    std::atomic<bool> finished{false};
    {
        StripPrefetch prefetch;
        start_prefetch(prefetch, 0, [&finished] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            finished = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(finished.load());
}
