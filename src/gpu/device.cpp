// Dispatch of the device API to the process's backend. The CPU-only build compiles no CUDA path;
// every allocating call still makes the selection, so an impossible GRIDMILL_DEVICE request fails
// at first use in both builds.

#include <cstring>

#include "gpu/cpu_device.hpp"
#include "gpu/device.hpp"

#if GRIDMILL_HAS_CUDA
#include "gpu/cuda_device.hpp"
#endif

namespace gridmill::gpu {

MappedBuffer allocate_mapped(std::size_t bytes, bool write_combined) {
    [[maybe_unused]] const Backend backend = active_backend();
    if (bytes == 0) {
        return {};
    }
#if GRIDMILL_HAS_CUDA
    if (backend == Backend::cuda) {
        return cuda_backend::allocate_mapped(bytes, write_combined);
    }
#endif
    (void)write_combined;  // host memory has no write-combined variant
    void* host = cpu_backend::allocate(bytes);
    return MappedBuffer{host, host, bytes};
}

void release_mapped(MappedBuffer& buffer) noexcept {
    if (buffer.host == nullptr) {
        return;
    }
#if GRIDMILL_HAS_CUDA
    if (active_backend() == Backend::cuda) {
        cuda_backend::release_mapped(buffer);
        return;
    }
#endif
    cpu_backend::release(buffer.host);
    buffer = MappedBuffer{};
}

void* allocate_device(std::size_t bytes) {
    [[maybe_unused]] const Backend backend = active_backend();
    if (bytes == 0) {
        return nullptr;
    }
#if GRIDMILL_HAS_CUDA
    if (backend == Backend::cuda) {
        return cuda_backend::allocate_device(bytes);
    }
#endif
    return cpu_backend::allocate(bytes);
}

void release_device(void* pointer) noexcept {
    if (pointer == nullptr) {
        return;
    }
#if GRIDMILL_HAS_CUDA
    if (active_backend() == Backend::cuda) {
        cuda_backend::release_device(pointer);
        return;
    }
#endif
    cpu_backend::release(pointer);
}

void upload(void* device_destination, const void* host_source, std::size_t bytes) {
    if (bytes == 0) {
        return;
    }
#if GRIDMILL_HAS_CUDA
    if (active_backend() == Backend::cuda) {
        cuda_backend::upload(device_destination, host_source, bytes);
        return;
    }
#endif
    std::memcpy(device_destination, host_source, bytes);
}

Stream create_stream() {
    const Backend backend = active_backend();
#if GRIDMILL_HAS_CUDA
    if (backend == Backend::cuda) {
        return Stream{cuda_backend::create_stream(), backend};
    }
#endif
    return Stream{nullptr, backend};
}

void destroy_stream(Stream& stream) noexcept {
#if GRIDMILL_HAS_CUDA
    if (stream.backend == Backend::cuda && stream.handle != nullptr) {
        cuda_backend::destroy_stream(stream.handle);
    }
#endif
    stream = Stream{};
}

void synchronize(const Stream& stream) {
    // CPU launches finish before they return, so only a CUDA stream has work to wait for.
#if GRIDMILL_HAS_CUDA
    if (stream.backend == Backend::cuda) {
        cuda_backend::synchronize(stream.handle);
    }
#else
    (void)stream;
#endif
}

std::size_t free_device_memory() {
#if GRIDMILL_HAS_CUDA
    if (active_backend() == Backend::cuda) {
        return cuda_backend::free_device_memory();
    }
#endif
    return cpu_backend::free_memory();
}

}  // namespace gridmill::gpu
