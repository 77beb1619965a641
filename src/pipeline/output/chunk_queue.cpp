/*
 * Passes chunks from producer to consumer in the order pushed, holding the producer back at
 * `capacity`. One mutex guards the state, and one condition variable serves both sides, hence
 * notify_all. finish() lets the consumer drain the queue before it meets the end or the error,
 * while abandon() drops the queued chunks and makes push() throw.
 */
#include "pipeline/output/chunk_queue.hpp"

#include <utility>

#include "runtime/execution_registry.hpp"

namespace gridmill::pipeline {

void ChunkQueue::push(Chunk chunk) {
    std::unique_lock guard(lock);
    // Waits in steps, so a producer held up by a full queue also stops when the process exits.
    while (!changed.wait_for(guard, std::chrono::milliseconds(100), [&] {
        return abandoned || static_cast<int64_t>(items.size()) < capacity;
    })) {
        if (runtime::exit_requested()) {
            runtime::throw_stopped_by_exit();
        }
    }
    // Either condition can end the wait, so abandonment is checked before anything is queued.
    if (abandoned) {
        throw StreamAbandoned();
    }
    items.push_back(std::move(chunk));
    changed.notify_all();
}

void ChunkQueue::finish(std::exception_ptr failure) {
    std::lock_guard guard(lock);
    done = true;
    error = std::move(failure);
    changed.notify_all();
}

std::optional<Chunk> ChunkQueue::pop() {
    std::unique_lock guard(lock);
    changed.wait(guard, [&] { return !items.empty() || done; });
    // Queued chunks come before the error, so output made before a failure is still delivered.
    if (items.empty()) {
        if (std::exception_ptr failure = std::exchange(error, nullptr)) {
            std::rethrow_exception(failure);
        }
        return std::nullopt;
    }
    Chunk chunk = std::move(items.front());
    items.pop_front();
    changed.notify_all();
    return chunk;
}

bool ChunkQueue::wait_ready(std::chrono::milliseconds timeout) {
    std::unique_lock guard(lock);
    return changed.wait_for(guard, timeout, [&] { return !items.empty() || done; });
}

void ChunkQueue::abandon() {
    std::lock_guard guard(lock);
    abandoned = true;
    items.clear();
    changed.notify_all();
}

}  // namespace gridmill::pipeline
