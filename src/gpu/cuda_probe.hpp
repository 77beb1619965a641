#pragma once
// What this process's CUDA setup offers the backend selection: a device that runs our kernels,
// nothing to use, or a device that is there but cannot run them.

#include <string>

namespace gridmill::gpu {

enum class CudaState {
    usable,    // our probe kernel ran on the device and wrote what it should
    absent,    // nothing to use: no device, no driver, or a build without CUDA
    unusable,  // a device or its driver is there, but our kernels cannot run on it
};

struct CudaProbe {
    CudaState state = CudaState::absent;
    std::string reason;  // why CUDA cannot be used, mostly the runtime's text; empty when usable
};

// Probes the device in a CUDA build (or takes the result the test hook of cuda_probe_hook.hpp
// injects); a CPU-only build answers "absent" at once. Starts the CUDA runtime: call it only
// when CUDA may be chosen.
CudaProbe probe_cuda();

}  // namespace gridmill::gpu
