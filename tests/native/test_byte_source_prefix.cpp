// A byte source whose first bytes are known: reads inside them make no request, others go on.

#include <gtest/gtest.h>

#include <memory>
#include <numeric>
#include <vector>

#include "memory_byte_source.hpp"
#include "source/byte_source_prefix.hpp"

namespace {

using namespace gridmill::source;

// The remote counts the reads that reach it, so each step checks both the bytes returned and how
// far that count moved. The counts are cumulative, and reordering the steps would change the
// expected numbers.
TEST(ByteSourcePrefix, ServesItsPrefixAndForwardsTheRest) {
    std::vector<uint8_t> bytes(1000);
    // The byte values wrap at 256, so byte 500 holds 244; a block taken from a wrong offset shows
    // unless it is off by a multiple of 256.
    std::iota(bytes.begin(), bytes.end(), uint8_t(0));
    auto remote = std::make_shared<MemoryByteSource>("s3://b/k", bytes);
    const auto source =
        with_known_prefix(remote, std::vector<uint8_t>(bytes.begin(), bytes.begin() + 100));
    EXPECT_EQ(source->size(), 1000u);
    EXPECT_EQ(source->path(), "s3://b/k");

    std::vector<uint8_t> out(100);
    source->read(0, 100, out.data());
    EXPECT_EQ(out, std::vector<uint8_t>(bytes.begin(), bytes.begin() + 100));
    EXPECT_EQ(remote->reads(), 0u);
    source->read(90, 20, out.data());  // crosses the end of the prefix
    // Only the first 20 bytes belong to this read; the other 80 in the buffer are still those of
    // the read before.
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 20),
              std::vector<uint8_t>(bytes.begin() + 90, bytes.begin() + 110));
    EXPECT_EQ(remote->reads(), 1u);

    std::vector<BlockRequest> requests(3);
    // Block 7 covers bytes 10 to 39 and block 9 covers 60 to 99, ending exactly where the prefix
    // ends, so both need no request. Block 8 starts at 500, far beyond it, and sits between them
    // to show that a mixed list is split correctly.
    const uint64_t blocks[3][3] = {{7, 10, 30}, {8, 500, 40}, {9, 60, 40}};  // index, offset, size
    for (size_t i = 0; i < requests.size(); ++i) {
        requests[i].block_index = blocks[i][0];
        requests[i].offset = blocks[i][1];
        requests[i].size = blocks[i][2];
    }
    source->fetch(requests);
    for (const BlockRequest& request : requests) {
        const std::span<const uint8_t> fetched = request.bytes();
        EXPECT_EQ(
            std::vector<uint8_t>(fetched.begin(), fetched.end()),
            std::vector<uint8_t>(bytes.begin() + std::ptrdiff_t(request.offset),
                                 bytes.begin() + std::ptrdiff_t(request.offset + request.size)))
            << request.block_index;
    }
    // The caller's list keeps its order even though its middle entry was served differently from
    // its neighbours.
    EXPECT_EQ(requests[1].block_index, 8u);
    EXPECT_EQ(remote->reads(), 2u) << "only the block beyond the prefix was fetched";
}

// Readers fetch ahead from sources that fetch over the network: wrapping one must not hide it.
TEST(ByteSourcePrefix, SaysWhetherTheWrappedSourceFetchesOverTheNetwork) {
    // Both values are tried, so a wrapper that returned a constant would fail one of them.
    for (const bool over_network : {false, true}) {
        auto remote =
            std::make_shared<MemoryByteSource>("s3://b/k", std::vector<uint8_t>(10), over_network);
        EXPECT_EQ(with_known_prefix(remote, std::vector<uint8_t>(4))->fetches_over_network(),
                  over_network);
    }
}

}  // namespace
