#pragma once
// How the process picks its device backend from GRIDMILL_DEVICE (active_backend() in device.hpp
// applies these once per process).

#include "gpu/device.hpp"

namespace gridmill::gpu {

enum class DeviceRequest { automatic, cpu, cuda };

// The request that a GRIDMILL_DEVICE value makes: "auto" (also when unset or empty), "cpu" or
// "cuda". Any other value throws std::runtime_error naming the allowed values.
DeviceRequest parse_device_request(const char* value);

// automatic: CUDA when this build has it and the runtime reports a usable device, else the CPU.
// cuda: throws std::runtime_error "CUDA error: ..." when CUDA cannot be had.
Backend select_backend(DeviceRequest request);

}  // namespace gridmill::gpu
