#include "gpu/cpu_device.hpp"

#include <cstdlib>
#include <new>

#include "runtime/host_memory.hpp"

namespace gridmill::gpu::cpu_backend {

void* allocate(std::size_t bytes) {
    // aligned_alloc wants a multiple of the alignment.
    const std::size_t rounded = (bytes + kAlignment - 1) / kAlignment * kAlignment;
    if (rounded < bytes) {
        throw std::bad_alloc();
    }
    void* pointer = std::aligned_alloc(kAlignment, rounded);
    if (pointer == nullptr) {
        throw std::bad_alloc();
    }
    runtime::advise_huge_pages(pointer, rounded);
    return pointer;
}

void release(void* pointer) noexcept {
    std::free(pointer);
}

std::size_t free_memory() {
    return runtime::available_host_memory_bytes();
}

}  // namespace gridmill::gpu::cpu_backend
