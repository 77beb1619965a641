#pragma once
// What each engine worker owns on the device for one execution, and the program the workers share;
// released by destructors on every path.

#include <cstdint>
#include <vector>

#include "algebra/instruction.hpp"
#include "algebra/nodata_pixel.hpp"
#include "clip/mask_strip.hpp"
#include "gpu/device_memory.hpp"
#include "gpu/gpu_workspace.hpp"
#include "pipeline/execution_plan.hpp"

namespace gridmill::pipeline {

// One output band's program in device memory, the band slots it reads (slot 0 for a program that
// reads none: the band every engine reads), and those of them that declare a nodata value (used
// when the algebra has a nodata value of its own).
struct DeviceOutput {
    gpu::DeviceMemory program_memory;
    const algebra::Instruction* program = nullptr;
    int32_t count = 0;
    gpu::DeviceMemory slots_memory;
    const int32_t* slots = nullptr;
    int32_t slot_count = 0;
    gpu::DeviceMemory nodata_memory;  // the slots, then their nodata values
    algebra::NodataBands nodata_bands;
};

// Every output band's program in device memory, read by every worker.
struct DeviceProgram {
    std::vector<DeviceOutput> outputs;

    explicit DeviceProgram(const ExecutionPlan& plan);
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

// Creates the workspace (band_count slices of slice_bytes, output_count output slices) and, when
// mask_span_capacity > 0, a mask strip buffer of mask_rows rows.
void create_device_resources(DeviceResources& resources, uint64_t slice_bytes, int32_t band_count,
                             int32_t output_count, int32_t mask_rows, int32_t mask_span_capacity);

}  // namespace gridmill::pipeline
