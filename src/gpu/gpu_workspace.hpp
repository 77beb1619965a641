#pragma once
// One worker's device resources for one execution: mapped band slices, result buffer, the device
// table that points the algebra kernel at the slices, and the worker's stream.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "gpu/device.hpp"

namespace gridmill::gpu {

struct GpuWorkspace {
    MappedBuffer input;               // band_count slices, each starting on a 64-byte boundary
    std::vector<float*> band_host;    // host address of each band slice, slot order
    std::vector<float*> band_device;  // device address of each band slice
    MappedBuffer output;              // output_count slices: the strip's results, one per band
    float* output_host = nullptr;     // of the first output slice
    float* output_device = nullptr;
    int32_t output_count = 0;
    uint64_t output_stride = 0;  // floats from one output slice to the next, a 64-byte multiple
    const float* const* band_table = nullptr;  // device array of band_count slice addresses
    Stream stream;
};

// Fills a default-constructed workspace: slices of slice_bytes for band_count bands, zero-filled,
// and output_count output slices. On failure everything already made is released and the error
// propagates.
void create_gpu_workspace(GpuWorkspace& workspace, uint64_t slice_bytes, int32_t band_count,
                          int32_t output_count = 1);

// Releases whatever the workspace holds; safe on a partly created or empty workspace.
void release_gpu_workspace(GpuWorkspace& workspace) noexcept;

}  // namespace gridmill::gpu
