// A stack's files fetched ahead: each file's part of a strip's kept columns is fetched on the
// prefetch thread's call and decoded from those bytes, giving the pixels of a plain read; a part
// fetched for another window is not used.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "clip/clip_mask.hpp"
#include "pipeline/input/stack_input.hpp"
#include "tiled_test_source.hpp"

namespace {

using namespace gridmill;
using pipeline::FetchedStrips;
using pipeline::StackMember;
using pipeline::StackSource;
using pipeline::WindowPlanes;
using source::RasterWindow;
using tiled_test::kHeight;
using tiled_test::kWidth;
using tiled_test::sample_at;

// The stack grid: the first file at its origin, the second 3 columns right and 3 rows (one block
// row) down, both over the network; 13 x 10 pixels.
constexpr int32_t kGridWidth = kWidth + 3, kGridHeight = kHeight + 3, kStripRows = 3;
const std::vector<int32_t> kPlanBands = {1, 3, 5};  // first file's band 1, second's 0 and 2

struct TwoFiles {
    std::vector<tiled_test::TiledSource> files;
    StackSource stack;
};

TwoFiles make_stack() {
    TwoFiles made;
    for (int32_t k = 0; k < 2; ++k) {
        made.files.push_back(tiled_test::make_source(false, 0, /*over_network=*/true));
        StackMember member;
        member.direct = std::make_shared<pipeline::DirectSource>(made.files.back().direct);
        member.source.grid.width = kWidth;
        member.source.grid.height = kHeight;
        member.source.band_count = 3;
        member.source.band_nodata.assign(3, std::nullopt);
        member.first_band = 3 * k;
        member.x_off = 3 * k;
        member.y_off = 3 * k;
        made.stack.members.push_back(member);
    }
    return made;
}

// Stack band `band` at stack pixel (x, y): its file's sample, or 0 where the file has none.
float expected_at(int32_t band, int32_t x, int32_t y) {
    const int32_t file = band / 3, fx = x - 3 * file, fy = y - 3 * file;
    const bool inside = fx >= 0 && fy >= 0 && fx < kWidth && fy < kHeight;
    return inside ? float(sample_at(band % 3, fy, fx)) : 0.0f;
}

uint64_t reads_of(const TwoFiles& two) {
    return two.files[0].bytes->reads() + two.files[1].bytes->reads();
}

// The window's columns of strips of the grid's width, as read_stack_columns leaves them.
std::vector<float> read_columns(const RasterWindow& window, pipeline::StackReader& reader,
                                const FetchedStrips* ahead, const clip::ClipMask* keep = nullptr) {
    const int64_t plane = int64_t(kGridWidth) * window.height;
    std::vector<float> planes(size_t(plane) * kPlanBands.size(), -100.0f);
    pipeline::read_stack_columns(window, WindowPlanes{planes.data(), plane}, kGridWidth, reader,
                                 ahead, keep);
    return planes;
}

// The window's pixels in `planes`, or only those `keep` keeps.
void expect_columns(const std::vector<float>& planes, const RasterWindow& window,
                    const clip::ClipMask* keep = nullptr) {
    const int64_t plane = int64_t(kGridWidth) * window.height;
    for (size_t k = 0; k < kPlanBands.size(); ++k) {
        for (int32_t y = 0; y < window.height; ++y) {
            for (int32_t x = window.x_off; x < window.x_off + window.width; ++x) {
                if (keep && !clip::keeps_any(*keep, window.y_off + y, 1, {x, x})) {
                    continue;
                }
                ASSERT_EQ(planes[size_t(int64_t(k) * plane + y * kGridWidth + x)],
                          expected_at(kPlanBands[k], x, window.y_off + y))
                    << "slot " << k << " at " << x << ", " << window.y_off + y;
            }
        }
    }
}

class StackFetchAhead : public testing::TestWithParam<RasterWindow> {};

TEST_P(StackFetchAhead, PartsFetchedAheadAreDecodedAsAPlainReadDecodesThem) {
    const RasterWindow window = GetParam();
    TwoFiles two = make_stack();
    pipeline::StackReader reader = pipeline::open_stack_reader(two.stack, kPlanBands, 0, 0, 1);
    const std::vector<pipeline::StackFetchTarget> targets =
        pipeline::stack_fetch_targets(reader, kStripRows);
    ASSERT_EQ(targets.size(), 2u);
    ASSERT_TRUE(targets[0].member && targets[1].member) << "both files fetch ahead";

    FetchedStrips ahead;
    pipeline::fetch_stack_ahead(targets, window, nullptr, ahead);
    const uint64_t fetched = reads_of(two);
    expect_columns(read_columns(window, reader, &ahead), window);
    EXPECT_EQ(reads_of(two), fetched) << "decoded from the bytes fetched ahead";

    expect_columns(read_columns(window, reader, nullptr), window);
    EXPECT_EQ(reads_of(two) - fetched, fetched) << "a plain read fetches the same blocks";

    // Fetched for the window one strip down: not this window's parts, which are read anew.
    pipeline::fetch_stack_ahead(
        targets, RasterWindow{window.x_off, window.y_off + kStripRows, window.width, 1}, nullptr,
        ahead);
    const uint64_t before = reads_of(two);
    expect_columns(read_columns(window, reader, &ahead), window);
    EXPECT_EQ(reads_of(two) - before, fetched);
}

INSTANTIATE_TEST_SUITE_P(
    Windows, StackFetchAhead,
    testing::Values(RasterWindow{0, 0, kGridWidth, 3},  // whole rows, the second file above
                    RasterWindow{2, 3, 8, 3},           // both files, columns cut on both sides
                    RasterWindow{9, 6, 4, 3},           // past the first file's right edge
                    RasterWindow{1, 9, 5, 1}));         // the second file's last row only

// A clip keeping two pixels at stack row 4, columns 0-1 (the first file's block row 1, block
// column 0) and two at row 8, columns 11-12 (the second file's block row 1, block column 2).
TEST(StackFetchAhead, BlocksAClipKeepsNoPixelOfAreNeitherFetchedNorDecoded) {
    clip::ClipMask keep;
    keep.rows.resize(kGridHeight);
    keep.rows[4] = {clip::GpuSpan{0, 1}};
    keep.rows[8] = {clip::GpuSpan{11, 12}};
    const RasterWindow window{0, 3, kGridWidth, 6};
    for (const bool fetched_ahead : {false, true}) {
        TwoFiles two = make_stack();
        pipeline::StackReader reader = pipeline::open_stack_reader(two.stack, kPlanBands, 0, 0, 1);
        FetchedStrips ahead;
        if (fetched_ahead) {
            pipeline::fetch_stack_ahead(pipeline::stack_fetch_targets(reader, kStripRows), window,
                                        &keep, ahead);
        }
        expect_columns(read_columns(window, reader, fetched_ahead ? &ahead : nullptr, &keep),
                       window, &keep);
        // One block of the first file's band 1; one of each of the second file's bands 0 and 2.
        EXPECT_EQ(two.files[0].bytes->reads(), 1u) << fetched_ahead;
        EXPECT_EQ(two.files[1].bytes->reads(), 2u) << fetched_ahead;
    }
}

TEST(StackFetchAhead, FilesOffTheirBlockRowsOrNotOverTheNetworkAreReadAsNeeded) {
    TwoFiles two = make_stack();
    two.files[0] = tiled_test::make_source(false);  // a local file
    two.stack.members[0].direct = std::make_shared<pipeline::DirectSource>(two.files[0].direct);
    const auto fetched_ahead = [&](int32_t y_off, int32_t strip_rows) {
        two.stack.members[1].y_off = y_off;
        const pipeline::StackReader reader =
            pipeline::open_stack_reader(two.stack, kPlanBands, 0, 0, 1);
        const auto targets = pipeline::stack_fetch_targets(reader, strip_rows);
        EXPECT_FALSE(targets[0].member) << "the local file";
        return targets[1].member != nullptr;
    };
    EXPECT_TRUE(fetched_ahead(6, 6));
    EXPECT_FALSE(fetched_ahead(6, 4)) << "strips cut its 3-row blocks";
    EXPECT_FALSE(fetched_ahead(4, 6)) << "its blocks begin off the strips' rows";
    EXPECT_TRUE(fetched_ahead(-3, 3)) << "the grid's top cuts it on a block row";
}

}  // namespace
