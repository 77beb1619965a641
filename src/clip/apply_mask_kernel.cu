#include <cuda_runtime.h>

#include "clip/apply_mask_cuda.hpp"
#include "clip/mask_pixel.hpp"
#include "gpu/cuda_check.hpp"

namespace gridmill::clip {

// One thread per pixel. Only outside pixels are written, and no pixel is read: the strip's results
// usually live in mapped host memory, where every access crosses the bus.
__global__ void kernel_apply_mask(float* data, uint64_t n, int32_t width, const GpuSpanRow* rows,
                                  const GpuSpan* spans, float fill) {
    const uint64_t i = static_cast<uint64_t>(blockIdx.x) * blockDim.x + threadIdx.x;
    if (i >= n) {
        return;
    }
    const auto row = static_cast<int32_t>(i / static_cast<uint64_t>(width));
    const auto column = static_cast<int32_t>(i % static_cast<uint64_t>(width));
    if (!inside_clip(rows, spans, row, column)) {
        data[i] = fill;
    }
}

void launch_apply_mask_cuda(float* data, uint64_t n, int32_t width, const GpuSpanRow* rows,
                            const GpuSpan* spans, float fill, void* stream_handle) {
    constexpr unsigned threads = 256;
    const auto blocks = static_cast<unsigned>((n + threads - 1) / threads);
    kernel_apply_mask<<<blocks, threads, 0, static_cast<cudaStream_t>(stream_handle)>>>(
        data, n, width, rows, spans, fill);
    gpu::check_cuda(cudaGetLastError());
}

}  // namespace gridmill::clip
