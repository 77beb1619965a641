#include "pipeline/engine/worker_resources.hpp"

#include "gpu/device.hpp"

namespace gridmill::pipeline {

DeviceProgram::DeviceProgram(const std::vector<algebra::Instruction>& program)
    : memory(gpu::upload_copy(program.data(), program.size() * sizeof(algebra::Instruction))),
      device(memory.as<algebra::Instruction>()),
      count(int32_t(program.size())) {}

DeviceResources::~DeviceResources() {
    clip::release_mask_strip_buffer(mask_strip);
    gpu::release_gpu_workspace(workspace);
}

void create_device_resources(DeviceResources& resources, uint64_t slice_bytes, int32_t band_count,
                             int32_t mask_rows, int32_t mask_span_capacity) {
    gpu::create_gpu_workspace(resources.workspace, slice_bytes, band_count);
    if (mask_span_capacity > 0) {
        resources.mask_strip = clip::create_mask_strip_buffer(mask_rows, mask_span_capacity);
    }
}

}  // namespace gridmill::pipeline
