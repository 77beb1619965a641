#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include "pipeline/engine/strip_geometry.hpp"

using gridmill::pipeline::plan_strips;

namespace {

struct StripCase {
    const char* name;
    int32_t width, height, block_y, bands, workers;
    uint64_t budget;
    int32_t expected_rows;
};

constexpr uint64_t kPlenty = uint64_t{1} << 40;

// budget for `rows` rows of a raster `width` wide, with `workers` workers and `bands` bands
constexpr uint64_t budget_for_rows(uint64_t rows, uint64_t width, uint64_t bands,
                                   uint64_t workers) {
    return rows * width * 4 * (bands + 1) * workers;
}

const StripCase kCases[] = {
    // The memory budget alone: whole blocks below it, at least one block.
    {"budget_600_rows_gives_two_blocks", 100, 100000, 256, 1, 1, budget_for_rows(600, 100, 1, 1),
     512},
    {"four_strips_rule_wins_over_budget", 100, 1000, 256, 1, 1, budget_for_rows(600, 100, 1, 1),
     256},
    {"budget_300_rows_gives_one_block", 100, 100000, 256, 1, 1, budget_for_rows(300, 100, 1, 1),
     256},
    // Blocks taller than the budget allows are cut: memory wins over decoding each block once.
    {"budget_below_one_block_cuts_blocks", 100, 100000, 256, 1, 1, budget_for_rows(100, 100, 1, 1),
     100},
    // Large memory: 8192 × 8192 on two workers is capped by the slice size and strip count.
    {"slice_cap_and_four_strips_per_worker", 8192, 8192, 512, 2, 2, kPlenty, 1024},
    {"slice_cap_on_wide_raster", 65536, 100000, 1, 1, 1, kPlenty, 128},
    {"four_strips_per_worker", 1000, 8000, 16, 1, 2, kPlenty, 992},
    // Never below one block row while its slice stays within 128 MB, never above the raster.
    {"single_block_row_above_caps", 30000, 1000, 512, 1, 2, kPlenty, 512},
    // Taller block rows are cut to the slice cap: 16 x 16000 tiles across 40000 columns.
    {"tall_tiles_cut_to_the_slice_cap", 40000, 16000, 16000, 1, 2, kPlenty, 209},
    {"wide_block_rows_cut_to_the_slice_cap", 100000, 1000, 512, 1, 2, kPlenty, 83},
    {"raster_shorter_than_a_block", 300, 100, 256, 3, 2, kPlenty, 100},
};

class StripGeometryTest : public ::testing::TestWithParam<StripCase> {};

TEST_P(StripGeometryTest, StripRows) {
    const StripCase& c = GetParam();
    const auto geometry = plan_strips(c.width, c.height, c.block_y, c.bands, c.workers, c.budget);
    EXPECT_EQ(geometry.strip_rows, c.expected_rows);
    EXPECT_EQ(geometry.strip_count, (c.height + c.expected_rows - 1) / c.expected_rows);
    EXPECT_EQ(geometry.slice_bytes, uint64_t(c.width) * uint64_t(c.expected_rows) * 4);
}

INSTANTIATE_TEST_SUITE_P(Cases, StripGeometryTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StripGeometry, EmptyRasterHasNoStrips) {
    EXPECT_EQ(plan_strips(0, 10, 256, 1, 2, kPlenty).strip_count, 0);
    EXPECT_EQ(plan_strips(10, 0, 256, 1, 2, kPlenty).strip_count, 0);
}

TEST(StripGeometry, TallestRasterCountsItsStripsWithoutOverflow) {
    // 1 × 2147483647: the strip count and the rows it covers exceed 32-bit sums.
    constexpr int32_t height = std::numeric_limits<int32_t>::max();
    for (int32_t block_y : {1, 7, 512}) {
        const auto geometry = plan_strips(1, height, block_y, 3, 11, kPlenty);
        ASSERT_GT(geometry.strip_rows, 0);
        EXPECT_EQ(geometry.strip_rows % block_y, 0);
        const int64_t expected = (int64_t(height) + geometry.strip_rows - 1) / geometry.strip_rows;
        EXPECT_EQ(geometry.strip_count, expected);
        EXPECT_GE(geometry.strip_count * int64_t(geometry.strip_rows), int64_t(height));
    }
}

TEST(StripGeometry, RowRangesAreCutFromStripsOfTheWholeGrid) {
    using gridmill::pipeline::RowRange;
    using gridmill::pipeline::rows_of_strip;
    using gridmill::pipeline::strips_covering;
    // Rows [700, 1900) with 512-row strips: strips 1, 2 and 3, the first and last cut.
    const RowRange range{700, 1900};
    const auto span = strips_covering(512, range);
    EXPECT_EQ(span.first_strip, 1);
    EXPECT_EQ(span.count(), 3);
    int32_t next = 700;
    for (int64_t strip = span.first_strip; strip < span.end_strip; ++strip) {
        const RowRange rows = rows_of_strip(strip, 512, range);
        EXPECT_EQ(rows.first, next);
        EXPECT_TRUE(rows.first == 700 || rows.first % 512 == 0);
        next = rows.end;
    }
    EXPECT_EQ(next, 1900);
}

}  // namespace
