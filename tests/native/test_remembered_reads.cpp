// Small reads kept for later ones: what they serve is the source's own bytes, and only what fits
// stays.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <numeric>
#include <stdexcept>
#include <vector>

#include "memory_byte_source.hpp"
#include "source/remembered_reads.hpp"

namespace {

using gridmill::source::MemoryByteSource;
using gridmill::source::with_remembered_reads;

// Byte i holds i modulo 256, because the uint8_t counter wraps after 255.
std::vector<uint8_t> counting_bytes(size_t size) {
    std::vector<uint8_t> bytes(size);
    std::iota(bytes.begin(), bytes.end(), uint8_t{0});
    return bytes;
}

// The vector is sized before the call because source.read writes through the raw pointer; an
// exception from it passes on to the caller.
std::vector<uint8_t> read(const gridmill::source::ByteSource& source, uint64_t offset,
                          uint64_t count) {
    std::vector<uint8_t> out(count);
    source.read(offset, count, out.data());
    return out;
}

TEST(RememberedReads, ServesReadsWithinAKeptOneAndForgetsTheOldest) {
    const std::vector<uint8_t> bytes = counting_bytes(4096);
    auto memory = std::make_shared<MemoryByteSource>("memory", bytes);
    // Reads of up to 256 bytes are kept, and at most 512 bytes altogether. The test holds on to
    // memory so that its read count shows which requests reached it.
    const auto source = with_remembered_reads(memory, 256, 512);
    const auto expected = [&](uint64_t offset, uint64_t count) {
        return std::vector<uint8_t>(bytes.begin() + ptrdiff_t(offset),
                                    bytes.begin() + ptrdiff_t(offset + count));
    };

    EXPECT_EQ(read(*source, 100, 256), expected(100, 256));
    EXPECT_EQ(read(*source, 100, 256), expected(100, 256));
    EXPECT_EQ(read(*source, 150, 40), expected(150, 40));
    EXPECT_EQ(memory->reads(), 1u) << "both later reads lie within the first";

    // Bytes 300 to 399 overrun the kept 100 to 355, and a partial overlap does not help: the
    // request goes to memory and is kept as well, which makes 356 bytes held.
    EXPECT_EQ(read(*source, 300, 100), expected(300, 100));  // reaches past the kept bytes
    EXPECT_EQ(memory->reads(), 2u);
    EXPECT_EQ(read(*source, 0, 1024), expected(0, 1024));  // too large to keep
    EXPECT_EQ(read(*source, 0, 1024), expected(0, 1024));
    EXPECT_EQ(memory->reads(), 4u);

    EXPECT_EQ(read(*source, 2000, 256), expected(2000, 256));  // 612 bytes held: the first goes
    EXPECT_EQ(memory->reads(), 5u);
    // The entry that covered these bytes was dropped, so memory is read again, while 2100 to 2109
    // below still falls within the kept 2000 to 2255.
    EXPECT_EQ(read(*source, 100, 10), expected(100, 10));
    EXPECT_EQ(memory->reads(), 6u);
    EXPECT_EQ(read(*source, 2100, 10), expected(2100, 10));
    EXPECT_EQ(memory->reads(), 6u);
}

TEST(RememberedReads, AFailedReadKeepsNothing) {
    auto memory = std::make_shared<MemoryByteSource>("memory", counting_bytes(100));
    const auto source = with_remembered_reads(memory, 256, 512);
    // Bytes 50 to 149 overrun the 100-byte source. If the failed read left an entry behind, the
    // second call could be answered from it and the count would stay at 1.
    EXPECT_THROW(read(*source, 50, 100), std::runtime_error);
    EXPECT_THROW(read(*source, 50, 100), std::runtime_error);
    EXPECT_EQ(memory->reads(), 2u);
}

TEST(RememberedReads, SaysWhetherTheWrappedSourceFetchesOverTheNetwork) {
    for (const bool over_network : {false, true}) {
        auto memory =
            std::make_shared<MemoryByteSource>("memory", counting_bytes(100), over_network);
        EXPECT_EQ(with_remembered_reads(memory, 256, 512)->fetches_over_network(), over_network);
    }
}

}  // namespace
