#pragma once
// The rules by which the process picks its device backend from GRIDMILL_DEVICE and what the CUDA
// probe found (process_backend.cpp applies them once per process).

#include <functional>
#include <string>

#include "gpu/cuda_probe.hpp"
#include "gpu/device.hpp"

namespace gridmill::gpu {

enum class DeviceRequest { automatic, cpu, cuda };

// The request that a GRIDMILL_DEVICE value makes: "auto" (also when unset or empty), "cpu" or
// "cuda". Any other value throws std::runtime_error naming the allowed values.
DeviceRequest parse_device_request(const char* value);

struct BackendSelection {
    Backend backend = Backend::cpu;
    // Set when `auto` passed over a CUDA device that is present but unusable: the probe's reason.
    std::string fallback_reason;
};

// cpu: the CPU, without calling `probe`. automatic: CUDA when the probe finds it usable, else the
// CPU. cuda: CUDA when usable, else throws CudaError("CUDA error: " + the probe's reason).
BackendSelection select_backend(DeviceRequest request, const std::function<CudaProbe()>& probe);

}  // namespace gridmill::gpu
