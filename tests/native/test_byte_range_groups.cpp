// How block requests become ranged GETs: neighbours within the gap share one, the cap splits long
// runs, and order, overlaps and duplicates do not change what each request is served from.

#include <gtest/gtest.h>

#include <vector>

#include "s3/byte_range_groups.hpp"

namespace {

using gridmill::s3::group_byte_ranges;
using gridmill::s3::range_merge_cap;
using gridmill::s3::range_merge_gap;
using gridmill::s3::RangeGroup;
using gridmill::source::BlockRequest;

// The expected range runs from `start` up to but not including `end`. The tests number their
// blocks by position in the request list, so a member is both the position and the block index.
struct Expected {
    uint64_t start;
    uint64_t end;
    std::vector<size_t> members;
};

// A request for `size` bytes at `offset` of block `index`, not fetched yet.
BlockRequest request(uint64_t index, uint64_t offset, uint64_t size) {
    BlockRequest made;
    made.block_index = index;
    made.offset = offset;
    made.size = size;
    return made;
}

void expect_groups(const std::vector<BlockRequest>& requests,
                   const std::vector<Expected>& expected) {
    const std::vector<RangeGroup> groups = group_byte_ranges(requests);
    // Has to be an ASSERT, as the loop indexes `expected` by the number of groups returned.
    ASSERT_EQ(groups.size(), expected.size());
    for (size_t i = 0; i < groups.size(); ++i) {
        EXPECT_EQ(groups[i].start, expected[i].start) << "group " << i;
        EXPECT_EQ(groups[i].end, expected[i].end) << "group " << i;
        EXPECT_EQ(groups[i].members, expected[i].members) << "group " << i;
    }
}

TEST(ByteRangeGroups, NoRequestsNoGroups) {
    expect_groups({}, {});
}

TEST(ByteRangeGroups, NeighboursWithinTheGapShareARange) {
    // The first request ends at 2000, so the hole is exactly the gap, which still counts as near
    // enough.
    const uint64_t second = 2000 + range_merge_gap;
    expect_groups({request(0, 1000, 1000), request(1, second, 500)},
                  {{1000, second + 500, {0, 1}}});
}

TEST(ByteRangeGroups, AGapOneByteTooLongSplits) {
    const uint64_t second = 2000 + range_merge_gap + 1;
    expect_groups({request(0, 1000, 1000), request(1, second, 500)},
                  {{1000, 2000, {0}}, {second, second + 500, {1}}});
}

TEST(ByteRangeGroups, DescendingRequestsAreGroupedByOffset) {
    // Members come in offset order, hence 2 before 1, and the shared range also covers the
    // unrequested bytes 10 to 4999.
    expect_groups({request(0, 900'000, 10), request(1, 5000, 10), request(2, 0, 10)},
                  {{0, 5010, {2, 1}}, {900'000, 900'010, {0}}});
}

TEST(ByteRangeGroups, OverlapsAndDuplicatesShareOneRange) {
    // Request 2 ends at 130, inside the range already reached, and must not pull the end back from
    // 150; request 3 then extends it to 240.
    expect_groups(
        {request(0, 100, 50), request(1, 100, 50), request(2, 120, 10), request(3, 140, 100)},
        {{100, 240, {0, 1, 2, 3}}});
}

TEST(ByteRangeGroups, TheCapSplitsLongRunsButNotOneLargeBlock) {
    const uint64_t half = range_merge_cap / 2;
    // Two halves fill the cap exactly and stay together, but one more byte starts a new range
    // although it touches the last.
    expect_groups({request(0, 0, half), request(1, half, half), request(2, 2 * half, 1)},
                  {{0, 2 * half, {0, 1}}, {2 * half, 2 * half + 1, {2}}});
    // A single request is never split, even at three times the cap.
    expect_groups({request(0, 10, 3 * range_merge_cap)}, {{10, 10 + 3 * range_merge_cap, {0}}});
}

TEST(ByteRangeGroups, EmptyRequestsNeedNoBytes) {
    // The empty request joins no group and does not stretch the other's range to 50.
    expect_groups({request(0, 50, 0), request(1, 10, 5)}, {{10, 15, {1}}});
}

}  // namespace
