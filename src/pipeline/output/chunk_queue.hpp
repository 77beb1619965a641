#pragma once
// The bounded queue between a streaming execution (producer) and Python (consumer).

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <vector>

#include "pipeline/pixel_type.hpp"

namespace gridmill::pipeline {

// One finished strip of output rows.
struct Chunk {
    std::vector<std::byte> data;  // bands planes of width × height pixels of `type`, row-major
    PixelType type = PixelType::Float32;
    int32_t bands = 1;
    bool band_axis = false;  // shown with a leading band axis, even for one band
    int32_t width = 0;
    int32_t height = 0;
    int32_t y_offset = 0;  // output row of the first row
};

// Thrown into the producer when the consumer has gone away, so that the execution stops.
struct StreamAbandoned : std::exception {
    const char* what() const noexcept override { return "stream abandoned by its consumer"; }
};

struct ChunkQueue {
    explicit ChunkQueue(int32_t capacity) : capacity(capacity) {}

    // Producer: waits while the queue is full. Throws StreamAbandoned once the consumer is gone.
    void push(Chunk chunk);
    // Producer: production has ended, with `error` set when it failed; the queue keeps `error`.
    void finish(std::exception_ptr error);
    // Consumer: the oldest chunk; once production has ended and every chunk is taken, the
    // producer's error is thrown once, then nullopt is returned for ever.
    std::optional<Chunk> pop();
    // Consumer: waits at most `timeout` until pop() would not block.
    bool wait_ready(std::chrono::milliseconds timeout);
    // Consumer: no more chunks will be taken; a waiting producer stops.
    void abandon();

    std::mutex lock;
    std::condition_variable changed;
    std::deque<Chunk> items;
    bool done = false;
    bool abandoned = false;
    std::exception_ptr error;
    const int32_t capacity;
};

}  // namespace gridmill::pipeline
