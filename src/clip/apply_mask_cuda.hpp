#pragma once
// The CUDA launch of the mask kernel, used by launch_apply_mask in CUDA builds.

#include <cstdint>

#include "clip/gpu_span.hpp"

namespace gridmill::clip {

// Launches kernel_apply_mask on the cudaStream_t `stream_handle`: 256 threads per block, one
// thread per pixel. Throws std::runtime_error "CUDA error: ..." when the launch fails.
void launch_apply_mask_cuda(float* data, uint64_t n, int32_t width, const GpuSpanRow* rows,
                            const GpuSpan* spans, float fill, void* stream_handle);

}  // namespace gridmill::clip
