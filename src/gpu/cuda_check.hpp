#pragma once
// The one error path of the CUDA runtime: a failed call becomes "CUDA error: " + its text.

#include <cuda_runtime.h>

#include <stdexcept>
#include <string>

namespace gridmill::gpu {

inline void check_cuda(cudaError_t status) {
    if (status != cudaSuccess) {
        throw std::runtime_error(std::string("CUDA error: ") + cudaGetErrorString(status));
    }
}

}  // namespace gridmill::gpu
