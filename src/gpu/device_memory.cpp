/*
 * Ties each buffer to one owner: constructors allocate, destructors release, and a move empties
 * its source so that the source's destructor has nothing to free. The two helpers build on this
 * and do no releasing of their own.
 */
#include "gpu/device_memory.hpp"

#include <utility>

namespace gridmill::gpu {

MappedMemory::MappedMemory(std::size_t bytes, bool write_combined)
    : buffer(allocate_mapped(bytes, write_combined)) {}

MappedMemory::~MappedMemory() {
    release_mapped(buffer);
}

MappedMemory::MappedMemory(MappedMemory&& other) noexcept
    : buffer(std::exchange(other.buffer, MappedBuffer{})) {}

MappedMemory& MappedMemory::operator=(MappedMemory&& other) noexcept {
    if (this != &other) {
        release_mapped(buffer);
        buffer = std::exchange(other.buffer, MappedBuffer{});
    }
    return *this;
}

void reserve_mapped(MappedMemory& memory, std::size_t bytes) {
    // A buffer that is already large enough stays as it is, contents included. If the larger
    // allocation throws, memory is left empty.
    if (bytes > memory.bytes()) {
        // The old buffer goes first, so that both are never held at once.
        memory = MappedMemory();
        memory = MappedMemory(bytes);
    }
}

DeviceMemory::DeviceMemory(std::size_t size) : pointer(allocate_device(size)), bytes(size) {}

DeviceMemory::~DeviceMemory() {
    release_device(pointer);
}

DeviceMemory::DeviceMemory(DeviceMemory&& other) noexcept
    : pointer(std::exchange(other.pointer, nullptr)), bytes(std::exchange(other.bytes, 0)) {}

DeviceMemory& DeviceMemory::operator=(DeviceMemory&& other) noexcept {
    // Without this test a self-move would free the block and then store its dangling address
    // again.
    if (this != &other) {
        release_device(pointer);
        pointer = std::exchange(other.pointer, nullptr);
        bytes = std::exchange(other.bytes, 0);
    }
    return *this;
}

DeviceMemory upload_copy(const void* host, std::size_t bytes) {
    // The owner exists before the copy starts, so a failed upload still frees the block.
    DeviceMemory memory(bytes);
    if (bytes > 0) {
        upload(memory.pointer, host, bytes);
    }
    return memory;
}

}  // namespace gridmill::gpu
