// The mask on its way to the kernel: strip capacity, packing into a worker's buffers, and applying
// it to a strip's results.

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <random>
#include <stdexcept>
#include <utility>
#include <vector>

#include "clip/apply_mask.hpp"
#include "clip/build_clip_mask.hpp"
#include "clip/mask_pixel.hpp"
#include "clip/mask_strip.hpp"
#include "clip_test_support.hpp"

namespace {

using namespace clip_test;
using gridmill::clip::build_clip_mask;
using gridmill::clip::create_mask_strip_buffer;
using gridmill::clip::GpuSpan;
using gridmill::clip::GpuSpanRow;
using gridmill::clip::inside_clip;
using gridmill::clip::launch_apply_mask;
using gridmill::clip::mask_row_spans;
using gridmill::clip::mask_strip_span_capacity;
using gridmill::clip::MaskStripBuffer;
using gridmill::clip::pack_mask_strip;
using gridmill::clip::release_mask_strip_buffer;
namespace gpu = gridmill::gpu;

// A mask whose row y holds counts[y] one-pixel spans at even columns.
ClipMask mask_with_counts(const std::vector<int>& counts) {
    // The mask is filled by hand, without a polygon, so that the number of spans in each row is
    // exactly the one asked for; a count of 0 still adds its empty row.
    ClipMask mask;
    for (const int count : counts) {
        mask.rows.emplace_back();
        for (int k = 0; k < count; ++k) {
            // Even columns leave one clear column between spans, so they obey the mask's rule that
            // spans in a row are sorted and do not touch.
            mask.rows.back().push_back({2 * k, 2 * k});
        }
    }
    return mask;
}

// Releases the buffer however the test ends.
struct ScopedStripBuffer {
    MaskStripBuffer buffer;
    // Creating in the constructor and releasing in the destructor matters because a failed ASSERT
    // returns from the test at once, and a release call at its end would be skipped.
    ScopedStripBuffer(int32_t rows, int32_t spans)
        : buffer(create_mask_strip_buffer(rows, spans)) {}
    ~ScopedStripBuffer() { release_mask_strip_buffer(buffer); }
};

TEST(MaskStrip, CapacityIsTheLargestCountOverAnyRunOfStripRows) {
    // For two rows the fullest run is 2 + 6 = 8, for three it is 2 + 6 + 1 = 9 and for four 4 + 0
    // + 2 + 6 = 12. From six rows on the whole mask is one run, with 14 spans, even when the strip
    // is taller than the mask.
    const ClipMask mask = mask_with_counts({1, 4, 0, 2, 6, 1});
    const struct {
        int32_t strip_rows, expected;
    } cases[] = {{1, 6}, {2, 8}, {3, 9}, {4, 12}, {6, 14}, {100, 14}};
    for (const auto& c : cases) {
        EXPECT_EQ(mask_strip_span_capacity(mask, c.strip_rows), c.expected) << c.strip_rows;
    }
    // A mask without rows still asks for room for one span, so a buffer sized by this value is
    // never empty.
    EXPECT_EQ(mask_strip_span_capacity(ClipMask{}, 256), 1);
}

TEST(MaskStrip, PackedStripsReproduceTheMaskRows) {
    const Geotransform gt{0, 1, 0, 0, 0, -1};
    ClipMask mask;
    build_clip_mask(polygon_json({random_star(2000, 150.2, 100.3, 10.0, 140.0, 3)}, gt),
                    make_grid(300, 230, gt), mask);
    // Strips start at rows 0, 48, 96, 144 and 192; the last one covers 192 to 239 and so runs ten
    // rows past the mask.
    constexpr int32_t kStripRows = 48;
    // Computed for the same strip height that is packed below; a smaller height could give a
    // capacity too small for some strip.
    const int32_t capacity = mask_strip_span_capacity(mask, kStripRows);
    ScopedStripBuffer scoped(kStripRows, capacity);
    const MaskStripBuffer& buffer = scoped.buffer;
    // Both pointers are dereferenced below, so the test stops here if either is null.
    ASSERT_NE(buffer.rows_device, nullptr);
    ASSERT_NE(buffer.spans_device, nullptr);

    std::size_t rows_with_many_spans = 0;
    // Strips past the mask's last row (230 rows, checked up to 240) have no spans.
    for (int32_t y0 = 0; y0 < 240; y0 += kStripRows) {
        pack_mask_strip(mask, y0, kStripRows, scoped.buffer);
        // The CPU backend maps host memory at the same address, so read what the kernel reads.
        const GpuSpanRow* rows = buffer.rows_device;
        const GpuSpan* spans = buffer.spans_device;
        for (int32_t j = 0; j < kStripRows; ++j) {
            // The packed table is indexed from the start of the strip and the mask from the top of
            // the grid, hence j on one side and y0 + j on the other.
            const auto expected = mask_row_spans(mask, y0 + j);
            ASSERT_EQ(rows[j].count, static_cast<int32_t>(expected.size())) << y0 + j;
            ASSERT_GE(rows[j].first, 0);
            // Checked before the spans are read, so a wrong offset fails here instead of reading
            // outside the buffer.
            ASSERT_LE(rows[j].first + rows[j].count, capacity);
            for (int32_t k = 0; k < rows[j].count; ++k) {
                EXPECT_EQ(spans[rows[j].first + k].x_start, expected[k].x_start);
                EXPECT_EQ(spans[rows[j].first + k].x_end, expected[k].x_end);
            }
            rows_with_many_spans += expected.size() > 3;
        }
    }
    // Shows that the star really gave rows with several spans; with one span per row, errors in
    // the running offset would be harder to see.
    EXPECT_GT(rows_with_many_spans, 10u);
}

TEST(MaskStrip, PackingMoreThanTheBufferHoldsFails) {
    const ClipMask mask = mask_with_counts({3, 3, 3, 3});
    // Room for two rows and five spans. Three rows are too many, and two rows of three spans need
    // six. Starting at row 3, the second row lies past the mask and adds nothing, so three spans
    // fit.
    ScopedStripBuffer small(2, 5);
    EXPECT_THROW(pack_mask_strip(mask, 0, 3, small.buffer), std::runtime_error);  // rows
    EXPECT_THROW(pack_mask_strip(mask, 0, 2, small.buffer), std::runtime_error);  // spans
    EXPECT_NO_THROW(pack_mask_strip(mask, 3, 2, small.buffer));  // row 4 is past the mask
}

// Comparing bit patterns tells -0.0 from 0.0 and lets a NaN equal itself, which float comparison
// does not.
uint32_t bits(float value) {
    return std::bit_cast<uint32_t>(value);
}

TEST(ApplyMask, OutsideBecomesZeroAndInsideKeepsItsBits) {
    // One row of 8: columns 2..4 and 6 inside.
    const std::vector<GpuSpan> spans{{2, 4}, {6, 6}};
    // The row entry gives the index of its first span and the number of spans: both spans belong
    // to this row.
    const GpuSpanRow row{0, 2};
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // A quiet NaN with extra bits in its payload, which would reveal a value that was rebuilt
    // instead of left untouched.
    const float payload_nan = std::bit_cast<float>(0x7fc01234u);
    const float subnormal = std::numeric_limits<float>::denorm_min() * 3;
    // NaN and infinity stand at outside columns 0, 1 and 5 as well, since multiplying them by a 0
    // mask would give NaN and not the fill value.
    std::vector<float> data{nan, -inf, payload_nan, subnormal, -0.0f, inf, -nan, 2.5f};
    const std::vector<uint32_t> expected{0,           0, 0x7fc01234u, bits(subnormal),
                                         bits(-0.0f), 0, bits(-nan),  0};
    launch_apply_mask(data.data(), data.size(), 8, &row, spans.data(), 0.0f, gpu::Stream{});
    for (std::size_t i = 0; i < data.size(); ++i) {
        EXPECT_EQ(bits(data[i]), expected[i]) << "column " << i;
    }
}

TEST(ApplyMask, NothingToApplyLeavesTheDataAlone) {
    const GpuSpan span{0, 0};
    const GpuSpanRow row{0, 0};  // a row without spans would clear everything
    std::vector<float> data(4, 1.0f);
    // The three calls each take away one thing: first the pixel count is 0, then the row table is
    // null, then the span list is null. Any of these means there is no clip to apply, which
    // differs from a clip that keeps nothing.
    launch_apply_mask(data.data(), 0, 4, &row, &span, 0.0f, gpu::Stream{});
    launch_apply_mask(data.data(), data.size(), 4, nullptr, &span, 0.0f, gpu::Stream{});
    launch_apply_mask(data.data(), data.size(), 4, &row, nullptr, 0.0f, gpu::Stream{});
    EXPECT_EQ(data, std::vector<float>(4, 1.0f));
}

// Outside pixels get the fill value, whatever it is (NaN for users who read the clip as missing).
TEST(ApplyMask, CpuLauncherMatchesThePerPixelTest) {
    // A fixed seed, and std::mt19937 produces the same sequence on each platform, so a failure can
    // be repeated.
    std::mt19937 random(42);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The widths include a single column and sizes that are not a multiple of a power of two, so
    // that the ends of rows are tested too.
    const std::pair<int32_t, float> cases[] = {{1, 0.0f}, {7, nan}, {64, -9999.0f}, {333, 0.0f}};
    for (const auto& [width, fill] : cases) {
        constexpr int32_t kRows = 40;
        std::vector<GpuSpanRow> rows;
        std::vector<GpuSpan> spans;
        for (int32_t r = 0; r < kRows; ++r) {
            const int first = static_cast<int>(spans.size());
            // Random sorted spans, apart, some touching the first or last column; some rows empty.
            int32_t x = static_cast<int32_t>(random() % 3);
            const int wanted = static_cast<int>(random() % 9);
            for (int k = 0; k < wanted && x < width; ++k) {
                // The end is limited to the last column, so some spans touch the right border
                // exactly.
                const int32_t end = std::min<int32_t>(width - 1, x + random() % 6);
                spans.push_back({x, end});
                // Starting at least two columns after the end leaves one clear column, which keeps
                // the spans sorted and apart as the mask promises.
                x = end + 2 + static_cast<int32_t>(random() % 5);
            }
            // The count is what this row added to the shared list; a row that drew no spans gets 0
            // and must be filled entirely.
            rows.push_back({first, static_cast<int32_t>(spans.size()) - first});
        }
        std::vector<float> data(static_cast<std::size_t>(width) * kRows);
        for (float& value : data) {
            // Random bits also produce NaNs, infinities and subnormals, which must pass through
            // inside the clip unchanged.
            value = std::bit_cast<float>(static_cast<uint32_t>(random()));
        }
        std::vector<uint32_t> expected(data.size());
        for (std::size_t i = 0; i < data.size(); ++i) {
            const bool inside =
                inside_clip(rows.data(), spans.data(), static_cast<int32_t>(i / width),
                            static_cast<int32_t>(i % width));
            // Worked out before the launch, because the launcher overwrites the data in place. The
            // fill is compared by its bits as well, since one case fills with NaN.
            expected[i] = inside ? bits(data[i]) : bits(fill);
        }
        launch_apply_mask(data.data(), data.size(), width, rows.data(), spans.data(), fill,
                          gpu::Stream{});
        for (std::size_t i = 0; i < data.size(); ++i) {
            ASSERT_EQ(bits(data[i]), expected[i]) << "width " << width << ", pixel " << i;
        }
    }
}

TEST(ApplyMask, StripByStripReproducesGdalsMaskOnTheRaster) {
    // The engine's path: build the mask, size the worker buffer, pack and apply strip by strip.
    const Geotransform gt{300000, 10, 0, 5000000, 0, -10};
    const Polygon star{random_star(3000, 180.3, 130.2, 20.0, 200.0, 5)};
    const std::string geojson = polygon_json(star, gt);
    const RasterGrid grid = make_grid(400, 300, gt);
    ClipMask mask;
    build_clip_mask(geojson, grid, mask);

    constexpr int32_t kStripRows = 64;
    // The buffer is sized once for the fullest strip and then reused for all of them.
    ScopedStripBuffer scoped(kStripRows, mask_strip_span_capacity(mask, kStripRows));
    gpu::Stream stream = gpu::create_stream();
    // Starting from ones, the masked raster should be 1 inside and 0 outside, the same values as
    // GDAL's mask.
    std::vector<float> raster(static_cast<std::size_t>(grid.width) * grid.height, 1.0f);
    for (int32_t y0 = 0; y0 < grid.height; y0 += kStripRows) {
        // 300 rows make four strips of 64 and a last one of 44, so the final call must not run
        // past the raster.
        const int32_t rows = std::min(kStripRows, grid.height - y0);
        pack_mask_strip(mask, y0, rows, scoped.buffer);
        // The data pointer moves to the strip's first pixel, while the packed rows count from 0
        // within the strip.
        launch_apply_mask(raster.data() + static_cast<std::size_t>(y0) * grid.width,
                          static_cast<uint64_t>(rows) * grid.width, grid.width,
                          scoped.buffer.rows_device, scoped.buffer.spans_device, 0.0f, stream);
        // The next pass packs new spans into the same buffer, so the launched work must have
        // finished reading it first.
        gpu::synchronize(stream);
    }
    gpu::destroy_stream(stream);

    const PixelGrid gdal = gdal_rasterize(geojson, grid);
    const PixelGrid near = pixels_near_edges({star}, grid.width, grid.height);
    std::size_t mismatches = 0;
    for (std::size_t i = 0; i < raster.size(); ++i) {
        // Adds 1 for each pixel away from the edges that differs, and gives one total instead of a
        // message per pixel.
        mismatches += !near[i] && raster[i] != static_cast<float>(gdal[i]);
    }
    EXPECT_EQ(mismatches, 0u);
}

}  // namespace
