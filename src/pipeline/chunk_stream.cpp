#include "pipeline/chunk_stream.hpp"

#include <stdexcept>
#include <thread>

#include "pipeline/execute.hpp"

namespace gridmill::pipeline {

std::shared_ptr<ChunkQueue> iter_begin(const pipeline::Chain& chain, int32_t buf_chunks) {
    if (buf_chunks < 1) {
        throw std::invalid_argument("buf_chunks must be at least 1");
    }
    auto queue = std::make_shared<ChunkQueue>(buf_chunks);
    std::thread([chain, queue] {
        std::exception_ptr failure;
        try {
            pipeline::execute(chain, nullptr, queue, false);
        } catch (...) {
            failure = std::current_exception();
        }
        queue->finish(failure);
    }).detach();
    // The consumer's handle shares the queue; its release tells the producer to stop.
    return std::shared_ptr<ChunkQueue>(queue.get(), [queue](ChunkQueue*) { queue->abandon(); });
}

}  // namespace gridmill::pipeline
