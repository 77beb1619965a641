#pragma once
// The CUDA backend's probe (built only with GRIDMILL_HAS_CUDA): asks the runtime for devices, then
// runs a kernel of ours on the current device, since a device the runtime counts may still be
// unable to run our code (no kernel image for it in this build, a driver too old for the runtime).

#include <cuda_runtime.h>

#include <optional>

#include "gpu/cuda_probe.hpp"

namespace gridmill::gpu::cuda_backend {

// What cudaGetDeviceCount's status and count, with the version cudaDriverGetVersion reported
// (0: no driver installed), say before any kernel runs: absent or unusable with the runtime's
// text, or nothing when there are devices for the probe kernel to try.
std::optional<CudaProbe> classify_device_query(cudaError_t status, int device_count,
                                               int driver_version);

// The device query, then the probe kernel on the current device: usable only when the kernel has
// launched, completed and written the expected value.
CudaProbe probe_device();

}  // namespace gridmill::gpu::cuda_backend
