// The clip on an 8192 x 8192 grid: building the mask of a large polygon against GDAL's rasteriser,
// and applying it to a strip-cut float32 raster against the band math it follows.
// Run through bench/bench_clip.py, which writes the polygon and sets GRIDMILL_CLIP_BENCH_GEOJSON.

#include <benchmark/benchmark.h>
#include <gdal_alg.h>
#include <gdal_priv.h>
#include <ogr_geometry.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "algebra/algebra_kernel.hpp"
#include "algebra/instruction.hpp"
#include "clip/apply_mask.hpp"
#include "clip/build_clip_mask.hpp"
#include "clip/mask_strip.hpp"

namespace {

using namespace gridmill;

// kSize must stay a multiple of kStripRows: the strip loops below hand over full strips only, here
// exactly 16 of them, and a remainder would run past the end of the raster.
constexpr int32_t kSize = 8192;
constexpr int32_t kStripRows = 512;

source::RasterGrid bench_grid() {
    source::RasterGrid grid;
    grid.width = kSize;
    grid.height = kSize;
    // GDAL's order: x origin, pixel width, rotation, y origin, rotation, pixel height. Rows run
    // downwards, so the grid spans x from 500000 to 581920 and y from 4600000 down to 4518080, and
    // a polygon has to overlap that area to select pixels.
    grid.geotransform = {500000.0, 10.0, 0.0, 4600000.0, 0.0, -10.0};
    return grid;
}

const std::string& clip_geojson() {
    // The text is read once and shared by the benchmarks. If the initialiser throws, the static
    // stays unset and the next call tries again.
    static const std::string text = [] {
        const char* path = std::getenv("GRIDMILL_CLIP_BENCH_GEOJSON");
        if (path == nullptr) {
            throw std::runtime_error("set GRIDMILL_CLIP_BENCH_GEOJSON (bench/bench_clip.py does)");
        }
        std::ifstream file(path);
        std::stringstream content;
        content << file.rdbuf();
        return content.str();
    }();
    return text;
}

void BM_build_clip_mask(benchmark::State& state) {
    const source::RasterGrid grid = bench_grid();
    std::size_t spans = 0;
    for (auto _ : state) {
        // A new mask in each iteration makes its allocations part of the measured cost.
        clip::ClipMask mask;
        clip::build_clip_mask(clip_geojson(), grid, mask);
        // The count restarts in each iteration, so the counter reports the spans of one mask and
        // not a sum that grows with the iterations.
        spans = 0;
        for (const auto& row : mask.rows) {
            spans += row.size();
        }
        benchmark::DoNotOptimize(mask);
    }
    state.counters["spans"] = static_cast<double>(spans);
}
BENCHMARK(BM_build_clip_mask)->Unit(benchmark::kMillisecond);

// The same polygon burnt into a fresh byte raster of the grid by GDAL's rasteriser.
void BM_gdal_rasterize(benchmark::State& state) {
    // The driver lookup below finds MEM only after the drivers have been registered.
    GDALAllRegister();
    const source::RasterGrid grid = bench_grid();
    // A writable copy, because the grid is const and SetGeoTransform takes a pointer to non-const
    // doubles.
    std::array<double, 6> geotransform = grid.geotransform;
    // The geometry is parsed once, outside the timing, while build_clip_mask receives the GeoJSON
    // text in every iteration. This function owns the object and destroys it after the loop.
    OGRGeometry* geometry = OGRGeometryFactory::createFromGeoJson(clip_geojson().c_str());
    // The handle is only another view of the same geometry and must not be released separately.
    OGRGeometryH handle = OGRGeometry::ToHandle(geometry);
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("MEM");
    for (auto _ : state) {
        GDALDataset* dataset = driver->Create("", kSize, kSize, 1, GDT_Byte, nullptr);
        dataset->SetGeoTransform(geotransform.data());
        // GDAL counts bands from 1. With no options given, it burns the pixels whose centres lie
        // inside the polygon.
        int band = 1;
        double burn = 1.0;
        GDALRasterizeGeometries(GDALDataset::ToHandle(dataset), 1, &band, 1, &handle, nullptr,
                                nullptr, &burn, nullptr, nullptr, nullptr);
        // Closing frees the 64 MiB raster; without it, each iteration would keep another one in
        // memory.
        GDALClose(GDALDataset::ToHandle(dataset));
    }
    OGRGeometryFactory::destroyGeometry(geometry);
}
BENCHMARK(BM_gdal_rasterize)->Unit(benchmark::kMillisecond);

// What a worker does per strip: pack the strip's spans, apply them to its results.
void BM_apply_mask(benchmark::State& state) {
    clip::ClipMask mask;
    clip::build_clip_mask(clip_geojson(), bench_grid(), mask);
    // One buffer serves all 16 strips in turn, so its span capacity has to cover the fullest of
    // them.
    clip::MaskStripBuffer buffer = clip::create_mask_strip_buffer(
        kStripRows, clip::mask_strip_span_capacity(mask, kStripRows));
    // The raster is filled once and not reset between iterations, so the timing holds no refill.
    std::vector<float> raster(static_cast<std::size_t>(kSize) * kSize, 1.0f);
    const gpu::Stream stream{};
    const uint64_t strip_pixels = uint64_t{kStripRows} * kSize;
    for (auto _ : state) {
        for (int32_t y0 = 0; y0 < kSize; y0 += kStripRows) {
            clip::pack_mask_strip(mask, y0, kStripRows, buffer);
            // The pointer moves to the strip's first pixel: y0 = 1024 starts at pixel 8,388,608.
            // The packed rows therefore describe this strip and not the whole grid.
            clip::launch_apply_mask(raster.data() + uint64_t(y0) * kSize, strip_pixels, kSize,
                                    buffer.rows_device, buffer.spans_device, 0.0f, stream);
        }
        benchmark::ClobberMemory();
    }
    clip::release_mask_strip_buffer(buffer);
}
BENCHMARK(BM_apply_mask)->Unit(benchmark::kMillisecond);

// The band math the mask follows: (B1 - B2) / (B1 + B2) over the same raster, strip by strip.
void BM_band_math(benchmark::State& state) {
    using algebra::Instruction;
    // The program is in postfix order, with the fields opcode, constant and band slot; only a load
    // reads the slot, so the operators carry -1. With the values below, 3 - 1 leaves 2, 3 + 1
    // leaves 4, and the division gives about 0.5. The stack never holds more than three entries.
    const std::vector<Instruction> program{
        {algebra::OP_LOAD_BAND, 0.0f, 0}, {algebra::OP_LOAD_BAND, 0.0f, 1},
        {algebra::OP_SUB, 0.0f, -1},      {algebra::OP_LOAD_BAND, 0.0f, 0},
        {algebra::OP_LOAD_BAND, 0.0f, 1}, {algebra::OP_ADD, 0.0f, -1},
        {algebra::OP_DIV, 0.0f, -1}};
    const std::size_t pixels = static_cast<std::size_t>(kSize) * kSize;
    std::vector<float> b1(pixels, 3.0f), b2(pixels, 1.0f), out(pixels);
    const gpu::Stream stream{};
    const uint64_t strip_pixels = uint64_t{kStripRows} * kSize;
    for (auto _ : state) {
        for (uint64_t start = 0; start < pixels; start += strip_pixels) {
            // The table is rebuilt for each strip so that slots 0 and 1 point at the same rows of
            // both bands and the program itself need not change.
            const float* bands[] = {b1.data() + start, b2.data() + start};
            algebra::launch_raster_algebra(program.data(), static_cast<int32_t>(program.size()),
                                           bands, out.data() + start, strip_pixels, stream);
        }
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_band_math)->Unit(benchmark::kMillisecond);

}  // namespace

// The BENCHMARK lines register their functions during static initialisation, before the generated
// main runs them.
BENCHMARK_MAIN();
