#pragma once
// The device layer: everything the engines need of a GPU, behind one small API with two backends.
// CUDA backend: each call is the CUDA runtime call, checked ("CUDA error: " + runtime text).
// CPU backend: mapped memory is 64-byte-aligned host memory (device address == host address),
// launches run at once on the calling worker (its stream's queue, in order), sync is a no-op.

#include <cstddef>
#include <string>

namespace gridmill::gpu {

enum class Backend { cpu, cuda };

// The backend of this process, selected at the first call from GRIDMILL_DEVICE (auto | cpu |
// cuda) and kept, except that a child made by fork() selects again (process_backend.hpp). auto
// takes CUDA only once a probe kernel has run on the device. Throws std::runtime_error on a
// "cuda" request that cannot be met or an unknown value; the next call then tries again.
Backend active_backend();
const char* backend_name(Backend backend);  // "cpu" or "cuda"

// Allocations of 0 bytes give an empty buffer (null); releasing an empty buffer or null does
// nothing. A failed allocation throws "CUDA error: ..." in the CUDA backend and std::bad_alloc in
// the CPU backend.

// Page-locked host memory that kernels address directly.
struct MappedBuffer {
    void* host = nullptr;
    void* device = nullptr;
    std::size_t bytes = 0;
};
MappedBuffer allocate_mapped(std::size_t bytes, bool write_combined);
void release_mapped(MappedBuffer& buffer) noexcept;

void* allocate_device(std::size_t bytes);
void release_device(void* pointer) noexcept;
void upload(void* device_destination, const void* host_source, std::size_t bytes);  // synchronous

// A worker's queue of device work.
struct Stream {
    void* handle = nullptr;  // cudaStream_t in the CUDA backend; unused by the CPU backend
    Backend backend = Backend::cpu;
};
Stream create_stream();
void destroy_stream(Stream& stream) noexcept;
void synchronize(const Stream& stream);

// Free device memory in bytes (available host memory in the CPU backend).
std::size_t free_device_memory();

}  // namespace gridmill::gpu
