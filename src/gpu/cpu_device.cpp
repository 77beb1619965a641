#include "gpu/cpu_device.hpp"

#include "runtime/host_memory.hpp"
#include "runtime/kept_buffers.hpp"

namespace gridmill::gpu::cpu_backend {

void* allocate(std::size_t bytes) {
    // Large buffers are kept between executions running back to back (kept_buffers.hpp).
    return runtime::take_buffer(bytes, kAlignment);
}

void release(void* pointer) noexcept {
    runtime::give_back_buffer(pointer);
}

std::size_t free_memory() {
    return runtime::available_host_memory_bytes();
}

}  // namespace gridmill::gpu::cpu_backend
