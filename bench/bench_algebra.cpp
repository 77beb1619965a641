// The algebra kernel's CPU backend on one thread over three float32 bands of 64 Mi pixels, with a
// plain copy of one band for scale. Run through bench/bench_algebra.py, which writes the bands
// (b1.f32, b2.f32, b3.f32) into the folder named by GRIDMILL_ALGEBRA_BENCH_DATA, compares the
// results that the kernel writes back there (<expression name>.f32) and times NumPy on the same
// pixels. Without that variable the bands are random numbers in [0, 1).

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "algebra/algebra_kernel.hpp"
#include "algebra/expression_compiler.hpp"

namespace {

using namespace gridmill;

// 67,108,864 pixels, or 256 MiB per band as float32. This size applies only to the random bands;
// bands read from a folder keep the size of their files.
constexpr uint64_t kDefaultPixels = uint64_t{64} << 20;

// The name is used twice, as the benchmark's name and as the stem of the result file, so renaming
// an entry also renames the file that a reader of the results has to open.
struct NamedExpression {
    const char* name;
    const char* text;
};

// 3 and 12 operations; the second uses where and clamp.
constexpr std::array kExpressions = {
    NamedExpression{"ratio", "(B1 - B2) / (B1 + B2)"},
    NamedExpression{"where_clamp",
                    "where((B1 - B2) / (B1 + B2) > 0.2, clamp(B3 * 2 - B1, 0, 1), "
                    "clamp(B2 / B3, -1, 1) + 0.5 * B1)"},
};

const char* data_folder() {
    return std::getenv("GRIDMILL_ALGEBRA_BENCH_DATA");
}

// Opening at the end of the file lets tellg give the size in bytes. The division drops a trailing
// partial float (10 bytes give 2 values), and seekg must go back to the start before the read.
std::vector<float> read_band(const std::string& path) {
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file) {
        throw std::runtime_error("cannot read " + path);
    }
    std::vector<float> band(static_cast<std::size_t>(file.tellg()) / sizeof(float));
    file.seekg(0);
    file.read(reinterpret_cast<char*>(band.data()),
              static_cast<std::streamsize>(band.size() * sizeof(float)));
    return band;
}

// The bands are filled once, on the first call, and then shared by all benchmarks. The vectors are
// never resized afterwards, so pointers into them stay valid until the program ends.
const std::array<std::vector<float>, 3>& bands() {
    static const std::array<std::vector<float>, 3> data = [] {
        std::array<std::vector<float>, 3> loaded;
        if (const char* folder = data_folder()) {
            for (int k = 0; k < 3; ++k) {
                loaded[k] = read_band(std::string(folder) + "/b" + std::to_string(k + 1) + ".f32");
            }
            return loaded;
        }
        // The fixed seed gives the same pixels on every run. One generator fills the three bands
        // in turn, so they differ from each other.
        std::mt19937 random(1);
        std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
        for (auto& band : loaded) {
            band.resize(kDefaultPixels);
            for (float& value : band) {
                value = uniform(random);
            }
        }
        return loaded;
    }();
    return data;
}

void write_result(const std::string& name, const std::vector<float>& out) {
    const char* folder = data_folder();
    if (folder == nullptr) {
        return;
    }
    std::ofstream file(std::string(folder) + "/" + name + ".f32", std::ios::binary);
    file.write(reinterpret_cast<const char*>(out.data()),
               static_cast<std::streamsize>(out.size() * sizeof(float)));
}

void evaluate(benchmark::State& state, NamedExpression expression) {
    std::vector<int32_t> band_list;
    // The compiler fills band_list with the bands that the expression uses. Its order is the slot
    // order: a load instruction with band_slot k reads pointers[k], which is why the table below
    // is built by walking the list.
    const std::vector<algebra::Instruction> program =
        algebra::compile_expression(expression.text, band_list);
    std::vector<const float*> pointers;
    for (int32_t band : band_list) {
        // The first call to bands() loads or generates the data, so that cost falls before the
        // timed loop.
        pointers.push_back(bands()[band].data());
    }
    // The first band sets the pixel count for all of them; the kernel reads n pixels from each
    // band in the table, so none may be shorter.
    const uint64_t n = bands()[0].size();
    // Creating the vector writes zeros to all of its memory, so the first timed pass does not pay
    // for mapping fresh pages.
    std::vector<float> out(n);
    // With the CPU backend the kernel has finished when the launch returns, so an iteration covers
    // the whole computation and needs no synchronisation.
    const gpu::Stream cpu{nullptr, gpu::Backend::cpu};
    for (auto _ : state) {
        algebra::launch_raster_algebra(program.data(), static_cast<int32_t>(program.size()),
                                       pointers.data(), out.data(), n, cpu);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    // An item is one pixel, so the reported rate is in pixels per second.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
    // Every iteration overwrites out with the same values, so one write after the timing is
    // enough.
    write_result(expression.name, out);
}

void copy_band(benchmark::State& state) {
    const std::vector<float>& source = bands()[0];
    std::vector<float> target(source.size());
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), source.size() * sizeof(float));
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * source.size()));
    // Each pixel's 4 bytes count once, although the copy both reads and writes them.
    state.SetBytesProcessed(
        static_cast<int64_t>(state.iterations() * source.size() * sizeof(float)));
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    for (const NamedExpression& expression : kExpressions) {
        // The benchmark keeps its own copy of the expression. UseRealTime bases the iteration
        // count and the rates on wall-clock time instead of CPU time.
        benchmark::RegisterBenchmark(expression.name, evaluate, expression)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    benchmark::RegisterBenchmark("copy", copy_band)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
