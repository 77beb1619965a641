// The warp kernels read their taps without clamps where every tap lies inside the source window,
// and without nodata tests for a band that declares none; the CPU launcher works rows out at once.
// Each shortcut must give the very pixels of the general path, for every method, near the
// window's edges as well as inside it.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "gpu/device.hpp"
#include "gpu/flush_to_zero.hpp"
#include "warp/area_pixel.hpp"
#include "warp/resampling.hpp"
#include "warp/warp_kernel.hpp"
#include "warp_test_lattice.hpp"

namespace {

using namespace gridmill::warp;

constexpr int32_t kRasterWidth = 40;
constexpr int32_t kRasterHeight = 36;
constexpr float kNodata = -7.0f;

// A smooth field with nodata pixels scattered over it (among them some on the window's edges).
float field(int32_t x, int32_t y, bool with_nodata) {
    if (with_nodata && (x * 5 + y * 3) % 23 == 0) {
        return kNodata;
    }
    return 100.0f + 30.0f * std::sin(float(x) * 0.7f) * std::cos(float(y) * 0.4f) + float(x % 3);
}

// An output grid of width × height points over the whole raster, each output pixel `coarser`
// source pixels wide, turned by a small angle so that positions fall at every fraction of a
// pixel; over the pixel corners for an area method.
MappedLattice tilted_lattice(Resampling method, double coarser, double coarser_y = 0.0) {
    const double along_y = coarser_y > 0.0 ? coarser_y : coarser;
    const int32_t width = int32_t(kRasterWidth / coarser) + 4;
    const int32_t height = int32_t(kRasterHeight / along_y) + 4;
    return MappedLattice(is_area_method(method), width, height, 3, [=](double px, double py) {
        return std::pair{coarser * (px + 0.03 * py) - 2.0 * coarser + 0.37,
                         along_y * (py - 0.02 * px) - 2.0 * along_y + 0.21};
    });
}

struct Window {
    std::vector<float> pixels;
    float nodata = kNodata;
    int32_t has_nodata = 0;
    WarpSource source;
};

void describe(Window& window, Resampling method, double coarser, bool declares_nodata,
              int32_t x_off, int32_t y_off, int32_t width, int32_t height) {
    window.has_nodata = declares_nodata ? 1 : 0;
    WarpSource& s = window.source;
    s.pixels = window.pixels.data();
    s.width = width;
    s.height = height;
    s.x_off = x_off;
    s.y_off = y_off;
    s.raster_width = kRasterWidth;
    s.raster_height = kRasterHeight;
    s.band_count = 1;
    s.band_nodata = &window.nodata;
    s.band_has_nodata = &window.has_nodata;
    s.any_nodata = declares_nodata;
    s.resampling = method;
    s.scale_x = 1.0 / coarser;
    s.scale_y = 1.0 / coarser;
}

// A window inside the raster, clamped at its own edges.
Window inner_window(Resampling method, double coarser, bool nodata, int32_t x_off, int32_t y_off,
                    int32_t width, int32_t height) {
    Window window;
    for (int32_t y = y_off; y < y_off + height; ++y) {
        for (int32_t x = x_off; x < x_off + width; ++x) {
            window.pixels.push_back(field(x, y, nodata));
        }
    }
    describe(window, method, coarser, nodata, x_off, y_off, width, height);
    return window;
}

// The whole raster as the window, every pixel outside the inner window holding the inner window's
// pixel nearest to it: what the inner window's clamping reads there, read without clamps wherever
// a kernel stays inside the raster.
Window padded_window(Resampling method, double coarser, bool nodata, int32_t x_off, int32_t y_off,
                     int32_t width, int32_t height) {
    Window window;
    for (int32_t y = 0; y < kRasterHeight; ++y) {
        for (int32_t x = 0; x < kRasterWidth; ++x) {
            const int32_t cx = std::min(std::max(x, x_off), x_off + width - 1);
            const int32_t cy = std::min(std::max(y, y_off), y_off + height - 1);
            window.pixels.push_back(field(cx, cy, nodata));
        }
    }
    describe(window, method, coarser, nodata, 0, 0, kRasterWidth, kRasterHeight);
    return window;
}

struct Warped {
    std::vector<float> values;
    std::vector<uint8_t> valid;
};

Warped warp(const MappedLattice& grid, const WarpSource& source) {
    const bool corners = is_area_method(source.resampling);
    const int32_t width = grid.lattice.out_width - (corners ? 1 : 0);
    const int32_t rows = grid.lattice.out_height - (corners ? 1 : 0);
    const uint64_t pixels = uint64_t(width) * uint64_t(rows);
    Warped out{std::vector<float>(pixels), std::vector<uint8_t>(pixels)};
    const gridmill::gpu::Stream cpu{nullptr, gridmill::gpu::Backend::cpu};
    launch_warp(grid.lattice, source, 0, rows, out.values.data(), pixels, out.valid.data(), pixels,
                cpu);
    return out;
}

// Equal bit for bit where valid, and valid at the same pixels.
void expect_same_pixels(const Warped& expected, const Warped& actual, const std::string& what) {
    ASSERT_EQ(expected.valid, actual.valid) << what;
    int64_t valid = 0;
    for (size_t p = 0; p < expected.values.size(); ++p) {
        if (expected.valid[p] != 0) {
            ++valid;
            ASSERT_EQ(0, std::memcmp(&expected.values[p], &actual.values[p], sizeof(float)))
                << what << " pixel " << p << ": " << expected.values[p] << " vs "
                << actual.values[p];
        }
    }
    EXPECT_GT(valid, int64_t(expected.values.size() / 4)) << what;
}

const Resampling kMethods[] = {Resampling::nearest,     Resampling::bilinear, Resampling::cubic,
                               Resampling::cubicspline, Resampling::lanczos,  Resampling::average,
                               Resampling::rms,         Resampling::mode,     Resampling::max,
                               Resampling::min,         Resampling::med,      Resampling::q1,
                               Resampling::q3,          Resampling::sum};

class WarpTaps : public ::testing::TestWithParam<Resampling> {};

// Clamping to an inner window reads what the padded whole raster holds: kernels that straddle the
// inner window's edges (clamped there) give the pixels of the same kernels read unclamped from the
// padded raster, at the source's resolution and at a third and an eighth of it, with and without
// nodata.
TEST_P(WarpTaps, ClampingAtTheWindowsEdgeGivesTheUnclampedPixels) {
    const Resampling method = GetParam();
    for (const double coarser : {1.0, 3.0, 8.0}) {
        for (const bool nodata : {false, true}) {
            const MappedLattice grid = tilted_lattice(method, coarser);
            const Window inner = inner_window(method, coarser, nodata, 9, 7, 19, 17);
            const Window padded = padded_window(method, coarser, nodata, 9, 7, 19, 17);
            expect_same_pixels(warp(grid, padded.source), warp(grid, inner.source),
                               std::string(resampling_name(method)) + " 1/" +
                                   std::to_string(int(coarser)) + (nodata ? " nodata" : ""));
        }
    }
}

// A band that declares a nodata value its pixels never hold is read with nodata tests; one that
// declares none, without: the same pixels, near the raster's edges too.
TEST_P(WarpTaps, ReadingWithoutNodataTestsGivesThePixelsOfTheTestedPath) {
    const Resampling method = GetParam();
    for (const double coarser : {1.0, 3.0, 8.0}) {
        const MappedLattice grid = tilted_lattice(method, coarser);
        Window tested = inner_window(method, coarser, false, 0, 0, kRasterWidth, kRasterHeight);
        Window untested = inner_window(method, coarser, false, 0, 0, kRasterWidth, kRasterHeight);
        describe(tested, method, coarser, true, 0, 0, kRasterWidth, kRasterHeight);
        expect_same_pixels(
            warp(grid, tested.source), warp(grid, untested.source),
            std::string(resampling_name(method)) + " 1/" + std::to_string(int(coarser)));
    }
}

// The CPU launcher works whole rows out at once (positions, lanczos weights); the per-pixel
// functions, which the CUDA kernels run, must give the very same pixels: at one scale on both
// axes, and at full scale along one axis only (a lanczos then mixes its two kinds of weights).
TEST_P(WarpTaps, RowsOnTheCpuGiveThePixelsOfThePerPixelFunctions) {
    const Resampling method = GetParam();
    const bool corners = is_area_method(method);
    const std::pair<double, double> scales[] = {{1.0, 1.0}, {3.0, 3.0}, {1.0, 3.0}, {3.0, 1.0}};
    for (const auto& [coarser_x, coarser_y] : scales) {
        for (const bool nodata : {false, true}) {
            const MappedLattice grid = tilted_lattice(method, coarser_x, coarser_y);
            Window window =
                inner_window(method, coarser_x, nodata, 0, 0, kRasterWidth, kRasterHeight);
            window.source.scale_y = 1.0 / coarser_y;
            const int32_t width = grid.lattice.out_width - (corners ? 1 : 0);
            const int32_t rows = grid.lattice.out_height - (corners ? 1 : 0);
            const uint64_t pixels = uint64_t(width) * uint64_t(rows);
            Warped one_by_one{std::vector<float>(pixels), std::vector<uint8_t>(pixels)};
            {
                const gridmill::gpu::FlushToZeroScope flush;  // as the launcher runs
                for (int32_t y = 0; y < rows; ++y) {
                    for (int32_t x = 0; x < width; ++x) {
                        if (corners) {
                            warp_area_pixel(grid.lattice, window.source, x, y, y,
                                            one_by_one.values.data(), pixels,
                                            one_by_one.valid.data(), pixels);
                        } else {
                            warp_pixel(grid.lattice, window.source, x, y, y,
                                       one_by_one.values.data(), pixels, one_by_one.valid.data(),
                                       pixels);
                        }
                    }
                }
            }
            expect_same_pixels(one_by_one, warp(grid, window.source),
                               std::string(resampling_name(method)) + " 1/" +
                                   std::to_string(int(coarser_x)) + " by 1/" +
                                   std::to_string(int(coarser_y)) + (nodata ? " nodata" : ""));
        }
    }
}

// A clip keeps some columns of a strip: a launch over those computes them as the whole row's
// launch does, lanczos's row weights included, and leaves the other pixels as they were.
TEST_P(WarpTaps, ALaunchOverSomeColumnsComputesThoseAndLeavesTheOthers) {
    const Resampling method = GetParam();
    const bool corners = is_area_method(method);
    const MappedLattice grid = tilted_lattice(method, 1.0, 1.0);
    const Window window = inner_window(method, 1.0, true, 0, 0, kRasterWidth, kRasterHeight);
    const Warped whole = warp(grid, window.source);
    const int32_t width = grid.lattice.out_width - (corners ? 1 : 0);
    const int32_t rows = grid.lattice.out_height - (corners ? 1 : 0);
    const uint64_t pixels = uint64_t(width) * uint64_t(rows);
    const std::pair<int32_t, int32_t> spans[] = {{3, 9}, {0, 0}, {width - 2, width + 5}};
    for (const auto& [first, last] : spans) {
        WarpLattice lattice = grid.lattice;
        lattice.first_column = first;
        lattice.last_column = last;
        Warped some{std::vector<float>(pixels, -7.0f), std::vector<uint8_t>(pixels, 9)};
        launch_warp(lattice, window.source, 0, rows, some.values.data(), pixels, some.valid.data(),
                    pixels, gridmill::gpu::Stream{nullptr, gridmill::gpu::Backend::cpu});
        for (uint64_t p = 0; p < pixels; ++p) {
            const int32_t x = int32_t(p % uint64_t(width));
            if (x < first || x > last) {
                ASSERT_EQ(some.values[p], -7.0f) << "column " << x;
                ASSERT_EQ(some.valid[p], 9) << "column " << x;
                continue;
            }
            ASSERT_EQ(some.valid[p], whole.valid[p]) << "column " << x;
            if (whole.valid[p] != 0) {
                ASSERT_EQ(0, std::memcmp(&some.values[p], &whole.values[p], sizeof(float)))
                    << "column " << x;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Methods, WarpTaps, ::testing::ValuesIn(kMethods),
                         [](const ::testing::TestParamInfo<Resampling>& info) {
                             return std::string(resampling_name(info.param));
                         });

class RankedMethods : public ::testing::TestWithParam<Resampling> {};

// The CPU ranks a footprint's values by sorting them, the per-pixel functions by counting: the
// same values on categories full of ties, among them zeros of both signs (told apart bit for bit),
// with nodata and NaN pixels left out, over footprints of 1 to about 40 pixels.
TEST_P(RankedMethods, SortingGivesTheValuesOfCounting) {
    const Resampling method = GetParam();
    const float categories[] = {-0.0f, 0.0f, 1.0f, 2.0f, 2.0f, 5.0f, kNodata, NAN};
    for (const double coarser : {1.0, 3.0, 6.0}) {
        Window window;
        for (int32_t y = 0; y < kRasterHeight; ++y) {
            for (int32_t x = 0; x < kRasterWidth; ++x) {
                window.pixels.push_back(categories[(x * 7 + y * 11 + (x * y) % 5) % 8]);
            }
        }
        describe(window, method, coarser, true, 0, 0, kRasterWidth, kRasterHeight);
        const MappedLattice grid = tilted_lattice(method, coarser);
        const int32_t width = grid.lattice.out_width - 1, rows = grid.lattice.out_height - 1;
        const uint64_t pixels = uint64_t(width) * uint64_t(rows);
        Warped counted{std::vector<float>(pixels), std::vector<uint8_t>(pixels)};
        for (int32_t y = 0; y < rows; ++y) {
            for (int32_t x = 0; x < width; ++x) {
                warp_area_pixel(grid.lattice, window.source, x, y, y, counted.values.data(), pixels,
                                counted.valid.data(), pixels);
            }
        }
        expect_same_pixels(
            counted, warp(grid, window.source),
            std::string(resampling_name(method)) + " 1/" + std::to_string(int(coarser)));
    }
}

INSTANTIATE_TEST_SUITE_P(Methods, RankedMethods,
                         ::testing::Values(Resampling::mode, Resampling::med, Resampling::q1,
                                           Resampling::q3),
                         [](const ::testing::TestParamInfo<Resampling>& info) {
                             return std::string(resampling_name(info.param));
                         });

}  // namespace
