#pragma once
// A failure of the CUDA runtime or of selecting the CUDA backend: "CUDA error: <runtime's text>";
// gridmill.CudaError in Python, a GridmillError.

#include <stdexcept>

namespace gridmill::gpu {

struct CudaError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace gridmill::gpu
