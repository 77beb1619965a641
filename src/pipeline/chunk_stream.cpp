#include "pipeline/chunk_stream.hpp"

#include <stdexcept>
#include <thread>
#include <utility>

#include "pipeline/execute.hpp"

namespace gridmill::pipeline {
namespace {

void produce(const Chain& chain, const std::shared_ptr<ChunkQueue>& queue, PixelType dtype) {
    std::exception_ptr failure;
    try {
        Execution execution = prepare_execution(chain, dtype);
        attach_stream_sink(execution.plan, queue, dtype);
        run_execution(chain, execution, RunOptions{});
    } catch (...) {
        failure = std::current_exception();
    }
    // Handed over, not copied, so that the consumer drops the last reference: a release here after
    // the consumer has read the error would be ordered only by libstdc++'s reference count, which
    // ThreadSanitizer cannot see.
    queue->finish(std::move(failure));
}

}  // namespace

std::shared_ptr<ChunkQueue> iter_begin(const Chain& chain, int32_t buf_chunks, PixelType dtype) {
    if (buf_chunks < 1) {
        throw std::invalid_argument("buf_chunks must be at least 1");
    }
    auto queue = std::make_shared<ChunkQueue>(buf_chunks);
    auto producer = std::make_shared<std::thread>(produce, chain, queue, dtype);
    // The consumer's handle shares the queue; its release stops the producer and joins it.
    return std::shared_ptr<ChunkQueue>(queue.get(), [queue, producer](ChunkQueue*) {
        queue->abandon();
        producer->join();
    });
}

}  // namespace gridmill::pipeline
