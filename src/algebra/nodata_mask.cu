#include <cuda_runtime.h>

#include "algebra/nodata_mask_cuda.hpp"
#include "gpu/cuda_check.hpp"

namespace gridmill::algebra {

// One thread per pixel; only pixels that become nodata are written.
__global__ void kernel_mask_nodata(float* out, uint64_t n, const float* const* planes,
                                   NodataBands bands, float nodata) {
    const uint64_t i = uint64_t(blockIdx.x) * blockDim.x + threadIdx.x;
    if (i < n && reads_nodata(bands, planes, i)) {
        out[i] = nodata;
    }
}

void launch_mask_nodata_cuda(float* out, uint64_t n, const float* const* planes,
                             const NodataBands& bands, float nodata, void* stream_handle) {
    constexpr unsigned threads = 256;
    const auto blocks = static_cast<unsigned>((n + threads - 1) / threads);
    kernel_mask_nodata<<<blocks, threads, 0, static_cast<cudaStream_t>(stream_handle)>>>(
        out, n, planes, bands, nodata);
    gpu::check_cuda(cudaGetLastError());
}

}  // namespace gridmill::algebra
