#include "pipeline/engine/finish_strip.hpp"

#include "clip/apply_mask.hpp"
#include "clip/mask_strip.hpp"
#include "gpu/device.hpp"

namespace gridmill::pipeline {

void finish_strip(const EngineRun& run, DeviceResources& device, int32_t y0, int32_t rows,
                  int32_t width) {
    gpu::GpuWorkspace& workspace = device.workspace;
    if (run.plan.has_mask) {
        // On a GPU this packing overlaps the kernels queued just before.
        clip::MaskStripBuffer& mask_strip = device.mask_strip;
        clip::pack_mask_strip(run.plan.mask, y0, rows, mask_strip);
        clip::launch_apply_mask(workspace.output_device, uint64_t(width) * uint64_t(rows), width,
                                mask_strip.rows_device, mask_strip.spans_device, workspace.stream);
    }
    gpu::synchronize(workspace.stream);
    deliver_strip(run.delivery, width, rows, workspace.output_host, y0);
}

}  // namespace gridmill::pipeline
