#include "gpu/cuda_check.hpp"
#include "gpu/cuda_device.hpp"

namespace gridmill::gpu::cuda_backend {

MappedBuffer allocate_mapped(std::size_t bytes, bool write_combined) {
    const unsigned flags =
        cudaHostAllocMapped | (write_combined ? cudaHostAllocWriteCombined : cudaHostAllocDefault);
    MappedBuffer buffer;
    check_cuda(cudaHostAlloc(&buffer.host, bytes, flags));
    buffer.bytes = bytes;
    try {
        check_cuda(cudaHostGetDevicePointer(&buffer.device, buffer.host, 0));
    } catch (...) {
        cuda_backend::release_mapped(buffer);
        throw;
    }
    return buffer;
}

void release_mapped(MappedBuffer& buffer) noexcept {
    cudaFreeHost(buffer.host);
    buffer = MappedBuffer{};
}

void* allocate_device(std::size_t bytes) {
    void* pointer = nullptr;
    check_cuda(cudaMalloc(&pointer, bytes));
    return pointer;
}

void release_device(void* pointer) noexcept {
    cudaFree(pointer);
}

void upload(void* device_destination, const void* host_source, std::size_t bytes) {
    check_cuda(cudaMemcpy(device_destination, host_source, bytes, cudaMemcpyHostToDevice));
}

void* create_stream() {
    cudaStream_t stream = nullptr;
    check_cuda(cudaStreamCreate(&stream));
    return stream;
}

void destroy_stream(void* handle) noexcept {
    cudaStreamDestroy(static_cast<cudaStream_t>(handle));
}

void synchronize(void* handle) {
    check_cuda(cudaStreamSynchronize(static_cast<cudaStream_t>(handle)));
}

std::size_t free_device_memory() {
    std::size_t free_bytes = 0;
    std::size_t total_bytes = 0;
    check_cuda(cudaMemGetInfo(&free_bytes, &total_bytes));
    return free_bytes;
}

}  // namespace gridmill::gpu::cuda_backend
