// The warp's CPU loop alone, per resampling method: one strip of 1024 x 256 output pixels read
// from a window of float32 source pixels through a rotated affine lattice, at the source's
// resolution and at a third of it, with and without a declared nodata. Reports ns per pixel.
//   build/main/bench_warp [--benchmark_filter=cubic]

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "gpu/device.hpp"
#include "warp/warp_kernel.hpp"

namespace {

using namespace gridmill;

constexpr int32_t kWidth = 1024;
constexpr int32_t kRows = 256;
constexpr int32_t kStep = 16;
constexpr float kNodata = -9999.0f;

struct Case {
    warp::Resampling method;
    int32_t coarser;  // source pixels per output pixel
    bool nodata;
};

// A smooth field with a sprinkle of nodata pixels (used only where the band declares it).
std::vector<float> source_plane(int32_t width, int32_t height) {
    // The pixels are row-major, and both nodata settings get the same plane. Where no nodata is
    // declared, -9999 is passed on as an ordinary value.
    std::vector<float> plane(size_t(width) * size_t(height));
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            const float value =
                1000.0f + 400.0f * std::sin(float(x) / 37.0f) * std::cos(float(y) / 23.0f);
            // 97 is prime, so each row has exactly one such pixel in any 97 neighbouring columns,
            // shifted from row to row: columns 0 and 97 in row 0, column 12 in row 1 (84 + 13 =
            // 97).
            plane[size_t(y) * size_t(width) + size_t(x)] =
                (x * 7 + y * 13) % 97 == 0 ? kNodata : value;
        }
    }
    return plane;
}

// Builds the coordinate lattice, then a source plane just large enough for it, and times only
// launch_warp on the two.
void warp_strip(benchmark::State& state, Case c) {
    const bool area = warp::is_area_method(c.method);
    // An area method's lattice is over pixel corners: one more point along each axis.
    const int32_t points = kWidth + (area ? 1 : 0);
    const int32_t point_rows = kRows + (area ? 1 : 0);
    const int32_t columns = warp::lattice_nodes(points, kStep);
    const int32_t node_rows = warp::lattice_nodes(point_rows, kStep);
    const double angle = 0.2, scale = double(c.coarser);
    // The margin leaves room around the mapped area for the neighbours that a resampling method
    // reads. It grows with the scale: 8 source pixels at 1:1 and 24 at 1:3.
    const double margin = 8.0 * scale;
    // One allocation holds both coordinates: the x values fill the first half and the y values the
    // second, so node k has its y at k + map.size() / 2.
    std::vector<double> map(size_t(columns) * size_t(node_rows) * 2);
    double max_x = 0.0, max_y = 0.0;
    for (int32_t j = 0; j < node_rows; ++j) {
        for (int32_t i = 0; i < columns; ++i) {
            // Methods that sample at a point need pixel centres, so output pixel 0 lies at 0.5;
            // corners lie on whole numbers and get no shift.
            const double x = warp::lattice_position(i, points, kStep) + (area ? 0.0 : 0.5);
            const double y = warp::lattice_position(j, point_rows, kStep) + (area ? 0.0 : 0.5);
            const size_t k = size_t(j) * size_t(columns) + size_t(i);
            map[k] = margin + scale * (x * std::cos(angle) + y * std::sin(angle));
            // The constant term keeps the rotated y from dropping below the margin. At x = kWidth
            // it cancels the -x * sin(angle) term, and for smaller x the sum is larger.
            map[k + map.size() / 2] = margin + scale * (kWidth * std::sin(angle) -
                                                        x * std::sin(angle) + y * std::cos(angle));
            max_x = std::max(max_x, map[k]);
            max_y = std::max(max_y, map[k + map.size() / 2]);
        }
    }
    warp::WarpLattice lattice;
    lattice.map_x = map.data();
    lattice.map_y = map.data() + map.size() / 2;
    lattice.columns = columns;
    lattice.step_x = kStep;
    lattice.step_y = kStep;
    lattice.out_width = points;
    lattice.out_height = point_rows;

    // The mapped maximum already contains the margin on the near side; adding it again leaves the
    // same room on the far side.
    const int32_t width = int32_t(max_x + margin), height = int32_t(max_y + margin);
    // The source struct stores only a pointer, so the plane, like the lattice map, has to outlive
    // the timed loop.
    const std::vector<float> plane = source_plane(width, height);
    // The struct takes one nodata value and one flag per band by pointer; with a single band, two
    // local variables do as arrays.
    const float band_nodata = kNodata;
    const int32_t band_has_nodata = c.nodata ? 1 : 0;
    warp::WarpSource source;
    source.pixels = plane.data();
    source.width = width;
    source.height = height;
    // The window covers the whole raster, so both sizes are equal.
    source.raster_width = width;
    source.raster_height = height;
    source.band_count = 1;
    source.band_nodata = &band_nodata;
    source.band_has_nodata = &band_has_nodata;
    source.any_nodata = c.nodata;
    source.resampling = c.method;
    // The scale is the inverse of the case's factor, output pixels per source pixel: 1/3 when
    // coarser is 3.
    source.scale_x = 1.0 / scale;
    source.scale_y = 1.0 / scale;

    const uint64_t pixels = uint64_t(kWidth) * kRows;
    std::vector<float> out(pixels);
    std::vector<uint8_t> valid(pixels);
    const gpu::Stream cpu{nullptr, gpu::Backend::cpu};
    for (auto _ : state) {
        warp::launch_warp(lattice, source, 0, kRows, out.data(), pixels, valid.data(), pixels, cpu);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    // As an inverted rate the counter is time divided by pixels, in seconds, which the console
    // shows with an SI prefix. A strip has 262,144 pixels, so 1.048576 ms per strip reads as 4n.
    state.counters["ns_per_pixel"] =
        benchmark::Counter(double(pixels) * double(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // The loop relies on the enumerators running from 0 without gaps and on sum being the last; a
    // method placed after it would not be measured.
    for (int32_t m = 0; m <= int32_t(warp::Resampling::sum); ++m) {
        const auto method = warp::Resampling(m);
        for (const int32_t coarser : {1, 3}) {
            for (const bool nodata : {false, true}) {
                const std::string name = std::string(warp::resampling_name(method)) +
                                         "/1:" + std::to_string(coarser) +
                                         (nodata ? "/nodata" : "/no_nodata");
                benchmark::RegisterBenchmark(name.c_str(), warp_strip,
                                             Case{method, coarser, nodata})
                    ->Unit(benchmark::kMillisecond);
            }
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
