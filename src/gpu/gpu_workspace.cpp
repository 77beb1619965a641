/*
 * Builds a worker's buffers in one pass: input slices, output slices, the table of slice addresses
 * and last the stream. Each resource is stored in the workspace as soon as it is made, so the
 * release function can undo a build that stopped at any step. One padded stride spaces both the
 * input and the output slices.
 */
#include "gpu/gpu_workspace.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

namespace gridmill::gpu {
namespace {

constexpr uint64_t kSliceAlignment = 64;

// Rounds up to a multiple of 64: 100 becomes 163 / 64 * 64 = 128, while 128 stays 128. The test
// comes first because the addition would otherwise wrap to a tiny size.
uint64_t padded_slice_bytes(uint64_t slice_bytes) {
    if (slice_bytes > std::numeric_limits<uint64_t>::max() - (kSliceAlignment - 1)) {
        throw std::bad_alloc();
    }
    return (slice_bytes + kSliceAlignment - 1) / kSliceAlignment * kSliceAlignment;
}

}  // namespace

void create_gpu_workspace(GpuWorkspace& workspace, uint64_t slice_bytes, int32_t band_count,
                          int32_t output_count) {
    // Zero bands are allowed, but at least one output is required, which also keeps the divisor
    // below from being zero.
    if (band_count < 0 || output_count < 1) {
        throw std::invalid_argument("create_gpu_workspace: negative band or output count");
    }
    const uint64_t stride = padded_slice_bytes(slice_bytes);
    const auto bands = static_cast<uint64_t>(band_count);
    const auto outputs = static_cast<uint64_t>(output_count);
    // Checking the larger count covers both products, bands * stride and outputs * stride.
    if (stride > std::numeric_limits<std::size_t>::max() / std::max(bands, outputs)) {
        throw std::bad_alloc();
    }
    try {
        workspace.input = allocate_mapped(bands * stride, /*write_combined=*/true);
        // With no bands or empty slices the buffer is null and there is nothing to clear.
        if (workspace.input.host != nullptr) {
            std::memset(workspace.input.host, 0, workspace.input.bytes);
        }
        // A single output needs no padding after it.
        workspace.output =
            allocate_mapped(outputs > 1 ? outputs * stride : slice_bytes, /*write_combined=*/false);
        workspace.output_host = static_cast<float*>(workspace.output.host);
        workspace.output_device = static_cast<float*>(workspace.output.device);
        workspace.output_count = output_count;
        // The division is exact because the stride is a multiple of 64: 128 bytes are 32 floats.
        workspace.output_stride = stride / sizeof(float);

        auto* input_host = static_cast<std::byte*>(workspace.input.host);
        auto* input_device = static_cast<std::byte*>(workspace.input.device);
        workspace.band_host.resize(bands);
        workspace.band_device.resize(bands);
        for (uint64_t k = 0; k < bands; ++k) {
            workspace.band_host[k] = reinterpret_cast<float*>(input_host + k * stride);
            workspace.band_device[k] = reinterpret_cast<float*>(input_device + k * stride);
        }

        const std::size_t table_bytes = bands * sizeof(float*);
        void* table = allocate_device(table_bytes);
        // Stored before the upload, so that the handler below frees the table if the copy throws.
        workspace.band_table = static_cast<const float* const*>(table);
        upload(table, workspace.band_device.data(), table_bytes);

        workspace.stream = create_stream();
    } catch (...) {
        release_gpu_workspace(workspace);
        throw;
    }
}

void release_gpu_workspace(GpuWorkspace& workspace) noexcept {
    destroy_stream(workspace.stream);
    release_device(const_cast<const float**>(workspace.band_table));
    // release_device gets only a copy of the pointer, so it is cleared here; a second release then
    // finds null and does nothing.
    workspace.band_table = nullptr;
    release_mapped(workspace.output);
    workspace.output_host = nullptr;
    workspace.output_device = nullptr;
    workspace.output_count = 0;
    workspace.output_stride = 0;
    release_mapped(workspace.input);
    workspace.band_host.clear();
    workspace.band_device.clear();
}

}  // namespace gridmill::gpu
