// Streams whose consumers let go mid-run, as Python does when it drops a ChunkQueue: the release
// stops the producer, whether its workers are still computing or waiting for room in the queue,
// and waits for it; the chunks taken before are whole and right, and later streams of the same
// chain deliver everything.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "engine_test_rasters.hpp"
#include "pipeline/chunk_stream.hpp"

namespace {

using namespace engine_test;
using gridmill::pipeline::Chunk;
using gridmill::pipeline::ChunkQueue;

// A queue of one chunk holds the producer up at its next strip; a queue of sixteen never does,
// so its workers are still computing when the consumer lets go.
class StreamAbandonment : public testing::TestWithParam<std::tuple<Engine, int32_t>> {
  protected:
    static void SetUpTestSuite() { prepare_process(); }
};

TEST_P(StreamAbandonment, ReleaseMidRunStopsTheProducerAndKeepsWhatWasTaken) {
    const auto [engine, buf_chunks] = GetParam();
    const ScratchFolder folder;
    const std::string path = folder.file("source.tif");
    write_raster(path, source_layout(engine));

    // Consumer t takes t chunks, then lets go; the last one hands its stream to another thread,
    // which lets go of it there.
    constexpr int kConsumers = 4;
    std::vector<std::vector<Chunk>> taken(kConsumers);
    on_threads(kConsumers, [&](int consumer) {
        std::shared_ptr<ChunkQueue> queue =
            gridmill::pipeline::iter_begin(engine_chain(engine, path, consumer + 1), buf_chunks);
        for (int k = 0; k < consumer; ++k) {
            std::optional<Chunk> chunk = queue->pop();
            if (!chunk) {
                break;
            }
            taken[size_t(consumer)].push_back(std::move(*chunk));
        }
        if (consumer == kConsumers - 1) {
            std::thread([handed = std::move(queue)]() mutable { handed.reset(); }).join();
        } else {
            queue.reset();
        }
    });

    const int32_t width = output_width(engine);
    for (int consumer = 0; consumer < kConsumers; ++consumer) {
        SCOPED_TRACE("consumer " + std::to_string(consumer));
        EXPECT_EQ(taken[size_t(consumer)].size(), size_t(consumer));
        for (const Chunk& chunk : taken[size_t(consumer)]) {
            ASSERT_EQ(chunk.width, width);
            ASSERT_EQ(chunk.data.size(),
                      size_t(chunk.width) * size_t(chunk.height) * sizeof(float));
            EXPECT_TRUE(rows_match(reinterpret_cast<const float*>(chunk.data.data()), width,
                                   chunk.y_offset, chunk.height,
                                   engine_values(engine, consumer + 1)));
        }
    }

    // A stream consumed to its end afterwards delivers every row once.
    std::shared_ptr<ChunkQueue> queue =
        gridmill::pipeline::iter_begin(engine_chain(engine, path, 1), buf_chunks);
    std::vector<int> deliveries(size_t(output_height(engine)), 0);
    while (std::optional<Chunk> chunk = queue->pop()) {
        ASSERT_TRUE(rows_match(reinterpret_cast<const float*>(chunk->data.data()), width,
                               chunk->y_offset, chunk->height, engine_values(engine, 1)));
        for (int32_t y = chunk->y_offset; y < chunk->y_offset + chunk->height; ++y) {
            ++deliveries[size_t(y)];
        }
    }
    EXPECT_EQ(deliveries, std::vector<int>(deliveries.size(), 1));
}

INSTANTIATE_TEST_SUITE_P(EnginesAndQueues, StreamAbandonment,
                         testing::Combine(testing::Values(Engine::strip, Engine::reprojection),
                                          testing::Values(1, 16)),
                         [](const auto& info) {
                             return engine_name(std::get<0>(info.param)) + "_queue" +
                                    std::to_string(std::get<1>(info.param));
                         });

}  // namespace
