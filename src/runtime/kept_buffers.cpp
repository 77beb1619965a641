#include "runtime/kept_buffers.hpp"

#include <cstdlib>
#include <mutex>
#include <new>
#include <unordered_map>
#include <vector>

#include <pthread.h>

#include "runtime/execution_registry.hpp"
#include "runtime/host_memory.hpp"
#include "runtime/runtime_settings.hpp"

namespace gridmill::runtime {
namespace {

// Large buffers start on a huge page and span whole ones, so that sizes match more often and
// advise_huge_pages covers all of them.
constexpr std::size_t kHugePage = std::size_t{2} << 20;

struct KeptBuffer {
    void* pointer = nullptr;
    std::size_t bytes = 0;
};

struct KeptBuffers {
    std::mutex lock;
    std::unordered_map<void*, std::size_t> taken;  // large buffers handed out, by their sizes
    std::vector<KeptBuffer> kept;
    std::size_t kept_bytes = 0;
};

KeptBuffers& buffers();

void hold_across_fork() {
    buffers().lock.lock();
}

void release_after_fork() {
    buffers().lock.unlock();
}

KeptBuffers& buffers() {
    // Never destroyed: executions on other threads may still free buffers while the process
    // exits. A fork while another thread holds the lock would leave it held in the child.
    static KeptBuffers* instance = [] {
        if (pthread_atfork(hold_across_fork, release_after_fork, release_after_fork) != 0) {
            throw std::bad_alloc();
        }
        return new KeptBuffers();
    }();
    return *instance;
}

std::size_t rounded_up(std::size_t bytes, std::size_t multiple) {
    const std::size_t rounded = (bytes + multiple - 1) / multiple * multiple;
    if (rounded < bytes) {
        throw std::bad_alloc();
    }
    return rounded;
}

// The smallest kept buffer of `bytes` to a quarter more; kept.end() when none.
std::vector<KeptBuffer>::iterator best_fit(std::vector<KeptBuffer>& kept, std::size_t bytes) {
    auto best = kept.end();
    for (auto it = kept.begin(); it != kept.end(); ++it) {
        if (it->bytes >= bytes && it->bytes - bytes <= bytes / 4 &&
            (best == kept.end() || it->bytes < best->bytes)) {
            best = it;
        }
    }
    return best;
}

}  // namespace

void* take_buffer(std::size_t bytes, std::size_t alignment) {
    if (bytes < kKeptBufferMinBytes) {
        void* pointer = std::aligned_alloc(alignment, rounded_up(bytes, alignment));
        if (pointer == nullptr) {
            throw std::bad_alloc();
        }
        return pointer;
    }
    const std::size_t rounded = rounded_up(bytes, kHugePage);
    KeptBuffers& b = buffers();
    {
        std::lock_guard guard(b.lock);
        const auto fit = best_fit(b.kept, rounded);
        if (fit != b.kept.end()) {
            const KeptBuffer reused = *fit;
            b.kept.erase(fit);
            b.kept_bytes -= reused.bytes;
            b.taken.emplace(reused.pointer, reused.bytes);
            return reused.pointer;
        }
    }
    void* pointer = std::aligned_alloc(kHugePage, rounded);
    if (pointer == nullptr) {
        throw std::bad_alloc();
    }
    advise_huge_pages(pointer, rounded);
    try {
        std::lock_guard guard(b.lock);
        b.taken.emplace(pointer, rounded);
    } catch (...) {
        std::free(pointer);
        throw;
    }
    return pointer;
}

void give_back_buffer(void* pointer) noexcept {
    if (pointer == nullptr) {
        return;
    }
    KeptBuffers& b = buffers();
    {
        std::lock_guard guard(b.lock);
        const auto it = b.taken.find(pointer);
        if (it != b.taken.end()) {
            const std::size_t bytes = it->second;
            b.taken.erase(it);
            // A quarter of the engines' budget at most, and only for executions still running:
            // the last one to end releases what is kept.
            if (executions_running() && b.kept_bytes + bytes <= ram_budget_bytes() / 4) {
                try {
                    b.kept.push_back(KeptBuffer{pointer, bytes});
                    b.kept_bytes += bytes;
                    return;
                } catch (const std::bad_alloc&) {
                    // Not kept: freed below.
                }
            }
        }
    }
    std::free(pointer);
}

void release_kept_buffers() noexcept {
    KeptBuffers& b = buffers();
    std::vector<KeptBuffer> released;
    {
        std::lock_guard guard(b.lock);
        released.swap(b.kept);
        b.kept_bytes = 0;
    }
    for (const KeptBuffer& buffer : released) {
        std::free(buffer.pointer);
    }
}

std::size_t kept_buffer_bytes() noexcept {
    KeptBuffers& b = buffers();
    std::lock_guard guard(b.lock);
    return b.kept_bytes;
}

}  // namespace gridmill::runtime
