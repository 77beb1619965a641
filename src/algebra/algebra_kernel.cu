#include <algorithm>

#include "algebra/algebra_kernel_cuda.hpp"
#include "algebra/algebra_pixel.hpp"
#include "gpu/cuda_check.hpp"

namespace gridmill::algebra {
namespace {

constexpr unsigned kThreadsPerBlock = 256;
constexpr uint64_t kMaxBlocks = 0x7fffffff;  // the grid's x limit; the grid-stride loop covers more

__device__ void store_group(float* out, uint64_t first, const float (&values)[4]) {
    float* target = out + first;
    if (reinterpret_cast<uintptr_t>(target) % 16 == 0) {
        *reinterpret_cast<float4*>(target) =
            make_float4(values[0], values[1], values[2], values[3]);
        return;
    }
    for (int l = 0; l < 4; ++l) {
        target[l] = values[l];
    }
}

// Four neighbouring pixels per thread in a grid-stride loop; the last n mod 4 pixels one per
// thread (threads 0 ... n mod 4 - 1). Misaligned buffers are read and written pixel by pixel.
__global__ void kernel_raster_algebra(const Instruction* __restrict__ program, int32_t count,
                                      const float* const* __restrict__ bands,
                                      float* __restrict__ out, uint64_t n) {
    const uint64_t thread = uint64_t{blockIdx.x} * blockDim.x + threadIdx.x;
    const uint64_t stride = uint64_t{4} * blockDim.x * gridDim.x;
    for (uint64_t first = 4 * thread; first + 3 < n; first += stride) {
        float values[4];
        evaluate_lanes<4>(program, count, bands, first, values);
        store_group(out, first, values);
    }
    const uint64_t tail = (n & ~uint64_t{3}) + thread;
    if (tail < n) {
        out[tail] = evaluate_pixel(program, count, bands, tail);
    }
}

}  // namespace

void launch_raster_algebra_cuda(const Instruction* program, int32_t count,
                                const float* const* bands, float* out, uint64_t n,
                                void* stream_handle) {
    const uint64_t blocks =
        std::min(((n + 3) / 4 + kThreadsPerBlock - 1) / kThreadsPerBlock, kMaxBlocks);
    void* arguments[] = {&program, &count, &bands, &out, &n};
    gpu::check_cuda(cudaLaunchKernel(reinterpret_cast<const void*>(&kernel_raster_algebra),
                                     dim3(static_cast<unsigned>(blocks)), dim3(kThreadsPerBlock),
                                     arguments, 0, static_cast<cudaStream_t>(stream_handle)));
}

}  // namespace gridmill::algebra
