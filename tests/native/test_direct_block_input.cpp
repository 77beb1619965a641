// Reading windows of a source block by block: which blocks are fetched, where their samples land,
// blocks the file does not store, the decoded-block cache and blocks that lie past the file's end.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "pipeline/input/direct_block_input.hpp"
#include "tiled_test_source.hpp"

namespace {

using namespace gridmill;
using pipeline::DirectReader;
using pipeline::DirectSource;
using pipeline::WindowPlanes;
using source::RasterWindow;
using namespace tiled_test;

std::vector<float> read(const TiledSource& source, const std::vector<int32_t>& bands,
                        const RasterWindow& window, DirectReader& reader,
                        const pipeline::FetchedStrip* ahead = nullptr) {
    const int64_t plane = int64_t(window.width) * window.height;
    std::vector<float> planes(size_t(plane) * bands.size(), -100.0f);
    pipeline::fetch_window_blocks(source.direct, bands, window, WindowPlanes{planes.data(), plane},
                                  reader, {}, ahead);
    return planes;
}

void expect_window(const std::vector<float>& planes, const std::vector<int32_t>& bands,
                   const RasterWindow& window) {
    const int64_t plane = int64_t(window.width) * window.height;
    for (size_t k = 0; k < bands.size(); ++k) {
        for (int32_t y = 0; y < window.height; ++y) {
            for (int32_t x = 0; x < window.width; ++x) {
                ASSERT_EQ(planes[size_t(int64_t(k) * plane + y * window.width + x)],
                          float(sample_at(bands[k], window.y_off + y, window.x_off + x)))
                    << "slot " << k << " at " << x << ", " << y;
            }
        }
    }
}

struct WindowCase {
    bool pixel_interleaved;
    std::vector<int32_t> bands;
    RasterWindow window;
    size_t blocks_fetched;
};

class WindowRead : public testing::TestWithParam<WindowCase> {};

TEST_P(WindowRead, FetchesOnlyOverlappingBlocksAndPlacesTheirSamples) {
    const WindowCase& c = GetParam();
    const TiledSource source = make_source(c.pixel_interleaved);
    DirectReader reader;
    expect_window(read(source, c.bands, c.window, reader), c.bands, c.window);
    EXPECT_EQ(source.bytes->offsets.size(), c.blocks_fetched);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, WindowRead,
    testing::Values(
        // Starts inside tile (1, 0): tiles of column 0 are not fetched; plane 1 only.
        WindowCase{false, {1}, {5, 2, 4, 3}, 4},
        // Slot 0 takes sample 2 of every pixel, slot 1 sample 0; one block holds both.
        WindowCase{true, {2, 0}, {5, 2, 4, 3}, 4},
        // Two bands of a band-separate file: each slot from its own plane.
        WindowCase{false, {0, 2}, {0, 0, kWidth, kHeight}, 18},
        // The right and bottom edge tiles, padding left out.
        WindowCase{false, {2}, {8, 6, 2, 1}, 1}, WindowCase{true, {1}, {0, 3, kWidth, 2}, 3}));

TEST(DirectBlockInput, BlocksTheFileDoesNotStoreReadAsTheBandFill) {
    TiledSource source = make_source(false);
    const int64_t tile = 1 + 3 * 3;  // column 1, row 0 of plane 1
    source.direct.blocks.offsets[tile] = 0;
    source.direct.blocks.byte_counts[tile] = 0;
    DirectReader reader;
    const RasterWindow window{3, 0, 3, 2};
    const std::vector<float> planes = read(source, {1}, window, reader);
    for (int32_t y = 0; y < 2; ++y) {
        EXPECT_EQ(planes[size_t(y * 3)], float(sample_at(1, y, 3)));
        EXPECT_EQ(planes[size_t(y * 3 + 1)], -2.0f);
        EXPECT_EQ(planes[size_t(y * 3 + 2)], -2.0f);
    }
}

TEST(DirectBlockInput, CachedBlocksAreNotFetchedAgain) {
    const TiledSource source = make_source(false);
    DirectReader reader;
    reader.cache.capacity_bytes = 1 << 20;
    const RasterWindow first{0, 0, 6, 4}, second{4, 2, 6, 4};
    expect_window(read(source, {0}, first, reader), {0}, first);
    EXPECT_EQ(source.bytes->offsets.size(), 4u);
    expect_window(read(source, {0}, second, reader), {0}, second);
    // The second window needs tiles of columns 1-2 over rows 0-1: only column 2 is new.
    EXPECT_EQ(source.bytes->offsets.size(), 6u);
}

TEST(DirectBlockInput, ACacheTooSmallForAWindowKeepsItsLowestBlocksForTheNextWindow) {
    const TiledSource source = make_source(true);
    DirectReader reader;
    reader.cache.capacity_bytes = 2 * kTileWidth * kTileHeight * kBands * sizeof(uint16_t);
    const RasterWindow column{0, 0, 4, 7}, lower{0, 4, 4, 3};
    expect_window(read(source, {0, 2}, column, reader), {0, 2}, column);
    source.bytes->offsets.clear();
    // The column's three tiles do not fit; the two lowest are kept, and they are all the next
    // window needs.
    expect_window(read(source, {0, 2}, lower, reader), {0, 2}, lower);
    EXPECT_TRUE(source.bytes->offsets.empty());
}

TEST(DirectBlockInput, AWindowFetchedAheadFetchesWhatTheCacheLacksAndIsReadWithoutFetching) {
    const TiledSource source = make_source(false);
    DirectReader reader;
    reader.cache.capacity_bytes = 1 << 20;
    const RasterWindow first{0, 0, 6, 4}, second{4, 2, 6, 4}, third{0, 4, 10, 3};
    expect_window(read(source, {0}, first, reader), {0}, first);
    pipeline::FetchedStrip ahead;
    pipeline::describe_window_ahead(source.direct, {0}, second, {}, reader, ahead);
    // Of the second window's four tiles, those of column 2 are not in the cache.
    EXPECT_EQ(ahead.block_count, 2u);
    pipeline::fetch_described_blocks(source.direct, ahead);
    EXPECT_EQ(source.bytes->offsets.size(), 6u);

    source.bytes->offsets.clear();
    expect_window(read(source, {0}, second, reader, &ahead), {0}, second);
    EXPECT_TRUE(source.bytes->offsets.empty()) << "every block came from the cache or ahead";

    expect_window(read(source, {0}, third, reader), {0}, third);

    // Fetched for another window, the blocks are not used: a reader without a cache fetches
    // every block of the window it reads, though the fetched window held them all.
    DirectReader plain;
    pipeline::FetchedStrip other;
    pipeline::describe_window_ahead(source.direct, {0}, second, {}, plain, other);
    EXPECT_EQ(other.block_count, 4u);
    pipeline::fetch_described_blocks(source.direct, other);
    source.bytes->offsets.clear();
    const RasterWindow inside{5, 2, 4, 3};
    expect_window(read(source, {0}, inside, plain, &other), {0}, inside);
    EXPECT_EQ(source.bytes->offsets.size(), 4u);
}

TEST(DirectBlockInput, ACacheNeverHoldsMoreThanItsCapacity) {
    const TiledSource source = make_source(false);
    DirectReader reader;
    const uint64_t tile_bytes = kTileWidth * kTileHeight * sizeof(uint16_t);
    reader.cache.capacity_bytes = 2 * tile_bytes;
    for (int32_t y = 0; y + 2 <= kHeight; ++y) {
        const RasterWindow window{0, y, kWidth, 2};
        expect_window(read(source, {2}, window, reader), {2}, window);
        // A window needs 3 or 6 tiles: those beyond the capacity are decoded, not kept.
        EXPECT_LE(reader.cache.bytes, 2 * tile_bytes);
    }
}

TEST(DirectBlockInput, ABlockPastTheEndOfTheFileIsAnErrorNamingIt) {
    const TiledSource source = make_source(false, 5);
    DirectReader reader;
    try {
        read(source, {2}, {0, 0, kWidth, kHeight}, reader);
        FAIL() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(
            std::string(error.what())
                .rfind("Corrupt block in mem.tif: tile at column 2, row 2 of band 3: stored bytes ",
                       0),
            0u)
            << error.what();
    }
}

}  // namespace
