#pragma once
// What each engine worker owns on the device for one execution, and the program the workers share;
// released by destructors on every path.

#include <cstdint>
#include <vector>

#include "algebra/instruction.hpp"
#include "clip/mask_strip.hpp"
#include "gpu/device_memory.hpp"
#include "gpu/gpu_workspace.hpp"

namespace gridmill::pipeline {

// The compiled program in device memory, read by every worker.
struct DeviceProgram {
    gpu::DeviceMemory memory;
    const algebra::Instruction* device = nullptr;
    int32_t count = 0;

    explicit DeviceProgram(const std::vector<algebra::Instruction>& program);
};

// A worker's device resources: its workspace and, when the plan clips, its mask strip buffer.
struct DeviceResources {
    gpu::GpuWorkspace workspace;
    clip::MaskStripBuffer mask_strip;

    DeviceResources() = default;
    ~DeviceResources();
    DeviceResources(const DeviceResources&) = delete;
    DeviceResources& operator=(const DeviceResources&) = delete;
};

// Creates the workspace (band_count slices of slice_bytes) and, when mask_span_capacity > 0, a
// mask strip buffer of mask_rows rows.
void create_device_resources(DeviceResources& resources, uint64_t slice_bytes, int32_t band_count,
                             int32_t mask_rows, int32_t mask_span_capacity);

}  // namespace gridmill::pipeline
