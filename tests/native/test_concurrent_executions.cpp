// Several executions at once from several threads, each through an entry point the Python module
// calls (to_memory, save_local plain and Cloud-Optimized, iter_begin) and over either engine: each
// must deliver exactly its own chain's pixels, however its workers interleave with the others'.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine_test_rasters.hpp"
#include "pipeline/chunk_stream.hpp"
#include "pipeline/output_methods.hpp"

namespace {

using namespace engine_test;
using gridmill::pipeline::ChunkQueue;

enum class Method { memory, file, stream, cog };

// A whole output as a method delivered it, or the error it ended with.
struct Output {
    std::vector<float> pixels;
    int32_t width = 0;
    int32_t height = 0;
    std::string error;
};

// Chunks land at their rows; a row delivered twice, or never, is an error.
Output streamed(const Chain& chain) {
    Output output;
    std::shared_ptr<ChunkQueue> queue = gridmill::pipeline::iter_begin(chain, 2);
    std::vector<int> deliveries;
    while (std::optional<gridmill::pipeline::Chunk> chunk = queue->pop()) {
        output.width = chunk->width;
        const int32_t end = chunk->y_offset + chunk->height;
        if (end > output.height) {
            output.height = end;
            output.pixels.resize(size_t(end) * size_t(chunk->width), std::nanf(""));
            deliveries.resize(size_t(end), 0);
        }
        const auto* pixels = reinterpret_cast<const float*>(chunk->data.data());
        std::copy_n(pixels, chunk->data.size() / sizeof(float),
                    output.pixels.begin() + ptrdiff_t(chunk->y_offset) * chunk->width);
        for (int32_t y = chunk->y_offset; y < end; ++y) {
            ++deliveries[size_t(y)];
        }
    }
    for (size_t y = 0; y < deliveries.size(); ++y) {
        if (deliveries[y] != 1) {
            output.error = "row " + std::to_string(y) + " delivered " +
                           std::to_string(deliveries[y]) + " times";
        }
    }
    return output;
}

Output run(Method method, const Chain& chain, const std::string& file) {
    Output output;
    try {
        if (method == Method::memory) {
            const auto result = gridmill::pipeline::to_memory(chain, {});
            output.width = result->width;
            output.height = result->height;
            const auto* pixels = reinterpret_cast<const float*>(result->data.get());
            output.pixels.assign(pixels, pixels + result->pixel_count());
        } else if (method == Method::file || method == Method::cog) {
            // Small tiles: many tiles and overview levels, appended and staged concurrently.
            gridmill::pipeline::SaveOptions save;
            save.cog = method == Method::cog;
            save.blocksize = 16;
            gridmill::pipeline::save_local(chain, file, {}, save);
            output.pixels = read_first_band(file, &output.width, &output.height);
        } else {
            output = streamed(chain);
        }
    } catch (const std::exception& error) {
        output.error = error.what();
    }
    return output;
}

class ConcurrentExecutions : public testing::TestWithParam<const char*> {
  protected:
    static void SetUpTestSuite() { prepare_process(); }
};

TEST_P(ConcurrentExecutions, EachDeliversItsOwnChainsPixels) {
    const InputChoice input(GetParam());
    const ScratchFolder folder;
    const std::string strip_path = folder.file("strips.tif");
    const std::string reprojection_path = folder.file("reprojected.tif");
    write_raster(strip_path, kStripSource);
    write_raster(reprojection_path, kReprojectionSource);

    // Thread t runs factor t + 1 on engine t % 2; over the rounds every thread uses every method,
    // so each method runs beside the others on both engines.
    constexpr int kThreads = 4, kRounds = 4;
    const auto engine_of = [](int thread) {
        return thread % 2 == 0 ? Engine::strip : Engine::reprojection;
    };
    std::vector<Output> outputs(kThreads * kRounds);
    on_threads(kThreads, [&](int thread) {
        const Engine engine = engine_of(thread);
        const Chain chain = engine_chain(
            engine, engine == Engine::strip ? strip_path : reprojection_path, thread + 1);
        for (int round = 0; round < kRounds; ++round) {
            const auto method = Method((thread + round) % 4);
            const std::string file = folder.file("out-" + std::to_string(thread) + ".tif");
            outputs[size_t(thread * kRounds + round)] = run(method, chain, file);
        }
    });

    for (int thread = 0; thread < kThreads; ++thread) {
        const Engine engine = engine_of(thread);
        for (int round = 0; round < kRounds; ++round) {
            const Output& output = outputs[size_t(thread * kRounds + round)];
            SCOPED_TRACE("thread " + std::to_string(thread) + ", round " + std::to_string(round));
            ASSERT_EQ(output.error, "");
            ASSERT_EQ(output.width, output_width(engine));
            ASSERT_EQ(output.height, output_height(engine));
            EXPECT_TRUE(rows_match(output.pixels.data(), output.width, 0, output.height,
                                   engine_values(engine, thread + 1)));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Inputs, ConcurrentExecutions, testing::Values("gdal", "direct"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
