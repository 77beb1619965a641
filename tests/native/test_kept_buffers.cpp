/*
 * Exercises the reuse of buffers through take_buffer and give_back_buffer: a large buffer given
 * back while an ActiveExecution lives is kept, can serve a later request of similar size, and is
 * released when the last execution ends. The cases steer this by the scope of their
 * ActiveExecution objects and observe it through returned addresses and kept_buffer_bytes(). That
 * count takes no argument, so the exact zeros rely on earlier tests leaving nothing kept behind.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>

#include "runtime/execution_registry.hpp"
#include "runtime/kept_buffers.hpp"
#include "runtime/runtime_settings.hpp"

using namespace gridmill::runtime;

namespace {

constexpr std::size_t kLarge = std::size_t{24} << 20;

class KeptBuffers : public ::testing::Test {
  protected:
    void SetUp() override {
        ensure_ram_budget();
        // Two buffers of 24 MiB must stay under a quarter of the budget, so the budget has to
        // exceed 192 MiB; a fatal failure here skips the test body.
        ASSERT_GT(ram_budget_bytes() / 4, 2 * kLarge) << "too little memory for these cases";
    }
};

}  // namespace

TEST_F(KeptBuffers, ABufferFreedDuringAnExecutionServesTheNextAndTheLastEndReleasesIt) {
    void* first = nullptr;
    {
        ActiveExecution execution;
        first = take_buffer(kLarge, 64);
        std::memset(first, 1, kLarge);
        give_back_buffer(first);
        EXPECT_GE(kept_buffer_bytes(), kLarge);
        {
            ActiveExecution next;  // a second execution, running beside the first
            void* again = take_buffer(kLarge - 4096, 64);
            EXPECT_EQ(again, first);
            EXPECT_EQ(kept_buffer_bytes(), 0u);
            give_back_buffer(again);
        }
        EXPECT_GE(kept_buffer_bytes(), kLarge) << "released while an execution still runs";
    }
    EXPECT_EQ(kept_buffer_bytes(), 0u);
}

TEST_F(KeptBuffers, NothingIsKeptOutsideExecutionsNorForSmallBuffers) {
    give_back_buffer(take_buffer(kLarge, 64));
    EXPECT_EQ(kept_buffer_bytes(), 0u);
    ActiveExecution execution;
    give_back_buffer(take_buffer(kKeptBufferMinBytes - 1, 64));
    EXPECT_EQ(kept_buffer_bytes(), 0u);
    give_back_buffer(nullptr);
}

TEST_F(KeptBuffers, OnlyABufferAtMostAQuarterLargerIsReused) {
    ActiveExecution execution;
    void* large = take_buffer(2 * kLarge, 64);
    give_back_buffer(large);
    void* half = take_buffer(kLarge, 64);  // the kept one would waste half of itself
    EXPECT_NE(half, large);
    // The kept 48 MiB is twice the 24 MiB asked for above, but only about 1.14 times these 42 MiB,
    // which is within the limit of 1.25.
    void* near = take_buffer(2 * kLarge - (kLarge / 4), 64);
    EXPECT_EQ(near, large);
    give_back_buffer(half);
    give_back_buffer(near);
}

TEST_F(KeptBuffers, BuffersAreAligned) {
    ActiveExecution execution;
    for (const std::size_t bytes : {std::size_t{100}, kKeptBufferMinBytes, kLarge + 3}) {
        void* buffer = take_buffer(bytes, 64);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer) % 64, 0u) << bytes;
        give_back_buffer(buffer);
    }
}
