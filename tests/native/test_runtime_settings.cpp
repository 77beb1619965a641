// The module-wide values as this process set them.

#include <algorithm>
#include <cstdint>

#include <gtest/gtest.h>
#include <omp.h>
#include <unistd.h>

#include "runtime/host_memory.hpp"
#include "runtime/runtime_settings.hpp"

namespace {

using namespace gridmill::runtime;

TEST(ImportState, WorkerThreadCountIsTheClampedOpenMpThreadCount) {
    EXPECT_EQ(worker_thread_count, std::clamp(omp_get_max_threads(), 1, 11));
}

TEST(ImportState, RamBudgetIsComputedOnceFromAvailableMemory) {
    const uint64_t physical = static_cast<uint64_t>(sysconf(_SC_PHYS_PAGES)) *
                              static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    ASSERT_GT(available_host_memory_bytes(), 0u);
    ASSERT_LE(available_host_memory_bytes(), physical);

    ensure_ram_budget();
    const uint64_t budget = ram_budget_bytes();
    EXPECT_GT(budget, 0u);
    EXPECT_LE(budget, ram_budget_from_available(physical));

    // Available memory moves all the time; the budget must not.
    ensure_ram_budget();
    EXPECT_EQ(ram_budget_bytes(), budget);
}

}  // namespace
