#pragma once
// The CPU backend's memory: 64-byte-aligned host memory that stands in for both mapped and device
// buffers (a device address is the host address).

#include <cstddef>

namespace gridmill::gpu::cpu_backend {

inline constexpr std::size_t kAlignment = 64;

// bytes > 0; throws std::bad_alloc when the memory cannot be had.
void* allocate(std::size_t bytes);
void release(void* pointer) noexcept;

// The host memory available now, in bytes.
std::size_t free_memory();

}  // namespace gridmill::gpu::cpu_backend
