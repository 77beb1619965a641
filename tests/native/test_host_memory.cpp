/*
 * Checks how available memory is read from meminfo text, how a RAM budget is derived from it, and
 * how a worker count is limited.
 */
#include <gtest/gtest.h>

#include "runtime/host_memory.hpp"

using namespace gridmill::runtime;

// The kB in meminfo means 1024 bytes, hence the factor in the expected value.
TEST(HostMemory, ParsesMemAvailableInKibibytes) {
    const char* meminfo =
        "MemTotal:       24576000 kB\n"
        "MemFree:         1000000 kB\n"
        "MemAvailable:   20000000 kB\n"
        "Buffers:           10000 kB\n";
    EXPECT_EQ(parse_mem_available(meminfo), uint64_t{20000000} * 1024);
}

// A missing entry, a value that is no number and a unit other than kB all give nullopt rather than
// 0, which would be a valid amount.
TEST(HostMemory, MissingOrMalformedMemAvailableIsNullopt) {
    EXPECT_EQ(parse_mem_available("MemTotal: 100 kB\n"), std::nullopt);
    EXPECT_EQ(parse_mem_available("MemAvailable: lots kB\n"), std::nullopt);
    EXPECT_EQ(parse_mem_available("MemAvailable: 12 MB\n"), std::nullopt);
    EXPECT_EQ(parse_mem_available(""), std::nullopt);
}

TEST(HostMemory, BudgetIsFiftyFivePercentTruncated) {
    EXPECT_EQ(ram_budget_from_available(1000), 550u);
    EXPECT_EQ(ram_budget_from_available(999), 549u);  // 549.45 truncates
    EXPECT_EQ(ram_budget_from_available(0), 0u);
    // 24 GiB: 0.55 × 25769803776 = 14173392076.8
    EXPECT_EQ(ram_budget_from_available(uint64_t{24} << 30), 14173392076u);
}

// Both limits are inclusive: 11 passes unchanged and 64 becomes 11.
TEST(HostMemory, WorkerThreadsClampToOneThroughEleven) {
    EXPECT_EQ(clamp_worker_threads(-3), 1);
    EXPECT_EQ(clamp_worker_threads(0), 1);
    EXPECT_EQ(clamp_worker_threads(2), 2);
    EXPECT_EQ(clamp_worker_threads(11), 11);
    EXPECT_EQ(clamp_worker_threads(64), 11);
}
