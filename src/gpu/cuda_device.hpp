#pragma once
// The CUDA backend of the device layer (built only with GRIDMILL_HAS_CUDA). Every runtime call is
// checked: a failure throws CudaError("CUDA error: " + the runtime's text). Release
// calls are not checked.

#include <cstddef>

#include "gpu/device.hpp"

namespace gridmill::gpu::cuda_backend {

MappedBuffer allocate_mapped(std::size_t bytes, bool write_combined);
void release_mapped(MappedBuffer& buffer) noexcept;
void* allocate_device(std::size_t bytes);
void release_device(void* pointer) noexcept;
void upload(void* device_destination, const void* host_source, std::size_t bytes);
void* create_stream();
void destroy_stream(void* handle) noexcept;
void synchronize(void* handle);
std::size_t free_device_memory();

}  // namespace gridmill::gpu::cuda_backend
