// Cancelling a running execution from another thread, the way Ctrl-C reaches one through the
// interpreter: another thread asks, the waiting thread's interrupt check throws, every worker
// stops after its strip, the strips delivered before are whole and right, and executions running
// beside it, or after it, are untouched.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "engine_test_rasters.hpp"
#include "pipeline/execute.hpp"
#include "pipeline/output_methods.hpp"
#include "source/read_cancellation.hpp"

namespace {

using namespace engine_test;
using gridmill::pipeline::RunOptions;

struct Cancelled : std::runtime_error {
    Cancelled() : std::runtime_error("cancelled by another thread") {}
};

// Holds each worker in the delivery of its first strip until the execution stops, so that the
// cancellation lands mid-run however fast the machine is. A sink runs on the engine's worker,
// whose read cancellation asks the run's stop signal: that is how the gate sees the stop.
struct DeliveryGate {
    std::mutex lock;
    std::condition_variable changed;
    int entered = 0;
    bool closed = false;  // the execution has ended

    void pass() {
        {
            std::lock_guard guard(lock);
            ++entered;
        }
        changed.notify_all();
        while (!gridmill::source::read_cancelled()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // Whether a worker reached the gate before the execution ended.
    bool wait_until_entered() {
        std::unique_lock guard(lock);
        changed.wait(guard, [&] { return entered > 0 || closed; });
        return entered > 0;
    }
    void close() {
        {
            std::lock_guard guard(lock);
            closed = true;
        }
        changed.notify_all();
    }
};

class ExecutionCancellation : public testing::TestWithParam<std::tuple<Engine, const char*>> {
  protected:
    static void SetUpTestSuite() { prepare_process(); }
};

TEST_P(ExecutionCancellation, StopsEveryWorkerAndLeavesOtherExecutionsWhole) {
    const auto [engine, choice] = GetParam();
    const InputChoice input(choice);
    const ScratchFolder folder;
    const std::string path = folder.file("source.tif");
    write_raster(path, source_layout(engine));
    const Chain cancelled_chain = engine_chain(engine, path, 1);
    const Chain other_chain = engine_chain(engine, path, 2);
    const int32_t width = output_width(engine), height = output_height(engine);

    // The entry point's steps, as to_memory takes them, with the gate as a second destination.
    gridmill::pipeline::Execution execution =
        gridmill::pipeline::prepare_execution(cancelled_chain);
    std::vector<float> pixels(size_t(width) * size_t(height), std::nanf(""));
    gridmill::pipeline::attach_memory_sink(execution.plan,
                                           reinterpret_cast<std::byte*>(pixels.data()), {0, height},
                                           gridmill::pipeline::PixelType::Float32);
    DeliveryGate gate;
    execution.plan.stream_sink = [&gate](const gridmill::pipeline::StripPixels&) { gate.pass(); };
    std::atomic<bool> cancel{false};
    RunOptions options;
    options.max_workers = 2;
    options.check_interrupt = [&cancel] {
        if (cancel.load()) {
            throw Cancelled();
        }
    };

    // While the gate holds the first execution's workers, another runs whole beside it; then the
    // first is cancelled.
    std::vector<float> other;
    std::string other_error;
    std::thread canceller([&] {
        if (!gate.wait_until_entered()) {
            return;
        }
        try {
            const auto result = gridmill::pipeline::to_memory(other_chain, {});
            const auto* pixels = reinterpret_cast<const float*>(result->data.get());
            other.assign(pixels, pixels + result->pixel_count());
        } catch (const std::exception& error) {
            other_error = error.what();
        }
        cancel.store(true);
    });
    EXPECT_THROW(gridmill::pipeline::run_execution(cancelled_chain, execution, options), Cancelled);
    gate.close();
    canceller.join();

    // Each worker delivered at most the strip it was held in: whole rows of right pixels, the
    // rest never written.
    int32_t rows_delivered = 0;
    for (int32_t y = 0; y < height; ++y) {
        const float* row = pixels.data() + size_t(y) * size_t(width);
        if (std::isnan(row[0])) {
            for (int32_t x = 0; x < width; ++x) {
                ASSERT_TRUE(std::isnan(row[x])) << "row " << y << " written in part";
            }
            continue;
        }
        ++rows_delivered;
        ASSERT_TRUE(rows_match(row, width, y, 1, engine_values(engine, 1)));
    }
    EXPECT_GE(gate.entered, 1);
    EXPECT_LE(gate.entered, options.max_workers);
    EXPECT_GT(rows_delivered, 0);
    EXPECT_LT(rows_delivered, height);

    ASSERT_EQ(other_error, "");
    EXPECT_TRUE(rows_match(other.data(), width, 0, height, engine_values(engine, 2)));

    // Nothing of the cancelled execution is left behind to disturb the next one.
    const auto again = gridmill::pipeline::to_memory(cancelled_chain, {});
    EXPECT_TRUE(rows_match(reinterpret_cast<const float*>(again->data.get()), width, 0, height,
                           engine_values(engine, 1)));
}

INSTANTIATE_TEST_SUITE_P(EnginesAndInputs, ExecutionCancellation,
                         testing::Combine(testing::Values(Engine::strip, Engine::reprojection),
                                          testing::Values("gdal", "direct")),
                         [](const auto& info) {
                             return engine_name(std::get<0>(info.param)) + "_" +
                                    std::get<1>(info.param);
                         });

}  // namespace
