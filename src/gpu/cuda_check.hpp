#pragma once
// The one error path of the CUDA runtime: a failed call becomes "CUDA error: " + its text.

#include <cuda_runtime.h>

#include <string>

#include "gpu/cuda_error.hpp"

namespace gridmill::gpu {

inline void check_cuda(cudaError_t status) {
    if (status != cudaSuccess) {
        throw CudaError(std::string("CUDA error: ") + cudaGetErrorString(status));
    }
}

}  // namespace gridmill::gpu
