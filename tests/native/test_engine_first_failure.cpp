// A worker failing while the others run: the execution ends with one failure, whole, after every
// worker has stopped, on the calling thread or, for a stream, on the consumer's; nothing is
// published; executions running beside it are untouched. One source has a damaged tile in a
// single strip, so that one worker fails while the others compute; the other has one in every
// strip, so that several workers fail at about the same time.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "engine_test_rasters.hpp"
#include "pipeline/chunk_stream.hpp"
#include "pipeline/output_methods.hpp"
#include "source/source_errors.hpp"

namespace {

using namespace engine_test;

struct FailureCase {
    Engine engine;
    const char* input;
    const char* message_start;  // followed by the path and ": "
    bool names_the_tile;        // the direct input names the tile it could not decode
};

std::string case_name(const testing::TestParamInfo<FailureCase>& info) {
    return engine_name(info.param.engine) + "_" + info.param.input;
}

struct Tile {
    int32_t column;
    int32_t row;
};

// Damaged tiles, (column, row) of 32 x 32 tiles, in one strip or in each of the eight: a strip
// engine strip is one tile row, a reprojection strip reads four. Each lies among the last tiles a
// strip reads, so that the other workers are well into their own strips when the first fails.
std::vector<Tile> damaged_tiles(Engine engine, bool every_strip) {
    std::vector<Tile> tiles;
    for (int32_t strip = every_strip ? 0 : 5; strip < (every_strip ? 8 : 6); ++strip) {
        tiles.push_back(engine == Engine::strip ? Tile{7, strip} : Tile{1, 4 * strip + 2});
    }
    return tiles;
}

enum class Method { file, memory, stream };

// How an execution ended: its error's text, whether it was a CorruptBlockError, and what was
// wrong with the pixels it delivered before.
struct Ending {
    std::string error;
    bool corrupt_block = false;
    std::string wrong_pixels;
};

// Runs the chain of `factor` into a file, into memory or as a stream drained until it ends; the
// pixels it delivers must be the chain's, up to the failure where there is one.
Ending run(Method method, Engine engine, const Chain& chain, int32_t factor,
           const std::string& output) {
    Ending ending;
    const auto check = [&](const float* pixels, int32_t first, int32_t rows) {
        const testing::AssertionResult match =
            rows_match(pixels, output_width(engine), first, rows, engine_values(engine, factor));
        if (!match) {
            ending.wrong_pixels = match.message();
        }
    };
    // Outlives the handling of the error, as a stream object does in Python.
    std::shared_ptr<gridmill::pipeline::ChunkQueue> queue;
    try {
        if (method == Method::file) {
            gridmill::pipeline::save_local(chain, output, {});
        } else if (method == Method::memory) {
            const auto result = gridmill::pipeline::to_memory(chain, {});
            check(reinterpret_cast<const float*>(result->data.get()), 0, result->height);
        } else {
            queue = gridmill::pipeline::iter_begin(chain, 2);
            while (const auto chunk = queue->pop()) {
                check(reinterpret_cast<const float*>(chunk->data.data()), chunk->y_offset,
                      chunk->height);
            }
        }
    } catch (const gridmill::source::CorruptBlockError& error) {
        ending.error = error.what();
        ending.corrupt_block = true;
    } catch (const std::exception& error) {
        ending.error = error.what();
    }
    return ending;
}

class FirstFailure : public testing::TestWithParam<FailureCase> {
  protected:
    static void SetUpTestSuite() { prepare_process(); }
};

TEST_P(FirstFailure, EndsWithOneWholeFailureAndLeavesOtherExecutionsWhole) {
    const FailureCase& c = GetParam();
    const InputChoice input(c.input);
    const ScratchFolder folder;
    const std::vector<std::string> sources{"one-strip.tif", "every-strip.tif", "healthy.tif"};
    for (const std::string& name : sources) {
        write_raster(folder.file(name), source_layout(c.engine));
    }
    for (int damaged = 0; damaged < 2; ++damaged) {
        for (const Tile& tile : damaged_tiles(c.engine, damaged == 1)) {
            corrupt_tile(folder.file(sources[size_t(damaged)]), tile.column, tile.row);
        }
    }

    // Threads 0 and 1 run the two damaged sources, each round by another method, so that each
    // fails once into a file, once into memory and once into a stream; thread 2 runs the healthy
    // source into memory beside them.
    constexpr int kRounds = 3;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::vector<Ending> endings(3);
        on_threads(3, [&](int thread) {
            const Chain chain =
                engine_chain(c.engine, folder.file(sources[size_t(thread)]), thread + 1);
            const Method method = thread == 2 ? Method::memory : Method((thread + round) % 3);
            const std::string output = folder.file("output-" + std::to_string(thread) + ".tif");
            endings[size_t(thread)] = run(method, c.engine, chain, thread + 1, output);
        });

        for (int damaged = 0; damaged < 2; ++damaged) {
            const Ending& ending = endings[size_t(damaged)];
            const std::string start =
                c.message_start + folder.file(sources[size_t(damaged)]) + ": ";
            ASSERT_EQ(ending.error.substr(0, start.size()), start) << ending.error;
            EXPECT_EQ(ending.corrupt_block, c.names_the_tile) << ending.error;
            EXPECT_EQ(ending.wrong_pixels, "");
            if (c.names_the_tile) {
                const std::string rest = ending.error.substr(start.size());
                const std::vector<Tile> tiles = damaged_tiles(c.engine, damaged == 1);
                EXPECT_TRUE(std::any_of(tiles.begin(), tiles.end(), [&](const Tile& tile) {
                    return rest.starts_with("tile at column " + std::to_string(tile.column) +
                                            ", row " + std::to_string(tile.row) + ": ");
                })) << ending.error;
            }
        }
        EXPECT_EQ(endings[2].error, "");
        EXPECT_EQ(endings[2].wrong_pixels, "");
        // The failed saves published nothing and left no temporary file.
        std::vector<std::string> entries = folder.entries();
        std::sort(entries.begin(), entries.end());
        std::vector<std::string> expected = sources;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(entries, expected);
    }
}

INSTANTIATE_TEST_SUITE_P(
    EnginesAndInputs, FirstFailure,
    testing::Values(FailureCase{Engine::strip, "gdal", "Read failed: ", false},
                    FailureCase{Engine::strip, "direct", "Corrupt block in ", true},
                    FailureCase{Engine::reprojection, "gdal", "Read failed: ", false},
                    FailureCase{Engine::reprojection, "direct", "Corrupt block in ", true}),
    case_name);

}  // namespace
