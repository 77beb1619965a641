/*
 * Runs copy_in_parallel for each pairing of five sizes with four thread counts, 20 cases in all,
 * and compares both the copied bytes and a guard area behind them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <tuple>
#include <vector>

#include "runtime/parallel_copy.hpp"

using gridmill::runtime::copy_in_parallel;

namespace {

constexpr uint64_t kMiB = 1024 * 1024;

// Sizes below, at and above the smallest parallel copy, with pieces that do not divide evenly.
class ParallelCopy : public testing::TestWithParam<std::tuple<uint64_t, int32_t>> {};

TEST_P(ParallelCopy, CopiesEveryByteAndNothingPastTheEnd) {
    const auto [bytes, threads] = GetParam();
    std::vector<uint8_t> source(bytes);
    for (uint64_t i = 0; i < bytes; ++i) {
        source[i] = uint8_t(i * 2654435761u >> 13);  // no run repeats at a piece's period
    }
    // The sixteen extra bytes hold a marker that a piece with its length rounded up would
    // overwrite. They also keep destination non-empty when bytes is 0.
    std::vector<uint8_t> destination(bytes + 16, 0xA5);
    copy_in_parallel(destination.data(), source.data(), bytes, threads);
    EXPECT_TRUE(std::equal(source.begin(), source.end(), destination.begin()));
    for (uint64_t i = bytes; i < bytes + 16; ++i) {
        ASSERT_EQ(destination[i], 0xA5) << "byte " << i << " past the end was written";
    }
}

// Three threads cannot share 32 MiB equally: 33554432 is 3 * 11184810 + 2, so a copy that dropped
// the remainder would miss the last two bytes.
INSTANTIATE_TEST_SUITE_P(SizesAndThreads, ParallelCopy,
                         testing::Combine(testing::Values(uint64_t{0}, uint64_t{4097},
                                                          32 * kMiB - 1, 32 * kMiB,
                                                          37 * kMiB + 12345),
                                          testing::Values(1, 2, 3, 11)));

}  // namespace
