/*
 * Puts on the GPU what the plan's output bands need and manages each worker's device buffers.
 * DeviceProgram uploads every band's instructions, slot list and, where the plan asks for it,
 * nodata table; the `_memory` members hold the uploads and the plain pointers beside them point
 * into these. DeviceResources is filled by create_device_resources and releases its buffers in its
 * destructor.
 */
#include "pipeline/engine/worker_resources.hpp"

#include <cstring>

#include "gpu/device.hpp"

namespace gridmill::pipeline {

DeviceProgram::DeviceProgram(const ExecutionPlan& plan) {
    outputs.resize(plan.outputs.size());
    for (size_t k = 0; k < plan.outputs.size(); ++k) {
        const OutputBand& band = plan.outputs[k];
        DeviceOutput& output = outputs[k];
        output.program_memory = gpu::upload_copy(
            band.program.data(), band.program.size() * sizeof(algebra::Instruction));
        output.program = output.program_memory.as<algebra::Instruction>();
        output.count = int32_t(band.program.size());
        // A band that reads no slot uploads the single slot 0, so the list is never empty and
        // slot_count is at least 1.
        const std::vector<int32_t> slots_read =
            band.slots_read.empty() ? std::vector<int32_t>{0} : band.slots_read;
        output.slots_memory =
            gpu::upload_copy(slots_read.data(), slots_read.size() * sizeof(int32_t));
        output.slots = output.slots_memory.as<int32_t>();
        output.slot_count = int32_t(slots_read.size());
        if (!plan.algebra_nodata) {
            continue;
        }
        // Slots and values in one buffer: int32 slots and float values are both 4 bytes.
        std::vector<int32_t> slots;
        std::vector<float> values;
        for (int32_t slot : band.slots_read) {
            if (const std::optional<double>& nodata = plan.slot_nodata[size_t(slot)]) {
                slots.push_back(slot);
                values.push_back(float(*nodata));
            }
        }
        if (slots.empty()) {
            continue;  // none of the bands it reads declares nodata
        }
        // All slots come first, then all values in the same order: slots 2 and 5 with nodata -1
        // and 0 make four words, 16 bytes, with the values starting at word 2. memcpy keeps the
        // floats' bits unchanged.
        std::vector<uint32_t> table(slots.size() * 2);
        std::memcpy(table.data(), slots.data(), slots.size() * sizeof(int32_t));
        std::memcpy(table.data() + slots.size(), values.data(), values.size() * sizeof(float));
        output.nodata_memory = gpu::upload_copy(table.data(), table.size() * sizeof(uint32_t));
        const int32_t* device_slots = output.nodata_memory.as<int32_t>();
        output.nodata_bands.slots = device_slots;
        // The values start right after the last slot; without a buffer both pointers stay null.
        output.nodata_bands.values =
            device_slots ? reinterpret_cast<const float*>(device_slots + slots.size()) : nullptr;
        output.nodata_bands.count = int32_t(slots.size());
    }
}

DeviceResources::~DeviceResources() {
    clip::release_mask_strip_buffer(mask_strip);
    gpu::release_gpu_workspace(workspace);
}

void create_device_resources(DeviceResources& resources, uint64_t slice_bytes, int32_t band_count,
                             int32_t output_count, int32_t mask_rows, int32_t mask_span_capacity) {
    // Built straight into `resources`, so if the mask buffer then fails, the destructor still
    // releases the workspace.
    gpu::create_gpu_workspace(resources.workspace, slice_bytes, band_count, output_count);
    // A plan without a mask passes a capacity of 0 and gets no mask buffer.
    if (mask_span_capacity > 0) {
        resources.mask_strip = clip::create_mask_strip_buffer(mask_rows, mask_span_capacity);
    }
}

}  // namespace gridmill::pipeline
