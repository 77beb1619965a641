#pragma once
// Owning forms of the device layer's buffers: each releases its memory when it goes, so a worker's
// buffers are freed on every path out of an execution.

#include <cstddef>

#include "gpu/device.hpp"

namespace gridmill::gpu {

// Page-locked host memory that kernels address directly (allocate_mapped).
struct MappedMemory {
    MappedBuffer buffer;

    MappedMemory() = default;
    explicit MappedMemory(std::size_t bytes, bool write_combined = false);
    ~MappedMemory();
    MappedMemory(MappedMemory&& other) noexcept;
    MappedMemory& operator=(MappedMemory&& other) noexcept;
    MappedMemory(const MappedMemory&) = delete;
    MappedMemory& operator=(const MappedMemory&) = delete;

    template <typename T>
    T* host() const {
        return static_cast<T*>(buffer.host);
    }
    template <typename T>
    T* device() const {
        return static_cast<T*>(buffer.device);
    }
    std::size_t bytes() const { return buffer.bytes; }
};

// Makes `memory` hold at least `bytes`; when it must grow, its contents are not kept.
void reserve_mapped(MappedMemory& memory, std::size_t bytes);

// Device memory (allocate_device).
struct DeviceMemory {
    void* pointer = nullptr;
    std::size_t bytes = 0;

    DeviceMemory() = default;
    explicit DeviceMemory(std::size_t size);
    ~DeviceMemory();
    DeviceMemory(DeviceMemory&& other) noexcept;
    DeviceMemory& operator=(DeviceMemory&& other) noexcept;
    DeviceMemory(const DeviceMemory&) = delete;
    DeviceMemory& operator=(const DeviceMemory&) = delete;

    template <typename T>
    T* as() const {
        return static_cast<T*>(pointer);
    }
};

// New device memory holding a copy of `bytes` bytes at `host` (empty when bytes is 0).
DeviceMemory upload_copy(const void* host, std::size_t bytes);

}  // namespace gridmill::gpu
