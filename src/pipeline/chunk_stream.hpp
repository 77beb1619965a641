#pragma once
// Streaming execution: a producer thread runs the chain and feeds a ChunkQueue.

#include <cstdint>
#include <memory>

#include "pipeline/chain.hpp"
#include "pipeline/output/chunk_queue.hpp"
#include "pipeline/pixel_type.hpp"

namespace gridmill::pipeline {

// Starts a producer thread over a copy of `chain` and returns the consumer's handle to its queue.
// When the last copy of the handle is released, the queue is abandoned, the producer stops after
// its current strip and its thread is joined (the release waits for that). Throws
// std::invalid_argument "buf_chunks must be at least 1". Chunks hold pixels of `dtype`.
std::shared_ptr<ChunkQueue> iter_begin(const Chain& chain, int32_t buf_chunks,
                                       PixelType dtype = PixelType::Float32);

}  // namespace gridmill::pipeline
